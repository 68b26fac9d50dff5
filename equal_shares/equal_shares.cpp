// Method of Equal Shares with cardinal utilities (Peters and Skowron, "Proportionality
// and the limits of welfarism", EC 2020; Peters, Pierczyński and Skowron, "Proportional
// participatory budgeting with additive utilities", NeurIPS 2021). Every voter holds an
// equal share of the budget; each round buys the project whose supporters can pay for
// it at the lowest price per unit of utility, each paying in proportion to its utility
// and never more than it holds.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "equal_shares/certify.hpp"
#include "equal_shares/election.hpp"
#include "equal_shares/exact.hpp"
#include "equal_shares/record.hpp"
#include "model/checked.hpp"

namespace quorix {
namespace detail {

namespace {

// Whether distinct amounts a < b of one utility u (above 0) may have one ratio: not
// when b exceeds a by far more than the rounding of the two quotients.
bool may_share_ratio(double a, double b, double u) {
  if (a >= 0x1p-900 && b > a * (1 + 0x1p-49)) return false;
  return ratio_key(a / u) == ratio_key(b / u);
}

// Converted through int64 when it fits (the same value, a cheaper conversion).
double as_double(int128 x) {
  return x == static_cast<std::int64_t>(x) ? static_cast<double>(static_cast<std::int64_t>(x))
                                           : static_cast<double>(x);
}

// The capped walk of a price search: the money paid so far (a float sum in the walk's
// order), the utility still open, and the amount of the last entry taken (to check that
// two distinct amounts in a row do not share a ratio).
struct Walk {
  double paid = 0.0;
  int128 open_utility;
  double last = 0.0;
  bool any = false;

  // Whether taking an entry of `amount` next would put two distinct amounts that may
  // share a ratio in a row (checked where utility u exceeds 1).
  bool mixes(double amount, std::int64_t u) const {
    return u > 1 && any && amount != last && may_share_ratio(last, amount, static_cast<double>(u));
  }
  void took(double amount) {
    last = amount;
    any = true;
  }
};

enum class Stride { none, taken, mixed, priced };

// The entry that can pay: the price at it and its amount.
struct Payer {
  double price;
  double amount;
};

// A run of supporters who hold nothing, taken by money at utility u: each is capped
// while the price stays above 0, which it does while the open utility does (the price
// only grows as the open utility falls), and pays 0; so the whole run is taken at once.
Stride pass_zeros(PriceSearchOrder& order, Walk& w, double price, std::int64_t u) {
  if (!(price > 0)) return Stride::none;
  const std::size_t zeros = order.zeros_ahead(price);
  if (zeros == 0 || w.open_utility - static_cast<int128>(zeros - 1) * u <= 0) return Stride::none;
  if (w.mixes(0.0, u)) return Stride::mixed;
  order.skip_zeros();
  w.took(0.0);
  w.paid += 0.0;
  w.open_utility -= static_cast<int128>(zeros) * u;
  return Stride::taken;
}

// How many entries of known amounts the walk takes at once.
constexpr std::size_t kStretch = 16;

// Entries whose amounts are known in advance (the batch's keys, taken by money at
// utility u): the money paid before each is their float sum in order, and from it each
// step's price and test, which then no longer wait on one another's division. Where
// an entry can pay, `payer` is set.
Stride walk_known(PriceSearchOrder& order, Walk& w, double cost, double price, std::int64_t u,
                  Payer& payer) {
  const std::span<const Keyed> known = order.ahead(price);
  const std::size_t n = std::min(known.size(), kStretch);
  if (n == 0) return Stride::none;
  double amount[kStretch], paid_before[kStretch];
  double sum = w.paid;
  for (std::size_t j = 0; j < n; ++j) {
    amount[j] = amount_of_key(known[j].key);
    paid_before[j] = sum;
    sum += amount[j];
  }
  const auto unit = static_cast<double>(u);
  for (std::size_t j = 0; j < n; ++j) {
    const double step_price = (cost - paid_before[j]) / as_double(w.open_utility);
    if (w.mixes(amount[j], u)) return Stride::mixed;
    w.took(amount[j]);
    if (!(unit * step_price > amount[j])) {
      order.advance(j + 1);
      payer = {step_price, amount[j]};
      return Stride::priced;
    }
    w.open_utility -= u;
  }
  order.advance(n);
  w.paid = sum;
  return Stride::taken;
}

}  // namespace

Pricing price_project(const Election& e, std::uint32_t p, const std::vector<double>& money,
                      PriceSearchOrder& order, double expected, std::int64_t uniform) {
  const std::size_t first = e.first_entry[p];
  const std::uint32_t* voter = e.entry_voter.data() + first;
  const auto [utility, step] = e.utilities(p);
  const double cost = e.cost[p];
  const double available = order.start(voter, utility, e.first_entry[p + 1] - first, money.data(),
                                       expected, uniform, step);
  if (cost > available) return {false, false, 0.0, 0.0, available};

  // Taken by money (see PriceSearchOrder::start): two distinct amounts in a row, up to
  // the one after the entry that can pay, must have distinct ratios, or the search is
  // made again by ratio. A utility of 1 needs no check: the ratio is the amount.
  const bool check = uniform > 1;
  const auto u = static_cast<double>(uniform);
  const auto by_ratio = [&] { return price_project(e, p, money, order, expected, 0); };
  // The entry that can pay, holding `voter_money`, sets the price; when taken by
  // money, the next distinct amount must not share its ratio.
  const auto priced = [&](double price, double voter_money) -> Pricing {
    if (check && voter_money > 0) {
      bool none = false;
      const double after = order.next_amount_above(voter_money, none);
      if (!none && may_share_ratio(voter_money, after, u)) return by_ratio();
    } else if (check) {
      std::uint32_t after;
      while ((after = order.next(price)) != PriceSearchOrder::kEnd &&
             money[voter[after]] == voter_money) {
      }
      if (after != PriceSearchOrder::kEnd && may_share_ratio(voter_money, money[voter[after]], u))
        return by_ratio();
    }
    return {true, true, price, cost / price, available};
  };
  // Exact integer arithmetic: the open utility cannot overflow.
  Walk w{.open_utility = e.total_utility[p]};
  while (true) {
    const double price = (cost - w.paid) / as_double(w.open_utility);
    if (uniform > 0) {
      const Stride zeros = pass_zeros(order, w, price, uniform);
      if (zeros == Stride::mixed) return by_ratio();
      if (zeros == Stride::taken) continue;
      Payer payer{};
      const Stride known = walk_known(order, w, cost, price, uniform, payer);
      if (known == Stride::mixed) return by_ratio();
      if (known == Stride::priced) return priced(payer.price, payer.amount);
      if (known == Stride::taken) continue;
    }
    const std::uint32_t at = order.next(price);
    if (at == PriceSearchOrder::kEnd) return {true, false, price, 0.0, available};
    const double amount = order.amount_of_last();
    const double voter_money = amount == amount ? amount : money[voter[at]];
    if (w.mixes(voter_money, uniform)) return by_ratio();
    w.took(voter_money);
    const std::int64_t entry_utility = uniform > 0 ? uniform : utility[at * step];
    if (!(static_cast<double>(entry_utility) * price > voter_money))
      return priced(price, voter_money);
    // Capped: this supporter pays all it holds.
    w.paid += voter_money;
    w.open_utility -= entry_utility;
  }
}

namespace {

// The one utility of all of project p's entries when that is above 0, else 0.
std::int64_t uniform_utility_of(const Election& e, std::uint32_t p) {
  if (e.utility_per_project) return e.project_utility[p];  // each of 1 or more
  const std::size_t first = e.first_entry[p], end = e.first_entry[p + 1];
  if (first == end || e.utility(p, first) <= 0) return 0;
  const std::int64_t u = e.utility(p, first);
  for (std::size_t i = first + 1; i < end; ++i)
    if (e.utility(p, i) != u) return 0;
  return u;
}

}  // namespace

std::uint32_t choose_among_tied(const Election& e, const std::vector<std::uint32_t>& ties) {
  return break_tie(e, ties).winner;
}

void charge_supporters(const Election& e, std::uint32_t p, double price,
                       std::vector<double>& money) {
  NullObserver none;
  charge_supporters(e, p, price, money, none);
}

namespace {

// Every voter holds budget ÷ n; supporters who are not voters hold nothing.
template <class Num>
void deal_shares(const Election& e, const Num& budget, std::vector<Num>& money) {
  money.assign(e.slot_count, Num{});
  if (e.voter_count == 0) return;
  std::fill_n(money.begin(), e.distinct_voters, budget / number_of<Num>(e.voter_count));
}

// A float sum never exceeds the same sum with larger terms (each rounding is monotone),
// so while no voter's money rises, what a project's supporters hold together, summed
// in their order, stays at most what they held at the start: a project they could not
// afford then stays unaffordable for the rest of the run, and is set aside without
// summing. Money only falls while every charge is a number of 0 or more: the share
// is 0 or more, no utility is negative, and every price paid is finite and 0 or more.

// At least the float sum, in order, of `entries` amounts of `share` (0 or more) and
// any zeros: each addition rounds up by at most a factor 1 + 2^-53, and
// (1 + 2^-53)^m <= 1 + m · 2^-52 while m · 2^-53 <= 1.
double sum_bound(std::uint64_t entries, double share) {
  const double up = std::numeric_limits<double>::infinity();
  const auto m = static_cast<double>(entries);
  if (m * 0x1p-53 > 1) return up;
  const double exact_at_least = std::nextafter(m * share, up);
  return std::nextafter(exact_at_least * std::nextafter(1 + m * 0x1p-52, up), up);
}

void start_reach(const Election& e, double budget, Workspace& w) {
  const std::size_t project_count = e.project_count();
  if (w.voter_entries.size() != project_count) {
    w.voter_entries.assign(project_count, 0);
    w.utilities_nonnegative = true;
    for (std::uint32_t p = 0; p < project_count; ++p)
      for (std::size_t i = e.first_entry[p]; i < e.first_entry[p + 1]; ++i) {
        w.voter_entries[p] += e.entry_voter[i] < e.distinct_voters;
        w.utilities_nonnegative = w.utilities_nonnegative && e.utility(p, i) >= 0;
      }
  }
  const double share = e.voter_count == 0 ? 0.0 : budget / static_cast<double>(e.voter_count);
  w.money_only_falls = w.utilities_nonnegative && share >= 0;
  if (!w.money_only_falls) return;
  w.reach.resize(project_count);
  for (std::uint32_t p = 0; p < project_count; ++p)
    w.reach[p] = sum_bound(w.voter_entries[p], share);
}

bool out_of_reach(const Workspace& w, double cost, std::uint32_t p) {
  return w.money_only_falls && cost > w.reach[p];
}

void paid_at(Workspace& w, double price) {
  w.money_only_falls =
      w.money_only_falls && price >= 0 && price < std::numeric_limits<double>::infinity();
}

// Largest remembered count first; equal counts in the order of `projects`.
void order_by_count(std::vector<std::uint32_t>& open, const std::vector<std::int64_t>& count) {
  std::sort(open.begin(), open.end(), [&](std::uint32_t a, std::uint32_t b) {
    return count[a] != count[b] ? count[a] > count[b] : a < b;
  });
}

}  // namespace

// One loop for both number types. The double run keeps hints between rounds and runs
// (the price search's expected prices), which decide only how much it sorts at once;
// the exact run has none.
template <class Num, class Observer>
void run_rule(const Election& e, const std::vector<Num>& cost, const Num& budget,
              WorkspaceOf<Num>& w, std::vector<std::uint32_t>& outcome, Observer& observer) {
  constexpr bool kDouble = std::is_same_v<Num, double>;
  // Only a run that reports nothing sets projects aside unsummed: a record shows each sum.
  constexpr bool kSetAside = kDouble && std::is_same_v<Observer, NullObserver>;
  const std::size_t project_count = e.project_count();
  outcome.clear();
  deal_shares(e, budget, w.money);
  w.count.assign(e.total_utility.begin(), e.total_utility.end());
  w.open.resize(project_count);
  for (std::uint32_t p = 0; p < project_count; ++p) w.open[p] = p;
  w.unaffordable.assign(project_count, 0);
  std::size_t hinted = 0;
  if constexpr (kDouble) {
    // Until a project is priced, the price at which no supporter would be capped.
    if (w.last_price.size() != project_count) {
      w.last_price.resize(project_count);
      for (std::uint32_t p = 0; p < project_count; ++p)
        w.last_price[p] = cost[p] / static_cast<double>(e.total_utility[p]);
    }
    if (w.uniform_utility.size() != project_count) {
      w.uniform_utility.resize(project_count);
      for (std::uint32_t p = 0; p < project_count; ++p)
        w.uniform_utility[p] = uniform_utility_of(e, p);
    }
    hinted = project_count <= 1024 ? (project_count + 1) * project_count : 0;
    if (w.round_price.size() != hinted)
      w.round_price.assign(hinted, std::numeric_limits<double>::quiet_NaN());
  }
  if constexpr (kSetAside) start_reach(e, budget, w);

  for (std::size_t round = 0; !w.open.empty(); ++round) {
    order_by_count(w.open, w.count);
    observer.round_starts(w.open, w.money);
    Num best{};
    w.ties.clear();
    bool any_unaffordable = false;
    for (auto it = w.open.begin(); it != w.open.end(); ++it) {
      const std::uint32_t p = *it;
      // Prune: the round stops at the first project remembered below the best count,
      // skipping it and all after it. With positive utilities a count only falls as
      // money is spent, so a remembered count (an earlier count, truncated) bounds
      // what the project reaches now; a better count hidden by the truncation is
      // passed over, as the rule intends.
      if (exceeds(best, w.count[p])) {
        observer.passed_over(it, w.open.end(), w.money);
        break;
      }
      if constexpr (kSetAside) {
        if (out_of_reach(w, cost[p], p)) {
          w.unaffordable[p] = 1;
          any_unaffordable = true;
          continue;
        }
      }
      PricingOf<Num> pricing;
      std::size_t at = 0;
      if constexpr (kDouble) {
        // Most searches stay below 1.3 × the price in the same round of the last run,
        // and, as money is spent, below 1.5 × the last price.
        at = round * project_count + p;
        const double expected = at < hinted && !std::isnan(w.round_price[at])
                                    ? 1.3 * w.round_price[at]
                                    : 1.5 * w.last_price[p];
        pricing = price_project(e, p, w.money, w.order, expected, w.uniform_utility[p]);
      } else {
        pricing = price_exact(e, cost, p, w.money, w);
      }
      observer.priced(p, pricing);
      if (!pricing.affordable) {
        w.unaffordable[p] = 1;
        any_unaffordable = true;
      } else if (pricing.priced) {
        if constexpr (kDouble) {
          w.last_price[p] = pricing.price;
          if (at < hinted) w.round_price[at] = pricing.price;
        }
        // Remembered truncated toward zero (NaN as 0, saturating at the int64 range).
        w.count[p] = saturating_int64(pricing.count);
        if (pricing.count > best) {
          best = pricing.count;
          w.ties.assign(1, p);
        } else if (pricing.count == best) {
          w.ties.push_back(p);
        }
      }
    }
    if (any_unaffordable) std::erase_if(w.open, [&](std::uint32_t p) { return w.unaffordable[p]; });
    if (w.ties.empty()) {
      observer.round_ends_unbought();
      break;
    }

    const TieChoice choice = break_tie(e, cost, w.ties);
    const std::uint32_t winner = choice.winner;
    observer.tie_broken(choice.link);
    outcome.push_back(winner);
    std::erase(w.open, winner);
    // The price is derived again from the winning count, not carried over.
    const Num price = cost[winner] / best;
    observer.bought(winner, best, price);
    if constexpr (kSetAside) paid_at(w, price);
    charge_supporters(e, winner, price, w.money, observer);
  }
  observer.run_ends(outcome, w.money);
}

template <class Observer>
void run_equal_shares(const Election& e, double budget, Workspace& w,
                      std::vector<std::uint32_t>& outcome, Observer& observer) {
  run_rule<double>(e, e.cost, budget, w, outcome, observer);
}

template void run_equal_shares(const Election&, double, Workspace&, std::vector<std::uint32_t>&,
                               NullObserver&);
template void run_equal_shares(const Election&, double, Workspace&, std::vector<std::uint32_t>&,
                               Recorder&);
template void run_equal_shares(const Election&, double, Workspace&, std::vector<std::uint32_t>&,
                               RoundTrace<double>&);
template void run_equal_shares(const Election&, double, Workspace&, std::vector<std::uint32_t>&,
                               Certifier&);
template void run_rule(const Election&, const std::vector<Rational>&, const Rational&,
                       ExactWorkspace&, std::vector<std::uint32_t>&, NullObserver&);
template void run_rule(const Election&, const std::vector<Rational>&, const Rational&,
                       ExactWorkspace&, std::vector<std::uint32_t>&, RoundTrace<Rational>&);
template void run_rule(const Election&, const std::vector<Rational>&, const Rational&,
                       ExactWorkspace&, std::vector<std::uint32_t>&, ExactRecorder&);

void run_equal_shares(const Election& e, double budget, Workspace& w,
                      std::vector<std::uint32_t>& outcome) {
  NullObserver none;
  run_equal_shares(e, budget, w, outcome, none);
}

std::vector<std::uint32_t> run_equal_shares(const Election& e, double budget) {
  Workspace workspace;
  std::vector<std::uint32_t> outcome;
  run_equal_shares(e, budget, workspace, outcome);
  return outcome;
}

NameList names_of(const Election& e, const std::vector<std::uint32_t>& outcome) {
  NameList names;
  names.reserve(outcome.size());
  for (std::uint32_t p : outcome) names.emplace_back(e.names[p]);
  return names;
}

}  // namespace detail

NameList equal_shares_utils(const NameList& voters, const NameList& projects, const CostMap& cost,
                            const SupporterMap& supporters, const TotalUtilityMap& total_utility,
                            double budget) {
  return detail::names_bought(
      voters, projects, cost, supporters, total_utility,
      [budget](const detail::Election& e) { return detail::run_equal_shares(e, budget); });
}

}  // namespace quorix

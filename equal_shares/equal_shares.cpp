// Method of Equal Shares with cardinal utilities (Peters and Skowron, "Proportionality
// and the limits of welfarism", EC 2020; Peters, Pierczyński and Skowron, "Proportional
// participatory budgeting with additive utilities", NeurIPS 2021). Every voter holds an
// equal share of the budget; each round buys the project whose supporters can pay for
// it at the lowest price per unit of utility, each paying in proportion to its utility
// and never more than it holds.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "equal_shares/election.hpp"
#include "equal_shares/name_index.hpp"

namespace quorix {
namespace detail {
namespace {

const char* const kMissingKey = "invalid unordered_map<K, T> key";

template <class Map>
const typename Map::mapped_type& lookup(const Map& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) throw std::out_of_range(kMissingKey);
  return it->second;
}

}  // namespace

Election build_election(const NameList& voters, const NameList& projects, const CostMap& cost,
                        const SupporterMap& supporters, const TotalUtilityMap& total_utility) {
  Election e;
  e.voter_count = voters.size();

  // Voters first, so that they hold the lowest indices; supporters who are not
  // voters get the following ones.
  NameIndex slots(voters.size());
  // Interning is bound by cache misses on the table: keys are prepared (and their
  // slots prefetched) a few names ahead of the lookups.
  constexpr std::size_t kAhead = 16;
  NameIndex::Key ahead[kAhead];
  for (std::size_t i = 0; i < kAhead && i < voters.size(); ++i) ahead[i] = slots.prepare(voters[i]);
  for (std::size_t i = 0; i < voters.size(); ++i) {
    const NameIndex::Key key = ahead[i % kAhead];
    if (i + kAhead < voters.size()) ahead[i % kAhead] = slots.prepare(voters[i + kAhead]);
    slots.intern(voters[i], key);
  }
  e.distinct_voters = static_cast<std::uint32_t>(slots.size());

  NameIndex play(projects.size());
  e.listed_cost.reserve(projects.size());
  e.listed_play.reserve(projects.size());
  e.first_entry.push_back(0);
  std::vector<const SupporterList*> lists;
  for (const std::string& p : projects) {
    const double c = lookup(cost, p);
    e.listed_cost.push_back(c);
    e.listed_play.push_back(Election::kNotInPlay);
    if (!(c > 0)) continue;
    const SupporterList& list = lookup(supporters, p);
    if (list.empty()) continue;
    const std::int64_t total = lookup(total_utility, p);
    const std::uint32_t index = play.intern(p);
    e.listed_play.back() = index;
    if (index < e.names.size()) continue;
    e.names.push_back(p);
    e.cost.push_back(c);
    e.total_utility.push_back(total);
    lists.push_back(&list);
  }
  std::size_t entry_count = 0;
  for (const SupporterList* list : lists) entry_count += list->size();
  e.entry_voter.reserve(entry_count);
  e.entry_utility.reserve(entry_count);
  std::size_t list_at = 0, pos_at = 0, prepared = 0;
  auto prepare_next = [&] {
    while (list_at < lists.size() && pos_at == lists[list_at]->size()) ++list_at, pos_at = 0;
    if (list_at == lists.size()) return;
    ahead[prepared++ % kAhead] = slots.prepare((*lists[list_at])[pos_at++].first);
  };
  for (std::size_t i = 0; i < kAhead; ++i) prepare_next();
  std::size_t looked_up = 0;
  for (const SupporterList* list : lists) {
    for (const auto& [name, utility] : *list) {
      const NameIndex::Key key = ahead[looked_up++ % kAhead];
      prepare_next();
      e.entry_voter.push_back(slots.intern(name, key));
      e.entry_utility.push_back(utility);
    }
    e.first_entry.push_back(e.entry_voter.size());
  }
  e.slot_count = static_cast<std::uint32_t>(slots.size());
  return e;
}

std::int64_t remembered(double count) {
  if (std::isnan(count)) return 0;
  if (count >= 9223372036854775808.0) return INT64_MAX;
  if (count < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(count);
}

Pricing price_project(const Election& e, std::uint32_t p, const std::vector<double>& money,
                      PriceSearchOrder& order, double expected) {
  const std::size_t first = e.first_entry[p];
  const std::uint32_t* voter = e.entry_voter.data() + first;
  const std::int64_t* utility = e.entry_utility.data() + first;
  const double cost = e.cost[p];
  const double available =
      order.start(voter, utility, e.first_entry[p + 1] - first, money.data(), expected);
  if (cost > available) return {false, false, 0.0, 0.0};

  double paid = 0.0;
  // Exact integer arithmetic: the open utility cannot overflow.
  int128 open_utility = e.total_utility[p];
  while (true) {
    // Converted through int64 when it fits (the same value, a cheaper conversion).
    const double open = open_utility == static_cast<std::int64_t>(open_utility)
                            ? static_cast<double>(static_cast<std::int64_t>(open_utility))
                            : static_cast<double>(open_utility);
    const double price = (cost - paid) / open;
    const std::uint32_t at = order.next(price);
    if (at == PriceSearchOrder::kEnd) return {true, false, price, 0.0};
    const double voter_money = money[voter[at]];
    if (!(static_cast<double>(utility[at]) * price > voter_money))
      return {true, true, price, cost / price};
    // Capped: this supporter pays all it holds.
    paid += voter_money;
    open_utility -= utility[at];
  }
}

std::uint32_t choose_among_tied(const Election& e, const std::vector<std::uint32_t>& ties) {
  std::uint32_t w = ties[0];
  for (std::uint32_t p : ties) {
    if (e.cost[p] < e.cost[w] ||
        (e.cost[p] == e.cost[w] && e.total_utility[p] > e.total_utility[w]))
      w = p;
  }
  return w;
}

void charge_supporters(const Election& e, std::uint32_t p, double price,
                       std::vector<double>& money) {
  for (std::size_t i = e.first_entry[p]; i < e.first_entry[p + 1]; ++i) {
    const double share = static_cast<double>(e.entry_utility[i]) * price;
    double& m = money[e.entry_voter[i]];
    m -= m < share ? m : share;
  }
}

namespace {

// Every voter holds budget ÷ n; supporters who are not voters hold nothing.
void deal_shares(const Election& e, double budget, std::vector<double>& money) {
  money.assign(e.slot_count, 0.0);
  if (e.voter_count == 0) return;
  std::fill_n(money.begin(), e.distinct_voters, budget / static_cast<double>(e.voter_count));
}

// Largest remembered count first; equal counts in the order of `projects`.
void order_by_count(std::vector<std::uint32_t>& open, const std::vector<std::int64_t>& count) {
  std::sort(open.begin(), open.end(), [&](std::uint32_t a, std::uint32_t b) {
    return count[a] != count[b] ? count[a] > count[b] : a < b;
  });
}

}  // namespace

void run_equal_shares(const Election& e, double budget, Workspace& w,
                      std::vector<std::uint32_t>& outcome) {
  const std::size_t project_count = e.project_count();
  outcome.clear();
  deal_shares(e, budget, w.money);
  w.count.assign(e.total_utility.begin(), e.total_utility.end());
  w.open.resize(project_count);
  for (std::uint32_t p = 0; p < project_count; ++p) w.open[p] = p;
  w.unaffordable.assign(project_count, 0);
  // Until a project is priced, the price at which no supporter would be capped.
  w.last_price.resize(project_count);
  for (std::uint32_t p = 0; p < project_count; ++p)
    w.last_price[p] = e.cost[p] / static_cast<double>(e.total_utility[p]);

  while (!w.open.empty()) {
    order_by_count(w.open, w.count);
    double best = 0.0;
    w.ties.clear();
    bool any_unaffordable = false;
    for (std::uint32_t p : w.open) {
      // Prune: the round stops at the first project remembered below the best count,
      // skipping it and all after it. With positive utilities a count only falls as
      // money is spent, so a remembered count (an earlier count, truncated) bounds
      // what the project reaches now; a better count hidden by the truncation is
      // passed over, as the rule intends.
      if (best > static_cast<double>(w.count[p])) break;
      // Prices rise as money is spent; most searches stay below 1.5 × the last one.
      const Pricing pricing = price_project(e, p, w.money, w.order, 1.5 * w.last_price[p]);
      if (!pricing.affordable) {
        w.unaffordable[p] = 1;
        any_unaffordable = true;
      } else if (pricing.priced) {
        w.last_price[p] = pricing.price;
        w.count[p] = remembered(pricing.count);
        if (pricing.count > best) {
          best = pricing.count;
          w.ties.assign(1, p);
        } else if (pricing.count == best) {
          w.ties.push_back(p);
        }
      }
    }
    if (any_unaffordable) std::erase_if(w.open, [&](std::uint32_t p) { return w.unaffordable[p]; });
    if (w.ties.empty()) break;

    const std::uint32_t winner = choose_among_tied(e, w.ties);
    outcome.push_back(winner);
    std::erase(w.open, winner);
    // The price is derived again from the winning count, not carried over.
    charge_supporters(e, winner, e.cost[winner] / best, w.money);
  }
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
  const detail::Election e =
      detail::build_election(voters, projects, cost, supporters, total_utility);
  return detail::names_of(e, detail::run_equal_shares(e, budget));
}

}  // namespace quorix

#include "equal_shares/certify.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "equal_shares/exact.hpp"
#include "model/checked.hpp"

namespace quorix::detail {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A bound on the rounding of one operation whose result is r (twice the unit roundoff,
// and the smallest subnormal for results near 0).
double rounding(double r) { return std::fabs(r) * 0x1p-52 + 0x1p-1074; }
// x raised past the rounding of the few operations that computed it.
double up(double x) { return x * (1 + 0x1p-49) + 0x1p-1070; }
double down(double x) {
  return x > 0 ? x * (1 - 0x1p-49) - 0x1p-1070 : x * (1 + 0x1p-49) - 0x1p-1070;
}

// |double value - exact value| rounded up.
double distance(double d, const Rational& exact) {
  if (!exact.is_finite() || !std::isfinite(d)) return kInf;
  const Rational gap = Rational(d) - exact;
  const double g = std::fabs(gap.nearest());
  return g == 0.0 && !gap.is_zero() ? 0x1p-1074 : up(g);
}

constexpr double kExactWhole = 0x1p53;

// A sum with Neumaier's compensation: its error stays near one rounding of the total
// instead of growing with the number of terms.
struct Sum {
  double sum = 0.0, correction = 0.0, size = 0.0, terms = 0.0;
  void add(double x) {
    const double t = sum + x;
    correction += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
    sum = t;
    size += std::fabs(x);
    terms += 1;
  }
  double value() const { return sum + correction; }
  // A bound on |value() - the exact sum of the terms|.
  double error() const {
    return up(std::fabs(value()) * 0x1p-51 + terms * terms * 0x1p-103 * size + 0x1p-1070);
  }
};

}  // namespace

Certifier::Certifier(const Election& e, const ExactCosts& x) : e_(e), x_(x) {
  cost_error_.resize(e.project_count());
  for (std::size_t p = 0; p < e.project_count(); ++p)
    cost_error_[p] = distance(e.cost[p], x.cost[p]);
  for (std::uint32_t p = 0; p < e.project_count(); ++p)
    for (std::size_t i = e.first_entry[p]; i < e.first_entry[p + 1]; ++i)
      positive_ = positive_ && e.utility(p, i) >= 1;
  price_lo_.resize(e.project_count());
  price_hi_.resize(e.project_count());
  counts_.resize(e.project_count());
}

void Certifier::start_run(double budget) {
  const double error = first_error;
  first_error = 0.0;
  ++runs_;
  round_ = 0;
  if (!(positive_ && std::isfinite(budget) && std::isfinite(error))) stop("utilities or budget");
  error_.assign(e_.slot_count, 0.0);
  if (e_.voter_count > 0) {
    const double share = budget / static_cast<double>(e_.voter_count);
    const double share_error = up(error / static_cast<double>(e_.voter_count) + rounding(share));
    std::fill_n(error_.begin(), e_.distinct_voters, share_error);
    if (!(static_cast<double>(e_.voter_count) < kExactWhole)) stop("voters");
  }
  count_lo_.assign(e_.total_utility.begin(), e_.total_utility.end());
  count_hi_ = count_lo_;
}

int Certifier::compare_counts(const Count& a, const Count& b) {
  if (a.known && b.known) return a.lo < b.lo ? -1 : (a.lo > b.lo ? 1 : 0);
  if (a.hi < b.lo) return -1;
  if (a.lo > b.hi) return 1;
  return 2;
}

void Certifier::round_starts(const std::vector<std::uint32_t>& open,
                             const std::vector<double>& money) {
  money_ = &money;
  ++round_;
  best_ = {true, 0.0, 0.0};
  best_double_ = 0.0;
  ties_.clear();
  if (!ok_) return;
  // The exact run examines in the order of its own remembered counts (larger first,
  // equal ones in the order of the projects), whichever of its possible values each holds.
  for (std::size_t i = 1; i < open.size(); ++i) {
    const std::uint32_t a = open[i - 1], b = open[i];
    if (!(count_lo_[a] > count_hi_[b] || (count_lo_[a] >= count_hi_[b] && a < b))) {
      stop("order");
      return;
    }
  }
}

void Certifier::passed_over(std::vector<std::uint32_t>::const_iterator first,
                            std::vector<std::uint32_t>::const_iterator,
                            const std::vector<double>&) {
  if (!ok_) return;
  // The exact run stops here too: its best exceeds the exact remembered count.
  const auto c = static_cast<double>(count_hi_[*first]);
  if (!(std::fabs(c) < kExactWhole && best_.lo > c)) stop("pruning");
}

void Certifier::priced(std::uint32_t p, const Pricing& pricing) {
  if (!ok_) return;
  const std::vector<double>& money = *money_;
  // Not pruned in the exact run either.
  const auto remembered = static_cast<double>(count_lo_[p]);
  if (!(std::fabs(remembered) < kExactWhole && best_.hi <= remembered)) {
    stop("pruning");
    return;
  }
  const double cost = e_.cost[p];
  const double cost_error = cost_error_[p];
  const double price = pricing.price;
  const bool search = pricing.affordable && pricing.priced && price > 0 && price < kInf;
  double held = 0.0, held_error = 0.0;
  Sum paid;
  double paid_error = 0.0;
  bool paid_exactly_zero = true;
  int128 capped_utility = 0;
  double slack = kInf;  // how far the price may move before an entry changes side
  const std::size_t first = e_.first_entry[p], last = e_.first_entry[p + 1];
  for (std::size_t i = first; i < last; ++i) {
    const std::uint32_t v = e_.entry_voter[i];
    const double m = money[v], error = error_[v];
    held += std::fabs(m);
    held_error += error;
    if (!search) continue;
    const auto u = static_cast<double>(e_.utility(p, i));
    const double owed = u * price;
    const double margin = (std::fabs(owed - m) - error - rounding(owed) - rounding(owed - m)) / u;
    slack = std::min(slack, margin);
    if (owed > m) {
      paid.add(m);
      paid_error += error;
      paid_exactly_zero = paid_exactly_zero && m == 0.0 && error == 0.0;
      capped_utility += e_.utility(p, i);
    }
  }
  const auto k = static_cast<double>(last - first);
  held_error = up(held_error + k * 0x1p-52 * held);
  // Affordability: the exact sum of the supporters' money against the exact cost.
  if (!(std::isfinite(cost) && std::isfinite(pricing.available))) {
    stop("not finite");
    return;
  }
  if (!pricing.affordable) {
    if (!(cost - cost_error > pricing.available + held_error)) stop("affordability");
    return;
  }
  if (!(cost + cost_error <= pricing.available - held_error) || !search) {
    stop("affordability");
    return;
  }
  // The exact price of the capped set found at the double price.
  const int128 open = e_.total_utility[p] - capped_utility;
  if (!(open >= 1 && open < static_cast<int128>(kExactWhole))) {
    stop("open utility");
    return;
  }
  const auto open_d = static_cast<double>(static_cast<std::int64_t>(open));
  const double rest = cost - paid.value();
  const double rest_error = up(cost_error + paid_error + paid.error() + rounding(rest));
  const double center = rest / open_d;
  const double price_error = up(rest_error / open_d + rounding(center));
  if (!(rest - rest_error > 0) || !(slack > up(std::fabs(price - center) + price_error))) {
    stop("price");
    return;
  }
  price_lo_[p] = down(center - price_error);
  price_hi_[p] = up(center + price_error);
  Count count;
  if (paid_exactly_zero) {
    count = {true, open_d, open_d};  // cost ÷ (cost ÷ open)
  } else {
    count = {false, down(down(cost - cost_error) / price_hi_[p]),
             up(up(cost + cost_error) / price_lo_[p])};
    // Remembered as trunc(count): one of the whole numbers in the interval's reach.
    if (!(price_lo_[p] > 0 && count.lo > 0 && count.hi < kExactWhole &&
          std::trunc(count.hi) - std::trunc(count.lo) <= 1)) {
      stop("count truncation");
      return;
    }
  }
  count_lo_[p] = static_cast<std::int64_t>(std::trunc(count.lo));
  count_hi_[p] = static_cast<std::int64_t>(std::trunc(count.hi));
  counts_[p] = count;
  // The comparison with the round's best: a new best, a tie or neither, as in the double
  // run (replayed on its counts).
  const int exact = compare_counts(count, best_);
  const bool greater = pricing.count > best_double_;
  const bool equal = !greater && pricing.count == best_double_;
  if (exact == 2 || (exact == 1) != greater || (exact == 0) != equal) {
    stop("comparison");
    return;
  }
  if (greater) {
    best_ = count;
    best_double_ = pricing.count;
    ties_.assign(1, p);
  } else if (equal) {
    ties_.push_back(p);
  }
}

void Certifier::bought(std::uint32_t p, double, double price) {
  if (!ok_) return;
  if (ties_.size() > 1) {
    for (std::uint32_t q : ties_)
      if (!counts_[q].known) stop("tie");
    if (ok_ && choose_among_tied(e_, x_.cost, ties_) != p) stop("tie");
    if (!ok_) return;
  }
  charged_ = p;
  charge_price_ = price;
  charge_error_ = up(std::max(price - price_lo_[p], price_hi_[p] - price));
}

void Certifier::paid(std::size_t entry, double payment, bool) {
  if (!ok_) return;
  const std::uint32_t v = e_.entry_voter[entry];
  const double m = (*money_)[v];
  const auto u = static_cast<double>(e_.utility(charged_, entry));
  const double share = u * charge_price_;
  const double share_error = up(u * charge_error_ + rounding(share));
  double& error = error_[v];
  // Exactly 0 before, exactly 0 after (a share is at least 0); all of it paid in both runs
  // (the money proven below the share), exactly 0 after in both.
  if ((m == 0.0 && error == 0.0) || m + error < share - share_error) {
    error = 0.0;
    if (payment != m) stop("charge");
    return;
  }
  // Otherwise the money left is max(0, money - share) in both runs, 1-Lipschitz in each.
  error = up(error + share_error + rounding(m - payment));
  if (!std::isfinite(error)) stop("charge");
}

namespace {

// The exact completion makes the runs the double one made, on the same budgets, adopts
// the same and stops where it stopped: the exact adoption and exhaustiveness tests on the
// exact costs and budget, given that each run's outcome is the exact one.
bool completion_agrees(const Election& e, const ExactCosts& x, const Rational& budget,
                       const std::vector<RunSummary<double>>& log) {
  auto spent_on = [&](const std::vector<std::uint32_t>& outcome) {
    Rational spent;
    for (std::uint32_t p : outcome) spent += x.cost[p];
    return spent;
  };
  std::vector<char> bought(e.project_count(), 0);
  auto exhaustive = [&](const std::vector<std::uint32_t>& outcome, const Rational& spent) {
    std::fill(bought.begin(), bought.end(), 0);
    for (std::uint32_t p : outcome) bought[p] = 1;
    for (std::size_t i = 0; i < x.listed_cost.size(); ++i) {
      const std::uint32_t p = e.listed_play[i];
      if (p != Election::kNotInPlay && bought[p]) continue;
      if (budget >= spent + x.listed_cost[i]) return false;
    }
    return true;
  };
  if (log.empty() || !log[0].adopted) return false;
  const Rational n(static_cast<std::int64_t>(e.voter_count));
  const Rational start = start_value(budget, e.voter_count);
  bool ended = exhaustive(log[0].outcome, spent_on(log[0].outcome));
  for (std::size_t j = 1; j < log.size(); ++j) {
    if (ended) return false;
    if (!(Rational(log[j].budget) == start + Rational(static_cast<std::int64_t>(j)) * n))
      return false;
    const Rational spent = spent_on(log[j].outcome);
    const bool adopted = budget >= spent;
    if (adopted != log[j].adopted) return false;
    ended = !adopted || exhaustive(log[j].outcome, spent);
  }
  return ended;
}

}  // namespace

Certificate certify_filtered(const Election& e, const ExactCosts& x, double budget,
                             const Rational& exact_budget, bool add_one, FilterNote* filter) {
  FilterNote note;
  Certifier certifier(e, x);
  certifier.first_error = distance(budget, exact_budget);
  Certificate c;
  if (!add_one) {
    Workspace w;
    certifier.start_run(budget);
    run_equal_shares(e, budget, w, c.double_outcome, certifier);
    note = {certifier.ok(), certifier.stopped_at(), certifier.stopped_run + 1,
            certifier.stopped_round};
    if (filter != nullptr) *filter = note;
    if (certifier.ok()) {
      c.exact_outcome = c.double_outcome;
      return c;
    }
    return certify(e, x, budget, exact_budget, false);
  }
  std::vector<RunSummary<double>> log;
  c.double_outcome = complete_equal_shares(e, budget, nullptr, &log, &certifier).outcome;
  const bool proven = certifier.ok() && completion_agrees(e, x, exact_budget, log);
  note = {proven, certifier.stopped_at(), certifier.stopped_run + 1, certifier.stopped_round};
  if (certifier.ok() && !proven) note = {false, "completion tests", 0, 0};
  if (filter != nullptr) *filter = note;
  if (proven) {
    c.exact_outcome = c.double_outcome;
    return c;
  }
  return certify(e, x, budget, exact_budget, true);
}

}  // namespace quorix::detail

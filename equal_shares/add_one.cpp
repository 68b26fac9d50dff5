// Add-one completion of the Method of Equal Shares: rerun the rule with a virtual
// budget raised by one unit per voter at a time, adopting each outcome while it stays
// within the real budget, until the adopted outcome is exhaustive or a rerun overspends.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <format>
#include <limits>
#include <stdexcept>

#include "equal_shares/election.hpp"

namespace quorix {
namespace detail {
namespace {

// Far beyond what any real election needs (thousands of reruns at most); reached
// only by inputs on which the completion does not settle.
constexpr std::uint64_t kMaxReruns = 1'000'000;

double spent_on(const Election& e, const std::vector<std::uint32_t>& outcome) {
  double spent = 0.0;
  for (std::uint32_t p : outcome) spent += e.cost[p];
  return spent;
}

bool exhaustive(const Election& e, const std::vector<char>& bought, double spent, double budget) {
  for (std::size_t i = 0; i < e.listed_cost.size(); ++i) {
    const std::uint32_t p = e.listed_play[i];
    if (p != Election::kNotInPlay && bought[p]) continue;
    if (budget >= spent + e.listed_cost[i]) return false;
  }
  return true;
}

// n × trunc(budget ÷ n), the product exact: no 32-bit limit on the share, the share
// saturating at the int64 range and NaN giving 0.
double start_value(double budget, std::size_t n) {
  if (n == 0) return 0.0;
  const double share = budget / static_cast<double>(n);
  std::int64_t t;
  if (std::isnan(share))
    t = 0;
  else if (share >= 9223372036854775808.0)
    t = INT64_MAX;
  else if (share < -9223372036854775808.0)
    t = INT64_MIN;
  else
    t = static_cast<std::int64_t>(share);
  return static_cast<double>(static_cast<int128>(n) * t);
}

// At least the float sum of any subset of `costs` (all above 0) added in any order.
// Exact when every cost is a multiple of the smallest power of two among their lowest
// set bits and the total stays below 2^53 of that unit (every such sum is then
// exact); otherwise a rigorous upper bound of the rounding error of any order.
double subset_sum_bound(const std::vector<double>& costs) {
  if (costs.empty()) return 0.0;
  bool exact = true;
  int low = std::numeric_limits<int>::max();
  for (double c : costs) {
    if (!std::isfinite(c)) {
      exact = false;
      break;
    }
    int exp;
    const double m = std::frexp(c, &exp);  // c = m · 2^exp, 0.5 <= m < 1
    const auto mant = static_cast<std::uint64_t>(std::ldexp(m, 53));
    low = std::min(low, exp - 53 + std::countr_zero(mant));
  }
  if (exact) {
    int128 units = 0;
    for (std::size_t i = 0; i < costs.size() && exact; ++i) {
      const double v = std::ldexp(costs[i], -low);
      exact = v < 0x1p53;
      if (exact) units += static_cast<int128>(v);
      exact = exact && units < (static_cast<int128>(1) << 53);
    }
    if (exact) return std::ldexp(static_cast<double>(units), low);
  }
  const double up = std::numeric_limits<double>::infinity();
  double sum = 0.0;
  for (double c : costs) sum = std::nextafter(sum + c, up);
  const double k = static_cast<double>(costs.size());
  return std::nextafter(sum * (1.0 + 4.0 * k * 0x1p-53), up);
}

// True when some project that no run can ever buy fits beside every outcome that any
// run can produce: then every rerun is adopted, none is exhaustive, and the loop would
// never end. A run buys distinct projects in play, so its cost is a float sum of a
// subset of their costs, in some order; `bound` is at least every such sum.
bool fits_forever(const Election& e, double budget) {
  // Supporters who are not voters hold 0 and stay at 0 while all their utilities are
  // positive (every share they are charged is then at least 0).
  std::vector<char> stays_poor(e.slot_count, 1);
  for (std::size_t i = 0; i < e.entry_voter.size(); ++i)
    if (!(e.entry_utility[i] > 0)) stays_poor[e.entry_voter[i]] = 0;
  std::vector<char> never_bought(e.project_count(), 0);
  for (std::size_t p = 0; p < e.project_count(); ++p) {
    // A negative remembered count is never examined; a project whose supporters all
    // stay without money is never affordable.
    bool poor = true;
    for (std::size_t i = e.first_entry[p]; i < e.first_entry[p + 1]; ++i)
      poor = poor && e.entry_voter[i] >= e.distinct_voters && stays_poor[e.entry_voter[i]];
    never_bought[p] = e.total_utility[p] < 0 || poor;
  }

  std::vector<double> buyable;
  for (std::size_t p = 0; p < e.project_count(); ++p)
    if (!never_bought[p]) buyable.push_back(e.cost[p]);
  const double bound = subset_sum_bound(buyable);
  if (!(budget >= bound)) return false;
  for (std::size_t i = 0; i < e.listed_cost.size(); ++i) {
    const std::uint32_t p = e.listed_play[i];
    if (p != Election::kNotInPlay && !never_bought[p]) continue;
    if (budget >= bound + e.listed_cost[i]) return true;
  }
  return false;
}

}  // namespace

AddOneResult complete_equal_shares(const Election& e, double budget) {
  Workspace workspace;
  AddOneResult result{{}, 1};
  std::vector<std::uint32_t>& current = result.outcome;
  run_equal_shares(e, budget, workspace, current);
  double spent = spent_on(e, current);
  std::vector<char> bought(e.project_count(), 0);
  for (std::uint32_t p : current) bought[p] = 1;

  if (exhaustive(e, bought, spent, budget) || fits_forever(e, budget)) return result;

  const auto n = static_cast<double>(e.voter_count);
  double virtual_budget = start_value(budget, e.voter_count);
  std::vector<std::uint32_t> candidate;
  for (std::uint64_t reruns = 0;; ++reruns) {
    const double next = virtual_budget + n;
    // A virtual budget that no longer grows repeats the rerun just adopted, forever.
    if (reruns > 0 && next == virtual_budget) break;
    if (reruns == kMaxReruns)
      throw std::domain_error(std::format(
          "equal_shares_add1: the completion did not converge after {} reruns", reruns));
    virtual_budget = next;
    run_equal_shares(e, virtual_budget, workspace, candidate);
    ++result.runs;
    const double candidate_cost = spent_on(e, candidate);
    if (!(budget >= candidate_cost)) break;
    for (std::uint32_t p : current) bought[p] = 0;
    for (std::uint32_t p : candidate) bought[p] = 1;
    current.swap(candidate);
    spent = candidate_cost;
    if (exhaustive(e, bought, spent, budget)) break;
  }
  return result;
}

}  // namespace detail

NameList equal_shares_add1(const NameList& voters, const NameList& projects, const CostMap& cost,
                           const SupporterMap& supporters, const TotalUtilityMap& total_utility,
                           double budget) {
  const detail::Election e =
      detail::build_election(voters, projects, cost, supporters, total_utility);
  return detail::names_of(e, detail::complete_equal_shares(e, budget).outcome);
}

}  // namespace quorix

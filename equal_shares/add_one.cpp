// Add-one completion of the Method of Equal Shares: rerun the rule with a virtual
// budget raised by one unit (or a given number of units) per voter at a time, adopting
// each outcome while it stays within the real budget, until the adopted outcome is
// exhaustive or a rerun overspends.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <format>
#include <limits>
#include <stdexcept>
#include <utility>

#include "equal_shares/election.hpp"
#include "equal_shares/record.hpp"
#include "model/checked.hpp"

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

double start_value(double budget, std::size_t n) {
  if (n == 0) return 0.0;
  const std::int64_t t = saturating_int64(budget / static_cast<double>(n));
  return static_cast<double>(static_cast<int128>(n) * t);
}

// Why every run from the returned virtual budget on gives one outcome. Take an
// election where every project that can be examined and bought (total utility at
// least 0, a supporter among the voters, a finite cost) has supporters of utility 0
// or more, and a total utility that exceeds the utilities of its supporters who
// are not voters by 1 or more. Supporters who are not voters then hold 0.0 for
// good (every share they are charged is at least 0), and once every voter holds,
// at every moment of a run, at least `need` (each cost, each u × price of the
// price search and each charge), every decision of the run is the same:
// - a project with a supporter among the voters is affordable (the sum in order
//   is at least that supporter's money); one without holds 0.0 and is not;
// - its price search meets first the supporters who are not voters with utility
//   above 0 (ratio 0, in their order; each is capped, as the price stays above 0,
//   and pays 0.0), then a voter (ratio above 0; NaN ratios, 0 ÷ 0, come last),
//   who can pay: the price is cost ÷ (total - those utilities), whichever voter it
//   is, and the count cost ÷ that price;
// - so the order of the projects, the pruning, the tie and the charges
//   (utility × (cost ÷ count), each at most the voter's money) are those numbers.
// A voter starts with the share s and pays each charge c_j in full, so its money is
// at least (1 - 2^-53)^k s - (c_1 + ... + c_k) >= s / 2 - (its charges): each
// subtraction rounds a non-negative result by at most that factor. Hence a share of
// 2 × (the largest sum of a voter's charges over all its entries + need) suffices.
// Returns a virtual budget whose share is at least that, or NaN where the election
// is not of that kind or a bound is not finite.
double settling_budget(const Election& e) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double up = std::numeric_limits<double>::infinity();
  if (e.voter_count == 0) return nan;
  double need = 1.0;
  std::vector<double> charges(e.distinct_voters, 0.0);
  for (std::size_t p = 0; p < e.project_count(); ++p) {
    const double cost = e.cost[p];
    const std::int64_t total = e.total_utility[p];
    if (total < 0 || !(cost < up)) continue;  // never examined; never affordable
    int128 poor = 0;                          // the utilities of the supporters who are not voters
    bool voter_supports = false;
    for (std::size_t i = e.first_entry[p]; i < e.first_entry[p + 1]; ++i) {
      if (e.entry_utility[i] < 0) return nan;
      if (e.entry_voter[i] < e.distinct_voters)
        voter_supports = true;
      else
        poor += e.entry_utility[i];
    }
    if (!voter_supports) continue;  // never affordable
    if (total - poor < 1 || !(cost / static_cast<double>(total) > 0)) return nan;
    // The numbers of the price search and of the charges, computed as a run does.
    const double price = cost / static_cast<double>(total - poor);
    const double count = cost / price;
    const double charge_price = cost / count;
    need = std::max(need, cost);
    for (std::size_t i = e.first_entry[p]; i < e.first_entry[p + 1]; ++i) {
      if (e.entry_voter[i] >= e.distinct_voters) continue;
      const auto u = static_cast<double>(e.entry_utility[i]);
      const double share = u * charge_price;
      need = std::max({need, u * price, share});
      double& sum = charges[e.entry_voter[i]];
      sum = std::nextafter(sum + share, up);
    }
  }
  double most = 0.0;
  for (double sum : charges) most = std::max(most, sum);
  const double share = std::nextafter(2 * std::nextafter(most + need, up), up);
  // Every sum of money stays finite, so an infinite cost stays unaffordable.
  if (!(share * static_cast<double>(e.entry_voter.size() + 1) < 0x1p1000)) return nan;
  const auto n = static_cast<double>(e.voter_count);
  double budget = share * n;
  while (budget < up && budget / n < share) budget = std::nextafter(budget, up);
  return budget < up ? budget : nan;
}

namespace {

// The runs of one completion, recorded when a recorder is given: the first in
// detail, the reruns by their outcome, and at the end the rerun returned once more
// in detail. A run depends on its budget alone (the workspace's hints only size the
// price search's batches), so that is the run that gave the outcome.
class Runs {
 public:
  Runs(const Election& e, Recorder* recorder) : e_(e), recorder_(recorder) {}

  void run(double budget, std::vector<std::uint32_t>& outcome) {
    if (recorder_ != nullptr) recorder_->run_starts(budget);
    if (recorder_ != nullptr && count_ == 0) {
      run_equal_shares(e_, budget, workspace_, outcome, *recorder_);
    } else {
      run_equal_shares(e_, budget, workspace_, outcome);
      if (recorder_ != nullptr) recorder_->outcome_only(outcome);
    }
    ++count_;
  }

  // The last run was adopted (its outcome is now the one to return) or not.
  void decided(bool adopted) {
    if (recorder_ != nullptr) recorder_->runs[count_ - 1].adopted = adopted;
    if (adopted) returned_ = count_ - 1;
  }

  void return_first() { returned_ = 0; }

  AddOneResult result(std::vector<std::uint32_t>& outcome) {
    if (recorder_ != nullptr) {
      recorder_->returned = returned_;
      if (returned_ != 0) {
        std::vector<RunRecord>& runs = recorder_->runs;
        const RunRecord summary = std::move(runs[returned_]);
        std::vector<std::uint32_t> again;
        recorder_->run_starts(summary.budget);
        run_equal_shares(e_, summary.budget, workspace_, again, *recorder_);
        if (again != summary.outcome)
          throw std::logic_error("equal_shares_add1: a rerun of the same budget differs");
        runs[returned_] = std::move(runs.back());
        runs[returned_].adopted = summary.adopted;
        runs.pop_back();
      }
    }
    return {std::move(outcome), count_, returned_};
  }

 private:
  const Election& e_;
  Recorder* recorder_;
  Workspace workspace_;
  std::uint64_t count_ = 0;
  std::uint64_t returned_ = 0;
};

// Where no settling budget is established: the reruns the loop adopts (all of them,
// see fits_forever) are made until the outcome has stayed the same for kStretch
// reruns, at most kStretchLimit reruns; then far virtual budgets on the loop's grid
// (start + 2^j × n) are tried up to where the grid stops growing. When all of them
// give that outcome, it is the one the loop settles on.
constexpr std::uint64_t kStretch = 1'000;
constexpr std::uint64_t kStretchLimit = 20'000;

}  // namespace

AddOneResult complete_equal_shares(const Election& e, double budget, Recorder* recorder,
                                   std::uint64_t per_voter) {
  if (per_voter == 0) throw std::invalid_argument("equal_shares_add1: the step must be at least 1");
  Runs runs(e, recorder);
  std::vector<std::uint32_t> current;
  runs.run(budget, current);
  runs.decided(true);
  double spent = spent_on(e, current);
  std::vector<char> bought(e.project_count(), 0);
  for (std::uint32_t p : current) bought[p] = 1;

  if (exhaustive(e, bought, spent, budget)) return runs.result(current);

  // The raise per rerun, n × step: the product exact, rounded once (n itself for step 1).
  __extension__ using uint128 = unsigned __int128;
  const auto n = static_cast<double>(static_cast<uint128>(e.voter_count) * per_voter);
  double virtual_budget = start_value(budget, e.voter_count);
  std::vector<std::uint32_t> candidate;
  if (fits_forever(e, budget)) {
    // The loop adopts every rerun and never ends. When the reruns reach a virtual
    // budget from which on every run gives one outcome, that is the outcome it
    // settles on: below 2^53 × n every rerun grows the virtual budget (the raise n is
    // more than half its spacing there), so the reruns pass any such budget.
    const double settling = settling_budget(e);
    if (settling <= 0x1p53 * n || virtual_budget >= settling) {
      runs.run(settling, candidate);
      const bool adopted = budget >= spent_on(e, candidate);
      runs.decided(adopted);
      if (adopted) current.swap(candidate);
      return runs.result(current);
    }
    // Otherwise the loop's own reruns, and far ones on its grid, must show it. Where
    // they do not (the outcome still changes after kStretchLimit reruns, or a far
    // rerun differs), the first run's outcome stands: the completion adds nothing it
    // cannot show the loop would keep.
    std::vector<std::uint32_t> first = current;
    const double start = virtual_budget;
    std::uint64_t same = 0;
    for (std::uint64_t reruns = 0; same < kStretch; ++reruns) {
      const double next = virtual_budget + n;
      // The grid stops growing: the loop repeats the rerun just adopted, forever.
      if (reruns > 0 && next == virtual_budget) return runs.result(current);
      if (reruns == kStretchLimit) {
        runs.return_first();
        return runs.result(first);
      }
      virtual_budget = next;
      runs.run(virtual_budget, candidate);
      runs.decided(true);
      same = candidate == current ? same + 1 : 0;
      current.swap(candidate);
    }
    for (double step = 0x1p11 * n;; step *= 2) {
      const double far = start + step;
      if (!(far < std::numeric_limits<double>::infinity())) break;
      runs.run(far, candidate);
      runs.decided(false);
      if (candidate != current) {
        runs.return_first();
        return runs.result(first);
      }
      if (far + n == far) break;
    }
    return runs.result(current);
  }

  for (std::uint64_t reruns = 0;; ++reruns) {
    const double next = virtual_budget + n;
    // A virtual budget that no longer grows repeats the rerun just adopted, forever.
    if (reruns > 0 && next == virtual_budget) break;
    if (reruns == kMaxReruns)
      throw std::domain_error(std::format(
          "equal_shares_add1: the completion did not converge after {} reruns", reruns));
    virtual_budget = next;
    runs.run(virtual_budget, candidate);
    const double candidate_cost = spent_on(e, candidate);
    const bool adopted = budget >= candidate_cost;
    runs.decided(adopted);
    if (!adopted) break;
    for (std::uint32_t p : current) bought[p] = 0;
    for (std::uint32_t p : candidate) bought[p] = 1;
    current.swap(candidate);
    spent = candidate_cost;
    if (exhaustive(e, bought, spent, budget)) break;
  }
  return runs.result(current);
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

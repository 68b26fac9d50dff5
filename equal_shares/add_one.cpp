// Add-one completion of the Method of Equal Shares: rerun the rule with a virtual
// budget raised by one unit (or a given number of units) per voter at a time, adopting
// each outcome while it stays within the real budget, until the adopted outcome is
// exhaustive or a rerun overspends.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <format>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include "equal_shares/certify.hpp"
#include "equal_shares/election.hpp"
#include "equal_shares/record.hpp"
#include "model/checked.hpp"

namespace quorix {
namespace detail {
namespace {

// Far beyond what any real election needs (thousands of reruns at most); reached
// only by inputs on which the completion does not settle.
constexpr std::uint64_t kMaxReruns = 1'000'000;

template <class Num>
Num spent_on(const std::vector<Num>& cost, const std::vector<std::uint32_t>& outcome) {
  Num spent{};
  for (std::uint32_t p : outcome) spent += cost[p];
  return spent;
}

template <class Num>
bool exhaustive(const Election& e, const std::vector<Num>& listed_cost,
                const std::vector<char>& bought, const Num& spent, const Num& budget) {
  for (std::size_t i = 0; i < listed_cost.size(); ++i) {
    const std::uint32_t p = e.listed_play[i];
    if (p != Election::kNotInPlay && bought[p]) continue;
    if (budget >= spent + listed_cost[i]) return false;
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

// In exact arithmetic: the sum of all of them (every cost in play is above 0).
Rational subset_sum_bound(const std::vector<Rational>& costs) {
  Rational sum;
  for (const Rational& c : costs) sum += c;
  return sum;
}

// True when some project that no run can ever buy fits beside every outcome that any
// run can produce: then every rerun is adopted, none is exhaustive, and the loop would
// never end. A run buys distinct projects in play, so its cost is a float sum of a
// subset of their costs, in some order; `bound` is at least every such sum.
template <class Num>
bool fits_forever(const Election& e, const std::vector<Num>& cost,
                  const std::vector<Num>& listed_cost, const Num& budget) {
  // Supporters who are not voters hold 0 and stay at 0 while all their utilities are
  // positive (every share they are charged is then at least 0).
  std::vector<char> stays_poor(e.slot_count, 1);
  for (std::uint32_t p = 0; p < e.project_count(); ++p)
    for (std::size_t i = e.first_entry[p]; i < e.first_entry[p + 1]; ++i)
      if (!(e.utility(p, i) > 0)) stays_poor[e.entry_voter[i]] = 0;
  std::vector<char> never_bought(e.project_count(), 0);
  for (std::size_t p = 0; p < e.project_count(); ++p) {
    // A negative remembered count is never examined; a project whose supporters all
    // stay without money is never affordable.
    bool poor = true;
    for (std::size_t i = e.first_entry[p]; i < e.first_entry[p + 1]; ++i)
      poor = poor && e.entry_voter[i] >= e.distinct_voters && stays_poor[e.entry_voter[i]];
    never_bought[p] = e.total_utility[p] < 0 || poor;
  }

  std::vector<Num> buyable;
  for (std::size_t p = 0; p < e.project_count(); ++p)
    if (!never_bought[p]) buyable.push_back(cost[p]);
  const Num bound = subset_sum_bound(buyable);
  if (!(budget >= bound)) return false;
  for (std::size_t i = 0; i < listed_cost.size(); ++i) {
    const std::uint32_t p = e.listed_play[i];
    if (p != Election::kNotInPlay && !never_bought[p]) continue;
    if (budget >= bound + listed_cost[i]) return true;
  }
  return false;
}

}  // namespace

// The start value in exact arithmetic: n × trunc(budget ÷ n), the share saturating at
// the int64 range and NaN giving 0, as for doubles; the product is not rounded.
Rational start_value(const Rational& budget, std::size_t n) {
  if (n == 0) return Rational();
  const std::int64_t t = saturating_int64(budget / Rational(static_cast<std::int64_t>(n)));
  return Rational(static_cast<int128>(n) * t);
}

namespace {

// Never reached by exact arithmetic: a virtual budget always grows by n > 0. The far
// reruns stop where a double's would reach infinity.
bool beyond_range(double) { return false; }
bool beyond_range(const Rational& far) { return far > Rational(0x1p1023); }

}  // namespace

double start_value(double budget, std::size_t n) {
  if (n == 0) return 0.0;
  const std::int64_t t = saturating_int64(budget / static_cast<double>(n));
  return static_cast<double>(static_cast<int128>(n) * t);
}

namespace {

template <class Num>
Num not_a_number() {
  if constexpr (std::is_same_v<Num, double>)
    return std::numeric_limits<double>::quiet_NaN();
  else
    return Rational::nan();
}

bool is_finite(double x) { return x < std::numeric_limits<double>::infinity(); }
bool is_finite(const Rational& x) { return x.is_finite(); }

// Raises `to` to `x` where x is larger.
template <class Num>
void raise_to(Num& to, const Num& x) {
  if (to < x) to = x;
}

// Adds x to `sum`, rounding up: money of doubles rounds, exact money does not.
void add_up(double& sum, double x) {
  sum = std::nextafter(sum + x, std::numeric_limits<double>::infinity());
}
void add_up(Rational& sum, const Rational& x) { sum += x; }

// The virtual budget for a share of 2 × (most + need), rounding up, or NaN where a
// bound is not finite.
double budget_for(const Election& e, double most, double need) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double up = std::numeric_limits<double>::infinity();
  const double share = std::nextafter(2 * std::nextafter(most + need, up), up);
  // Every sum of money stays finite, so an infinite cost stays unaffordable.
  if (!(share * static_cast<double>(e.entry_voter.size() + 1) < 0x1p1000)) return nan;
  const auto n = static_cast<double>(e.voter_count);
  double budget = share * n;
  while (budget < up && budget / n < share) budget = std::nextafter(budget, up);
  return budget < up ? budget : nan;
}

// In exact arithmetic money never rounds, so a share of (most + need) suffices, and
// every number is finite.
Rational budget_for(const Election& e, const Rational& most, const Rational& need) {
  return (most + need) * Rational(static_cast<std::int64_t>(e.voter_count));
}

}  // namespace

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
// In exact arithmetic money never rounds, and a share of (that largest sum + need)
// suffices. Returns a virtual budget whose share is at least that, or NaN where the
// election is not of that kind or a bound is not finite.
template <class Num>
Num settling_budget(const Election& e, const std::vector<Num>& cost) {
  if (e.voter_count == 0) return not_a_number<Num>();
  Num need = number_of<Num>(1);
  std::vector<Num> charges(e.distinct_voters);
  for (std::size_t p = 0; p < e.project_count(); ++p) {
    const Num& c = cost[p];
    const std::int64_t total = e.total_utility[p];
    if (total < 0 || !is_finite(c)) continue;  // never examined; never affordable
    int128 poor = 0;                           // the utilities of the supporters who are not voters
    bool voter_supports = false;
    for (std::size_t i = e.first_entry[p]; i < e.first_entry[p + 1]; ++i) {
      if (e.utility(static_cast<std::uint32_t>(p), i) < 0) return not_a_number<Num>();
      if (e.entry_voter[i] < e.distinct_voters)
        voter_supports = true;
      else
        poor += e.utility(static_cast<std::uint32_t>(p), i);
    }
    if (!voter_supports) continue;  // never affordable
    if (total - poor < 1 || !(c / number_of<Num>(total) > Num{})) return not_a_number<Num>();
    // The numbers of the price search and of the charges, computed as a run does
    // (total - poor lies between 1 and total).
    const Num price = c / number_of<Num>(total - poor);
    const Num count = c / price;
    const Num charge_price = c / count;
    raise_to(need, c);
    for (std::size_t i = e.first_entry[p]; i < e.first_entry[p + 1]; ++i) {
      if (e.entry_voter[i] >= e.distinct_voters) continue;
      const Num u = number_of<Num>(e.utility(static_cast<std::uint32_t>(p), i));
      const Num share = u * charge_price;
      raise_to(need, u * price);
      raise_to(need, share);
      add_up(charges[e.entry_voter[i]], share);
    }
  }
  Num most{};
  for (const Num& sum : charges) raise_to(most, sum);
  return budget_for(e, most, need);
}

double settling_budget(const Election& e) { return settling_budget<double>(e, e.cost); }

namespace {

// Reruns made ahead, on threads of their own. The loop asks for its reruns in order,
// each n above the last, so their budgets are known before they are needed: up to
// `threads` reruns are under way at once, each in a workspace of its own, and the loop
// takes their outcomes in order. A run depends on its budget alone, so an outcome made
// ahead is the one the loop would make. Reruns under way where the loop stops are
// waited for and thrown away.
class RerunsAhead {
 public:
  // The reruns at `first`, first + n, ..., up to where adding n no longer changes the
  // budget (where the loop stops).
  RerunsAhead(const Election& e, double first, double n, unsigned threads)
      : e_(e), n_(n), next_(first), slots_(threads) {}
  RerunsAhead(const RerunsAhead&) = delete;
  RerunsAhead& operator=(const RerunsAhead&) = delete;
  ~RerunsAhead() {
    for (Slot& s : slots_)
      if (s.done.valid()) s.done.wait();
  }

  // The outcome of the rerun at `budget`, the loop's next one.
  void run(double budget, std::vector<std::uint32_t>& outcome) {
    for (Slot& s : slots_) start_next(s);
    Slot& mine = slot_of(budget);
    mine.done.get();  // rethrows what the run threw
    outcome.swap(mine.outcome);
    start_next(mine);
  }

 private:
  struct Slot {
    double budget = 0;
    std::future<void> done;
    Workspace workspace;
    std::vector<std::uint32_t> outcome;
  };

  void start_next(Slot& s) {
    if (s.done.valid() || !growing_) return;
    s.budget = next_;
    next_ = s.budget + n_;
    growing_ = next_ != s.budget;
    s.done = std::async(std::launch::async,
                        [this, &s] { run_equal_shares(e_, s.budget, s.workspace, s.outcome); });
  }

  Slot& slot_of(double budget) {
    for (Slot& s : slots_)
      if (s.done.valid() && s.budget == budget) return s;
    throw std::logic_error("equal_shares_add1: a rerun was not started ahead");
  }

  const Election& e_;
  const double n_;
  double next_;          // the budget of the next rerun to start
  bool growing_ = true;  // whether there is one
  std::vector<Slot> slots_;
};

// The runs of one completion, recorded when a recorder is given: the first in
// detail, the reruns by their outcome, and at the end the rerun returned once more
// in detail. A run depends on its budget alone (the workspace's hints only size the
// price search's batches), so that is the run that gave the outcome.
template <class Num>
class Runs {
 public:
  Runs(const Election& e, const std::vector<Num>& cost, Recorder* recorder,
       std::vector<RunSummary<Num>>* log, Certifier* certifier)
      : e_(e), cost_(cost), recorder_(recorder), log_(log), certifier_(certifier) {}

  void run(const Num& budget, std::vector<std::uint32_t>& outcome) {
    if constexpr (std::is_same_v<Num, double>) {
      if (recorder_ != nullptr) recorder_->run_starts(budget);
      if (certifier_ != nullptr) {
        certifier_->start_run(budget);
        run_equal_shares(e_, budget, workspace_, outcome, *certifier_);
      } else if (recorder_ != nullptr && count_ == 0) {
        run_equal_shares(e_, budget, workspace_, outcome, *recorder_);
      } else {
        if (ahead_ != nullptr)
          ahead_->run(budget, outcome);
        else
          run_equal_shares(e_, budget, workspace_, outcome);
        if (recorder_ != nullptr) recorder_->outcome_only(outcome);
      }
    } else {
      NullObserver none;
      run_rule<Num>(e_, cost_, budget, workspace_, outcome, none);
    }
    if (log_ != nullptr) log_->push_back({budget, outcome, false});
    if (count_ == 0) first_ = outcome;
    ++count_;
  }

  // From here on the runs are the loop's reruns at `first`, first + n, ...: made ahead
  // on `threads` threads where there are several and no certifier follows each run.
  void look_ahead(const Num& first, const Num& n, unsigned threads) {
    if constexpr (std::is_same_v<Num, double>) {
      // No more at once than the machine runs at once.
      threads = std::min(threads, std::max(1U, std::thread::hardware_concurrency()));
      if (threads > 1 && certifier_ == nullptr)
        ahead_ = std::make_unique<RerunsAhead>(e_, first, n, threads);
    }
  }

  // The last run was adopted (its outcome is now the one to return) or not.
  void decided(bool adopted) {
    if (recorder_ != nullptr) recorder_->runs[count_ - 1].adopted = adopted;
    if (log_ != nullptr) log_->back().adopted = adopted;
    if (adopted) returned_ = count_ - 1;
  }

  void return_first() { returned_ = 0; }

  AddOneResultOf<Num> result(std::vector<std::uint32_t>& outcome) {
    if constexpr (std::is_same_v<Num, double>) {
      if (recorder_ != nullptr) record_returned();
    }
    return {std::move(outcome), count_, returned_, std::move(first_)};
  }

 private:
  void record_returned() {
    {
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
  }

  const Election& e_;
  const std::vector<Num>& cost_;
  Recorder* recorder_;
  std::vector<RunSummary<Num>>* log_;
  Certifier* certifier_;
  WorkspaceOf<Num> workspace_;
  std::unique_ptr<RerunsAhead> ahead_;
  std::uint64_t count_ = 0;
  std::uint64_t returned_ = 0;
  std::vector<std::uint32_t> first_;
};

// Where no settling budget is established: the reruns the loop adopts (all of them,
// see fits_forever) are made until the outcome has stayed the same for kStretch
// reruns, at most kStretchLimit reruns; then far virtual budgets on the loop's grid
// (start + 2^j × n) are tried up to where the grid stops growing. When all of them
// give that outcome, it is the one the loop settles on.
constexpr std::uint64_t kStretch = 1'000;
constexpr std::uint64_t kStretchLimit = 20'000;

}  // namespace

namespace {

// The completion on either number type; `cost` and `listed_cost` are the election's
// (Election::cost and listed_cost for doubles).
template <class Num>
AddOneResultOf<Num> complete(const Election& e, const std::vector<Num>& cost,
                             const std::vector<Num>& listed_cost, const Num& budget,
                             Recorder* recorder, std::vector<RunSummary<Num>>* log,
                             Certifier* certifier, std::uint64_t per_voter, unsigned threads) {
  if (per_voter == 0) throw std::invalid_argument("equal_shares_add1: the step must be at least 1");
  Runs<Num> runs(e, cost, recorder, log, certifier);
  std::vector<std::uint32_t> current;
  runs.run(budget, current);
  runs.decided(true);
  Num spent = spent_on(cost, current);
  std::vector<char> bought(e.project_count(), 0);
  for (std::uint32_t p : current) bought[p] = 1;

  if (exhaustive(e, listed_cost, bought, spent, budget)) return runs.result(current);

  // The raise per rerun, n × step: the product exact, rounded once (n itself for step 1).
  __extension__ using uint128 = unsigned __int128;
  const Num n = number_of<Num>(static_cast<uint128>(e.voter_count) * per_voter);
  Num virtual_budget = start_value(budget, e.voter_count);
  std::vector<std::uint32_t> candidate;
  if (fits_forever(e, cost, listed_cost, budget)) {
    if (certifier != nullptr) certifier->fail();
    // The loop adopts every rerun and never ends. When the reruns reach a virtual
    // budget from which on every run gives one outcome, that is the outcome it
    // settles on: below 2^53 × n every rerun grows the virtual budget (the raise n is
    // more than half its spacing there), so the reruns pass any such budget.
    const Num settling = settling_budget(e, cost);
    // Exact arithmetic grows the virtual budget by n at every rerun, without end, so
    // the reruns pass any settling budget.
    if constexpr (!std::is_same_v<Num, double>) {
      if (!settling.is_nan()) {
        runs.run(settling, candidate);
        const bool adopted = budget >= spent_on(cost, candidate);
        runs.decided(adopted);
        if (adopted) current.swap(candidate);
        return runs.result(current);
      }
    }
    if (settling <= number_of<Num>(0x1p53) * n || virtual_budget >= settling) {
      runs.run(settling, candidate);
      const bool adopted = budget >= spent_on(cost, candidate);
      runs.decided(adopted);
      if (adopted) current.swap(candidate);
      return runs.result(current);
    }
    // Otherwise the loop's own reruns, and far ones on its grid, must show it. Where
    // they do not (the outcome still changes after kStretchLimit reruns, or a far
    // rerun differs), the first run's outcome stands: the completion adds nothing it
    // cannot show the loop would keep.
    std::vector<std::uint32_t> first = current;
    const Num start = virtual_budget;
    std::uint64_t same = 0;
    for (std::uint64_t reruns = 0; same < kStretch; ++reruns) {
      const Num next = virtual_budget + n;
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
    for (Num step = number_of<Num>(0x1p11) * n;; step = step * number_of<Num>(2)) {
      const Num far = start + step;
      if (!(far < Num(std::numeric_limits<double>::infinity())) || beyond_range(far)) break;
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

  runs.look_ahead(virtual_budget + n, n, threads);
  for (std::uint64_t reruns = 0;; ++reruns) {
    const Num next = virtual_budget + n;
    // A virtual budget that no longer grows repeats the rerun just adopted, forever.
    if (reruns > 0 && next == virtual_budget) break;
    if (reruns == kMaxReruns)
      throw std::domain_error(std::format(
          "equal_shares_add1: the completion did not converge after {} reruns", reruns));
    virtual_budget = next;
    runs.run(virtual_budget, candidate);
    Num candidate_cost = spent_on(cost, candidate);
    const bool adopted = budget >= candidate_cost;
    runs.decided(adopted);
    if (!adopted) break;
    for (std::uint32_t p : current) bought[p] = 0;
    for (std::uint32_t p : candidate) bought[p] = 1;
    current.swap(candidate);
    spent = std::move(candidate_cost);
    if (exhaustive(e, listed_cost, bought, spent, budget)) break;
  }
  return runs.result(current);
}

}  // namespace

AddOneResult complete_equal_shares(const Election& e, double budget, Recorder* recorder,
                                   std::vector<RunSummary<double>>* log, Certifier* certifier,
                                   std::uint64_t step, unsigned threads) {
  return complete<double>(e, e.cost, e.listed_cost, budget, recorder, log, certifier, step,
                          threads);
}

AddOneResultOf<Rational> complete_exact(const Election& e, const ExactCosts& costs,
                                        const Rational& budget,
                                        std::vector<RunSummary<Rational>>* log) {
  return complete<Rational>(e, costs.cost, costs.listed_cost, budget, nullptr, log, nullptr, 1, 1);
}

}  // namespace detail

NameList equal_shares_add1(const NameList& voters, const NameList& projects, const CostMap& cost,
                           const SupporterMap& supporters, const TotalUtilityMap& total_utility,
                           double budget) {
  return detail::names_bought(voters, projects, cost, supporters, total_utility,
                              [budget](const detail::Election& e) {
                                return detail::complete_equal_shares(e, budget).outcome;
                              });
}

}  // namespace quorix

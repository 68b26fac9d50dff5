// Exact equal shares and its completions, on the engine of ees_engine.hpp.
//
// A walk over b: a run at b records, per round, the least b above it at which that
// round could decide otherwise. Below the least of these the rule decides as at b; at
// it, the rounds before the first that records it decide the same, so the next run
// resumes from that round with the purchases before it made again.
#include "equal_shares/ees.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "equal_shares/ees_engine.hpp"

namespace quorix::detail {
namespace {

// Far beyond what a real election needs; reached only by a walk that does not settle.
constexpr std::uint64_t kMaxRuns = 10'000'000;

class Walk {
 public:
  // Runs that cost more than `stop_above` are cut short (see EesEngine::run).
  Walk(const Election& election, const BallotGroups& groups, EesMeasure measure, int128 stop_above)
      : engine_(election, groups, measure), g_(groups), stop_above_(stop_above) {}

  void start(const mpq_class& per_voter) {
    per_voter_ = per_voter;
    engine_.restart(per_voter);
    purchases_.clear();
    next_.clear();
    engine_.run(purchases_, next_, stop_above_);
    runs_ = 1;
  }

  // The least b above the current one at which some round could decide otherwise.
  std::optional<mpq_class> change_point() const {
    std::optional<mpq_class> least;
    for (const auto& t : next_)
      if (t && (!least || *t < *least)) least = *t;
    return least;
  }

  // The run at `per_voter`, above the current b: resumed from the first round that
  // could decide otherwise by then.
  void advance(const mpq_class& per_voter) {
    const auto first = std::find_if(next_.begin(), next_.end(),
                                    [&](const auto& t) { return t && *t <= per_voter; });
    per_voter_ = per_voter;
    if (first == next_.end()) return;
    if (++runs_ > kMaxRuns)
      throw std::runtime_error("exact equal shares: the walk does not settle");
    const auto round = static_cast<std::size_t>(first - next_.begin());
    engine_.restart(per_voter);
    for (std::size_t r = 0; r < round; ++r) engine_.replay(purchases_[r]);
    purchases_.resize(round);
    next_.resize(round);
    engine_.run(purchases_, next_, stop_above_);
  }

  std::vector<std::uint32_t> outcome() const {
    std::vector<std::uint32_t> out;
    for (const EesPurchase& p : purchases_) out.push_back(p.project);
    return out;
  }
  int128 spent() const {
    int128 s = 0;
    for (const EesPurchase& p : purchases_) s += g_.cost[p.project];
    return s;
  }
  // Whether no project left out would fit into what the outcome leaves of `budget`.
  bool exhaustive(std::int64_t budget) const {
    std::vector<char> in(g_.project_count(), 0);
    for (const EesPurchase& p : purchases_) in[p.project] = 1;
    const int128 left = budget - spent();
    for (std::size_t p = 0; p < g_.project_count(); ++p)
      if (!in[p] && g_.cost[p] <= left) return false;
    return true;
  }
  const mpq_class& per_voter() const { return per_voter_; }
  std::uint64_t runs() const { return runs_; }

 private:
  EesEngine engine_;
  const BallotGroups& g_;
  int128 stop_above_;
  mpq_class per_voter_;
  std::vector<EesPurchase> purchases_;
  std::vector<std::optional<mpq_class>> next_;
  std::uint64_t runs_ = 0;
};

EesResult result_of(const Walk& walk) { return {walk.outcome(), walk.per_voter(), walk.runs()}; }

// b = budget ÷ voters + i × unit for i = 0, 1, ...: the last outcome within the budget,
// stopping at an exhaustive one. Runs of the grid below the next change point are
// passed over: they give the outcome already adopted.
EesResult add_one(Walk& walk, std::int64_t budget, std::int64_t unit, const mpq_class& start) {
  EesResult adopted = result_of(walk);
  mpz_class step = 0;
  while (!walk.exhaustive(budget)) {
    const std::optional<mpq_class> next = walk.change_point();
    if (!next) break;  // every larger b gives the adopted outcome
    mpq_class steps = (*next - start) / unit;
    mpz_class at;
    mpz_cdiv_q(at.get_mpz_t(), steps.get_num_mpz_t(), steps.get_den_mpz_t());
    step = std::max<mpz_class>(step + 1, at);
    walk.advance(start + mpq_class(step * unit));
    if (walk.spent() > budget) break;
    adopted = result_of(walk);
  }
  adopted.runs = walk.runs();
  return adopted;
}

// From b = budget ÷ voters, every change point in turn until none is left: of the
// outcomes within the budget, the one that spends the most, the first among equals.
EesResult add_opt(Walk& walk, const BallotGroups& groups, std::int64_t budget) {
  EesResult best = result_of(walk);
  int128 most = walk.spent();
  const std::optional<mpq_class> none_fits = no_fit_from(groups, budget);
  while (const std::optional<mpq_class> next = walk.change_point()) {
    if (none_fits && *next >= *none_fits) break;
    walk.advance(*next);
    const int128 spent = walk.spent();
    if (spent <= budget && spent > most) {
      most = spent;
      best = result_of(walk);
    }
  }
  best.runs = walk.runs();
  return best;
}

}  // namespace

// A b from which no run's outcome fits the budget, or none. At the end of a run at b,
// a project p (cost c, named by n voters) that is left out has fewer than k supporters
// holding c ÷ k or more, for every k, and none holds more than b: together they hold
// less than Σ_k min(b, c ÷ k), so they have paid more than f(b) = Σ_k max(0, b − c ÷ k),
// and the outcome costs at least that. f grows with b, so from the b where f passes the
// budget every outcome within the budget buys p; once the projects bought that way cost
// more than the budget, none fits. The b's are found in doubles and then raised by a
// millionth, far more than the doubles' error (f's slope there is at least 1).
std::optional<mpq_class> no_fit_from(const BallotGroups& g, std::int64_t budget) {
  std::int64_t most = 0;
  for (std::int64_t n : g.named_by) most = std::max(most, n);
  std::vector<double> harmonic(static_cast<std::size_t>(most) + 1, 0.0);
  for (std::size_t k = 1; k < harmonic.size(); ++k)
    harmonic[k] = harmonic[k - 1] + 1.0 / static_cast<double>(k);
  const auto bound = static_cast<double>(budget);
  std::vector<std::pair<double, std::int64_t>> forced;  // (from which b, cost)
  for (std::size_t p = 0; p < g.project_count(); ++p) {
    const std::int64_t n = g.named_by[p];
    const auto c = static_cast<double>(g.cost[p]);
    if (n == 0 || g.cost[p] <= 0) continue;
    const auto paid = [&](double b) {  // f(b): the terms with c ÷ k < b
      const auto first = static_cast<std::int64_t>(std::floor(c / b)) + 1;
      if (first > n) return 0.0;
      return static_cast<double>(n - first + 1) * b -
             c * (harmonic[static_cast<std::size_t>(n)] -
                  harmonic[static_cast<std::size_t>(first - 1)]);
    };
    double lo = 0.0,
           hi = (bound + c * harmonic[static_cast<std::size_t>(n)]) / static_cast<double>(n) + 1.0;
    for (int i = 0; i < 100; ++i) {
      const double mid = lo + (hi - lo) / 2;
      (paid(mid) > bound ? hi : lo) = mid;
    }
    forced.emplace_back(hi * (1 + 1e-6), g.cost[p]);
  }
  std::sort(forced.begin(), forced.end());
  int128 cost = 0;
  for (const auto& [from, c] : forced)
    if ((cost += c) > budget) return mpq_class(from);
  return std::nullopt;
}

std::vector<std::uint32_t> ees_run(const Election& election, const BallotGroups& groups,
                                   const mpq_class& per_voter, EesMeasure measure) {
  Walk walk(election, groups, measure, std::numeric_limits<std::int64_t>::max());
  walk.start(per_voter);
  return walk.outcome();
}

EesResult ees(const Election& election, const BallotGroups& groups, std::int64_t budget,
              std::int64_t unit, EesMeasure measure, EesCompletion completion) {
  if (groups.voters == 0) return {};
  if (unit <= 0)
    throw std::invalid_argument("exact equal shares: the unit of money must be above 0");
  mpq_class start(budget, groups.voters);
  start.canonicalize();
  // A run at budget ÷ voters fits the budget; the completions need no run past it.
  Walk walk(election, groups, measure, budget);
  walk.start(start);
  switch (completion) {
    case EesCompletion::kNone:
      return result_of(walk);
    case EesCompletion::kAddOne:
      return add_one(walk, budget, unit, start);
    case EesCompletion::kAddOpt:
      return add_opt(walk, groups, budget);
  }
  return result_of(walk);
}

}  // namespace quorix::detail

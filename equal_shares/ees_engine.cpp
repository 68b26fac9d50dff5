// The engine of exact equal shares: money classes, candidate groups, thresholds.
#include "equal_shares/ees_engine.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "equal_shares/tie_break.hpp"

namespace quorix::detail {
namespace {

// Doubles decide a comparison only when the two sides are further apart than this,
// relative to their size; nearer, the exact values decide.
constexpr double kMargin = 1e-12;

// -1, 0 or 1 where the doubles settle a < b, or 2 where they are too near.
int settled(double a, double b) {
  const double gap = a - b;
  const double margin = kMargin * (std::fabs(a) + std::fabs(b));
  if (gap > margin) return 1;
  if (gap < -margin) return -1;
  return 2;
}

}  // namespace

EesEngine::EesEngine(const Election& election, const BallotGroups& groups, EesMeasure measure)
    : e_(election), g_(groups), measure_(measure) {
  for (std::int64_t c : g_.cost) tie_cost_.emplace_back(c);
}

bool EesEngine::open(std::uint32_t p) const {
  return !bought_[p] && g_.cost[p] > 0 && g_.named_by[p] > 0;
}

std::uint32_t EesEngine::new_class(const mpq_class& debt) {
  debt_.push_back(debt);
  debt_approx_.push_back(debt.get_d());
  mpq_sub(money_.get_mpq_t(), per_voter_.get_mpq_t(), debt.get_mpq_t());
  money_approx_.push_back(money_.get_d());
  voters_.push_back(0);
  if (spare_.empty()) {
    count_.emplace_back(g_.project_count(), 0);
  } else {
    count_.push_back(std::move(spare_.back()));
    spare_.pop_back();
    count_.back().assign(g_.project_count(), 0);
  }
  return static_cast<std::uint32_t>(voters_.size() - 1);
}

void EesEngine::restart(const mpq_class& per_voter) {
  per_voter_ = per_voter;
  for (auto& counts : count_)
    if (!counts.empty()) spare_.push_back(std::move(counts));
  debt_.clear();
  debt_approx_.clear();
  money_approx_.clear();
  voters_.clear();
  count_.clear();
  const std::size_t projects = g_.project_count();
  holders_.assign(projects, {});
  candidate_.assign(projects, {});
  dirty_.assign(projects, 1);
  bought_.assign(projects, 0);
  const std::uint32_t all = new_class(mpq_class(0));
  group_class_.assign(g_.group_count(), all);
  for (std::uint32_t grp = 0; grp < g_.group_count(); ++grp) {
    voters_[all] += g_.weight[grp];
    for (std::uint32_t i = g_.group_first[grp]; i < g_.group_first[grp + 1]; ++i)
      count_[all][g_.group_project[i]] += g_.weight[grp];
  }
  for (std::uint32_t p = 0; p < projects; ++p)
    if (g_.named_by[p] > 0) holders_[p].push_back(all);
}

void EesEngine::replay(const EesPurchase& purchase) {
  pay(purchase.project, purchase.k, purchase.classes);
}

// Whether class a comes before class b by money: the richer (less debt) first, equal
// debts by number (which comes first decides nothing: a group takes in all the classes
// of one money or none, and the least threshold among them is the longest prefix's).
// A project's classes are kept in this order as they are made or charged.
bool EesEngine::richer(std::uint32_t a, std::uint32_t b) const {
  int s = settled(debt_approx_[a], debt_approx_[b]);
  if (s == 2) s = cmp(debt_[a], debt_[b]);
  return s != 0 ? s < 0 : a < b;
}

// Whether each of k voters holding c's money can pay cost ÷ k: money × k ≥ cost.
bool EesEngine::affords(std::uint32_t c, std::int64_t k, std::int64_t cost) {
  const int s = settled(money_approx_[c] * static_cast<double>(k), static_cast<double>(cost));
  if (s != 2) return s > 0;
  mpq_sub(money_.get_mpq_t(), per_voter_.get_mpq_t(), debt_[c].get_mpq_t());
  mpz_mul_si(lhs_.get_mpz_t(), money_.get_num_mpz_t(), static_cast<long>(k));
  mpz_mul_si(rhs_.get_mpz_t(), money_.get_den_mpz_t(), static_cast<long>(cost));
  return cmp(lhs_, rhs_) >= 0;
}

// p's supporters' classes by money, their voters added up: the last prefix whose
// poorest class affords the project is the group; the prefixes after it are kept.
void EesEngine::evaluate(std::uint32_t p) {
  const std::vector<std::uint32_t>& held = holders_[p];
  Candidate& cand = candidate_[p];
  cand.k = 0;
  cand.end = 0;
  cand.longer.clear();
  std::int64_t k = 0;
  for (std::size_t i = 0; i < held.size(); ++i) {
    const std::uint32_t c = held[i];
    k += count_[c][p];
    if (affords(c, k, g_.cost[p])) {
      cand.k = k;
      cand.end = i + 1;
      cand.longer.clear();
    } else {
      cand.longer.emplace_back(k, held[i]);
    }
  }
}

// Whether a group of k voters for p scores at least the winner w's group (w < 0: no
// winner, so any group would change the round).
bool EesEngine::relevant(std::uint32_t p, std::int64_t k, std::int64_t w) const {
  if (w < 0 || static_cast<std::uint32_t>(w) == p) return true;
  const std::int64_t kw = candidate_[static_cast<std::size_t>(w)].k;
  if (measure_ == EesMeasure::kCost) return k >= kw;
  return static_cast<int128>(k) * g_.cost[static_cast<std::size_t>(w)] >=
         static_cast<int128>(kw) * g_.cost[p];
}

// The project the round buys: the highest score, ties by the election's chain; -1 when
// no project has a group.
std::int64_t EesEngine::winner() {
  ties_.clear();
  std::uint32_t best = 0;
  for (std::uint32_t p = 0; p < g_.project_count(); ++p) {
    if (!open(p) || candidate_[p].k == 0) continue;
    int order = 1;
    if (!ties_.empty()) {
      const std::int64_t k = candidate_[p].k, kb = candidate_[best].k;
      const int128 a = measure_ == EesMeasure::kCost ? k : static_cast<int128>(k) * g_.cost[best];
      const int128 b = measure_ == EesMeasure::kCost ? kb : static_cast<int128>(kb) * g_.cost[p];
      order = a > b ? 1 : (a == b ? 0 : -1);
    }
    if (order > 0) {
      best = p;
      ties_.assign(1, p);
    } else if (order == 0) {
      ties_.push_back(p);
    }
  }
  if (ties_.empty()) return -1;
  return break_tie(e_, tie_cost_, ties_).winner;
}

mpq_class EesEngine::exact(const Threshold& t) const {
  mpq_class v(t.cost, t.k);
  v.canonicalize();
  return v + debt_[t.cls];
}

bool EesEngine::below(const Threshold& a, const Threshold& b) const {
  const int s = settled(a.approx, b.approx);
  if (s != 2) return s < 0;
  return exact(a) < exact(b);
}

// The least threshold among the tests that could change the round won by w.
std::optional<mpq_class> EesEngine::least_threshold(std::int64_t w) {
  std::optional<Threshold> least;
  for (std::uint32_t p = 0; p < g_.project_count(); ++p) {
    if (!open(p)) continue;
    for (const auto& [k, cls] : candidate_[p].longer) {
      if (!relevant(p, k, w)) continue;
      const Threshold t{
          static_cast<double>(g_.cost[p]) / static_cast<double>(k) + debt_approx_[cls], g_.cost[p],
          k, cls};
      if (!least || below(t, *least)) least = t;
    }
  }
  if (!least) return std::nullopt;
  return exact(*least);
}

void EesEngine::move_group(std::uint32_t group, std::uint32_t to) {
  const std::uint32_t from = group_class_[group];
  const std::int64_t w = g_.weight[group];
  group_class_[group] = to;
  voters_[from] -= w;
  voters_[to] += w;
  std::vector<std::int64_t>& from_count = count_[from];
  std::vector<std::int64_t>& to_count = count_[to];
  const auto by_money = [&](std::uint32_t a, std::uint32_t b) { return richer(a, b); };
  for (std::uint32_t i = g_.group_first[group]; i < g_.group_first[group + 1]; ++i) {
    const std::uint32_t q = g_.group_project[i];
    std::vector<std::uint32_t>& held = holders_[q];
    if ((from_count[q] -= w) == 0)
      held.erase(std::lower_bound(held.begin(), held.end(), from, by_money));
    if (to_count[q] == 0) held.insert(std::upper_bound(held.begin(), held.end(), to, by_money), to);
    to_count[q] += w;
    dirty_[q] = 1;
  }
}

// Every voter of class c names the project bought, so the whole class pays `share`: it
// keeps its voters, and moves to its new place among the classes of each project they
// name.
void EesEngine::charge_whole(std::uint32_t c, const mpq_class& share) {
  const auto by_money = [&](std::uint32_t a, std::uint32_t b) { return richer(a, b); };
  const std::vector<std::int64_t>& counts = count_[c];
  for (std::size_t q = 0; q < counts.size(); ++q) {
    if (counts[q] == 0) continue;
    std::vector<std::uint32_t>& held = holders_[q];
    held.erase(std::lower_bound(held.begin(), held.end(), c, by_money));
  }
  debt_[c] += share;
  debt_approx_[c] = debt_[c].get_d();
  mpq_sub(money_.get_mpq_t(), per_voter_.get_mpq_t(), debt_[c].get_mpq_t());
  money_approx_[c] = money_.get_d();
  for (std::size_t q = 0; q < counts.size(); ++q) {
    if (counts[q] == 0) continue;
    std::vector<std::uint32_t>& held = holders_[q];
    held.insert(std::upper_bound(held.begin(), held.end(), c, by_money), c);
    dirty_[q] = 1;
  }
}

// w bought by k voters: its supporters in `classes` each pay cost ÷ k, moving to a class
// of their own per class they leave (a class they all make up pays as it is).
void EesEngine::pay(std::uint32_t w, std::int64_t k, const std::vector<std::uint32_t>& classes) {
  mpq_class share(g_.cost[w], k);
  share.canonicalize();
  paid_by_.resize(voters_.size() + classes.size(), -1);
  for (std::uint32_t c : classes) {
    if (count_[c][w] == voters_[c])
      charge_whole(c, share);
    else
      paid_by_[c] = new_class(debt_[c] + share);
  }
  paid_by_.resize(voters_.size(), -1);
  for (std::uint32_t i = g_.project_first[w]; i < g_.project_first[w + 1]; ++i) {
    const std::uint32_t grp = g_.supporter[i];
    const std::int64_t to = paid_by_[group_class_[grp]];
    if (to >= 0) move_group(grp, static_cast<std::uint32_t>(to));
  }
  for (std::uint32_t c : classes) paid_by_[c] = -1;
  for (std::uint32_t c : classes)
    if (voters_[c] == 0) spare_.push_back(std::move(count_[c]));
  bought_[w] = 1;
}

void EesEngine::run(std::vector<EesPurchase>& purchases,
                    std::vector<std::optional<mpq_class>>& next, int128 stop_above) {
  int128 spent = 0;
  for (const EesPurchase& bought : purchases) spent += g_.cost[bought.project];
  while (spent <= stop_above) {
    for (std::uint32_t p = 0; p < g_.project_count(); ++p)
      if (open(p) && dirty_[p]) {
        evaluate(p);
        dirty_[p] = 0;
      }
    const std::int64_t w = winner();
    next.push_back(least_threshold(w));
    if (w < 0) return;
    const auto p = static_cast<std::uint32_t>(w);
    const Candidate& cand = candidate_[p];
    EesPurchase bought{
        p,
        cand.k,
        {holders_[p].begin(), holders_[p].begin() + static_cast<std::ptrdiff_t>(cand.end)}};
    pay(p, bought.k, bought.classes);
    purchases.push_back(std::move(bought));
    spent += g_.cost[p];
  }
}

}  // namespace quorix::detail

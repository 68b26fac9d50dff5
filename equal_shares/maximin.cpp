// Maximin support. For a set T of projects, the least largest load is the largest
// ratio cost(S) ÷ N(S) over S ⊆ T (N(S): the voters naming some project of S), found
// by Dinkelbach's iteration: at a ratio λ reached by some subset, a maximum flow from
// the projects (capacity cost × q) to the voters (capacity a × voters, for λ = a ÷ q)
// saturates the projects exactly when no subset exceeds λ; otherwise the source's side
// of a minimum cut is a subset of larger ratio, the next λ.
//
// Voters are taken by their ballot restricted to the bought projects ("patterns",
// kept from round to round) and split by whether they name the project tried.
// Values only grow as projects are bought, so a project's last value bounds its next
// one from below, and a round computes only the projects that bound could let win.
#include "equal_shares/maximin.hpp"

#include <algorithm>
#include <utility>

#include "equal_shares/max_flow.hpp"
#include "equal_shares/tie_break.hpp"

namespace quorix::detail {
namespace {

class Maximin {
 public:
  Maximin(const Election& election, const BallotGroups& groups)
      : e_(election),
        g_(groups),
        in_w_(groups.project_count(), 0),
        pattern_(groups.group_count(), 0) {
    for (std::int64_t c : g_.cost) tie_cost_.emplace_back(c);
    pattern_weight_.assign(1, 0);
    pattern_projects_.assign(1, {});
    for (std::uint32_t grp = 0; grp < g_.group_count(); ++grp) pattern_weight_[0] += g_.weight[grp];
  }

  MaximinResult run(std::int64_t budget);

 private:
  mpq_class value_with(std::uint32_t p, mpq_class lambda);
  bool flow_at(std::uint32_t p, const mpq_class& lambda, mpq_class& better);
  std::vector<std::uint32_t> candidates(std::int64_t left) const;
  void buy(std::uint32_t w);

  const Election& e_;
  const BallotGroups& g_;
  std::vector<Rational> tie_cost_;
  std::vector<char> in_w_;
  std::vector<std::uint32_t> w_;
  // Per group its pattern (0: names nothing bought); per pattern its voters and the
  // bought projects they name.
  std::vector<std::uint32_t> pattern_;
  std::vector<std::int64_t> pattern_weight_;
  std::vector<std::vector<std::uint32_t>> pattern_projects_;
};

// The candidates of a round: not bought, of cost above 0 fitting into `left`, named.
std::vector<std::uint32_t> Maximin::candidates(std::int64_t left) const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t p = 0; p < g_.project_count(); ++p)
    if (!in_w_[p] && g_.cost[p] > 0 && g_.cost[p] <= left && g_.named_by[p] > 0) out.push_back(p);
  return out;
}

// The network for W ∪ {p} at λ: true when the projects saturate, else `better` is the
// ratio of the minimum cut's projects.
bool Maximin::flow_at(std::uint32_t p, const mpq_class& lambda, mpq_class& better) {
  const std::uint32_t patterns = static_cast<std::uint32_t>(pattern_weight_.size());
  // Nodes: 0 source, 1 sink, the projects of W then p, then per pattern two voter nodes
  // (not naming p, naming p).
  const std::uint32_t projects = static_cast<std::uint32_t>(w_.size()) + 1;
  const std::uint32_t first_voter = 2 + projects;
  std::vector<std::int64_t> weight(2 * static_cast<std::size_t>(patterns), 0);
  for (std::uint32_t k = 0; k < patterns; ++k) weight[2 * k] = pattern_weight_[k];
  for (std::uint32_t i = g_.project_first[p]; i < g_.project_first[p + 1]; ++i) {
    const std::uint32_t grp = g_.supporter[i];
    weight[2 * pattern_[grp]] -= g_.weight[grp];
    weight[2 * pattern_[grp] + 1] += g_.weight[grp];
  }
  weight[0] = 0;  // voters naming nothing of W ∪ {p}
  std::vector<std::uint32_t> slot(g_.project_count(), 0);
  for (std::uint32_t j = 0; j < w_.size(); ++j) slot[w_[j]] = 2 + j;
  const int128 a = lambda.get_num().get_si(), q = lambda.get_den().get_si();
  const int128 infinite = static_cast<int128>(1) << 100;
  MaxFlow net(first_voter + 2 * patterns);
  int128 total = 0;
  for (std::uint32_t j = 0; j < projects; ++j) {
    const std::uint32_t project = j < w_.size() ? w_[j] : p;
    net.add_edge(0, 2 + j, g_.cost[project] * q);
    total += g_.cost[project] * q;
  }
  for (std::uint32_t node = 0; node < 2 * patterns; ++node) {
    if (weight[node] == 0) continue;
    const std::uint32_t v = first_voter + node;
    net.add_edge(v, 1, a * weight[node]);
    if (node % 2 == 1) net.add_edge(2 + projects - 1, v, infinite);
    for (std::uint32_t named : pattern_projects_[node / 2]) net.add_edge(slot[named], v, infinite);
  }
  if (net.flow(0, 1) == total) return true;
  std::int64_t cost = 0, voters = 0;
  for (std::uint32_t j = 0; j < projects; ++j)
    if (net.reachable(2 + j)) cost += g_.cost[j < w_.size() ? w_[j] : p];
  for (std::uint32_t node = 0; node < 2 * patterns; ++node)
    if (weight[node] != 0 && net.reachable(first_voter + node)) voters += weight[node];
  better = mpq_class(cost, voters);
  better.canonicalize();
  return false;
}

// The least largest load for W ∪ {p}, from λ, a ratio some subset of it reaches.
mpq_class Maximin::value_with(std::uint32_t p, mpq_class lambda) {
  mpq_class better;
  while (!flow_at(p, lambda, better)) lambda = better;
  return lambda;
}

void Maximin::buy(std::uint32_t w) {
  // Each pattern splits by whether its groups name w.
  const std::size_t patterns = pattern_weight_.size();
  std::vector<std::uint32_t> split(patterns, 0);
  for (std::uint32_t i = g_.project_first[w]; i < g_.project_first[w + 1]; ++i) {
    const std::uint32_t grp = g_.supporter[i];
    std::uint32_t& to = split[pattern_[grp]];
    if (to == 0) {
      to = static_cast<std::uint32_t>(pattern_weight_.size());
      pattern_weight_.push_back(0);
      std::vector<std::uint32_t> named = pattern_projects_[pattern_[grp]];
      named.push_back(w);
      pattern_projects_.push_back(std::move(named));
    }
    pattern_weight_[pattern_[grp]] -= g_.weight[grp];
    pattern_weight_[to] += g_.weight[grp];
    pattern_[grp] = to;
  }
  in_w_[w] = 1;
  w_.push_back(w);
}

MaximinResult Maximin::run(std::int64_t budget) {
  MaximinResult result;
  std::vector<mpq_class> lower(g_.project_count());
  for (std::uint32_t p = 0; p < g_.project_count(); ++p)
    if (g_.named_by[p] > 0)
      lower[p] = mpq_class(g_.cost[p], g_.named_by[p]), lower[p].canonicalize();
  mpq_class current = 0;
  std::int64_t left = budget;
  while (true) {
    std::vector<std::uint32_t> open = candidates(left);
    if (open.empty()) break;
    for (std::uint32_t p : open)
      if (lower[p] < current) lower[p] = current;
    std::stable_sort(open.begin(), open.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return lower[a] < lower[b]; });
    std::vector<std::uint32_t> ties;
    mpq_class best;
    for (std::uint32_t p : open) {
      if (!ties.empty() && lower[p] > best) break;
      lower[p] = value_with(p, lower[p]);
      if (ties.empty() || lower[p] < best) {
        best = lower[p];
        ties.assign(1, p);
      } else if (lower[p] == best) {
        ties.push_back(p);
      }
    }
    std::sort(ties.begin(), ties.end());
    const std::uint32_t w = break_tie(e_, tie_cost_, ties).winner;
    buy(w);
    left -= g_.cost[w];
    current = best;
    result.outcome.push_back(w);
    result.support.push_back(best);
  }
  return result;
}

}  // namespace

MaximinResult maximin_support(const Election& election, const BallotGroups& groups,
                              std::int64_t budget) {
  return Maximin(election, groups).run(budget);
}

}  // namespace quorix::detail

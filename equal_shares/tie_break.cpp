// Tie-break chains: each link keeps, of the projects still tied, those best by it,
// compared exactly; the first left in examination order wins.
#include "equal_shares/tie_break.hpp"

#include <algorithm>
#include <format>
#include <stdexcept>
#include <unordered_map>

#include "equal_shares/election.hpp"
#include "equal_shares/rational.hpp"

namespace quorix::detail {
namespace {

// Keeps, in their order, the entries of `alive` that no other entry is better than.
template <class Better>
void keep_best(std::vector<std::uint32_t>& alive, Better better) {
  // Needs at least one entry, and a strict comparison: equals are then never better than each
  // other and all survive. With costs 5, 3, 3 and the cheapest wanted, best becomes the first 3,
  // the 5 is erased and both 3s stay in order.
  std::uint32_t best = alive[0];
  for (std::uint32_t p : alive)
    if (better(p, best)) best = p;
  std::erase_if(alive, [&](std::uint32_t p) { return better(best, p); });
}

std::size_t votes_of(const Election& e, std::uint32_t p) {
  return e.first_entry[p + 1] - e.first_entry[p];
}

// A chain not built by make_tie_break can have an empty rank; its projects then all count as
// unlisted, so a priority link leaves them tied. kUnlisted is the largest 32-bit value and sorts
// behind the listed places.
std::uint32_t rank_of(const TieBreak& chain, std::uint32_t p) {
  return p < chain.rank.size() ? chain.rank[p] : TieBreak::kUnlisted;
}

}  // namespace

TieBreak make_tie_break(const Election& e, const std::vector<std::string>& rules,
                        const std::vector<std::string>& priority) {
  TieBreak chain;
  // A new TieBreak already holds the default rules, which would otherwise run ahead of the named
  // ones. An empty list of names thus gives an empty chain, and examination order decides.
  chain.rules.clear();
  bool ranked = false;
  for (const std::string& name : rules) {
    if (name == "min-cost") {
      chain.rules.push_back(TieRule::kMinCost);
    } else if (name == "max-cost") {
      chain.rules.push_back(TieRule::kMaxCost);
    } else if (name == "max-votes") {
      chain.rules.push_back(TieRule::kMaxVotes);
    } else if (name == "max-utility") {
      chain.rules.push_back(TieRule::kMaxUtility);
    } else if (name == "priority") {
      if (ranked) throw std::invalid_argument("tie-break: 'priority' named twice");
      ranked = true;
      chain.rules.push_back(TieRule::kPriority);
    } else {
      throw std::invalid_argument(std::format(
          "tie-break: unknown rule '{}' (min-cost, max-cost, max-votes, max-utility, priority)",
          name));
    }
  }
  chain.rank.assign(e.project_count(), TieBreak::kUnlisted);
  std::unordered_map<std::string_view, std::uint32_t> at;
  for (std::uint32_t p = 0; p < e.project_count(); ++p) at.emplace(e.names[p], p);
  for (std::size_t i = 0; i < priority.size(); ++i) {
    const auto it = at.find(priority[i]);
    // A rank is written once, so the first mention counts: the list B, A, B gives B place 0 and A
    // place 1. Places are positions in the given list, so ignored names leave gaps, which do not
    // affect the order.
    if (it != at.end() && chain.rank[it->second] == TieBreak::kUnlisted)
      chain.rank[it->second] = static_cast<std::uint32_t>(i);
  }
  return chain;
}

template <class Num>
TieChoice break_tie(const Election& e, const std::vector<Num>& cost,
                    const std::vector<std::uint32_t>& ties) {
  // A lone project skips the chain, and -1 tells the recorder that no link was needed.
  if (ties.size() == 1) return {ties[0], -1};
  std::vector<std::uint32_t> alive = ties;
  const TieBreak& chain = e.tie_break;
  for (std::size_t k = 0; k < chain.rules.size(); ++k) {
    switch (chain.rules[k]) {
      case TieRule::kMinCost:
        keep_best(alive, [&](std::uint32_t a, std::uint32_t b) { return cost[a] < cost[b]; });
        break;
      case TieRule::kMaxCost:
        keep_best(alive, [&](std::uint32_t a, std::uint32_t b) { return cost[a] > cost[b]; });
        break;
      case TieRule::kMaxVotes:
        keep_best(alive, [&](std::uint32_t a, std::uint32_t b) {
          return votes_of(e, a) > votes_of(e, b);
        });
        break;
      case TieRule::kMaxUtility:
        keep_best(alive, [&](std::uint32_t a, std::uint32_t b) {
          return e.total_utility[a] > e.total_utility[b];
        });
        break;
      case TieRule::kPriority:
        keep_best(alive, [&](std::uint32_t a, std::uint32_t b) {
          return rank_of(chain, a) < rank_of(chain, b);
        });
        break;
    }
    // Tested after each link, so k is the link that left one project. With costs 10, 10, 12 and
    // utilities 4, 9, 1 under the default chain, link 0 drops the third project and link 1 picks
    // the second, giving link 1.
    if (alive.size() == 1) return {alive[0], static_cast<std::int32_t>(k)};
  }
  // The links erase without reordering, so the front entry is still the earliest in examination
  // order.
  return {alive[0], static_cast<std::int32_t>(chain.rules.size())};
}

// The template's body is visible in this source file alone, so a further cost type needs its own
// instantiation here.
template TieChoice break_tie(const Election&, const std::vector<double>&,
                             const std::vector<std::uint32_t>&);
template TieChoice break_tie(const Election&, const std::vector<Rational>&,
                             const std::vector<std::uint32_t>&);

TieChoice break_tie(const Election& e, const std::vector<std::uint32_t>& ties) {
  return break_tie(e, e.cost, ties);
}

}  // namespace quorix::detail

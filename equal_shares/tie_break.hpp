#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::detail {

struct Election;

// A link of a tie-break chain: of the projects still tied, it keeps those best by it.
enum class TieRule : std::uint8_t {
  kMinCost,     // the cheapest
  kMaxCost,     // the most expensive
  kMaxVotes,    // the most supporter entries: the most voters naming it
  kMaxUtility,  // the largest total utility
  kPriority,    // the first in the priority list (where none is listed, all stay tied)
};

// The chain a rule breaks its ties with, link after link; whatever it leaves tied goes
// to the first in examination order. The default is the rule's own: the cheapest, then
// the largest total utility.
struct TieBreak {
  std::vector<TieRule> rules{TieRule::kMinCost, TieRule::kMaxUtility};
  // Per project in play: its place in the priority list, kUnlisted where absent.
  static constexpr std::uint32_t kUnlisted = UINT32_MAX;
  std::vector<std::uint32_t> rank;
};

// What broke a tie: the winner and the link that left it alone: -1 where it was alone
// at the best from the start, k for rules[k], rules.size() for the examination order.
struct TieChoice {
  std::uint32_t winner;
  std::int32_t link;
};

// The chain of rule names ("min-cost", "max-cost", "max-votes", "max-utility",
// "priority") with the priority list of project names (the first of a name repeated
// counts; names not in play are ignored). Throws std::invalid_argument for an
// unknown name, or for "priority" more than once.
TieBreak make_tie_break(const Election& election, const std::vector<std::string>& rules,
                        const std::vector<std::string>& priority);

// The project a round buys among `ties` (in examination order, at least one) by the
// election's chain, the costs compared as `cost` holds them (the election's doubles, or
// the exact costs in the exact run; instantiated for both).
template <class Num>
TieChoice break_tie(const Election& election, const std::vector<Num>& cost,
                    const std::vector<std::uint32_t>& ties);
// The same with the election's own costs.
TieChoice break_tie(const Election& election, const std::vector<std::uint32_t>& ties);

}  // namespace quorix::detail

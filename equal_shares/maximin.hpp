#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <vector>

#include "equal_shares/ballot_groups.hpp"
#include "equal_shares/election.hpp"

namespace quorix::detail {

// Maximin support: each round buys, of the projects someone names that fit into what is
// left of the budget, the one after which the largest load a voter must carry, with
// every bought project's cost spread over its own supporters as evenly as can be, is
// least; ties by the election's chain; projects of cost 0 or below are never bought.
// That load is max over S ⊆ W of cost(S) ÷ (voters naming some project of S), decided
// exactly by maximum flows.
struct MaximinResult {
  std::vector<std::uint32_t> outcome;  // projects in play, in purchase order
  std::vector<mpq_class> support;      // per purchase: the largest load after it
};

MaximinResult maximin_support(const Election& election, const BallotGroups& groups,
                              std::int64_t budget);

}  // namespace quorix::detail

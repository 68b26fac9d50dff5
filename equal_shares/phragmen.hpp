#pragma once

#include <cstdint>
#include <vector>

#include "equal_shares/election.hpp"

namespace quorix::detail {

// Sequential Phragmén for budgets, on approval votes: each supporter entry of a
// project is a voter supporting it (utilities are not read).
struct PhragmenResult {
  std::vector<std::uint32_t> outcome;  // projects in play, in purchase order
  std::vector<double> load;            // per purchase: the load its supporters then carry
  std::vector<std::int32_t> tie_link;  // per purchase: what broke its tie (TieChoice::link)
};

PhragmenResult sequential_phragmen(const Election& election, double budget);

}  // namespace quorix::detail

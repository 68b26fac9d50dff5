#pragma once

#include <cstdint>
#include <vector>

#include "model/model_instance.hpp"

namespace quorix {

// One voter's positively valued candidates, most valued first, no two equal.
using Ranking = std::vector<std::uint32_t>;

// Every candidate weight must be exactly 1; the first that is not is reported.
void check_unit_weights(const ModelInstance& instance);

// One Ranking per row of the utility table; a tie between two positive utilities
// of one row is an error naming the lowest such row and its tie nearest the top.
std::vector<Ranking> strict_rankings(const UtilityTable& utilities, std::uint32_t candidate_count);

}  // namespace quorix

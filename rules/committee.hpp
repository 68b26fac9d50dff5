/*
 * Shared helpers that sum voter weights into a total and turn a committee of candidate indices
 * into names.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/model_instance.hpp"

namespace quorix::detail {

// The total voter weight, added in voter order from 0.
inline double total_weight(const std::vector<double>& weights) {
  double total = 0;
  for (double w : weights) total += w;
  return total;
}

inline std::vector<std::string> names_of(const ModelInstance& instance,
                                         const std::vector<std::uint32_t>& committee) {
  std::vector<std::string> names;
  names.reserve(committee.size());
  // Every index must be valid for candidate_names; the names keep the committee's order.
  for (std::uint32_t c : committee) names.push_back(instance.candidate_names[c]);
  return names;
}

}  // namespace quorix::detail

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/model_instance.hpp"
#include "model/rankings.hpp"

namespace quorix {

struct Coalition {
  double weight;
  std::vector<std::uint32_t> members;
};

// Every set of candidates that some voters rank, as a set, at the very top, with
// the summed weight of those voters (added in voter order) when that is positive;
// by lowest-numbered supporter, then by size.
std::vector<Coalition> collect_coalitions(const std::vector<Ranking>& rankings,
                                          const std::vector<double>& weights);

// Elects one candidate per pass, at most `passes` of them, by narrowing the
// candidates to ever smaller coalitions; returns them in order of election.
std::vector<std::uint32_t> refine_committee(const std::vector<Ranking>& rankings,
                                            const std::vector<double>& weights,
                                            std::uint64_t passes, std::uint32_t candidate_count);

std::vector<std::string> solid_coalition_refinement(const ModelInstance& instance);

}  // namespace quorix

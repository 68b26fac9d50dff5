#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/model_instance.hpp"
#include "model/rankings.hpp"

namespace quorix {

// Counts the rankings with the given quota until every candidate is elected or
// eliminated; returns the elected candidates in order of election.
std::vector<std::uint32_t> count_transferable_votes(const std::vector<Ranking>& rankings,
                                                    const std::vector<double>& weights,
                                                    double quota, std::uint32_t candidate_count);

std::vector<std::string> single_transferable_vote(const ModelInstance& instance);

}  // namespace quorix

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/model_instance.hpp"

namespace quorix {

struct ApprovalEntry {
  double utility;
  std::uint32_t voter;
  std::uint32_t candidate;
};

// Every positive utility as an entry, highest utility first, then higher voter,
// then higher candidate.
std::vector<ApprovalEntry> collect_approvals(const UtilityTable& utilities);

// Reaches the entries in order and elects a candidate once the remaining weight
// of the voters who reached it attains the quota; returns the candidates in order
// of election.
std::vector<std::uint32_t> expand_approvals(const std::vector<ApprovalEntry>& entries,
                                            std::vector<double> weights, double quota,
                                            std::uint32_t candidate_count);

std::vector<std::string> expanding_approvals(const ModelInstance& instance);

}  // namespace quorix

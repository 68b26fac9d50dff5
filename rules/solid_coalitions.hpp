#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/model_instance.hpp"
#include "model/rankings.hpp"

namespace quorix {

inline constexpr std::uint32_t kNoCoalition = UINT32_MAX;

// A set of candidates that some voters rank, as a set, at the very top, with the
// summed weight of those voters (added in voter order). The members are held as a
// link: the set one smaller that the voter who first ranked this one has at its top
// (`parent`, kNoCoalition for a set of one), plus the candidate `added`. Following
// the parents lists the members, from the latest ranked to the first.
struct Coalition {
  double weight;
  std::uint32_t parent;
  std::uint32_t added;
};

// The coalition list: every distinct set at the very top of some voter's ranking,
// once, in order of its lowest-numbered supporter and then of size. Only sets of
// weight above 0 count as coalitions; the others stay in the list as links of
// larger sets. `root[c]` is the set {c}, or kNoCoalition when no voter ranks c first.
struct CoalitionList {
  std::vector<Coalition> sets;
  std::vector<std::uint32_t> root;
};

// Near-linear in the number of ranked candidates: the sets are gathered one size at
// a time by hashing, not by comparing every voter's prefix with every other's.
CoalitionList collect_coalitions(const std::vector<Ranking>& rankings,
                                 const std::vector<double>& weights, std::uint32_t candidate_count);

// Elects one candidate per pass, at most `passes` of them, by narrowing the
// candidates to ever smaller coalitions; returns them in order of election.
std::vector<std::uint32_t> refine_committee(const std::vector<Ranking>& rankings,
                                            const std::vector<double>& weights,
                                            std::uint64_t passes, std::uint32_t candidate_count);

std::vector<std::string> solid_coalition_refinement(const ModelInstance& instance);

}  // namespace quorix

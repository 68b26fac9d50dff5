#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "equal_shares/election.hpp"
#include "model/ballots.hpp"

namespace quorix::detail {

// The listed projects of an election held as ballots, in the ballots' project order:
// id, cost, and the cost in the smallest unit of money (the utility "cost").
struct BallotProjects {
  std::vector<std::string_view> ids;
  std::vector<double> cost;
  std::vector<std::int64_t> cost_utility;
};

// What a voter's entry is worth to it: the project's cost_utility, the entry's points
// (on point votes; 1 otherwise), or 1.
enum class BallotUtility : std::uint8_t { kCost, kPoints, kOne };

// The dense election build_election makes from the equal-shares arguments of these
// ballots (voters = the voter ids, each project's supporters in voter order and, within
// a ballot, in its order; totals over each project's entries), built straight from the
// columns. The voter ids must be distinct: voter v holds slot v. Nothing when a
// project's total utility leaves the int64 range. The ids must outlive the election.
std::optional<Election> ballot_election(const Ballots& ballots, const BallotProjects& projects,
                                        BallotUtility utility);

}  // namespace quorix::detail

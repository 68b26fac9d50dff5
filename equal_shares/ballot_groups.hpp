#pragma once

#include <cstdint>
#include <vector>

#include "equal_shares/election.hpp"

namespace quorix::detail {

// An approval election for the rules that count voters rather than weigh utilities:
// the costs as integers in one unit of money (the file's smallest, or finer where the
// budget needs it), and the voters grouped by identical ballots, each group with the
// number of voters who cast it. Voters with empty ballots count towards `voters` only.
struct BallotGroups {
  std::vector<std::int64_t> cost;  // per project in play
  std::int64_t voters = 0;         // every voter, empty ballots included
  // Group g names the projects group_project[group_first[g] .. group_first[g + 1]],
  // ascending, and holds weight[g] voters.
  std::vector<std::uint32_t> group_first{0};
  std::vector<std::uint32_t> group_project;
  std::vector<std::int64_t> weight;
  // Project p is named by the groups supporter[project_first[p] .. project_first[p + 1]].
  std::vector<std::uint32_t> project_first;
  std::vector<std::uint32_t> supporter;
  std::vector<std::int64_t> named_by;  // per project: how many voters name it

  std::size_t project_count() const { return cost.size(); }
  std::size_t group_count() const { return weight.size(); }
};

// The groups of the dense election's supporter entries (a voter naming a project twice
// names it once), with `cost` per project in play.
BallotGroups group_ballots(const Election& election, std::vector<std::int64_t> cost);

}  // namespace quorix::detail

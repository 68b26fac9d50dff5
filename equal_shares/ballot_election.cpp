// The dense election straight from columnar ballots: each project's supporters made
// contiguous by a stable counting sort of the entries, so that they stay in voter
// order, and within a ballot in its order, as the supporter lists have them.
#include "equal_shares/ballot_election.hpp"

#include <stdexcept>

#include "model/huge_pages.hpp"

namespace quorix::detail {
namespace {

// Per listed project: its total utility, or nothing when one leaves the int64 range.
std::optional<std::vector<std::int64_t>> totals(const Ballots& b, const BallotProjects& projects,
                                                BallotUtility utility,
                                                const std::vector<std::size_t>& count) {
  std::vector<std::int64_t> total(b.project_count, 0);
  if (utility == BallotUtility::kPoints && b.point_votes) {
    for (std::size_t i = 0; i < b.entries.size(); ++i)
      if (__builtin_add_overflow(total[b.entries[i]], b.points[i], &total[b.entries[i]]))
        return std::nullopt;
    return total;
  }
  for (std::size_t p = 0; p < b.project_count; ++p) {
    const auto supporters = static_cast<std::int64_t>(count[p]);
    if (utility != BallotUtility::kCost)
      total[p] = supporters;
    else if (__builtin_mul_overflow(projects.cost_utility[p], supporters, &total[p]))
      return std::nullopt;
  }
  return total;
}

}  // namespace

std::optional<Election> ballot_election(const Ballots& b, const BallotProjects& projects,
                                        BallotUtility utility) {
  if (projects.ids.size() != b.project_count || projects.cost.size() != b.project_count ||
      projects.cost_utility.size() != b.project_count)
    throw std::invalid_argument("ballot_election: one id, cost and cost_utility per project");
  const std::size_t n = b.voter_count();
  if (n >= UINT32_MAX) throw std::length_error("too many distinct names");

  std::vector<std::size_t> count(b.project_count, 0);
  for (const std::uint32_t p : b.entries) ++count[p];
  auto total = totals(b, projects, utility, count);
  if (!total) return std::nullopt;

  Election e;
  e.voter_count = n;
  e.distinct_voters = static_cast<std::uint32_t>(n);
  e.slot_count = static_cast<std::uint32_t>(n);
  e.listed_cost = projects.cost;
  e.listed_play.assign(b.project_count, Election::kNotInPlay);
  e.first_entry.push_back(0);
  for (std::size_t p = 0; p < b.project_count; ++p) {
    if (!(projects.cost[p] > 0) || count[p] == 0) continue;
    e.listed_play[p] = static_cast<std::uint32_t>(e.names.size());
    e.names.push_back(projects.ids[p]);
    e.cost.push_back(projects.cost[p]);
    e.total_utility.push_back((*total)[p]);
    e.first_entry.push_back(e.first_entry.back() + count[p]);
  }

  // The counting sort: `next` is where each project's next supporter goes.
  std::vector<std::size_t> next(e.first_entry.begin(), e.first_entry.end() - 1);
  const std::size_t entry_count = e.first_entry.back();
  reserve_to_fill(e.entry_voter, entry_count);
  e.entry_voter.resize(entry_count);
  // One utility per project where each holds one of 1 or more (approval, cost utilities
  // of a cost of at least 1), as UtilityWriter would hold them.
  const bool points = utility == BallotUtility::kPoints && b.point_votes;
  e.utility_per_project = !points;
  if (e.utility_per_project) e.project_utility.resize(e.project_count());
  for (std::size_t p = 0; p < b.project_count && e.utility_per_project; ++p) {
    const std::uint32_t play = e.listed_play[p];
    if (play == Election::kNotInPlay) continue;
    const std::int64_t u = utility == BallotUtility::kCost ? projects.cost_utility[p] : 1;
    e.utility_per_project = u >= 1;
    e.project_utility[play] = u;
  }
  if (!e.utility_per_project) {
    e.project_utility.clear();
    reserve_to_fill(e.entry_utility, entry_count);
    e.entry_utility.resize(entry_count);
  }
  for (std::size_t v = 0; v < n; ++v)
    for (std::uint64_t i = b.vote_offsets[v]; i < b.vote_offsets[v + 1]; ++i) {
      const std::uint32_t listed = b.entries[i];
      const std::uint32_t play = e.listed_play[listed];
      if (play == Election::kNotInPlay) continue;
      const std::size_t at = next[play]++;
      e.entry_voter[at] = static_cast<std::uint32_t>(v);
      if (!e.utility_per_project)
        e.entry_utility[at] = utility == BallotUtility::kCost ? projects.cost_utility[listed]
                              : points                        ? b.points[i]
                                                              : 1;
    }
  return e;
}

}  // namespace quorix::detail

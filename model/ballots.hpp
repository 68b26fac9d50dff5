#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorix {

// An election's votes in columns. Voter v's id is voter_ids[voter_offsets[v] ..
// voter_offsets[v + 1]) (UTF-8), its entries are entries[vote_offsets[v] ..
// vote_offsets[v + 1]): indices into the election's projects, in the order the voter
// gave them, with points[...] beside them when point_votes (points is empty otherwise).
struct Ballots {
  std::string voter_ids;
  std::vector<std::uint64_t> voter_offsets{0};
  std::vector<std::uint64_t> vote_offsets{0};
  std::vector<std::uint32_t> entries;
  std::vector<std::int64_t> points;
  bool point_votes = false;
  std::size_t project_count = 0;

  std::size_t voter_count() const { return vote_offsets.size() - 1; }
};

// Throws std::invalid_argument naming the first fault: offsets that do not start at 0,
// fall, or do not end at the size of what they cut; the two offset arrays of different
// lengths; an entry that is no project index; points not beside the entries.
void check_ballots(const Ballots& ballots);

// Per project: the entries that name it, and its score for greedy by votes (the sum of
// the entries' points for point votes, else the number of entries). Throws
// std::overflow_error when a score leaves the int64 range.
struct Tallies {
  std::vector<std::int64_t> counts;
  std::vector<std::int64_t> scores;
};
Tallies tally(const Ballots& ballots);

}  // namespace quorix

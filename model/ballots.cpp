// The columnar votes: their validity and the per-project tallies of greedy by votes.
#include "model/ballots.hpp"

#include <format>
#include <stdexcept>
#include <string_view>

namespace quorix {
namespace {

// Offsets that start at 0, never fall, and end at `size`.
void check_offsets(const std::vector<std::uint64_t>& offsets, std::size_t size,
                   std::string_view name, std::string_view cut) {
  // The empty test must come first, as front() and the later back() need an element. Offsets 0, 2,
  // 5 over 5 items pass and cut them into two spans, of 2 and 3 items.
  if (offsets.empty() || offsets.front() != 0)
    throw std::invalid_argument(std::format("{} must start at 0", name));
  for (std::size_t i = 1; i < offsets.size(); ++i)
    if (offsets[i] < offsets[i - 1])
      throw std::invalid_argument(
          std::format("{} fall at position {}: {} after {}", name, i, offsets[i], offsets[i - 1]));
  if (offsets.back() != size)
    throw std::invalid_argument(
        std::format("{} end at {}, but {} has {}", name, offsets.back(), cut, size));
}

}  // namespace

// The offsets are checked before the entries and points, so the first fault found in this order is
// the one reported. Both offset arrays can be valid alone and still describe different numbers of
// voters, hence the comparison of their lengths.
void check_ballots(const Ballots& b) {
  check_offsets(b.voter_offsets, b.voter_ids.size(), "voter_offsets", "voter_ids");
  check_offsets(b.vote_offsets, b.entries.size(), "vote_offsets", "entries");
  if (b.voter_offsets.size() != b.vote_offsets.size())
    throw std::invalid_argument(
        std::format("voter_offsets has {} offsets and vote_offsets {}: both must have one per "
                    "voter and one more",
                    b.voter_offsets.size(), b.vote_offsets.size()));
  for (std::size_t i = 0; i < b.entries.size(); ++i)
    if (b.entries[i] >= b.project_count)
      throw std::invalid_argument(
          std::format("entry {} names project {}, but there are {} projects", i, b.entries[i],
                      b.project_count));
  // Without point votes the expected size is 0, so leftover points are rejected too.
  const std::size_t points = b.point_votes ? b.entries.size() : 0;
  if (b.points.size() != points)
    throw std::invalid_argument(
        std::format("points has {} values for {} entries", b.points.size(), points));
}

// Indexes by entry without a range test, so the ballots must satisfy check_ballots first.
Tallies tally(const Ballots& b) {
  Tallies t{std::vector<std::int64_t>(b.project_count), {}};
  for (const std::uint32_t p : b.entries) ++t.counts[p];
  if (!b.point_votes) {
    t.scores = t.counts;
    return t;
  }
  t.scores.assign(b.project_count, 0);
  // The check applies to each partial sum in entry order: a score that leaves the range midway
  // throws even if later negative points would bring it back.
  for (std::size_t i = 0; i < b.entries.size(); ++i)
    if (__builtin_add_overflow(t.scores[b.entries[i]], b.points[i], &t.scores[b.entries[i]]))
      throw std::overflow_error("a project's points do not fit in 64 bits");
  return t;
}

}  // namespace quorix

// Voters (voters.hpp): a voter id used before renamed, and a voter found by its id.
#include "pabulib/voters.hpp"

#include <format>
#include <string>

namespace quorix::pabulib::detail {

// Gives a repeated voter id the first free suffix and looks ids up. A second 7 becomes 7#2, or 7#3
// where 7#2 is taken already. The id's bytes and end offset go into the ballots before
// add_voter(), since ids are read back from there.
void Voters::add_other(std::string_view voter, std::uint32_t v) {
  std::string renamed;
  if (const std::int64_t old = find(voter); old >= 0) {
    problems_.warn(warn::kVoterRepeated);
    const auto next = voter_next_.try_emplace(static_cast<std::uint32_t>(old), 2).first;
    std::uint32_t k = next->second;
    while (find(std::format("{}#{}", voter, k)) >= 0) ++k;
    next->second = k + 1;
    renamed = std::format("{}#{}", voter, k);
    voter = renamed;
  }
  election_.ballots.voter_ids.append(voter);
  election_.ballots.voter_offsets.push_back(election_.ballots.voter_ids.size());
  add_voter(voter, v);
  election_.ballots.vote_offsets.push_back(election_.ballots.entries.size());
}

std::int64_t Voters::find(std::string_view id) const {
  std::uint64_t value = 0;
  if (numbered(id, value)) {
    // A whole number at or below the last rising one may sit in the table, but one above it was
    // never added, so no search is needed.
    if (above_rising(value)) return -1;
    std::size_t low = 0, high = rising_count_;
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (rising_value(mid) < value)
        low = mid + 1;
      else
        high = mid;
    }
    if (low < rising_count_ && rising_value(low) == value)
      return static_cast<std::int64_t>(rising_voter(low));
  }
  return voters_->find(id);
}

}  // namespace quorix::pabulib::detail

// The voters of the election being read: each voter's id added after its entries, a voter
// id used before renamed (with a warning), and a voter found by its id. Ids that are whole
// numbers rising from voter to voter, as most files number their voters, are kept as a
// run (how many, the last value, and their voters unless the k-th is voter k) instead of
// in the table, and found by bisection.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pabulib/draft.hpp"
#include "pabulib/ids.hpp"
#include "pabulib/problems.hpp"

namespace quorix::pabulib::detail {

class Voters {
 public:
  Voters(Election& election, Problems& problems) : election_(election), problems_(problems) {}

  // A new election.
  void clear() {
    voters_.emplace(VoterKey{&election_});
    voter_next_.clear();
    rising_count_ = 0;
    rising_last_ = 0;
    rising_voter_.clear();
  }

  // The voter of the entries just added, renamed where its id was used before.
  void add_vote(std::string_view voter) {
    const auto v = static_cast<std::uint32_t>(election_.voter_count());
    if (std::uint64_t value = 0; numbered(voter, value) && above_rising(value)) {
      // A whole number beyond those before: new, and next in order.
      election_.ballots.voter_ids.append(voter);
      election_.ballots.voter_offsets.push_back(election_.ballots.voter_ids.size());
      add_rising(value, v);
      election_.ballots.vote_offsets.push_back(election_.ballots.entries.size());
      return;
    }
    add_other(voter, v);
  }

  // The voter with this id, or -1.
  std::int64_t find(std::string_view id) const;

  // A voter id written as a whole number (no sign, no leading zero), with its value.
  static bool numbered(std::string_view id, std::uint64_t& value) {
    if (id.empty() || id.size() > 18 || (id[0] == '0' && id.size() > 1)) return false;
    value = 0;
    for (const char c : id) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  }

  // numbered() of an id of one to eight bytes, with eight bytes readable from its start:
  // the digits checked and summed eight at a time.
  static bool numbered8(std::string_view id, std::uint64_t& value) {
    if (id[0] == '0' && id.size() > 1) return false;
    std::uint64_t x = 0;
    std::memcpy(&x, id.data(), 8);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    // The id's bytes moved up to the top and '0's put below them: the number it writes as
    // eight digits with leading zeros, the first in the lowest byte.
    constexpr std::uint64_t zeros = 0x3030303030303030ULL;
    if (const unsigned pad = 8 * (8 - static_cast<unsigned>(id.size())); pad > 0)
      x = (x << pad) | (zeros >> (64 - pad));
    // Every byte a digit: its high half 3, and no carry out of its low half adding 6.
    if ((x & 0xf0f0f0f0f0f0f0f0ULL) != zeros ||
        ((x + 0x0606060606060606ULL) & 0xf0f0f0f0f0f0f0f0ULL) != zeros)
      return false;
    x -= zeros;
    x = x * 10 + (x >> 8);
    value = static_cast<std::uint32_t>(
        (((x & 0x000000ff000000ffULL) * (100 + (1000000ULL << 32))) +
         (((x >> 16) & 0x000000ff000000ffULL) * (1 + (10000ULL << 32)))) >>
        32);
    return true;
  }

 private:
  friend class VoteRows;

  // add_vote() of a voter whose id is not the next of the rising run.
  void add_other(std::string_view voter, std::uint32_t v);

  bool above_rising(std::uint64_t value) const {
    return rising_count_ == 0 || value > rising_last_;
  }

  // The voter of the k-th rising id, and its value (read back from the id).
  std::uint32_t rising_voter(std::size_t k) const {
    return rising_voter_.empty() ? static_cast<std::uint32_t>(k) : rising_voter_[k];
  }
  std::uint64_t rising_value(std::size_t k) const {
    std::uint64_t value = 0;
    numbered(VoterKey{&election_}(rising_voter(k)), value);
    return value;
  }

  void add_voter(std::string_view id, std::uint32_t index) {
    if (std::uint64_t value = 0; numbered(id, value) && above_rising(value))
      add_rising(value, index);
    else
      voters_->added(index);
  }

  void add_rising(std::uint64_t value, std::uint32_t index) {
    if (!rising_voter_.empty() || index != rising_count_) {
      // The first voter out of step: from here on each keeps its index.
      for (auto k = static_cast<std::uint32_t>(rising_voter_.size()); k < rising_count_; ++k)
        rising_voter_.push_back(k);
      rising_voter_.push_back(index);
    }
    ++rising_count_;
    rising_last_ = value;
  }

  Election& election_;
  Problems& problems_;
  std::optional<Interner<VoterKey>> voters_;
  std::unordered_map<std::uint32_t, std::uint32_t> voter_next_;  // of repeated ids: the suffix
                                                                 // the next repeat tries first
  // Voters whose ids are whole numbers each above those before: how many, the last value,
  // and their voters (unless the k-th is voter k).
  std::size_t rising_count_ = 0;
  std::uint64_t rising_last_ = 0;
  std::vector<std::uint32_t> rising_voter_;
};

}  // namespace quorix::pabulib::detail

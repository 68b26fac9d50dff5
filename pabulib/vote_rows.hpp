// The fast path for plain vote rows. Takes a line of the VOTES section (or a run of short
// lines with their BlockMarks) and reads it as a vote row without the csv reader and
// without the general steps of a row: the fields split at ';', the voter and vote
// stripped, each choice looked up, the entries and the voter added.
//
// It gives exactly what the general path (Csv::feed, then Builder::row and
// VotesSection::read_vote) gives, and takes the line, only when all of these hold, and
// otherwise takes nothing and changes nothing, so that the line goes the general way:
// - the csv reader is between rows, and the line has no quotation mark it would take as
//   one (the block has none, or they are plain text) and ends at '\n' alone;
// - the VOTES header is read, has a voter_id column (width >= 0), and the votes have no
//   points;
// - the line is not empty, holds at most field_limit bytes (so no field is over the
//   limit), and has exactly as many fields as the header;
// - its voter and its vote, stripped, are not empty;
// - every choice of the vote names a project as it stands: ids are stripped, so such a
//   choice is its own strip(), and a vote without unknown choices needs no '-' dropped.
// plain_vote_rows() also wants each line under 64 bytes, in a block with kSlack bytes
// readable after it; where a byte of the line is not plain, the vote's first and last
// bytes must be plain (strip() would leave the vote as it is).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "pabulib/draft.hpp"
#include "pabulib/lines.hpp"
#include "pabulib/problems.hpp"
#include "pabulib/sections.hpp"
#include "pabulib/voters.hpp"

namespace quorix::pabulib::detail {

// Votes read from plain vote rows and not yet in the ballots, gathered so that each costs
// a few stores: the voters' ids one after another and where each ends, their entries and
// where each voter's end.
class PendingVotes {
 public:
  static constexpr std::size_t kLineEntries = 32;  // the most a line under 64 bytes holds

  std::size_t voters() const { return voters_; }
  // Room for the entries of one more line (kLineEntries of them), to be added by add().
  std::uint32_t* line_entries() { return entries_.data() + entry_count_; }

  // One more voter, with `entries` of line_entries() as its entries, and its id (16 bytes
  // readable from its start).
  void add(std::string_view id, std::size_t entries) {
    char* const to = ids_.data() + bytes_;
    if (id.size() <= 16)
      std::memcpy(to, id.data(), 16);
    else
      std::memcpy(to, id.data(), id.size());
    bytes_ += id.size();
    entry_count_ += entries;
    id_ends_[voters_] = static_cast<std::uint32_t>(bytes_);
    entry_ends_[voters_] = static_cast<std::uint32_t>(entry_count_);
    ++voters_;
  }

  // Whether there is room for one more line (with an id shorter than 64 bytes).
  bool full() const {
    return voters_ == kVoters || bytes_ + 64 > kBytes || entry_count_ + kLineEntries > kEntries;
  }

  // The pending voters into the ballots, then `loose` entries of line_entries() that
  // belong to no pending voter.
  void flush(Ballots& b, std::size_t loose = 0) {
    const std::uint64_t id_base = b.voter_ids.size(), entry_base = b.entries.size();
    b.voter_ids.append(ids_.data(), bytes_);
    b.entries.insert(b.entries.end(), entries_.begin(),
                     entries_.begin() + static_cast<std::ptrdiff_t>(entry_count_ + loose));
    const std::size_t at = b.voter_offsets.size();
    b.voter_offsets.resize(at + voters_);
    b.vote_offsets.resize(at + voters_);
    for (std::size_t k = 0; k < voters_; ++k) {
      b.voter_offsets[at + k] = id_base + id_ends_[k];
      b.vote_offsets[at + k] = entry_base + entry_ends_[k];
    }
    voters_ = bytes_ = entry_count_ = 0;
  }

 private:
  static constexpr std::size_t kVoters = 64, kBytes = 1024, kEntries = 512;
  std::array<char, kBytes + 16> ids_;
  std::array<std::uint32_t, kEntries> entries_;
  std::array<std::uint32_t, kVoters> id_ends_, entry_ends_;
  std::size_t voters_ = 0, bytes_ = 0, entry_count_ = 0;
};

class VoteRows {
 public:
  VoteRows(Draft& draft, Problems& problems, Voters& voters, Stamps& stamps, const Columns& columns,
           const ReadOptions& options)
      : draft_(draft),
        problems_(problems),
        voters_(voters),
        stamps_(stamps),
        columns_(columns),
        options_(options) {}

  // Whether vote rows may be read by plain_vote_rows().
  bool plain_votes() const { return columns_.width >= 0 && !columns_.point_votes; }

  // A line (without its line break) that makes a vote row, read as one (`line_num`: its
  // number): false, with nothing changed, for any other line.
  bool vote_row(std::string_view content, std::uint64_t line_num);

  // vote_row() for each line from p on while it is shorter than 64 bytes and makes a vote
  // row: where it stops (p if at once). `marks` are those of the block from `base` (see
  // BlockMarks), with the 64 bytes from each line readable; line_num counts the lines read.
  const char* plain_vote_rows(const char* p, const char* end, const char* base, BlockMarks& marks,
                              std::uint64_t& line_num);

  // A vote without points whose every choice names a project, its entries added (the
  // first of each project kept): false, with nothing added, for any other.
  bool read_known_vote(std::string_view vote);

 private:
  // Where the voter's and the vote's fields are in a row, and how many fields it has.
  struct Layout {
    std::int64_t voter_at, vote_at, width;
  };
  Layout layout() const { return {columns_.voter_at, columns_.vote_at, columns_.width}; }

  bool split_vote_row(std::string_view content, std::string_view& voter,
                      std::string_view& vote) const;
  static bool fields(const Layout& at, std::uint64_t semicolons, unsigned& voter_from,
                     unsigned& voter_to, unsigned& vote_from, unsigned& vote_to);
  std::int64_t read_marked_vote(const char* p, std::uint64_t commas, unsigned from, unsigned to,
                                const ShortIds::View& ids, std::uint32_t* out,
                                std::size_t& repeats);

  Draft& draft_;
  Problems& problems_;
  Voters& voters_;
  Stamps& stamps_;
  const Columns& columns_;
  const ReadOptions& options_;
  std::unique_ptr<PendingVotes> pending_ = std::make_unique<PendingVotes>();
};

}  // namespace quorix::pabulib::detail

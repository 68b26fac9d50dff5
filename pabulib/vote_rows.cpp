// The fast path for plain vote rows (vote_rows.hpp), and the lookup of a plain vote's
// choices that the general path asks of it too.
#include "pabulib/vote_rows.hpp"

#include <algorithm>
#include <bit>

#include "pabulib/text.hpp"

namespace quorix::pabulib::detail {

namespace {

// The lowest k bytes of a word set, for k < 8.
constexpr std::array<std::uint64_t, 8> kLowBytes = {
    0, 0xff, 0xffff, 0xffffff, 0xffffffff, 0xffffffffff, 0xffffffffffff, 0xffffffffffffff};

// An ASCII character other than white space: strip() keeps it at either end.
bool plain(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x80;
}

// strip(), at once where both ends are plain.
std::string_view trimmed(std::string_view text) {
  if (!text.empty() && plain(text.front()) && plain(text.back())) return text;
  return strip(text);
}

}  // namespace

// The stripped voter and vote of a row of exactly `width` `;`-separated fields: false
// when the row has another number of fields or either is empty.
bool VoteRows::split_vote_row(std::string_view content, std::string_view& voter,
                              std::string_view& vote) const {
  const char* p = content.data();
  const char* const end = p + content.size();
  const auto voter_at = static_cast<std::uint64_t>(columns_.voter_at);
  const auto vote_at = static_cast<std::uint64_t>(columns_.vote_at);
  std::uint64_t k = 0;
  for (;; ++k) {
    const char* semicolon =
        static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(end - p)));
    const char* const stop = semicolon == nullptr ? end : semicolon;
    const std::string_view field(p, static_cast<std::size_t>(stop - p));
    if (k == voter_at) voter = field;
    if (k == vote_at) vote = field;
    if (semicolon == nullptr) break;
    p = semicolon + 1;
  }
  if (k + 1 != static_cast<std::uint64_t>(columns_.width)) return false;
  voter = trimmed(voter);
  vote = trimmed(vote);
  return !voter.empty() && !vote.empty();
}

bool VoteRows::vote_row(std::string_view content, std::uint64_t line_num) {
  if (columns_.width < 0 || columns_.point_votes || content.empty() ||
      content.size() > options_.field_limit)
    return false;
  std::string_view voter, vote;
  if (!split_vote_row(content, voter, vote)) return false;
  problems_.line = problems_.next;
  if (!read_known_vote(vote)) return false;
  problems_.next = line_num + 1;
  voters_.add_vote(voter);
  return true;
}

[[gnu::noinline]] const char* VoteRows::plain_vote_rows(const char* p, const char* end,
                                                        const char* base, BlockMarks& marks,
                                                        std::uint64_t& line_num) {
  const ShortIds::View ids(draft_.short_projects);
  PendingVotes& pending = *pending_;
  Voters& voters = voters_;
  Ballots& ballots = draft_.election.ballots;
  const Layout at = layout();
  // The row's lines and the rising run of voter ids as the loop goes, written back before
  // anything reads them.
  std::uint64_t line = problems_.line, start = problems_.next, rising_last = voters.rising_last_;
  std::size_t rising_count = voters.rising_count_;
  const auto settle = [&] {
    problems_.line = line;
    problems_.next = start;
    voters.rising_count_ = rising_count;
    voters.rising_last_ = rising_last;
  };
  // Whether the voters so far are those with rising ids, in order: then a voter whose id
  // is a whole number above theirs is the next one, and new.
  const auto in_step = [&] {
    return voters.rising_voter_.empty() && voters.rising_count_ == ballots.voter_count();
  };
  bool stepping = in_step();
  const bool two_columns = at.width == 2 && at.voter_at == 0 && at.vote_at == 1;
  while (p != end) {
    const BlockMarks::Word m = marks.at(static_cast<std::size_t>(p - base));
    if (m.breaks == 0) break;
    const auto length = static_cast<unsigned>(std::countr_zero(m.breaks));
    if (length == 0 || length > options_.field_limit) break;
    // The bounds of the voter's and the vote's fields.
    unsigned voter_from = 0, voter_to = length, vote_from = 0, vote_to = length;
    const std::uint64_t semicolons = m.semicolons & bits_between(0, length);
    if (two_columns) {
      // voter_id;vote, as most files have them: one ';'.
      if (semicolons == 0 || (semicolons & (semicolons - 1)) != 0) break;
      voter_to = static_cast<unsigned>(std::countr_zero(semicolons));
      vote_from = voter_to + 1;
    } else if (!fields(at, semicolons, voter_from, voter_to, vote_from, vote_to)) {
      break;
    }
    if (voter_from == voter_to || vote_from == vote_to) break;
    std::string_view voter(p + voter_from, voter_to - voter_from);
    if ((m.odd & bits_between(0, length)) != 0) {
      // A vote that strip() would change goes the general way.
      if (!plain(p[vote_from]) || !plain(p[vote_to - 1])) break;
      voter = trimmed(voter);
      if (voter.empty()) break;
    }
    line = start;
    std::size_t repeats = 0;
    const std::int64_t entries =
        read_marked_vote(p, m.commas & bits_between(vote_from, vote_to), vote_from, vote_to, ids,
                         pending.line_entries(), repeats);
    if (entries < 0) break;
    start = ++line_num + 1;
    if (repeats > 0) {
      settle();
      problems_.warn(warn::kRepeatedInVote, repeats);
    }
    std::uint64_t value = 0;
    if (stepping &&
        (voter.size() <= 8 ? Voters::numbered8(voter, value) : Voters::numbered(voter, value)) &&
        (rising_count == 0 || value > rising_last)) {
      pending.add(voter, static_cast<std::size_t>(entries));
      ++rising_count;
      rising_last = value;
      if (pending.full()) pending.flush(ballots);
    } else {
      pending.flush(ballots, static_cast<std::size_t>(entries));
      settle();
      voters.add_vote(voter);
      rising_count = voters.rising_count_;
      rising_last = voters.rising_last_;
      stepping = in_step();
    }
    p += length + 1;
  }
  pending.flush(ballots);
  settle();
  return p;
}

// The bounds of the voter's and the vote's fields in a row with its semicolons at the bits
// of `semicolons`: false when the row has another number of fields than the header.
bool VoteRows::fields(const Layout& at, std::uint64_t semicolons, unsigned& voter_from,
                      unsigned& voter_to, unsigned& vote_from, unsigned& vote_to) {
  std::int64_t k = 0;
  for (; semicolons != 0; semicolons &= semicolons - 1) {
    const auto to = static_cast<unsigned>(std::countr_zero(semicolons));
    if (k == at.voter_at) voter_to = to;
    if (k == at.vote_at) vote_to = to;
    ++k;
    if (k == at.voter_at) voter_from = to + 1;
    if (k == at.vote_at) vote_from = to + 1;
  }
  return k + 1 == at.width;
}

bool VoteRows::read_known_vote(std::string_view vote) {
  Ballots& ballots = draft_.election.ballots;
  stamps_.next(draft_.election.projects.size());
  const std::size_t before = ballots.entries.size();
  std::size_t repeats = 0;
  const char* p = vote.data();
  const char* const end = p + vote.size();
  for (;;) {
    // The choice up to the next comma, its first eight bytes packed as it is scanned.
    const char* const start = p;
    std::uint64_t key = 0;
    for (unsigned shift = 0; p != end && *p != ','; ++p, shift += 8)
      if (shift < 64) key |= static_cast<std::uint64_t>(static_cast<unsigned char>(*p)) << shift;
    const auto length = static_cast<std::size_t>(p - start);
    if (length > 0) {
      // A choice that names a project is its own strip(): ids are stripped.
      const std::int64_t at =
          length < 8 ? draft_.short_projects.find(key | static_cast<std::uint64_t>(length) << 56)
                     : draft_.projects->find(std::string_view(start, length));
      if (at < 0) {
        ballots.entries.resize(before);
        return false;
      }
      if (stamps_.seen(static_cast<std::size_t>(at)))
        ++repeats;
      else
        ballots.entries.push_back(static_cast<std::uint32_t>(at));
    }
    if (p == end) break;
    ++p;
  }
  if (repeats > 0) problems_.warn(warn::kRepeatedInVote, repeats);
  return true;
}

// read_known_vote() of the vote p[from, to) with its commas at the bits of `commas`,
// with 8 bytes readable from each of its choices, its entries put in `out` (room for
// one per choice) and the repeats dropped counted: how many entries, or -1 with a choice
// that names no project. `ids` views the short project ids.
std::int64_t VoteRows::read_marked_vote(const char* p, std::uint64_t commas, unsigned from,
                                        unsigned to, const ShortIds::View& ids, std::uint32_t* out,
                                        std::size_t& repeats) {
  std::size_t n = 0;
  // Projects seen in the vote, by their index modulo 64: a repeat is looked for among
  // the entries only where the bit is set already. (No table written per entry: the
  // next vote's lookups then wait on no store of this one.)
  std::uint64_t seen = 0;
  // Where each choice ends: at a comma, the last at the end of the vote (to < 64).
  for (std::uint64_t ends = commas | std::uint64_t{1} << to; ends != 0; ends &= ends - 1) {
    const auto stop = static_cast<unsigned>(std::countr_zero(ends));
    const unsigned length = stop - from;
    const char* const choice = p + from;
    from = stop + 1;
    if (length == 0) continue;
    std::int64_t at = -1;
    if (length < 8) {
      std::uint64_t key = 0;
      std::memcpy(&key, choice, 8);
      if constexpr (std::endian::native == std::endian::big) key = __builtin_bswap64(key);
      at = ids.find((key & kLowBytes[length]) | static_cast<std::uint64_t>(length) << 56);
    } else {
      at = draft_.projects->find(std::string_view(choice, length));
    }
    if (at < 0) return -1;
    const auto i = static_cast<std::uint32_t>(at);
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    if ((seen & bit) != 0 && std::find(out, out + n, i) != out + n)
      ++repeats;
    else
      out[n++] = i;
    seen |= bit;
  }
  return static_cast<std::int64_t>(n);
}

}  // namespace quorix::pabulib::detail

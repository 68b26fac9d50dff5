// The VOTES section, row by row, the general way: any vote, with or without points (a
// plain vote whose every choice names a project is read as VoteRows reads it).
#include <algorithm>
#include <array>
#include <format>
#include <new>
#include <optional>
#include <string>

#include "model/huge_pages.hpp"
#include "pabulib/sections.hpp"
#include "pabulib/text.hpp"
#include "pabulib/vote_rows.hpp"

namespace quorix::pabulib::detail {

namespace {

// Reads vote rows into the election's ballots. start() fixes the column positions and the vote
// type once, then row() hands each row's cells to read_vote(), which first tries the quick lookup
// and otherwise goes step by step. Those steps share scratch lists that run parallel by position:
// the choices, their project indexes and their points. Dashes therefore go before points are
// matched, and repeats after, with the voter added last. Input that cannot be read is thrown as a
// refusal.
constexpr std::array<std::string_view, 4> kVoteTypes = {"approval", "cumulative", "scoring",
                                                        "ordinal"};

// Large pages for the room of a vector set aside for a national-scale file, where the
// system offers them: a page fault each 2 MiB filled instead of each 4 KiB.
template <class Vector>
void large_pages(Vector& v) {
  // Capacity counts rather than size, because this runs right after the room is reserved and
  // before votes fill it.
  const std::size_t bytes = v.capacity() * sizeof(v[0]);
  if (bytes >= std::size_t{32} << 20) quorix::detail::advise_huge_pages(v.data(), bytes);
}

// The non-empty parts of `text` between commas, each stripped where `spaced`.
void split_commas(std::string_view text, bool spaced, std::vector<std::string_view>& out) {
  // Empty parts vanish, so "a,,b" gives a and b, and an empty text gives nothing. The views point
  // into `text`, which must outlive them.
  for (std::size_t start = 0;;) {
    const auto at = text.find(',', start);
    std::string_view p = text.substr(start, at == std::string_view::npos ? at : at - start);
    if (spaced) p = strip(p);
    if (!p.empty()) out.push_back(p);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
}

}  // namespace

void VotesSection::start() {
  Columns& c = columns_;
  Election& e = draft_.election;
  const auto index = [&](std::string_view name) -> std::int64_t {
    const auto it = std::ranges::find(c.header, name);
    return it == c.header.end() ? -1 : it - c.header.begin();
  };
  if (index("voter_id") < 0) problems_.warn(warn::kNoVoterId);
  // Comes before point_votes is worked out below, since it may replace the vote type.
  choose_vote_type(index("points") >= 0);
  c.vote_at = index("vote");
  c.voter_at = index("voter_id");
  c.points_at = index("points");
  // A width of -1 keeps VoteRows from taking lines itself; row() then names each voter by its line
  // number.
  c.width = c.voter_at >= 0 ? static_cast<std::int64_t>(c.header.size()) : -1;
  c.point_votes = e.vote_type == "cumulative" || e.vote_type == "scoring";
  e.ballots.point_votes = c.point_votes;
  stamps_.stamp.assign(e.projects.size(), 0);
  // Room for as many voters and entries as the file's size allows at most, as
  // address space only: the pages are touched as the votes fill them, never copied.
  const std::uint64_t room = std::min<std::uint64_t>(text_hint_, std::uint64_t{1} << 30);
  // A row such as "1;a" takes 4 bytes with its line break, and a choice with its comma at least 2.
  // For 4000 bytes that makes room for 1002 offsets and 2001 entries.
  try {
    e.ballots.voter_offsets.reserve(room / 4 + 2);
    e.ballots.vote_offsets.reserve(room / 4 + 2);
    e.ballots.entries.reserve(room / 2 + 1);
    e.ballots.voter_ids.reserve(room / 2 + 1);
    if (c.point_votes) e.ballots.points.reserve(room / 2 + 1);
  } catch (const std::bad_alloc&) {
    // No room set aside: the arrays grow as they fill.
  }
  large_pages(e.ballots.voter_offsets);
  large_pages(e.ballots.vote_offsets);
  large_pages(e.ballots.entries);
  large_pages(e.ballots.voter_ids);
  large_pages(e.ballots.points);
}

// A known type outweighs the columns: approval or ordinal votes stay so even beside a points
// column, whose cells are then not read. Only a missing or unknown type is chosen by whether that
// column exists.
void VotesSection::choose_vote_type(bool has_points) {
  Election& e = draft_.election;
  const char* fallback = has_points ? "scoring" : "approval";
  const char* read_as = has_points ? "points (scoring)" : "approval";
  if (draft_.meta("vote_type") == nullptr) {
    e.vote_type = fallback;
    problems_.warn(warn::no_vote_type(read_as));
  } else if (std::ranges::find(kVoteTypes, e.vote_type) == kVoteTypes.end()) {
    const std::string given = *draft_.meta("vote_type");
    e.vote_type = fallback;
    problems_.warn_at(draft_.meta_line("vote_type"),
                      warn::unknown_vote_type(repr(given, options_.text), read_as));
  } else if ((e.vote_type == "cumulative" || e.vote_type == "scoring") && !has_points) {
    // The warning names the type as given, so it is made before the type is overwritten.
    problems_.warn_at(draft_.meta_line("vote_type"), warn::no_points(e.vote_type));
    e.vote_type = "approval";
  }
}

void VotesSection::row(const std::vector<std::string_view>& cells) {
  const Columns& c = columns_;
  // Declared out here because `voter` may view it until read_vote() returns.
  std::string number;
  std::string_view voter;
  if (c.voter_at >= 0) {
    voter = cells[static_cast<std::size_t>(c.voter_at)];
  } else {
    number = std::to_string(problems_.line);
    voter = number;
  }
  read_vote(voter, cells[static_cast<std::size_t>(c.vote_at)],
            c.points_at >= 0 ? cells[static_cast<std::size_t>(c.points_at)] : "");
}

void VotesSection::read_vote(std::string_view voter, std::string_view vote,
                             std::string_view points_text) {
  // On success the entries are already in the ballots, and only the voter is left to add. On
  // failure nothing was added, so the steps below start afresh.
  if (!columns_.point_votes && !vote.empty() && known_.read_known_vote(vote)) {
    voters_.add_vote(voter);
    return;
  }
  chosen_.clear();
  const bool spaced =
      vote.find(' ') != std::string_view::npos || vote.find('\t') != std::string_view::npos;
  split_commas(vote, spaced, chosen_);
  index_.clear();
  bool unknown = false;
  for (const std::string_view p : chosen_) {
    const std::int64_t at = draft_.find_project(p);
    index_.push_back(at);
    unknown = unknown || at < 0;
  }
  // Cleared even when no choice is unknown, as read_point_texts() consults it for each vote with
  // points.
  blank_.clear();
  if (unknown) drop_dashes();
  whole_.clear();
  exact_.clear();
  if (columns_.point_votes) {
    read_point_texts(points_text);
    read_points();
  }
  drop_repeats();
  add_entries(voter);
}

// A '-' counts as a blank only where no project has that id. The positions are noted before the
// lists close up: "a,-,b" leaves a and b, with 1 in blank_.
void VotesSection::drop_dashes() {
  if (draft_.projects->find("-") < 0) {
    for (std::size_t i = 0; i < chosen_.size(); ++i)
      if (chosen_[i] == "-") blank_.push_back(i);
    if (!blank_.empty()) {
      problems_.warn(warn::kDash, blank_.size());
      std::size_t k = 0;
      for (std::size_t i = 0; i < chosen_.size(); ++i)
        if (chosen_[i] != "-") chosen_[k] = chosen_[i], index_[k++] = index_[i];
      chosen_.resize(k);
      index_.resize(k);
    }
  }
  // Past this loop every index is at least 0, which drop_repeats() relies on when it casts them.
  for (std::size_t i = 0; i < chosen_.size(); ++i)
    if (index_[i] < 0)
      throw problems_.refusal(std::format("vote for unknown project {}", chosen_[i]));
}

// The points' texts, one per choice kept (those of the dropped '-' choices dropped too).
void VotesSection::read_point_texts(std::string_view points_text) {
  texts_.clear();
  split_commas(points_text, true, texts_);
  // For the vote "a,-,b", points "5,0,3" lose the one at position 1 and leave 5 and 3. Points
  // "5,3" already match the two choices kept and stay as they are.
  if (!blank_.empty() && texts_.size() == chosen_.size() + blank_.size()) {
    std::size_t k = 0, b = 0;
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      if (b < blank_.size() && blank_[b] == i) {
        ++b;
        continue;
      }
      texts_[k++] = texts_[i];
    }
    texts_.resize(k);
  }
  if (texts_.size() != chosen_.size())
    throw problems_.refusal(
        std::format("{} projects but {} points", chosen_.size(), texts_.size()));
}

// Whole points as they are; where one is fractional, the vote's points exactly (exact_).
void VotesSection::read_points() {
  // One text that is not a plain whole number sends the entire vote through Decimal, so that its
  // points are all held the same way.
  bool whole = true;
  for (const std::string_view t : texts_) {
    const std::optional<WholeNumber> n = parse_int(t, options_.int_digits);
    if (!n || n->big) {
      whole = false;
      break;
    }
    whole_.push_back(n->value);
  }
  if (whole) return;
  whole_.clear();
  std::vector<Decimal> values;
  for (const std::string_view t : texts_) {
    const auto shown = [&] { return repr(t, options_.text); };
    std::optional<Decimal> value = parse_number(t);
    if (!value) throw problems_.refusal(std::format("points {} is not a number", shown()));
    if (above_max_amount(*value))
      throw problems_.refusal(
          std::format("points {} are more than 1,000,000,000,000,000", shown()));
    if (places(*value) > kMaxPlaces)
      throw problems_.refusal(
          std::format("points {} have more than {} decimal places", shown(), kMaxPlaces));
    values.push_back(*std::move(value));
  }
  // Points such as "2.0,3.0" end up whole after all and need no exact copy.
  if (std::ranges::all_of(values, is_integral)) {
    for (const Decimal& d : values) whole_.push_back(static_cast<std::int64_t>(units(d, 0)));
    return;
  }
  // Zeros stand in the points until the scale is known.
  whole_.assign(values.size(), 0);
  // With points 2 and 1.5, whole_ holds two zeros and exact_ the real values, equally long so that
  // drop_repeats() can shorten both alike.
  exact_ = std::move(values);
}

// Repeats within the vote: the first entry kept.
void VotesSection::drop_repeats() {
  // Projects 4, 7, 4 with points 5, 3, 2 become 4, 7 with 5, 3, and one repeat is warned of.
  stamps_.next(draft_.election.projects.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < index_.size(); ++i) {
    if (stamps_.seen(static_cast<std::size_t>(index_[i]))) continue;
    index_[kept] = index_[i];
    if (!whole_.empty()) whole_[kept] = whole_[i];
    // The check on `kept` avoids moving a Decimal onto itself.
    if (!exact_.empty() && kept != i) exact_[kept] = std::move(exact_[i]);
    ++kept;
  }
  if (kept != index_.size()) {
    problems_.warn(warn::kRepeatedInVote, index_.size() - kept);
    index_.resize(kept);
    if (!whole_.empty()) whole_.resize(kept);
    if (!exact_.empty()) exact_.resize(kept);
  }
}

void VotesSection::add_entries(std::string_view voter) {
  Ballots& b = draft_.election.ballots;
  // Taken before add_vote(), the count of voters so far is this voter's own index.
  const auto v = static_cast<std::uint32_t>(draft_.election.voter_count());
  if (!exact_.empty()) draft_.fractional.emplace_back(v, std::move(exact_)), exact_ = {};
  for (const std::int64_t i : index_) b.entries.push_back(static_cast<std::uint32_t>(i));
  // Points stay in step with entries, one for each, zeros included where the exact values went to
  // `fractional`.
  if (columns_.point_votes) {
    if (whole_.empty())
      b.points.resize(b.points.size() + index_.size(), 0);
    else
      b.points.insert(b.points.end(), whole_.begin(), whole_.end());
  }
  // Last, because add_vote() records the current number of entries as the end of this voter's
  // vote.
  voters_.add_vote(voter);
}

}  // namespace quorix::pabulib::detail

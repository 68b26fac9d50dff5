// Rows to an election, one piece per section. Each takes the stripped cells of a row of
// its section (as many as the header names) and adds what they say to the election being
// read, with the section's warnings and refusals: META its keys and values (the budget
// and vote_type read), PROJECTS its projects, VOTES each voter's entries and points. The
// checks at the election's end take the whole election and give its scales, its points
// in them, and the refusal of a total utility beyond 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pabulib/draft.hpp"
#include "pabulib/problems.hpp"
#include "pabulib/voters.hpp"

namespace quorix::pabulib::detail {

// The amount `text` of `what` (budget, cost): refused where it is not a number, negative,
// more than 10**15 or finer than kMaxPlaces decimal places.
Decimal amount(std::string_view what, std::string_view text, const Problems& problems,
               const TextRules& text_rules);

// What the pieces of META and PROJECTS, which keep nothing of their own, read into.
struct SectionInto {
  Draft& draft;
  Problems& problems;
  const ReadOptions& options;
};

// A META row: its key (lowered) once, with its value; the budget and vote_type read.
void read_meta_row(const SectionInto& into, const Columns& columns,
                   const std::vector<std::string_view>& cells);

// A PROJECTS row: a project once, with its fields, cost, name and selection.
void read_project_row(const SectionInto& into, const Columns& columns,
                      const std::vector<std::string_view>& cells);

// Which projects a vote has named so far: the project's stamp is the vote's serial.
struct Stamps {
  std::vector<std::uint32_t> stamp;
  std::uint32_t serial = 0;

  // A new vote among `projects` projects.
  void next(std::size_t projects) {
    ++serial;
    if (stamp.size() < projects) stamp.resize(projects, 0);
  }
  // Whether the vote named project `at` before; marks it named.
  bool seen(std::size_t at) {
    std::uint32_t& s = stamp[at];
    if (s == serial) return true;
    s = serial;
    return false;
  }
};

class VoteRows;

class VotesSection {
 public:
  // text_hint: about how many bytes of text the file holds (0: unknown).
  VotesSection(Draft& draft, Problems& problems, Voters& voters, Stamps& stamps, VoteRows& known,
               Columns& columns, const ReadOptions& options, std::uint64_t text_hint)
      : draft_(draft),
        problems_(problems),
        voters_(voters),
        stamps_(stamps),
        known_(known),
        columns_(columns),
        options_(options),
        text_hint_(text_hint) {}

  // After the VOTES header is set: where its columns are, the vote type, room set aside.
  void start();
  void row(const std::vector<std::string_view>& cells);
  // One vote: the voter's id, the vote's choices and its points (empty without points).
  void read_vote(std::string_view voter, std::string_view vote, std::string_view points_text);

 private:
  void choose_vote_type(bool has_points);
  // The choices of the vote that name no project: '-' dropped where no project is '-',
  // refused otherwise.
  void drop_dashes();
  void read_point_texts(std::string_view points_text);
  void read_points();
  void drop_repeats();
  void add_entries(std::string_view voter);

  Draft& draft_;
  Problems& problems_;
  Voters& voters_;
  Stamps& stamps_;
  VoteRows& known_;
  Columns& columns_;
  const ReadOptions& options_;
  std::uint64_t text_hint_;

  std::vector<std::string_view> chosen_, texts_;
  std::vector<std::int64_t> index_;
  std::vector<std::size_t> blank_;
  std::vector<std::int64_t> whole_;
  std::vector<Decimal> exact_;
};

// The election's scales and points in them, and its counts against META's; refuses a
// project whose supporters' total utility exceeds the 64-bit range. `meta_at`: the line of
// the META section.
void check_election(Draft& draft, Problems& problems, std::uint64_t meta_at);

}  // namespace quorix::pabulib::detail

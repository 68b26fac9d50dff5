// What the reader says about a file, in one vocabulary: a warning (a kind, its message
// with {n} for how many times it happened, the count and the first line) and a refusal
// (a PabulibError at a line). Takes what each stage finds; gives the notes of an election,
// the warnings they become, and the errors that stop the reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pabulib/types.hpp"

namespace quorix::pabulib::detail {

// A file that cannot be read on, before its rows are known: `line` is where it stops.
struct Unreadable {
  std::optional<std::uint64_t> line;
  std::string reason;
};

// A line the csv reader refuses.
struct CsvError {
  std::string message;
};

// A warning of one kind: the first line it happened on and how many times it did.
struct Note {
  std::string kind;
  std::string message;
  std::uint64_t count;
  std::uint64_t line;
};

// A warning of one kind, its message with {n} for the count.
struct Said {
  std::string_view kind;
  std::string message;
};

// The warnings whose message is always the same.
struct Fixed {
  std::string_view kind;
  std::string_view message;
};

namespace warn {
inline constexpr Fixed kMetaHeader{
    "meta-header", "META has no key;value header: its rows read as key;value pairs"};
inline constexpr Fixed kMetaSemicolon{
    "meta-semicolon", "META values with an unquoted ';' read to the end of the row: {n}"};
inline constexpr Fixed kMetaNoKey{"meta-no-key", "META rows without a key ignored: {n}"};
inline constexpr Fixed kMetaRepeated{"meta-repeated",
                                     "META keys given again with the same value ignored: {n}"};
inline constexpr Fixed kMetaConflict{
    "meta-conflict", "META keys given again with another value; the first kept: {n}"};
inline constexpr Fixed kProjectRepeated{
    "project-repeated", "projects listed again with the same fields read once: {n}"};
inline constexpr Fixed kSelected{
    "selected", "selected values that are not numbers: {n}; the city's selection not read"};
inline constexpr Fixed kNoVoterId{
    "no-voter-id", "VOTES has no voter_id column: each voter is numbered by its line"};
inline constexpr Fixed kDash{"dash", "vote entries '-' (an empty choice) dropped: {n}"};
inline constexpr Fixed kRepeatedInVote{
    "repeated-in-vote",
    "projects named again within one vote; the first entry kept, the repeats dropped: {n}"};
inline constexpr Fixed kVoterRepeated{
    "voter-repeated", "ballots under a voter_id used before, kept as separate voters: {n}"};
inline constexpr Fixed kEncoding{"encoding",
                                 "not valid UTF-8: {n} undecodable byte sequences replaced"};

// The warnings whose message tells what was found.
Said no_vote_type(std::string_view read_as);
Said unknown_vote_type(std::string_view given_repr, std::string_view read_as);
Said no_points(std::string_view vote_type);
Said count_differs(std::string_view key, std::string_view given, std::uint64_t actual);
Said quotes_as_text(const PabulibError& as_quotes);
}  // namespace warn

// Adds `count` to the note of `kind`, or a new note (with `message` and `line`).
void add_note(std::vector<Note>& notes, std::string_view kind, std::string_view message,
              std::uint64_t count, std::uint64_t line);

// The notes as warnings, the count in each message, in the order of their lines.
std::vector<Warning> warnings_of(const std::vector<Note>& notes);

// The notes of the election being read and where in the file the reading is: a warning
// or refusal points at the first line of the row being read.
class Problems {
 public:
  explicit Problems(const std::string& file) : file_(file) {}

  std::uint64_t line = 0;  // the first line of the row being read
  std::uint64_t next = 1;  // the line the next row starts on
  std::vector<Note> notes;

  void warn(const Fixed& w, std::uint64_t count = 1) {
    add_note(notes, w.kind, w.message, count, line);
  }
  void warn_at(std::uint64_t at, const Said& w) { add_note(notes, w.kind, w.message, 1, at); }
  void warn(const Said& w) { warn_at(line, w); }

  PabulibError refusal(std::string reason) const { return refusal_at(line, std::move(reason)); }
  PabulibError refusal_at(std::uint64_t at, std::string reason) const {
    return PabulibError(file_, at, std::move(reason));
  }

 private:
  const std::string& file_;
};

// Text as the interpreter's str.lower() and repr() give it, under the reading's rules.
std::string lower(std::string_view text, const TextRules& rules);
std::string repr(std::string_view text, const TextRules& rules);

}  // namespace quorix::pabulib::detail

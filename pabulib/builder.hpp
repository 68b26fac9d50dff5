// Rows to elections. Takes the file's rows one at a time (their fields as the csv reader
// gives them, with the number of the row's last line); gives each election of the file
// with its notes. It follows the sections (META, PROJECTS, VOTES, in that order, again for
// each election), reads each section's header, and hands each row to its section's piece
// (sections.hpp); the votes of plain vote rows may come by the fast path (vote_rows()).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pabulib/draft.hpp"
#include "pabulib/problems.hpp"
#include "pabulib/sections.hpp"
#include "pabulib/vote_rows.hpp"
#include "pabulib/voters.hpp"

namespace quorix::pabulib::detail {

struct ReadElection {
  Election election;
  std::vector<Note> notes;
  std::uint64_t meta_line;
};

class Builder {
 public:
  // text_hint: about how many bytes of text the file holds (0: unknown).
  Builder(const std::string& name, const ReadOptions& options, std::uint64_t text_hint);
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // A row, whose last line is line_num.
  void row(const std::vector<std::string_view>& fields, std::uint64_t line_num);
  // The csv reader refused the row that starts after the last one.
  [[noreturn]] void csv_failed(const CsvError& e);
  // The fast path for plain vote rows, which reads into the same election.
  VoteRows& vote_rows() { return vote_rows_; }
  // Every election read, once the rows are done.
  std::vector<ReadElection> end_file();

 private:
  void new_election();
  void end_election(std::uint64_t end);
  void start_section(const std::string& marker);
  void read_header();
  // The last fields of a META row with an unquoted ';' joined into its value.
  void join_meta_value();

  const ReadOptions& options_;
  Problems problems_;
  Draft draft_;
  Columns columns_;
  Stamps stamps_;
  Voters voters_;
  VoteRows vote_rows_;
  VotesSection votes_;

  std::vector<std::uint64_t> seen_;  // the line of each section so far, in order
  std::vector<std::string_view> cells_;
  std::string joined_;
  std::vector<ReadElection> read_so_far_;
};

}  // namespace quorix::pabulib::detail

// Rows to elections (builder.hpp): the sections in order, their headers, and each row
// handed to its section's piece.
#include "pabulib/builder.hpp"

#include <algorithm>
#include <format>
#include <utility>

#include "pabulib/text.hpp"

namespace quorix::pabulib::detail {

// Where a name repeats, the last position wins, so {"vote", "", "x", ""} maps the empty name to 3.
// read_header() refuses repeated names that aren't empty before it calls this.
void Columns::set_header(std::vector<std::string> names) {
  header = std::move(names);
  keys.clear();
  for (std::size_t i = 0; i < header.size(); ++i) {
    auto it = std::ranges::find(keys, header[i], &std::pair<std::string, std::size_t>::first);
    if (it == keys.end())
      keys.emplace_back(header[i], i);
    else
      it->second = i;
  }
}

// Gives -1 for a name the header lacks, so callers must test the sign before using the result as
// an index.
std::int64_t Columns::column(std::string_view name) const {
  for (const auto& [k, i] : keys)
    if (k == name) return static_cast<std::int64_t>(i);
  return -1;
}

void Draft::clear() {
  election = Election{};
  meta_lines.clear();
  costs.clear();
  fractional.clear();
  short_projects.clear();
  projects.emplace(ProjectKey{&election});
  project_lines.clear();
  selected_unreadable = false;
}

Builder::Builder(const std::string& name, const ReadOptions& options, std::uint64_t text_hint)
    : options_(options),
      problems_(name),
      voters_(draft_.election, problems_),
      vote_rows_(draft_, problems_, voters_, stamps_, columns_, options),
      votes_(draft_, problems_, voters_, stamps_, vote_rows_, columns_, options, text_hint) {
  // Draft::clear() also creates the project lookup, so even the first election has to pass through
  // it.
  new_election();
}

void Builder::new_election() {
  draft_.clear();
  problems_.notes.clear();
  voters_.clear();
}

void Builder::row(const std::vector<std::string_view>& fields, std::uint64_t line_num) {
  problems_.line = problems_.next;
  problems_.next = line_num + 1;
  const Columns& c = columns_;
  // A vote row with every field of the header and both a voter and a vote needs none of
  // the general steps.
  if (static_cast<std::int64_t>(fields.size()) == c.width) {
    const std::string_view voter = strip(fields[static_cast<std::size_t>(c.voter_at)]);
    const std::string_view vote = strip(fields[static_cast<std::size_t>(c.vote_at)]);
    if (!voter.empty() && !vote.empty()) {
      votes_.read_vote(
          voter, vote,
          c.points_at >= 0 ? strip(fields[static_cast<std::size_t>(c.points_at)]) : "");
      return;
    }
  }
  cells_.clear();
  // Trailing blanks are dropped, so "a;b;;" counts as two cells and a section marker may be
  // followed by empty fields.
  for (const std::string_view f : fields) cells_.push_back(strip(f));
  while (!cells_.empty() && cells_.back().empty()) cells_.pop_back();
  if (cells_.empty()) return;
  std::string marker;
  if (cells_.size() == 1 && ascii_upper(cells_[0], marker) &&
      std::ranges::find(kSections, marker) != kSections.end()) {
    // A META after all three sections starts another election in the same file. The finished one
    // must be closed before the columns are reset below, because end_election() looks at the last
    // section's header.
    if (marker == "META" && seen_.size() == kSections.size()) {
      end_election(problems_.line);
      seen_.clear();
    }
    start_section(marker);
    columns_.section = marker;
    columns_.header.clear();
    // No field count equals -1, so the short path above stays off while a new section awaits its
    // header.
    columns_.width = -1;
    return;
  }
  if (c.section.empty())
    throw problems_.refusal("data before the first section (META, PROJECTS or VOTES)");
  // A META section without its key/value header gets one supplied, and the current row then goes
  // on to be read as data.
  if (c.header.empty() && c.section == "META" &&
      !(cells_.size() >= 2 && lower(cells_[0], options_.text) == "key" &&
        lower(cells_[1], options_.text) == "value")) {
    problems_.warn(warn::kMetaHeader);
    columns_.set_header({"key", "value"});
  }
  if (c.header.empty()) {
    read_header();
    return;
  }
  if (cells_.size() > c.header.size()) {
    if (c.section != "META" || c.header.size() != 2)
      throw problems_.refusal(std::format("{}: {} fields but the header names {}", c.section,
                                          cells_.size(), c.header.size()));
    join_meta_value();
  }
  // Short rows are padded with empty cells, so the section readers can index any column of the
  // header.
  cells_.resize(c.header.size());
  if (c.section == "VOTES")
    votes_.row(cells_);
  else if (c.section == "PROJECTS")
    read_project_row({draft_, problems_, options_}, c, cells_);
  else
    read_meta_row({draft_, problems_, options_}, c, cells_);
}

// Puts back together a value that was split at its semicolons. The cells are already stripped, so
// "a ; b" comes back as "a;b". The cell only views `joined_`, which therefore has to be a member
// that outlives this call.
void Builder::join_meta_value() {
  problems_.warn(warn::kMetaSemicolon);
  joined_.assign(cells_[1]);
  for (std::size_t i = 2; i < cells_.size(); ++i) {
    joined_ += ';';
    joined_ += cells_[i];
  }
  cells_.resize(2);
  cells_[1] = joined_;
}

void Builder::csv_failed(const CsvError& e) {
  // row() never ran for the failing row, so its first line is still in `next`.
  problems_.line = problems_.next;
  throw problems_.refusal("cannot be read: " + e.message);
}

std::vector<ReadElection> Builder::end_file() {
  end_election(std::max<std::uint64_t>(problems_.line, 1));
  return std::move(read_so_far_);
}

// `seen_[i]` is the line where section i began, so its size tells which sections are missing.
void Builder::end_election(std::uint64_t end) {
  for (std::size_t i = 0; i < kSections.size(); ++i) {
    if (i >= seen_.size())
      throw problems_.refusal_at(end, std::format("no {} section", kSections[i]));
    if (columns_.header.empty() && columns_.section == kSections[i])
      throw problems_.refusal_at(end, std::format("the {} section has no header", kSections[i]));
  }
  check_election(draft_, problems_, seen_[0]);
  read_so_far_.push_back(
      ReadElection{std::move(draft_.election), std::move(problems_.notes), seen_[0]});
  // The election and notes were just moved from, and must be reset before another row is stored.
  new_election();
}

void Builder::start_section(const std::string& marker) {
  const auto at =
      static_cast<std::size_t>(std::ranges::find(kSections, marker) - kSections.begin());
  // With only META seen, another META (index 0) is a repeat, while VOTES (index 2) is out of
  // order.
  if (at < seen_.size()) throw problems_.refusal(std::format("a second {} section", marker));
  const std::string_view expected = kSections[seen_.size()];
  if (marker != expected)
    throw problems_.refusal(std::format(
        "{} section where {} belongs (the order is META, PROJECTS, VOTES)", marker, expected));
  // META is complete once PROJECTS begins, so a missing budget is refused here, at META's own
  // line.
  if (marker == "PROJECTS" && draft_.meta("budget") == nullptr)
    throw problems_.refusal_at(seen_[0], "META has no budget");
  seen_.push_back(problems_.line);
}

void Builder::read_header() {
  const std::string& section = columns_.section;
  std::vector<std::string> header;
  for (const std::string_view c : cells_) header.push_back(lower(c, options_.text));
  for (const std::string& c : header)
    if (!c.empty() && std::ranges::count(header, c) > 1)
      throw problems_.refusal(
          std::format("{} header names the column {} twice", section, repr(c, options_.text)));
  static const std::vector<std::string_view> meta_columns = {"key", "value"},
                                             project_columns = {"project_id", "cost"},
                                             vote_columns = {"vote"};
  const auto& required = section == "META"       ? meta_columns
                         : section == "PROJECTS" ? project_columns
                                                 : vote_columns;
  for (const std::string_view c : required)
    if (std::ranges::find(header, c) == header.end())
      throw problems_.refusal(
          std::format("{} header has no column {}", section, repr(c, options_.text)));
  // The columns must be set before votes_.start(), since `votes_` shares `columns_`.
  columns_.set_header(std::move(header));
  if (section == "VOTES") votes_.start();
}

}  // namespace quorix::pabulib::detail

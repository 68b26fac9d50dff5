// The reader's stages one after another: bytes to lines (lines.hpp), lines to rows
// (csv.hpp, or the fast path for plain vote rows, vote_rows.hpp), rows to elections
// (builder.hpp and sections.hpp), and the warnings of the whole file (problems.hpp).
#include "pabulib/reader.hpp"

#include <algorithm>
#include <cstring>
#include <format>

#include "pabulib/builder.hpp"
#include "pabulib/csv.hpp"
#include "pabulib/lines.hpp"
#include "pabulib/problems.hpp"

namespace quorix::pabulib::detail {

namespace {

// The elections of one reading, and the lines that had bytes replaced: (line, count).
struct Pass {
  std::vector<ReadElection> read;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> replaced;
};

// A block of whole lines into rows, and the rows into the builder: how many lines it held.
// Where lines end at '\n' alone and quotation marks are plain text, vote rows go by the
// fast path, which takes a line only where it reads as the general path would.
std::uint64_t read_block(std::string_view text, bool quoted, bool padded, bool quotes, Csv& csv,
                         Builder& builder, BlockMarks& marks) {
  const auto feed = [&](std::string_view line) {
    bool done = false;
    try {
      done = csv.feed(line, quoted);
    } catch (const CsvError& e) {
      builder.csv_failed(e);
    }
    if (done) builder.row(csv.row, csv.line_num);
  };
  std::uint64_t count = 0;
  if ((quotes && quoted) || std::memchr(text.data(), '\r', text.size()) != nullptr) {
    for_each_line(text, [&](std::string_view line) {
      ++count;
      feed(line);
    });
    return count;
  }
  VoteRows& rows = builder.vote_rows();
  const char* p = text.data();
  const char* const end = p + text.size();
  bool marked = false;
  while (p != end) {
    if (padded && csv.idle() && rows.plain_votes()) {
      if (!marked) {
        marks.start(text);
        marked = true;
      }
      const std::uint64_t before = csv.line_num;
      const char* const next = rows.plain_vote_rows(p, end, text.data(), marks, csv.line_num);
      count += csv.line_num - before;
      if (next == end) break;
      p = next;
    }
    const char* const n =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* const stop = n == nullptr ? end : n + 1;
    ++count;
    if (csv.idle() &&
        rows.vote_row(std::string_view(p, static_cast<std::size_t>((n == nullptr ? end : n) - p)),
                      csv.line_num + 1))
      ++csv.line_num;
    else
      feed(std::string_view(p, static_cast<std::size_t>(stop - p)));
    p = stop;
  }
  return count;
}

// One reading of the file; on a PabulibError, `first_quote` tells whether a quotation mark
// was among the lines read so far.
Pass read_once(ByteSource& source, const std::string& shown, const ReadOptions& options,
               bool quotes, std::optional<std::uint64_t>& first_quote) {
  Lines lines(source, options);
  const std::uint64_t hint = source.size_hint();
  Builder builder(shown, options, lines.gzip() ? hint * 8 : hint);
  Csv csv(quotes, options.field_limit);
  BlockMarks marks;
  try {
    lines.run([&](std::string_view text, bool quoted, bool padded) {
      return read_block(text, quoted, padded, quotes, csv, builder, marks);
    });
    if (csv.finish()) builder.row(csv.row, csv.line_num);
    Pass pass{builder.end_file(), std::move(lines.replaced)};
    return pass;
  } catch (const PabulibError&) {
    first_quote = lines.first_quote;
    throw;
  }
}

// The file read with quotation marks taken as quotes. A quotation mark that opens a field
// and never closes it swallows the lines after it: where that reading fails after a
// quotation mark and the file reads whole with them taken as plain text, that is what they
// were (`failed` then holds the first reading's error, `first_quote` the mark's line).
Pass read_quotes_or_plain(ByteSource& source, const std::string& shown, const ReadOptions& options,
                          std::optional<PabulibError>& failed,
                          std::optional<std::uint64_t>& first_quote) {
  try {
    try {
      return read_once(source, shown, options, true, first_quote);
    } catch (const PabulibError& e) {
      if (!first_quote) throw;
      failed = e;
    }
    try {
      source.rewind();
    } catch (const ReadFailure& f) {
      throw Unreadable{std::nullopt, std::string("cannot be read: ") + f.what()};
    }
    std::optional<std::uint64_t> ignored;
    try {
      return read_once(source, shown, options, false, ignored);
    } catch (const PabulibError&) {
      throw *failed;
    }
  } catch (const Unreadable& e) {
    throw PabulibError(shown, e.line, e.reason);
  }
}

// The warnings of the whole file, each with the election its line is in: quotation marks
// read as plain text, and bytes that are not UTF-8.
void add_file_notes(Pass& pass, const std::optional<PabulibError>& failed,
                    std::optional<std::uint64_t> first_quote) {
  std::vector<std::uint64_t> starts;
  for (const ReadElection& r : pass.read) starts.push_back(r.meta_line);
  const auto notes_at = [&](std::uint64_t line) -> std::vector<Note>& {
    const auto i = std::ranges::upper_bound(starts, line) - starts.begin();
    return pass.read[static_cast<std::size_t>(std::max<std::ptrdiff_t>(i - 1, 0))].notes;
  };
  if (failed) {
    const Said quotes = warn::quotes_as_text(*failed);
    add_note(notes_at(*first_quote), quotes.kind, quotes.message, 1, *first_quote);
  }
  for (const auto& [line, count] : pass.replaced)
    add_note(notes_at(line), warn::kEncoding.kind, warn::kEncoding.message, count, line);
}

std::vector<Election> finished(Pass& pass) {
  std::vector<Election> out;
  for (ReadElection& r : pass.read) {
    r.election.warnings = warnings_of(r.notes);
    r.election.meta_line = r.meta_line;
    out.push_back(std::move(r.election));
  }
  return out;
}

}  // namespace

}  // namespace quorix::pabulib::detail

namespace quorix::pabulib {

std::vector<Election> read_elections(ByteSource& source, const std::string& shown,
                                     const ReadOptions& options) {
  using namespace detail;
  std::optional<PabulibError> failed;
  std::optional<std::uint64_t> first_quote;
  Pass pass = read_quotes_or_plain(source, shown, options, failed, first_quote);
  add_file_notes(pass, failed, first_quote);
  return finished(pass);
}

}  // namespace quorix::pabulib

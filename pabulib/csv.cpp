// Lines to rows (csv.hpp): a line with no quotation mark to take split at once, any other
// through the csv reader's state machine.
#include "pabulib/csv.hpp"

#include <format>

#include "pabulib/text.hpp"

namespace quorix::pabulib::detail {

// A row's fields view either the caller's `line` (when split) or `buffer_`, so they hold only
// while that line's bytes stay in place and until the next row is begun.
bool Csv::feed(std::string_view line, bool quoted) {
  ++line_num;
  // The shortcut needs the state too: inside an open quoted field, a line without quotation marks
  // is still part of that field.
  if (state_ == kStartRecord && (!quotes_ || !quoted || line.find('"') == std::string_view::npos)) {
    split(line);
    return true;
  }
  // Cleared only between rows, so a line that continues a quoted field adds to what is held.
  if (state_ == kStartRecord) {
    buffer_.clear();
    ends_.clear();
    field_length_ = 0;
  }
  for (const char c : line) process(static_cast<unsigned char>(c));
  process(kEol);
  if (state_ != kStartRecord) return false;
  make_row();
  return true;
}

void Csv::split(std::string_view line) {
  std::string_view content = line;
  if (content.ends_with('\n')) content.remove_suffix(1);
  if (content.ends_with('\r')) content.remove_suffix(1);
  row.clear();
  // An empty line is a row of no fields, not of one empty field; "a;" gives "a" and "".
  if (content.empty()) return;
  std::size_t start = 0;
  for (std::size_t i = 0; i < content.size(); ++i)
    if (content[i] == ';') {
      row.push_back(content.substr(start, i - start));
      start = i + 1;
    }
  row.push_back(content.substr(start));
  // Characters never outnumber bytes, so they are counted only when the whole line has more bytes
  // than the limit.
  if (content.size() > limit_)
    for (const std::string_view field : row)
      if (code_points(field) > limit_) throw too_large();
}

bool Csv::finish() {
  if (state_ != kInQuoted) return false;
  save();
  state_ = kStartRecord;
  make_row();
  return true;
}

CsvError Csv::too_large() const {
  return CsvError{std::format("field larger than field limit ({})", limit_)};
}

void Csv::add(int c) {
  // UTF-8 continuation bytes (10xxxxxx) don't count: a two-byte letter is one character.
  if ((c & 0xc0) != 0x80) {
    if (field_length_ >= limit_) throw too_large();
    ++field_length_;
  }
  buffer_ += static_cast<char>(c);
}

void Csv::save() {
  // Offsets, not views, since `buffer_` may move as it grows: ab;"c;d" leaves abc;d with ends 2
  // and 5.
  ends_.push_back(buffer_.size());
  field_length_ = 0;
}

void Csv::make_row() {
  row.clear();
  std::size_t start = 0;
  for (const std::size_t end : ends_) {
    row.push_back(std::string_view(buffer_).substr(start, end - start));
    start = end;
  }
}

void Csv::process(int c) {
  const bool line_end = c == '\n' || c == '\r' || c == kEol;
  switch (state_) {
    case kStartRecord:
      if (c == kEol) return;
      if (c == '\n' || c == '\r') {
        state_ = kEatCrnl;
        return;
      }
      state_ = kStartField;
      [[fallthrough]];
    case kStartField:
      if (line_end) {
        save();
        state_ = c == kEol ? kStartRecord : kEatCrnl;
      } else if (c == '"' && quotes_) {
        state_ = kInQuoted;
      } else if (c == ';') {
        save();
      } else {
        add(c);
        state_ = kInField;
      }
      return;
    case kInField:
      if (line_end) {
        save();
        state_ = c == kEol ? kStartRecord : kEatCrnl;
      } else if (c == ';') {
        save();
        state_ = kStartField;
      } else {
        add(c);
      }
      return;
    case kInQuoted:
      // The line break itself was already added as text; staying in this state makes feed() ask
      // for another line.
      if (c == kEol) return;
      if (c == '"') {
        state_ = kQuoteInQuoted;
      } else {
        add(c);
      }
      return;
    case kQuoteInQuoted:
      // A doubled quotation mark stands for one: "a""b" reads as a"b.
      if (c == '"') {
        add(c);
        state_ = kInQuoted;
      } else if (c == ';') {
        save();
        state_ = kStartField;
      } else if (line_end) {
        save();
        state_ = c == kEol ? kStartRecord : kEatCrnl;
      } else {
        // Text after the closing quotation mark joins the field: "ab"c reads as abc.
        add(c);
        state_ = kInField;
      }
      return;
    case kEatCrnl:
      if (c == '\n' || c == '\r') return;
      if (c == kEol) {
        state_ = kStartRecord;
        return;
      }
      throw CsvError{
          "new-line character seen in unquoted field - do you need to open the file with "
          "newline=''?"};
  }
}

}  // namespace quorix::pabulib::detail

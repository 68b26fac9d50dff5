// Lines to rows. Takes the file's lines one at a time, each with its line break; gives
// rows of fields as the interpreter's csv.reader(delimiter=";", quotechar='"') makes them,
// with quotation marks taken as quotes or (QUOTE_NONE, the fallback for a file whose
// quotation marks do not read as quotes) as plain text. A line with no quotation mark to
// take makes its row at once; any other goes through the csv reader's state machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pabulib/problems.hpp"

namespace quorix::pabulib::detail {

class Csv {
 public:
  // `limit`: the most characters in one field.
  Csv(bool quotes, std::size_t limit) : quotes_(quotes), limit_(limit) {}

  // One line with its line break; true when it ends a row (`row`). `quoted`: whether
  // the line may hold a quotation mark. Throws CsvError.
  bool feed(std::string_view line, bool quoted = true);

  // Between rows: a line without quotation marks makes one row of its own.
  bool idle() const { return state_ == kStartRecord; }

  // At the end of the lines: a row cut off within quotation marks.
  bool finish();

  std::vector<std::string_view> row;
  std::uint64_t line_num = 0;

 private:
  enum State { kStartRecord, kStartField, kInField, kInQuoted, kQuoteInQuoted, kEatCrnl };
  static constexpr int kEol = -2;

  // The row of a line read whole: split at each ';'.
  void split(std::string_view line);
  CsvError too_large() const;
  void add(int c);
  void save();
  void make_row();
  void process(int c);

  bool quotes_;
  std::size_t limit_;
  State state_ = kStartRecord;
  std::string buffer_;
  std::vector<std::size_t> ends_;
  std::size_t field_length_ = 0;
};

}  // namespace quorix::pabulib::detail

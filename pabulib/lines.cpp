// Bytes to lines (lines.hpp): the blocks read, overlong lines refused, the text decoded.
#include "pabulib/lines.hpp"

#include <format>
#include <new>

#include "pabulib/number.hpp"
#include "pabulib/problems.hpp"
#include "pabulib/text.hpp"

namespace quorix::pabulib::detail {

namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

std::size_t first_break(std::string_view text) {
  const char* const n = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
  const std::size_t upto = n == nullptr ? text.size() : static_cast<std::size_t>(n - text.data());
  const char* const r = static_cast<const char*>(std::memchr(text.data(), '\r', upto));
  return r == nullptr ? (n == nullptr ? std::string_view::npos : upto)
                      : static_cast<std::size_t>(r - text.data());
}

}  // namespace

std::uint64_t breaks(std::string_view text) {
  const auto newlines = static_cast<std::uint64_t>(std::ranges::count(text, '\n'));
  if (text.find('\r') == std::string_view::npos) return newlines;
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++n;
    } else if (text[i] == '\r') {
      ++n;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return n;
}

Lines::Lines(ByteSource& source, const ReadOptions& options) : options_(options) {
  try {
    stream_.emplace(source);
  } catch (const StreamError& e) {
    throw Unreadable{std::nullopt, "cannot be read: " + e.message};
  }
}

std::size_t Lines::last_break(std::string_view text) {
  const std::size_t n = text.rfind('\n');
  const std::size_t from = n == std::string_view::npos ? 0 : n + 1;
  for (std::size_t i = text.size(); i > from; --i)
    if (text[i - 1] == '\r') return i - 1;
  return n;
}

void Lines::check_length(std::size_t held, std::string_view read) const {
  const std::size_t first = std::min(first_break(read), read.size());
  const std::size_t carried = held - (held > 0 && buffer_.get()[0] == '\r' ? 1 : 0);
  if (carried + first > options_.max_line)
    throw Unreadable{count + 1, std::format("line longer than {} bytes",
                                            grouped(static_cast<Int128>(options_.max_line)))};
}

// Room for `size` bytes in buffer_, what it holds kept (the rest zeros at first). It
// doubles, but never past the most a line can ask for (the longest line allowed, a read
// and the slack), so that a refused overlong line costs no more than it must.
void Lines::make_room(std::size_t size) {
  if (size <= room_) return;
  const std::size_t most =
      options_.max_line + std::min(options_.chunk, options_.max_line + 1) + 2 + kSlack;
  const std::size_t grown = std::max(size, std::min(room_ * 2, most));
  // realloc grows a large block in place where it can: no second copy of a long line.
  char* const bigger = static_cast<char*>(std::realloc(buffer_.get(), grown));
  if (bigger == nullptr) throw std::bad_alloc();
  static_cast<void>(buffer_.release());
  buffer_.reset(bigger);
  std::memset(bigger + room_, 0, grown - room_);
  room_ = grown;
}

std::size_t Lines::read(char* into, std::size_t size) {
  try {
    return stream_->read(into, size);
  } catch (const StreamError& e) {
    if (e.cut) throw Unreadable{count + 1, "the file is cut off here (the gzip stream ends early)"};
    throw Unreadable{count + 1,
                     (gzip() ? "not a readable gzip stream: " : "cannot be read: ") + e.message};
  }
}

std::string_view Lines::decoded(std::string_view block, bool& padded, bool& quoted) {
  if (count == 0 && block.starts_with("\xef\xbb\xbf")) block.remove_prefix(3);
  std::string_view text = block;
  if (decode_replacing(block, decoded_)) {
    text = decoded_;
    padded = false;
    std::uint64_t line = count;
    for_each_line(text, [&](std::string_view l) {
      ++line;
      std::uint64_t n = 0;
      for (auto at = l.find(kReplacement); at != std::string_view::npos;
           at = l.find(kReplacement, at + 3))
        ++n;
      if (n > 0) replaced.emplace_back(line, n);
    });
  }
  const auto quote = text.find('"');
  quoted = quote != std::string_view::npos;
  if (!first_quote && quoted) first_quote = count + breaks(text.substr(0, quote)) + 1;
  return text;
}

}  // namespace quorix::pabulib::detail

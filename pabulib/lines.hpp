// Bytes to lines. Takes the bytes of a file (plain or gzip); gives its text a block of
// whole lines at a time, decoded as UTF-8 with replacement, the lines counted, with where
// the first quotation mark is and which lines had bytes replaced; and, for a block,
// where its line breaks, semicolons, commas and unusual bytes are (BlockMarks).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "pabulib/stream.hpp"
#include "pabulib/types.hpp"

namespace quorix::pabulib::detail {

// The line breaks in a text (\n, \r\n and a lone \r each one).
std::uint64_t breaks(std::string_view text);

// The lines of a text as io.StringIO(text, newline="") gives them: each ends after
// \n, \r\n or a lone \r, the last one perhaps without.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  if (text.empty()) return;
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* next_n = static_cast<const char*>(std::memchr(p, '\n', text.size()));
  const char* next_r = static_cast<const char*>(std::memchr(p, '\r', text.size()));
  while (p < end) {
    if (next_n != nullptr && next_n < p)
      next_n = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (next_r != nullptr && next_r < p)
      next_r = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
    const char* stop = end;
    if (next_r != nullptr && (next_n == nullptr || next_r < next_n)) {
      stop = next_r + 1;
      if (stop < end && *stop == '\n') ++stop;
    } else if (next_n != nullptr) {
      stop = next_n + 1;
    }
    f(std::string_view(p, static_cast<std::size_t>(stop - p)));
    p = stop;
  }
}

// Bytes that may be read past the end of a block of lines (see BlockMarks).
inline constexpr std::size_t kSlack = 128;

// Bits [from, to) of a word (to < 64).
constexpr std::uint64_t bits_between(unsigned from, unsigned to) {
  return ((std::uint64_t{1} << to) - 1) & ~((std::uint64_t{1} << from) - 1);
}

// Where '\n', ';' and ',' are in a block of lines, and the bytes that are not plain (white
// space, control characters and bytes beyond ASCII: those strip() may remove), found in
// one pass over it: bit i of word w for byte 64 * w + i. at(offset) gives the marks of
// the 64 bytes from there.
class BlockMarks {
 public:
  struct Word {
    std::uint64_t breaks = 0, semicolons = 0, commas = 0, odd = 0;
  };

  // Marks for `text`, with kSlack bytes after it readable, found as at() comes to them: a
  // few kilobytes at a time, so that the bytes are still at hand when their lines are read,
  // and kept in a ring of words.
  void start(std::string_view text) {
    text_ = text;
    ready_ = 0;
  }

  // The marks of the 64 bytes from `offset` (< the text's size, and no smaller than the
  // offset of the call before since start()).
  Word at(std::size_t offset) {
    if (offset / 64 + 1 >= ready_) find(offset / 64 + 2 + kAhead);
    const Word& a = words_[(offset / 64) % kRing];
    const Word& b = words_[(offset / 64 + 1) % kRing];
    const unsigned s = offset % 64;
    // b's bits shifted in by 64 - s, in two steps so that s == 0 shifts by no more than 63.
    const auto join = [s](std::uint64_t low, std::uint64_t high) {
      return (low >> s) | ((high << 1) << (63 - s));
    };
    return Word{join(a.breaks, b.breaks), join(a.semicolons, b.semicolons),
                join(a.commas, b.commas), join(a.odd, b.odd)};
  }

 private:
  static constexpr std::size_t kAhead = 32;  // words found at a time
  // Words kept: the two at() reads are among the last kAhead + 2 found.
  static constexpr std::size_t kRing = 64;

  // The words up to `upto` (at most the text's words and one past them).
  void find(std::size_t upto) {
    const std::size_t last = text_.size() / 64;
    for (upto = std::min(upto, last + 2); ready_ < upto; ++ready_) {
      if (ready_ > last) {
        words_[ready_ % kRing] = Word{};
        continue;
      }
      Word w = marks_of(text_.data() + 64 * ready_);
      if (ready_ == last) {
        // Nothing marked from the end of the text on.
        const std::uint64_t kept = (std::uint64_t{1} << (text_.size() % 64)) - 1;
        w = Word{w.breaks & kept, w.semicolons & kept, w.commas & kept, w.odd & kept};
      }
      words_[ready_ % kRing] = w;
    }
  }

  static Word marks_of(const char* p) {
    Word w;
#ifdef __SSE2__
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const auto bits = [&](__m128i found) {
        return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(found)))
               << (16 * k);
      };
      w.breaks |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
      w.semicolons |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8(';')));
      w.commas |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8(',')));
      // As signed bytes, those beyond ASCII are negative: below '!' with white space.
      w.odd |= bits(_mm_cmplt_epi8(x, _mm_set1_epi8('!')));
    }
#else
    for (unsigned i = 0; i < 64; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      const auto u = static_cast<unsigned char>(p[i]);
      if (p[i] == '\n') w.breaks |= bit;
      if (p[i] == ';') w.semicolons |= bit;
      if (p[i] == ',') w.commas |= bit;
      if (u <= 0x20 || u >= 0x80) w.odd |= bit;
    }
#endif
    return w;
  }

  std::string_view text_;
  std::size_t ready_ = 0;  // words found
  std::array<Word, kRing> words_;
};

// The file's lines, a block of whole lines at a time, counted as they are handed out.
class Lines {
 public:
  Lines(ByteSource& source, const ReadOptions& options);

  // on_block(text, quoted, padded) for each block of whole lines (decoded), returning how
  // many lines it held; `quoted`: whether the block has a quotation mark; `padded`: whether
  // kSlack bytes after the text may be read.
  template <class F>
  void run(F&& on_block) {
    const std::size_t size = std::min(options_.chunk, options_.max_line + 1);
    // buffer_[0, held) is a line not ended yet; each read lands right after it.
    std::size_t held = 0;
    for (;;) {
      make_room(held + size + 1 + kSlack);
      char* const chunk = buffer_.get() + held;
      std::size_t n = read(chunk, size);
      if (n == 0) break;
      if (chunk[n - 1] == '\r') n += read(chunk + n, 1);
      const std::string_view whole(chunk, n - (chunk[n - 1] == '\r' ? 1 : 0));
      const std::size_t last = last_break(whole);
      check_length(held, whole);
      if (last == std::string_view::npos) {
        held += n;
        continue;
      }
      const std::size_t cut = held + last + 1;
      text(std::string_view(buffer_.get(), cut), on_block);
      held += n - cut;
      std::memmove(buffer_.get(), buffer_.get() + cut, held);
    }
    if (held > 0) text(std::string_view(buffer_.get(), held), on_block);
  }

  bool gzip() const { return stream_->gzip(); }

  std::uint64_t count = 0;
  std::optional<std::uint64_t> first_quote;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> replaced;  // (line, count)

 private:
  // Where the last \n or \r is (npos: nowhere), looking for \r only after the last \n.
  static std::size_t last_break(std::string_view text);
  // Refuses the line that goes on from the `held` bytes into `read` when it is too long.
  void check_length(std::size_t held, std::string_view read) const;
  void make_room(std::size_t size);
  std::size_t read(char* into, std::size_t size);
  // The block's text, decoded, its replaced bytes and first quotation mark noted; `padded`:
  // whether kSlack bytes after it may be read; `quoted`: whether it has a quotation mark.
  std::string_view decoded(std::string_view block, bool& padded, bool& quoted);

  template <class F>
  void text(std::string_view block, F& on_block) {
    bool padded = true, quoted = false;
    const std::string_view text = decoded(block, padded, quoted);
    count += on_block(text, quoted, padded);
  }

  const ReadOptions& options_;
  std::optional<Stream> stream_;
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> buffer_;
  std::size_t room_ = 0;
  std::string decoded_;
};

}  // namespace quorix::pabulib::detail

#include "pabulib/reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <format>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "model/huge_pages.hpp"
#include "pabulib/number.hpp"
#include "pabulib/stream.hpp"
#include "pabulib/text.hpp"

namespace quorix::pabulib {

PabulibError::PabulibError(std::string path_, std::optional<std::uint64_t> line_,
                           std::string reason_)
    : std::runtime_error(line_ ? std::format("{}:{}: {}", path_, *line_, reason_)
                               : std::format("{}: {}", path_, reason_)),
      path(std::move(path_)),
      line(line_),
      reason(std::move(reason_)) {}

std::string to_string(Int128 value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  std::string digits;
  // The magnitude as unsigned, so that the most negative value has one too.
  __extension__ using UInt128 = unsigned __int128;
  UInt128 u = negative ? UInt128(0) - static_cast<UInt128>(value) : static_cast<UInt128>(value);
  while (u > 0) {
    digits += static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  }
  if (negative) digits += '-';
  std::ranges::reverse(digits);
  return digits;
}

}  // namespace quorix::pabulib

namespace quorix::pabulib::detail {

namespace {

constexpr std::array<std::string_view, 3> kSections = {"META", "PROJECTS", "VOTES"};
constexpr std::array<std::string_view, 4> kVoteTypes = {"approval", "cumulative", "scoring",
                                                        "ordinal"};
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// A file that cannot be read on: `line` is where it stops.
struct Unreadable {
  std::optional<std::uint64_t> line;
  std::string reason;
};

struct CsvError {
  std::string message;
};

Int128 pow10(std::int64_t k) {
  Int128 x = 1;
  for (std::int64_t i = 0; i < k; ++i) x *= 10;
  return x;
}

Int128 saturating_mul(Int128 a, Int128 b) {
  constexpr Int128 cap = Int128(1) << 120;
  if (a == 0 || b == 0) return 0;
  if (a > cap / b) return cap;
  return a * b;
}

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
constexpr std::size_t kSlack = 128;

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

// Bits [from, to) of a word (to < 64).
constexpr std::uint64_t bits_between(unsigned from, unsigned to) {
  return ((std::uint64_t{1} << to) - 1) & ~((std::uint64_t{1} << from) - 1);
}

// The file's lines, a block of whole lines at a time, counted as they are handed out.
class Lines {
 public:
  Lines(ByteSource& source, const ReadOptions& options) : options_(options) {
    try {
      stream_.emplace(source);
    } catch (const StreamError& e) {
      throw Unreadable{std::nullopt, "cannot be read: " + e.message};
    }
  }

  // on_block(text, quoted, padded) for each block of whole lines (decoded), returning how
  // many lines it held; `quoted`: whether the block has a quotation mark.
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
      const std::size_t first = std::min(first_break(whole), whole.size());
      const std::size_t carried = held - (held > 0 && buffer_.get()[0] == '\r' ? 1 : 0);
      if (carried + first > options_.max_line)
        throw Unreadable{count + 1, std::format("line longer than {} bytes",
                                                grouped(static_cast<Int128>(options_.max_line)))};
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
  static std::size_t last_break(std::string_view text) {
    const std::size_t n = text.rfind('\n');
    const std::size_t from = n == std::string_view::npos ? 0 : n + 1;
    for (std::size_t i = text.size(); i > from; --i)
      if (text[i - 1] == '\r') return i - 1;
    return n;
  }

  static std::size_t first_break(std::string_view text) {
    const char* const n = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
    const std::size_t upto = n == nullptr ? text.size() : static_cast<std::size_t>(n - text.data());
    const char* const r = static_cast<const char*>(std::memchr(text.data(), '\r', upto));
    return r == nullptr ? (n == nullptr ? std::string_view::npos : upto)
                        : static_cast<std::size_t>(r - text.data());
  }

  // Room for `size` bytes in buffer_, what it holds kept (the rest zeros at first). It
  // doubles, but never past the most a line can ask for (the longest line allowed, a
  // read and the slack), so that a refused overlong line costs no more than it must.
  void make_room(std::size_t size) {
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

  std::size_t read(char* into, std::size_t size) {
    try {
      return stream_->read(into, size);
    } catch (const StreamError& e) {
      if (e.cut)
        throw Unreadable{count + 1, "the file is cut off here (the gzip stream ends early)"};
      throw Unreadable{count + 1,
                       (gzip() ? "not a readable gzip stream: " : "cannot be read: ") + e.message};
    }
  }

  // on_block(text, quoted, padded): `padded` when kSlack bytes after the text may be read.
  template <class F>
  void text(std::string_view block, F& on_block) {
    if (count == 0 && block.starts_with("\xef\xbb\xbf")) block.remove_prefix(3);
    std::string_view text = block;
    bool padded = true;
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
    if (!first_quote && quote != std::string_view::npos)
      first_quote = count + breaks(text.substr(0, quote)) + 1;
    count += on_block(text, quote != std::string_view::npos, padded);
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

// Rows as the interpreter's csv.reader(delimiter=";", quotechar='"') makes them from the
// lines, with quotation marks taken as quotes or (QUOTE_NONE) as plain text.
class Csv {
 public:
  Csv(bool quotes, std::size_t limit) : quotes_(quotes), limit_(limit) {}

  // One line with its line break; true when it ends a row (`row`). `quoted`: whether
  // the line may hold a quotation mark.
  bool feed(std::string_view line, bool quoted = true) {
    ++line_num;
    if (state_ == kStartRecord &&
        (!quotes_ || !quoted || line.find('"') == std::string_view::npos)) {
      std::string_view content = line;
      if (content.ends_with('\n')) content.remove_suffix(1);
      if (content.ends_with('\r')) content.remove_suffix(1);
      row.clear();
      if (content.empty()) return true;
      std::size_t start = 0;
      for (std::size_t i = 0; i < content.size(); ++i)
        if (content[i] == ';') {
          row.push_back(content.substr(start, i - start));
          start = i + 1;
        }
      row.push_back(content.substr(start));
      if (content.size() > limit_)
        for (const std::string_view field : row)
          if (code_points(field) > limit_) throw too_large();
      return true;
    }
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

  // Between rows: a line without quotation marks makes one row of its own.
  bool idle() const { return state_ == kStartRecord; }

  // At the end of the lines: a row cut off within quotation marks.
  bool finish() {
    if (state_ != kInQuoted) return false;
    save();
    state_ = kStartRecord;
    make_row();
    return true;
  }

  std::vector<std::string_view> row;
  std::uint64_t line_num = 0;

 private:
  enum State { kStartRecord, kStartField, kInField, kInQuoted, kQuoteInQuoted, kEatCrnl };
  static constexpr int kEol = -2;

  CsvError too_large() const {
    return CsvError{std::format("field larger than field limit ({})", limit_)};
  }

  void add(int c) {
    if ((c & 0xc0) != 0x80) {
      if (field_length_ >= limit_) throw too_large();
      ++field_length_;
    }
    buffer_ += static_cast<char>(c);
  }

  void save() {
    ends_.push_back(buffer_.size());
    field_length_ = 0;
  }

  void make_row() {
    row.clear();
    std::size_t start = 0;
    for (const std::size_t end : ends_) {
      row.push_back(std::string_view(buffer_).substr(start, end - start));
      start = end;
    }
  }

  void process(int c) {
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
        if (c == kEol) return;
        if (c == '"') {
          state_ = kQuoteInQuoted;
        } else {
          add(c);
        }
        return;
      case kQuoteInQuoted:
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

  bool quotes_;
  std::size_t limit_;
  State state_ = kStartRecord;
  std::string buffer_;
  std::vector<std::size_t> ends_;
  std::size_t field_length_ = 0;
};

struct Note {
  std::string kind;
  std::string message;
  std::uint64_t count;
  std::uint64_t line;
};

void add_note(std::vector<Note>& notes, std::string_view kind, std::string_view message,
              std::uint64_t count, std::uint64_t line) {
  for (Note& n : notes)
    if (n.kind == kind) {
      n.count += count;
      return;
    }
  notes.push_back(Note{std::string(kind), std::string(message), count, line});
}

std::vector<Warning> warnings_of(const std::vector<Note>& notes) {
  std::vector<Warning> out;
  for (const Note& n : notes) {
    std::string message = n.message;
    const std::string count = grouped(static_cast<Int128>(n.count));
    for (auto at = message.find("{n}"); at != std::string::npos;
         at = message.find("{n}", at + count.size()))
      message.replace(at, 3, count);
    out.push_back(Warning{n.line, n.kind, std::move(message), n.count});
  }
  std::ranges::stable_sort(out, {}, &Warning::line);
  return out;
}

// FNV-1a: ids are short.
std::size_t id_hash(std::string_view s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// Strings given by index (`key(i)`), each once, found by value: an open-addressing table
// of indices.
template <class Key>
class Interner {
 public:
  explicit Interner(Key key) : key_(std::move(key)) {}

  std::int64_t find(std::string_view id) const {
    if (slots_.empty()) return -1;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = id_hash(id) & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == 0) return -1;
      if (key_(s - 1) == id) return s - 1;
    }
  }

  // After the string of `index` is in place.
  void added(std::uint32_t index) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    insert(index);
    ++count_;
  }

  void clear() {
    slots_.clear();
    count_ = 0;
  }

 private:
  void insert(std::uint32_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = id_hash(key_(index)) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = index + 1;
  }
  void grow() {
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), 0);
    for (const std::uint32_t s : old)
      if (s != 0) insert(s - 1);
  }

  Key key_;
  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

// Ids of up to seven bytes packed into one word (their length in the top byte), found in
// an open-addressing table without comparing strings.
class ShortIds {
  struct Slot {
    std::uint64_t key = 0;  // 0: empty (a packed key never is: its length is in it)
    std::uint32_t value = 0;
  };

  // The key's first slot: the top bits of a Fibonacci hash, in which every byte counts.
  static std::size_t home(std::uint64_t key, unsigned shift) {
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> shift);
  }

 public:
  static bool pack(std::string_view id, std::uint64_t& key) {
    if (id.empty() || id.size() > 7) return false;
    key = static_cast<std::uint64_t>(id.size()) << 56;
    for (std::size_t i = 0; i < id.size(); ++i)
      key |= static_cast<std::uint64_t>(static_cast<unsigned char>(id[i])) << (8 * i);
    return true;
  }

  // The table as it stands, read through copies of its fields that a loop can hold in
  // registers (the table's own may change under any store the loop makes).
  class View {
   public:
    explicit View(const ShortIds& ids)
        : slots_(ids.slots_.data()), mask_(ids.slots_.size() - 1), shift_(ids.shift_) {}

    std::int64_t find(std::uint64_t key) const {
      for (std::size_t i = home(key, shift_);; i = (i + 1) & mask_) {
        if (slots_[i].key == key) return slots_[i].value;
        if (slots_[i].key == 0) return -1;
      }
    }

   private:
    const Slot* slots_;
    std::size_t mask_;
    unsigned shift_;
  };

  ShortIds() { clear(); }

  std::int64_t find(std::uint64_t key) const { return View(*this).find(key); }

  void add(std::uint64_t key, std::uint32_t value) {
    // At most a quarter full, so that a lookup rarely looks past its first slot.
    if ((count_ + 1) * 4 > slots_.size()) {
      std::vector<Slot> old = std::move(slots_);
      resize(old.size() * 2);
      for (const Slot& s : old)
        if (s.key != 0) put(s.key, s.value);
    }
    put(key, value);
    ++count_;
  }

  void clear() {
    resize(64);
    count_ = 0;
  }

 private:
  void resize(std::size_t slots) {
    slots_.assign(slots, Slot{});
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
  }

  void put(std::uint64_t key, std::uint32_t value) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(key, shift_);
    while (slots_[i].key != 0) i = (i + 1) & mask;
    slots_[i] = Slot{key, value};
  }

  std::vector<Slot> slots_;  // never empty: a power of two
  unsigned shift_ = 58;
  std::size_t count_ = 0;
};

// Votes read from plain vote rows and not yet in the ballots, gathered so that each costs
// a few stores: the voters' ids one after another and where each ends, their entries and
// where each voter's end.
class PendingVotes {
 public:
  static constexpr std::size_t kLineEntries = 32;  // the most a line under 64 bytes holds

  std::size_t voters() const { return voters_; }
  // Room for the entries of one more line (kLineEntries of them), to be added by add().
  std::uint32_t* line_entries() { return entries_.data() + entry_count_; }

  // One more voter, with `entries` of line_entries() as its entries, and its id (16 bytes
  // readable from its start).
  void add(std::string_view id, std::size_t entries) {
    char* const to = ids_.data() + bytes_;
    if (id.size() <= 16)
      std::memcpy(to, id.data(), 16);
    else
      std::memcpy(to, id.data(), id.size());
    bytes_ += id.size();
    entry_count_ += entries;
    id_ends_[voters_] = static_cast<std::uint32_t>(bytes_);
    entry_ends_[voters_] = static_cast<std::uint32_t>(entry_count_);
    ++voters_;
  }

  // Whether there is room for one more line (with an id shorter than 64 bytes).
  bool full() const {
    return voters_ == kVoters || bytes_ + 64 > kBytes || entry_count_ + kLineEntries > kEntries;
  }

  // The pending voters into the ballots, then `loose` entries of line_entries() that
  // belong to no pending voter.
  void flush(Ballots& b, std::size_t loose = 0) {
    const std::uint64_t id_base = b.voter_ids.size(), entry_base = b.entries.size();
    b.voter_ids.append(ids_.data(), bytes_);
    b.entries.insert(b.entries.end(), entries_.begin(),
                     entries_.begin() + static_cast<std::ptrdiff_t>(entry_count_ + loose));
    const std::size_t at = b.voter_offsets.size();
    b.voter_offsets.resize(at + voters_);
    b.vote_offsets.resize(at + voters_);
    for (std::size_t k = 0; k < voters_; ++k) {
      b.voter_offsets[at + k] = id_base + id_ends_[k];
      b.vote_offsets[at + k] = entry_base + entry_ends_[k];
    }
    voters_ = bytes_ = entry_count_ = 0;
  }

 private:
  static constexpr std::size_t kVoters = 64, kBytes = 1024, kEntries = 512;
  std::array<char, kBytes + 16> ids_;
  std::array<std::uint32_t, kEntries> entries_;
  std::array<std::uint32_t, kVoters> id_ends_, entry_ends_;
  std::size_t voters_ = 0, bytes_ = 0, entry_count_ = 0;
};

struct VoterKey {
  const Election* election;
  std::string_view operator()(std::uint32_t v) const {
    return std::string_view(election->ballots.voter_ids)
        .substr(election->ballots.voter_offsets[v],
                election->ballots.voter_offsets[v + 1] - election->ballots.voter_offsets[v]);
  }
};

struct ProjectKey {
  const Election* election;
  std::string_view operator()(std::uint32_t p) const { return election->projects[p].id; }
};

struct ReadElection {
  Election election;
  std::vector<Note> notes;
  std::uint64_t meta_line;
};

// Reads rows into one election after another.
class Builder {
 public:
  // text_hint: about how many bytes of text the file holds (0: unknown).
  Builder(const std::string& name, const ReadOptions& options, std::uint64_t text_hint)
      : name_(name), options_(options), text_hint_(text_hint) {
    new_election();
  }

  void row(const std::vector<std::string_view>& fields, std::uint64_t line_num) {
    line_ = start_;
    start_ = line_num + 1;
    // A vote row with every field of the header and both a voter and a vote needs none of
    // the general steps.
    if (static_cast<std::int64_t>(fields.size()) == width_) {
      const std::string_view voter = strip(fields[static_cast<std::size_t>(voter_at_)]);
      const std::string_view vote = strip(fields[static_cast<std::size_t>(vote_at_)]);
      if (!voter.empty() && !vote.empty()) {
        read_vote(voter, vote,
                  points_at_ >= 0 ? strip(fields[static_cast<std::size_t>(points_at_)]) : "");
        return;
      }
    }
    cells_.clear();
    for (const std::string_view f : fields) cells_.push_back(strip(f));
    while (!cells_.empty() && cells_.back().empty()) cells_.pop_back();
    if (cells_.empty()) return;
    std::string marker;
    if (cells_.size() == 1 && ascii_upper(cells_[0], marker) &&
        std::ranges::find(kSections, marker) != kSections.end()) {
      if (marker == "META" && seen_.size() == kSections.size()) {
        end_election(line_);
        seen_.clear();
      }
      start_section(marker);
      section_ = marker;
      header_.clear();
      width_ = -1;
      return;
    }
    if (section_.empty()) throw fail("data before the first section (META, PROJECTS or VOTES)");
    if (header_.empty() && section_ == "META" &&
        !(cells_.size() >= 2 && lower(cells_[0]) == "key" && lower(cells_[1]) == "value")) {
      note("meta-header", "META has no key;value header: its rows read as key;value pairs");
      set_header({"key", "value"});
    }
    if (header_.empty()) {
      read_header();
      return;
    }
    if (cells_.size() > header_.size()) {
      if (section_ != "META" || header_.size() != 2)
        throw fail(std::format("{}: {} fields but the header names {}", section_, cells_.size(),
                               header_.size()));
      note("meta-semicolon", "META values with an unquoted ';' read to the end of the row: {n}");
      joined_.assign(cells_[1]);
      for (std::size_t i = 2; i < cells_.size(); ++i) {
        joined_ += ';';
        joined_ += cells_[i];
      }
      cells_.resize(2);
      cells_[1] = joined_;
    }
    cells_.resize(header_.size());
    if (section_ == "VOTES") {
      std::string number;
      std::string_view voter;
      if (voter_at_ >= 0) {
        voter = cells_[static_cast<std::size_t>(voter_at_)];
      } else {
        number = std::to_string(line_);
        voter = number;
      }
      read_vote(voter, cells_[static_cast<std::size_t>(vote_at_)],
                points_at_ >= 0 ? cells_[static_cast<std::size_t>(points_at_)] : "");
    } else if (section_ == "PROJECTS") {
      read_project();
    } else {
      read_meta();
    }
  }

  // The stripped voter and vote of a row of exactly width_ `;`-separated fields: false
  // when the row has another number of fields or either is empty.
  bool split_vote_row(std::string_view content, std::string_view& voter,
                      std::string_view& vote) const {
    const char* p = content.data();
    const char* const end = p + content.size();
    const auto voter_at = static_cast<std::uint64_t>(voter_at_);
    const auto vote_at = static_cast<std::uint64_t>(vote_at_);
    std::uint64_t k = 0;
    for (;; ++k) {
      const char* semicolon =
          static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(end - p)));
      const char* const stop = semicolon == nullptr ? end : semicolon;
      const std::string_view field(p, static_cast<std::size_t>(stop - p));
      if (k == voter_at) voter = field;
      if (k == vote_at) vote = field;
      if (semicolon == nullptr) break;
      p = semicolon + 1;
    }
    if (k + 1 != static_cast<std::uint64_t>(width_)) return false;
    voter = trimmed(voter);
    vote = trimmed(vote);
    return !voter.empty() && !vote.empty();
  }

  // An ASCII character other than white space: strip() keeps it at either end.
  static bool plain(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x80;
  }

  // strip(), at once where both ends are plain.
  static std::string_view trimmed(std::string_view text) {
    if (!text.empty() && plain(text.front()) && plain(text.back())) return text;
    return strip(text);
  }

  [[noreturn]] void csv_failed(const CsvError& e) {
    line_ = start_;
    throw fail("cannot be read: " + e.message);
  }

  // A line (without its line break) that makes a vote row as csv.feed() and row() would
  // read it, read without them: false, with nothing changed, for any other line.
  bool vote_row(std::string_view content, std::uint64_t line_num) {
    if (width_ < 0 || point_votes_ || content.empty() || content.size() > options_.field_limit)
      return false;
    std::string_view voter, vote;
    if (!split_vote_row(content, voter, vote)) return false;
    line_ = start_;
    if (!read_known_vote(vote)) return false;
    start_ = line_num + 1;
    add_vote(voter);
    return true;
  }

  // Whether vote rows may be read by plain_vote_rows().
  bool plain_votes() const { return width_ >= 0 && !point_votes_; }

  // vote_row() for each line from p on while it is shorter than 64 bytes and makes a vote
  // row: where it stops (p if at once). `marks` are those of the block from `base` (see
  // BlockMarks), with the 64 bytes from each line readable; line_num counts the lines read.
  [[gnu::noinline]] const char* plain_vote_rows(const char* p, const char* end, const char* base,
                                                BlockMarks& marks, std::uint64_t& line_num) {
    const ShortIds::View ids(short_projects_);
    PendingVotes& pending = *pending_;
    // line_, start_, rising_count_ and rising_last_ as the loop goes, written back before
    // anything reads them.
    std::uint64_t line = line_, start = start_, rising_last = rising_last_;
    std::size_t rising_count = rising_count_;
    const auto settle = [&] {
      line_ = line;
      start_ = start;
      rising_count_ = rising_count;
      rising_last_ = rising_last;
    };
    // Whether the voters so far are those with rising ids, in order: then a voter whose id
    // is a whole number above theirs is the next one, and new.
    const auto in_step = [&] {
      return rising_voter_.empty() && rising_count_ == election_.voter_count();
    };
    bool stepping = in_step();
    const bool two_columns = width_ == 2 && voter_at_ == 0 && vote_at_ == 1;
    while (p != end) {
      const BlockMarks::Word m = marks.at(static_cast<std::size_t>(p - base));
      if (m.breaks == 0) break;
      const auto length = static_cast<unsigned>(std::countr_zero(m.breaks));
      if (length == 0 || length > options_.field_limit) break;
      // The bounds of the voter's and the vote's fields.
      unsigned voter_from = 0, voter_to = length, vote_from = 0, vote_to = length;
      const std::uint64_t semicolons = m.semicolons & bits_between(0, length);
      if (two_columns) {
        // voter_id;vote, as most files have them: one ';'.
        if (semicolons == 0 || (semicolons & (semicolons - 1)) != 0) break;
        voter_to = static_cast<unsigned>(std::countr_zero(semicolons));
        vote_from = voter_to + 1;
      } else if (!fields(semicolons, voter_from, voter_to, vote_from, vote_to)) {
        break;
      }
      if (voter_from == voter_to || vote_from == vote_to) break;
      std::string_view voter(p + voter_from, voter_to - voter_from);
      if ((m.odd & bits_between(0, length)) != 0) {
        // A vote that strip() would change goes the general way.
        if (!plain(p[vote_from]) || !plain(p[vote_to - 1])) break;
        voter = trimmed(voter);
        if (voter.empty()) break;
      }
      line = start;
      std::size_t repeats = 0;
      const std::int64_t entries =
          read_marked_vote(p, m.commas & bits_between(vote_from, vote_to), vote_from, vote_to, ids,
                           pending.line_entries(), repeats);
      if (entries < 0) break;
      start = ++line_num + 1;
      if (repeats > 0) {
        settle();
        note("repeated-in-vote",
             "projects named again within one vote; the first entry kept, the repeats dropped: "
             "{n}",
             repeats);
      }
      std::uint64_t value = 0;
      if (stepping && (voter.size() <= 8 ? numbered8(voter, value) : numbered(voter, value)) &&
          (rising_count == 0 || value > rising_last)) {
        pending.add(voter, static_cast<std::size_t>(entries));
        ++rising_count;
        rising_last = value;
        if (pending.full()) pending.flush(election_.ballots);
      } else {
        pending.flush(election_.ballots, static_cast<std::size_t>(entries));
        settle();
        add_vote(voter);
        rising_count = rising_count_;
        rising_last = rising_last_;
        stepping = in_step();
      }
      p += length + 1;
    }
    pending.flush(election_.ballots);
    settle();
    return p;
  }

  // The bounds of the voter's and the vote's fields in a row with its semicolons at the bits
  // of `semicolons`: false when the row has another number of fields than the header.
  bool fields(std::uint64_t semicolons, unsigned& voter_from, unsigned& voter_to,
              unsigned& vote_from, unsigned& vote_to) const {
    std::int64_t k = 0;
    for (; semicolons != 0; semicolons &= semicolons - 1) {
      const auto to = static_cast<unsigned>(std::countr_zero(semicolons));
      if (k == voter_at_) voter_to = to;
      if (k == vote_at_) vote_to = to;
      ++k;
      if (k == voter_at_) voter_from = to + 1;
      if (k == vote_at_) vote_from = to + 1;
    }
    return k + 1 == width_;
  }

  std::vector<ReadElection> end_file() {
    end_election(std::max<std::uint64_t>(line_, 1));
    return std::move(read_so_far_);
  }

 private:
  PabulibError fail(std::string reason) const {
    return PabulibError(name_, line_, std::move(reason));
  }
  PabulibError fail(std::string reason, std::uint64_t line) const {
    return PabulibError(name_, line, std::move(reason));
  }

  void note(std::string_view kind, std::string_view message, std::uint64_t count = 1) {
    add_note(notes_, kind, message, count, line_);
  }

  std::string lower(std::string_view text) const {
    if (is_ascii(text) || !options_.text.lower) return ascii_lower(text);
    return options_.text.lower(text);
  }

  std::string repr(std::string_view text) const {
    if (is_ascii(text) || !options_.text.repr) return ascii_repr(text);
    return options_.text.repr(text);
  }

  void new_election() {
    election_ = Election{};
    notes_.clear();
    meta_line_.clear();
    cost_values_.clear();
    fractional_.clear();
    voters_.emplace(VoterKey{&election_});
    voter_next_.clear();
    rising_count_ = 0;
    rising_last_ = 0;
    rising_voter_.clear();
    short_projects_.clear();
    projects_.emplace(ProjectKey{&election_});
    project_line_.clear();
    selected_unreadable_ = false;
  }

  const std::string* meta(std::string_view key) const {
    for (const auto& [k, v] : election_.meta)
      if (k == key) return &v;
    return nullptr;
  }

  std::uint64_t meta_line(std::string_view key) const {
    for (const auto& [k, l] : meta_line_)
      if (k == key) return l;
    return 0;
  }

  void end_election(std::uint64_t end) {
    for (std::size_t i = 0; i < kSections.size(); ++i) {
      if (i >= seen_.size()) throw fail(std::format("no {} section", kSections[i]), end);
      if (header_.empty() && section_ == kSections[i])
        throw fail(std::format("the {} section has no header", kSections[i]), end);
    }
    finish();
    read_so_far_.push_back(ReadElection{std::move(election_), std::move(notes_), seen_[0]});
    new_election();
  }

  void start_section(const std::string& marker) {
    const auto at =
        static_cast<std::size_t>(std::ranges::find(kSections, marker) - kSections.begin());
    if (at < seen_.size()) throw fail(std::format("a second {} section", marker));
    const std::string_view expected = kSections[seen_.size()];
    if (marker != expected)
      throw fail(std::format("{} section where {} belongs (the order is META, PROJECTS, VOTES)",
                             marker, expected));
    if (marker == "PROJECTS" && meta("budget") == nullptr)
      throw fail("META has no budget", seen_[0]);
    seen_.push_back(line_);
  }

  void set_header(std::vector<std::string> header) {
    header_ = std::move(header);
    // Each column name once, in order, with the last position that names it (as a dict).
    keys_.clear();
    for (std::size_t i = 0; i < header_.size(); ++i) {
      auto it = std::ranges::find(keys_, header_[i], &std::pair<std::string, std::size_t>::first);
      if (it == keys_.end())
        keys_.emplace_back(header_[i], i);
      else
        it->second = i;
    }
  }

  std::int64_t column(std::string_view name) const {
    for (const auto& [k, i] : keys_)
      if (k == name) return static_cast<std::int64_t>(i);
    return -1;
  }

  void read_header() {
    std::vector<std::string> header;
    for (const std::string_view c : cells_) header.push_back(lower(c));
    for (const std::string& c : header)
      if (!c.empty() && std::ranges::count(header, c) > 1)
        throw fail(std::format("{} header names the column {} twice", section_, repr(c)));
    static const std::vector<std::string_view> meta_columns = {"key", "value"},
                                               project_columns = {"project_id", "cost"},
                                               vote_columns = {"vote"};
    const auto& required = section_ == "META"       ? meta_columns
                           : section_ == "PROJECTS" ? project_columns
                                                    : vote_columns;
    for (const std::string_view c : required)
      if (std::ranges::find(header, c) == header.end())
        throw fail(std::format("{} header has no column {}", section_, repr(c)));
    set_header(std::move(header));
    if (section_ == "VOTES") {
      const auto index = [&](std::string_view c) -> std::int64_t {
        const auto it = std::ranges::find(header_, c);
        return it == header_.end() ? -1 : it - header_.begin();
      };
      if (index("voter_id") < 0)
        note("no-voter-id", "VOTES has no voter_id column: each voter is numbered by its line");
      choose_vote_type(index("points") >= 0);
      vote_at_ = index("vote");
      voter_at_ = index("voter_id");
      points_at_ = index("points");
      width_ = voter_at_ >= 0 ? static_cast<std::int64_t>(header_.size()) : -1;
      point_votes_ = election_.vote_type == "cumulative" || election_.vote_type == "scoring";
      election_.ballots.point_votes = point_votes_;
      stamp_.assign(election_.projects.size(), 0);
      // Room for as many voters and entries as the file's size allows at most, as
      // address space only: the pages are touched as the votes fill them, never copied.
      const std::uint64_t room = std::min<std::uint64_t>(text_hint_, std::uint64_t{1} << 30);
      try {
        election_.ballots.voter_offsets.reserve(room / 4 + 2);
        election_.ballots.vote_offsets.reserve(room / 4 + 2);
        election_.ballots.entries.reserve(room / 2 + 1);
        election_.ballots.voter_ids.reserve(room / 2 + 1);
        if (point_votes_) election_.ballots.points.reserve(room / 2 + 1);
      } catch (const std::bad_alloc&) {
        // No room set aside: the arrays grow as they fill.
      }
      large_pages(election_.ballots.voter_offsets);
      large_pages(election_.ballots.vote_offsets);
      large_pages(election_.ballots.entries);
      large_pages(election_.ballots.voter_ids);
      large_pages(election_.ballots.points);
    }
  }

  // Large pages for the room of a vector set aside for a national-scale file, where the
  // system offers them: a page fault each 2 MiB filled instead of each 4 KiB.
  template <class Vector>
  static void large_pages(Vector& v) {
    const std::size_t bytes = v.capacity() * sizeof(v[0]);
    if (bytes >= std::size_t{32} << 20) quorix::detail::advise_huge_pages(v.data(), bytes);
  }

  std::string_view cell(std::string_view name) const {
    const std::int64_t i = column(name);
    return i < 0 ? std::string_view() : cells_[static_cast<std::size_t>(i)];
  }

  void read_meta() {
    const std::string key = lower(cell("key"));
    const std::string_view value = cell("value");
    if (key.empty()) {
      note("meta-no-key", "META rows without a key ignored: {n}");
      return;
    }
    if (const std::string* old = meta(key)) {
      if (value == *old) {
        note("meta-repeated", "META keys given again with the same value ignored: {n}");
        return;
      }
      if (key == "budget" || key == "vote_type")
        throw fail(
            std::format("META key {} given twice with different values ({} on line {}, then {})",
                        key, repr(*old), meta_line(key), repr(value)));
      note("meta-conflict", "META keys given again with another value; the first kept: {n}");
      return;
    }
    election_.meta.emplace_back(key, value);
    meta_line_.emplace_back(key, line_);
    if (key == "budget")
      election_.budget = to_double(amount("budget", value));
    else if (key == "vote_type")
      election_.vote_type = lower(value);
  }

  Decimal amount(std::string_view what, std::string_view text) const {
    std::optional<Decimal> value = parse_number(text);
    if (!value) throw fail(std::format("{} {} is not a number", what, repr(text)));
    if (is_negative(*value)) throw fail(std::format("{} {} is negative", what, repr(text)));
    if (above_max_amount(*value))
      throw fail(std::format("{} {} is more than 1,000,000,000,000,000", what, repr(text)));
    if (places(*value) > kMaxPlaces)
      throw fail(
          std::format("{} {} has more than {} decimal places", what, repr(text), kMaxPlaces));
    return *std::move(value);
  }

  void choose_vote_type(bool has_points) {
    const char* fallback = has_points ? "scoring" : "approval";
    const char* read_as = has_points ? "points (scoring)" : "approval";
    if (meta("vote_type") == nullptr) {
      election_.vote_type = fallback;
      note("no-vote-type", std::format("META has no vote_type: the votes read as {}", read_as));
    } else if (std::ranges::find(kVoteTypes, election_.vote_type) == kVoteTypes.end()) {
      const std::string given = *meta("vote_type");
      election_.vote_type = fallback;
      add_note(notes_, "vote-type",
               std::format("vote_type {} is not one of approval, cumulative, scoring, ordinal: "
                           "the votes read as {}",
                           repr(given), read_as),
               1, meta_line("vote_type"));
    } else if ((election_.vote_type == "cumulative" || election_.vote_type == "scoring") &&
               !has_points) {
      add_note(notes_, "no-points",
               std::format("vote_type is {} but VOTES has no points column: the votes read as "
                           "approval",
                           election_.vote_type),
               1, meta_line("vote_type"));
      election_.vote_type = "approval";
    }
  }

  void read_project() {
    std::vector<std::pair<std::string, std::string>> record;
    record.reserve(keys_.size());
    for (const auto& [k, i] : keys_) record.emplace_back(k, cells_[i]);
    const std::string_view pid = cell("project_id");
    if (pid.empty()) throw fail("empty project_id");
    if (const std::int64_t old = projects_->find(pid); old >= 0) {
      const auto at = static_cast<std::size_t>(old);
      if (record == election_.projects[at].fields) {
        note("project-repeated", "projects listed again with the same fields read once: {n}");
        return;
      }
      throw fail(std::format("project {} listed twice, with other fields than on line {}", pid,
                             project_line_[at]));
    }
    Decimal cost = amount("cost", cell("cost"));
    Project p;
    p.id = pid;
    if (column("selected") >= 0) {
      const std::string_view text = cell("selected");
      const std::optional<Decimal> value = parse_number(text.empty() ? "0" : text);
      if (!value) {
        selected_unreadable_ = true;
        note("selected",
             "selected values that are not numbers: {n}; the city's selection not read");
      } else {
        p.selected = value->zero() ? 0 : 1;
      }
    }
    const std::string_view name = cell("name");
    p.name = name.empty() ? pid : name;
    p.cost_is_int = is_integral(cost);
    if (p.cost_is_int)
      p.cost_int = static_cast<std::int64_t>(units(cost, 0));
    else
      p.cost = to_double(cost);
    p.fields = std::move(record);
    election_.projects.push_back(std::move(p));
    const auto index = static_cast<std::uint32_t>(election_.projects.size() - 1);
    projects_->added(index);
    if (std::uint64_t key = 0; ShortIds::pack(pid, key)) short_projects_.add(key, index);
    cost_values_.push_back(std::move(cost));
    project_line_.push_back(line_);
  }

  void read_vote(std::string_view voter, std::string_view vote, std::string_view points_text) {
    if (!point_votes_ && !vote.empty() && read_known_vote(vote)) {
      add_vote(voter);
      return;
    }
    chosen_.clear();
    const bool spaced =
        vote.find(' ') != std::string_view::npos || vote.find('\t') != std::string_view::npos;
    for (std::size_t start = 0;;) {
      const auto at = vote.find(',', start);
      std::string_view p = vote.substr(start, at == std::string_view::npos ? at : at - start);
      if (spaced) p = strip(p);
      if (!p.empty()) chosen_.push_back(p);
      if (at == std::string_view::npos) break;
      start = at + 1;
    }
    index_.clear();
    bool unknown = false;
    for (const std::string_view p : chosen_) {
      std::uint64_t key = 0;
      const std::int64_t at =
          ShortIds::pack(p, key) ? short_projects_.find(key) : projects_->find(p);
      index_.push_back(at);
      unknown = unknown || at < 0;
    }
    blank_.clear();
    if (unknown) {
      if (projects_->find("-") < 0) {
        for (std::size_t i = 0; i < chosen_.size(); ++i)
          if (chosen_[i] == "-") blank_.push_back(i);
        if (!blank_.empty()) {
          note("dash", "vote entries '-' (an empty choice) dropped: {n}", blank_.size());
          std::size_t k = 0;
          for (std::size_t i = 0; i < chosen_.size(); ++i)
            if (chosen_[i] != "-") chosen_[k] = chosen_[i], index_[k++] = index_[i];
          chosen_.resize(k);
          index_.resize(k);
        }
      }
      for (std::size_t i = 0; i < chosen_.size(); ++i)
        if (index_[i] < 0) throw fail(std::format("vote for unknown project {}", chosen_[i]));
    }
    whole_.clear();
    exact_.clear();
    if (point_votes_) {
      texts_.clear();
      for (std::size_t start = 0;;) {
        const auto at = points_text.find(',', start);
        const std::string_view t =
            strip(points_text.substr(start, at == std::string_view::npos ? at : at - start));
        if (!t.empty()) texts_.push_back(t);
        if (at == std::string_view::npos) break;
        start = at + 1;
      }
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
        throw fail(std::format("{} projects but {} points", chosen_.size(), texts_.size()));
      read_points();
    }
    // Repeats within the vote: the first entry kept.
    ++serial_;
    if (stamp_.size() < election_.projects.size()) stamp_.resize(election_.projects.size(), 0);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < index_.size(); ++i) {
      auto& s = stamp_[static_cast<std::size_t>(index_[i])];
      if (s == serial_) continue;
      s = serial_;
      index_[kept] = index_[i];
      if (!whole_.empty()) whole_[kept] = whole_[i];
      if (!exact_.empty() && kept != i) exact_[kept] = std::move(exact_[i]);
      ++kept;
    }
    if (kept != index_.size()) {
      note("repeated-in-vote",
           "projects named again within one vote; the first entry kept, the repeats dropped: {n}",
           index_.size() - kept);
      index_.resize(kept);
      if (!whole_.empty()) whole_.resize(kept);
      if (!exact_.empty()) exact_.resize(kept);
    }
    const auto v = static_cast<std::uint32_t>(election_.voter_count());
    if (!exact_.empty()) fractional_.emplace_back(v, std::move(exact_)), exact_ = {};
    for (const std::int64_t i : index_)
      election_.ballots.entries.push_back(static_cast<std::uint32_t>(i));
    if (point_votes_) {
      if (whole_.empty())
        election_.ballots.points.resize(election_.ballots.points.size() + index_.size(), 0);
      else
        election_.ballots.points.insert(election_.ballots.points.end(), whole_.begin(),
                                        whole_.end());
    }
    add_vote(voter);
  }

  // A vote without points whose every choice names a project, its entries added (the
  // first of each project kept): false, with nothing added, for any other.
  bool read_known_vote(std::string_view vote) {
    ++serial_;
    if (stamp_.size() < election_.projects.size()) stamp_.resize(election_.projects.size(), 0);
    const std::size_t before = election_.ballots.entries.size();
    std::size_t repeats = 0;
    const char* p = vote.data();
    const char* const end = p + vote.size();
    for (;;) {
      // The choice up to the next comma, its first eight bytes packed as it is scanned.
      const char* const start = p;
      std::uint64_t key = 0;
      for (unsigned shift = 0; p != end && *p != ','; ++p, shift += 8)
        if (shift < 64) key |= static_cast<std::uint64_t>(static_cast<unsigned char>(*p)) << shift;
      const auto length = static_cast<std::size_t>(p - start);
      if (length > 0) {
        // A choice that names a project is its own strip(): ids are stripped.
        const std::int64_t at =
            length < 8 ? short_projects_.find(key | static_cast<std::uint64_t>(length) << 56)
                       : projects_->find(std::string_view(start, length));
        if (at < 0) {
          election_.ballots.entries.resize(before);
          return false;
        }
        auto& s = stamp_[static_cast<std::size_t>(at)];
        if (s == serial_) {
          ++repeats;
        } else {
          s = serial_;
          election_.ballots.entries.push_back(static_cast<std::uint32_t>(at));
        }
      }
      if (p == end) break;
      ++p;
    }
    if (repeats > 0)
      note("repeated-in-vote",
           "projects named again within one vote; the first entry kept, the repeats dropped: {n}",
           repeats);
    return true;
  }

  // read_known_vote() of the vote p[from, to) with its commas at the bits of `commas`,
  // with 8 bytes readable from each of its choices, its entries put in `out` (room for
  // one per choice) and the repeats dropped counted: how many entries, or -1 with a choice
  // that names no project. `ids` views short_projects_.
  std::int64_t read_marked_vote(const char* p, std::uint64_t commas, unsigned from, unsigned to,
                                const ShortIds::View& ids, std::uint32_t* out,
                                std::size_t& repeats) {
    std::size_t n = 0;
    // Projects seen in the vote, by their index modulo 64: a repeat is looked for among
    // the entries only where the bit is set already. (No table written per entry: the
    // next vote's lookups then wait on no store of this one.)
    std::uint64_t seen = 0;
    // Where each choice ends: at a comma, the last at the end of the vote (to < 64).
    for (std::uint64_t ends = commas | std::uint64_t{1} << to; ends != 0; ends &= ends - 1) {
      const auto stop = static_cast<unsigned>(std::countr_zero(ends));
      const unsigned length = stop - from;
      const char* const choice = p + from;
      from = stop + 1;
      if (length == 0) continue;
      std::int64_t at = -1;
      if (length < 8) {
        std::uint64_t key = 0;
        std::memcpy(&key, choice, 8);
        if constexpr (std::endian::native == std::endian::big) key = __builtin_bswap64(key);
        at = ids.find((key & kLowBytes[length]) | static_cast<std::uint64_t>(length) << 56);
      } else {
        at = projects_->find(std::string_view(choice, length));
      }
      if (at < 0) return -1;
      const auto i = static_cast<std::uint32_t>(at);
      const std::uint64_t bit = std::uint64_t{1} << (i % 64);
      if ((seen & bit) != 0 && std::find(out, out + n, i) != out + n)
        ++repeats;
      else
        out[n++] = i;
      seen |= bit;
    }
    return static_cast<std::int64_t>(n);
  }

  // The lowest k bytes of a word set, for k < 8.
  static constexpr std::array<std::uint64_t, 8> kLowBytes = {
      0, 0xff, 0xffff, 0xffffff, 0xffffffff, 0xffffffffff, 0xffffffffffff, 0xffffffffffffff};

  // The voter of the entries just added, renamed where its id was used before.
  void add_vote(std::string_view voter) {
    const auto v = static_cast<std::uint32_t>(election_.voter_count());
    if (std::uint64_t value = 0; numbered(voter, value) && above_rising(value)) {
      // A whole number beyond those before: new, and next in order.
      election_.ballots.voter_ids.append(voter);
      election_.ballots.voter_offsets.push_back(election_.ballots.voter_ids.size());
      add_rising(value, v);
      election_.ballots.vote_offsets.push_back(election_.ballots.entries.size());
      return;
    }
    std::string renamed;
    if (const std::int64_t old = find_voter(voter); old >= 0) {
      note("voter-repeated", "ballots under a voter_id used before, kept as separate voters: {n}");
      const auto next = voter_next_.try_emplace(static_cast<std::uint32_t>(old), 2).first;
      std::uint32_t k = next->second;
      while (find_voter(std::format("{}#{}", voter, k)) >= 0) ++k;
      next->second = k + 1;
      renamed = std::format("{}#{}", voter, k);
      voter = renamed;
    }
    election_.ballots.voter_ids.append(voter);
    election_.ballots.voter_offsets.push_back(election_.ballots.voter_ids.size());
    add_voter(voter, v);
    election_.ballots.vote_offsets.push_back(election_.ballots.entries.size());
  }

  // A voter id written as a whole number (no sign, no leading zero), with its value.
  static bool numbered(std::string_view id, std::uint64_t& value) {
    if (id.empty() || id.size() > 18 || (id[0] == '0' && id.size() > 1)) return false;
    value = 0;
    for (const char c : id) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  }

  // numbered() of an id of one to eight bytes, with eight bytes readable from its start:
  // the digits checked and summed eight at a time.
  static bool numbered8(std::string_view id, std::uint64_t& value) {
    if (id[0] == '0' && id.size() > 1) return false;
    std::uint64_t x = 0;
    std::memcpy(&x, id.data(), 8);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    // The id's bytes moved up to the top and '0's put below them: the number it writes as
    // eight digits with leading zeros, the first in the lowest byte.
    constexpr std::uint64_t zeros = 0x3030303030303030ULL;
    if (const unsigned pad = 8 * (8 - static_cast<unsigned>(id.size())); pad > 0)
      x = (x << pad) | (zeros >> (64 - pad));
    // Every byte a digit: its high half 3, and no carry out of its low half adding 6.
    if ((x & 0xf0f0f0f0f0f0f0f0ULL) != zeros ||
        ((x + 0x0606060606060606ULL) & 0xf0f0f0f0f0f0f0f0ULL) != zeros)
      return false;
    x -= zeros;
    x = x * 10 + (x >> 8);
    value = static_cast<std::uint32_t>(
        (((x & 0x000000ff000000ffULL) * (100 + (1000000ULL << 32))) +
         (((x >> 16) & 0x000000ff000000ffULL) * (1 + (10000ULL << 32)))) >>
        32);
    return true;
  }

  // The voter with this id, or -1. Ids that are whole numbers rising from voter to voter,
  // as most files number their voters, are found by bisection instead of in the table.
  std::int64_t find_voter(std::string_view id) const {
    std::uint64_t value = 0;
    if (numbered(id, value)) {
      if (above_rising(value)) return -1;
      std::size_t low = 0, high = rising_count_;
      while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (rising_value(mid) < value)
          low = mid + 1;
        else
          high = mid;
      }
      if (low < rising_count_ && rising_value(low) == value)
        return static_cast<std::int64_t>(rising_voter(low));
    }
    return voters_->find(id);
  }

  bool above_rising(std::uint64_t value) const {
    return rising_count_ == 0 || value > rising_last_;
  }

  // The voter of the k-th rising id, and its value (read back from the id).
  std::uint32_t rising_voter(std::size_t k) const {
    return rising_voter_.empty() ? static_cast<std::uint32_t>(k) : rising_voter_[k];
  }
  std::uint64_t rising_value(std::size_t k) const {
    std::uint64_t value = 0;
    numbered(VoterKey{&election_}(rising_voter(k)), value);
    return value;
  }

  void add_rising(std::uint64_t value, std::uint32_t index) {
    if (!rising_voter_.empty() || index != rising_count_) {
      // The first voter out of step: from here on each keeps its index.
      for (auto k = static_cast<std::uint32_t>(rising_voter_.size()); k < rising_count_; ++k)
        rising_voter_.push_back(k);
      rising_voter_.push_back(index);
    }
    ++rising_count_;
    rising_last_ = value;
  }

  void add_voter(std::string_view id, std::uint32_t index) {
    if (std::uint64_t value = 0; numbered(id, value) && above_rising(value))
      add_rising(value, index);
    else
      voters_->added(index);
  }

  // Whole points as they are; where one is fractional, the vote's points exactly (exact_).
  void read_points() {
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
      std::optional<Decimal> value = parse_number(t);
      if (!value) throw fail(std::format("points {} is not a number", repr(t)));
      if (above_max_amount(*value))
        throw fail(std::format("points {} are more than 1,000,000,000,000,000", repr(t)));
      if (places(*value) > kMaxPlaces)
        throw fail(std::format("points {} have more than {} decimal places", repr(t), kMaxPlaces));
      values.push_back(*std::move(value));
    }
    if (std::ranges::all_of(values, is_integral)) {
      for (const Decimal& d : values) whole_.push_back(static_cast<std::int64_t>(units(d, 0)));
      return;
    }
    // Zeros stand in the points until the scale is known.
    whole_.assign(values.size(), 0);
    exact_ = std::move(values);
  }

  void finish() {
    Election& e = election_;
    if (selected_unreadable_)
      for (Project& p : e.projects) p.selected = -1;
    std::int64_t cost_places = 0;
    for (const Decimal& d : cost_values_) cost_places = std::max(cost_places, places(d));
    e.cost_scale = static_cast<std::int64_t>(pow10(cost_places));
    for (std::size_t i = 0; i < e.projects.size(); ++i)
      e.projects[i].cost_utility = units(cost_values_[i], cost_places);
    // Fractional points: every vote's points in the smallest unit any vote uses.
    std::int64_t point_places = 0;
    for (const auto& [v, values] : fractional_)
      for (const Decimal& d : values) point_places = std::max(point_places, places(d));
    const Int128 scale = pow10(point_places);
    e.points_scale = static_cast<std::int64_t>(scale);
    // The points scaled, before they are known to fit: (entry, value) of fractional ones.
    const auto n = e.voter_count();
    std::vector<Int128> exact_points;
    std::vector<std::uint64_t> exact_at;
    for (const auto& [v, values] : fractional_)
      for (std::size_t k = 0; k < values.size(); ++k) {
        exact_at.push_back(e.ballots.vote_offsets[v] + k);
        exact_points.push_back(units(values[k], point_places));
      }
    const auto scaled = [&](std::size_t entry, std::size_t& f) -> Int128 {
      if (f < exact_at.size() && exact_at[f] == entry) return exact_points[f++];
      return static_cast<Int128>(e.ballots.points[entry]) * scale;
    };
    // Each project's total utility, under cost or points utilities, must be a signed
    // 64-bit integer.
    Int128 largest_cost = 0, largest_points = 0;
    for (const Project& p : e.projects) largest_cost = std::max(largest_cost, p.cost_utility);
    if (e.ballots.point_votes) {
      std::size_t f = 0;
      for (std::size_t i = 0; i < e.ballots.points.size(); ++i) {
        const Int128 x = scaled(i, f);
        largest_points = std::max(largest_points, x < 0 ? -x : x);
      }
    }
    const Int128 bound = saturating_mul(
        std::max(largest_cost,
                 saturating_mul(largest_points, static_cast<Int128>(e.projects.size()))),
        static_cast<Int128>(n));
    if (bound > kInt64Max) {
      std::vector<std::uint64_t> count(e.projects.size(), 0);
      std::vector<Int128> total(e.projects.size(), 0);
      std::size_t f = 0;
      for (std::size_t i = 0; i < e.ballots.entries.size(); ++i) {
        ++count[e.ballots.entries[i]];
        if (e.ballots.point_votes) {
          const Int128 x = scaled(i, f);
          total[e.ballots.entries[i]] =
              std::min<Int128>(total[e.ballots.entries[i]] + (x < 0 ? -x : x), Int128(1) << 120);
        }
      }
      for (std::size_t p = 0; p < e.projects.size(); ++p) {
        const Project& project = e.projects[p];
        if (std::max(saturating_mul(project.cost_utility, count[p]), total[p]) > kInt64Max) {
          const std::string cost = project.cost_is_int
                                       ? grouped(static_cast<Int128>(project.cost_int))
                                       : grouped(project.cost);
          throw fail(
              std::format("project {}: its supporters' total utility exceeds the 64-bit range "
                          "(cost {} with {} supporters)",
                          project.id, cost, grouped(static_cast<Int128>(count[p]))),
              project_line_[p]);
        }
      }
    }
    if (e.ballots.point_votes && (scale != 1 || !exact_at.empty())) {
      std::size_t f = 0;
      for (std::size_t i = 0; i < e.ballots.points.size(); ++i)
        e.ballots.points[i] = static_cast<std::int64_t>(scaled(i, f));
    }
    const std::uint64_t meta_at = seen_[0];
    const std::pair<std::string_view, std::uint64_t> counts[] = {
        {"num_projects", e.projects.size()}, {"num_votes", n}};
    for (const auto& [key, actual] : counts) {
      const std::string* given = meta(key);
      if (given == nullptr) continue;
      const std::optional<Decimal> value = parse_number(*given);
      if (!value || !equals(*value, actual)) {
        const std::uint64_t at = meta_line(key);
        add_note(notes_, key, std::format("{} is {} but the file holds {}", key, *given, actual), 1,
                 at != 0 ? at : meta_at);
      }
    }
  }

  const std::string& name_;
  const ReadOptions& options_;
  std::uint64_t text_hint_;
  std::uint64_t line_ = 0;
  std::uint64_t start_ = 1;
  std::vector<std::uint64_t> seen_;  // the line of each section so far, in order
  std::string section_;
  std::vector<std::string> header_;
  std::vector<std::pair<std::string, std::size_t>> keys_;
  std::int64_t vote_at_ = -1, voter_at_ = -1, points_at_ = -1, width_ = -1;
  bool point_votes_ = false;
  std::vector<std::string_view> cells_;
  std::string joined_;

  Election election_;
  std::vector<Note> notes_;
  std::vector<std::pair<std::string, std::uint64_t>> meta_line_;
  std::vector<Decimal> cost_values_;
  std::vector<std::pair<std::uint32_t, std::vector<Decimal>>> fractional_;  // by voter
  std::optional<Interner<VoterKey>> voters_;
  std::unordered_map<std::uint32_t, std::uint32_t> voter_next_;  // of repeated ids: the suffix
                                                                 // the next repeat tries first
  // Voters whose ids are whole numbers each above those before: how many, the last value,
  // and their voters (unless the k-th is voter k).
  std::size_t rising_count_ = 0;
  std::uint64_t rising_last_ = 0;
  std::vector<std::uint32_t> rising_voter_;
  std::unique_ptr<PendingVotes> pending_ = std::make_unique<PendingVotes>();
  std::optional<Interner<ProjectKey>> projects_;
  ShortIds short_projects_;
  std::vector<std::uint64_t> project_line_;
  bool selected_unreadable_ = false;
  std::vector<ReadElection> read_so_far_;

  std::vector<std::string_view> chosen_, texts_;
  std::vector<std::int64_t> index_;
  std::vector<std::size_t> blank_;
  std::vector<std::int64_t> whole_;
  std::vector<Decimal> exact_;
  std::vector<std::uint32_t> stamp_;
  std::uint32_t serial_ = 0;
};

struct Pass {
  std::vector<ReadElection> read;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> replaced;
};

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
      // Lines end at \n alone, and quotation marks are plain text: vote rows need neither
      // the csv reader nor the general steps of a row.
      const char* p = text.data();
      const char* const end = p + text.size();
      bool marked = false;
      while (p != end) {
        if (padded && csv.idle() && builder.plain_votes()) {
          if (!marked) {
            marks.start(text);
            marked = true;
          }
          const std::uint64_t before = csv.line_num;
          const char* const next =
              builder.plain_vote_rows(p, end, text.data(), marks, csv.line_num);
          count += csv.line_num - before;
          if (next == end) break;
          p = next;
        }
        const char* const n =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* const stop = n == nullptr ? end : n + 1;
        ++count;
        if (csv.idle() && builder.vote_row(std::string_view(p, static_cast<std::size_t>(
                                                                   (n == nullptr ? end : n) - p)),
                                           csv.line_num + 1))
          ++csv.line_num;
        else
          feed(std::string_view(p, static_cast<std::size_t>(stop - p)));
        p = stop;
      }
      return count;
    });
    if (csv.finish()) builder.row(csv.row, csv.line_num);
    Pass pass{builder.end_file(), std::move(lines.replaced)};
    return pass;
  } catch (const PabulibError&) {
    first_quote = lines.first_quote;
    throw;
  }
}

}  // namespace

}  // namespace quorix::pabulib::detail

namespace quorix::pabulib {

std::vector<Election> read_elections(ByteSource& source, const std::string& shown,
                                     const ReadOptions& options) {
  using namespace detail;
  Pass pass;
  std::optional<PabulibError> failed;
  std::optional<std::uint64_t> first_quote;
  try {
    try {
      pass = read_once(source, shown, options, true, first_quote);
    } catch (const PabulibError& e) {
      if (!first_quote) throw;
      // A quotation mark that opens a field and never closes it swallows the lines after
      // it. Where the file reads whole with quotation marks taken as plain text, that is
      // what they were.
      failed = e;
    }
    if (failed) {
      try {
        source.rewind();
      } catch (const ReadFailure& f) {
        throw Unreadable{std::nullopt, std::string("cannot be read: ") + f.what()};
      }
      std::optional<std::uint64_t> ignored;
      try {
        pass = read_once(source, shown, options, false, ignored);
      } catch (const PabulibError&) {
        throw *failed;
      }
    }
  } catch (const Unreadable& e) {
    throw PabulibError(shown, e.line, e.reason);
  }
  std::vector<std::uint64_t> starts;
  for (const ReadElection& r : pass.read) starts.push_back(r.meta_line);
  const auto notes_at = [&](std::uint64_t line) -> std::vector<Note>& {
    const auto i = std::ranges::upper_bound(starts, line) - starts.begin();
    return pass.read[static_cast<std::size_t>(std::max<std::ptrdiff_t>(i - 1, 0))].notes;
  };
  if (failed) {
    add_note(notes_at(*first_quote), "quotes",
             std::format("quotation marks read as plain text (read as quotes: line {}: {})",
                         failed->line ? std::to_string(*failed->line) : "None", failed->reason),
             1, *first_quote);
  }
  for (const auto& [line, count] : pass.replaced)
    add_note(notes_at(line), "encoding", "not valid UTF-8: {n} undecodable byte sequences replaced",
             count, line);
  std::vector<Election> out;
  for (ReadElection& r : pass.read) {
    r.election.warnings = warnings_of(r.notes);
    r.election.meta_line = r.meta_line;
    out.push_back(std::move(r.election));
  }
  return out;
}

}  // namespace quorix::pabulib

// Names found by value: project and voter ids, each given once by its index and looked up
// by its text, and the short project ids packed into one word for the vote rows' lookups.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace quorix::pabulib::detail {

// FNV-1a: ids are short.
inline std::size_t id_hash(std::string_view s) {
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

}  // namespace quorix::pabulib::detail

#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "model/huge_pages.hpp"

namespace quorix::detail {

// Names to dense indices 0, 1, 2, ... in order of first appearance: an open-addressing
// table over views of the caller's strings, which must outlive it. A 16-byte slot
// holds a name of up to eleven bytes whole (its bytes and its length), so such names
// (voter ids, typically) are found without touching the strings themselves.
class NameIndex {
 public:
  explicit NameIndex(std::size_t expected = 0) {
    reserve_to_fill(names_, expected);
    rehash(std::bit_ceil(expected + expected / 3 + 16));
  }

  struct Key {
    std::uint64_t head;  // bytes 0 to 7
    std::uint32_t tail;  // short names: bytes 8 to 10 and the length in the top byte;
                         // longer ones: kLong in the top byte and 24 bits of the hash
    std::uint64_t hash;
  };

  // The key of `name`, with its slot fetched into the cache ahead of `intern`.
  Key prepare(std::string_view name) const {
    const Key key = key_of(name);
    __builtin_prefetch(&slots_[key.hash & mask_]);
    return key;
  }

  // The index of `name`, giving it the next index when it is new.
  std::uint32_t intern(std::string_view name) { return intern(name, key_of(name)); }

  std::uint32_t intern(std::string_view name, const Key& key) {
    for (std::size_t i = key.hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.index == kEmpty) {
        if (names_.size() == kEmpty) throw std::length_error("too many distinct names");
        slot = {key.head, key.tail, static_cast<std::uint32_t>(names_.size())};
        names_.push_back(name);
        if (names_.size() * 4 > slots_.size() * 3) rehash(slots_.size() * 2);
        return static_cast<std::uint32_t>(names_.size() - 1);
      }
      if (slot.head == key.head && slot.tail == key.tail &&
          (name.size() <= kInline || names_[slot.index] == name))
        return slot.index;
    }
  }

  std::size_t size() const { return names_.size(); }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  static constexpr std::size_t kInline = 11;
  static constexpr std::uint32_t kLong = 0xff;
  struct Slot {
    std::uint64_t head;
    std::uint32_t tail;
    std::uint32_t index;
  };

  static std::uint64_t mix(std::uint64_t h) {
    h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdull;
    h = (h ^ (h >> 33)) * 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
  }

  // The n bytes at p (n <= 8) as the integer whose little-endian bytes they are,
  // zero-padded; two loads at most, overlapping where n is not a power of two.
  static std::uint64_t bytes_at(const char* p, std::size_t n) {
    static_assert(std::endian::native == std::endian::little);
    if (n >= 4) {
      std::uint32_t low, high;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + n - 4, 4);
      return low | std::uint64_t{high} << (8 * (n - 4));
    }
    if (n == 0) return 0;
    const auto byte = [&](std::size_t i) {
      return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    };
    return byte(0) | byte(n / 2) | byte(n - 1);
  }

  static Key key_of(std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
    const std::uint64_t head = bytes_at(p, n < 8 ? n : 8);
    const std::uint64_t second = n > 8 ? bytes_at(p + 8, n < 16 ? n - 8 : 8) : 0;
    std::uint64_t h = mix((head ^ (n * 0x9e3779b97f4a7c15ull)) * 0xbf58476d1ce4e5b9ull ^ second);
    for (std::size_t i = 16; i < n; i += 8) h = mix(h ^ bytes_at(p + i, n - i < 8 ? n - i : 8));
    // Short names: bytes 8 to 10 and the length.
    const std::uint32_t tail =
        n <= kInline ? static_cast<std::uint32_t>(second) | static_cast<std::uint32_t>(n) << 24
                     : kLong << 24 | static_cast<std::uint32_t>(h & 0xffffff);
    return {head, tail, h};
  }

  void rehash(std::size_t capacity) {
    std::vector<Slot> fresh;
    reserve_to_fill(fresh, capacity);
    fresh.assign(capacity, Slot{0, 0, kEmpty});
    slots_.swap(fresh);
    mask_ = capacity - 1;
    for (std::uint32_t n = 0; n < names_.size(); ++n) {
      const Key key = key_of(names_[n]);
      std::size_t i = key.hash & mask_;
      while (slots_[i].index != kEmpty) i = (i + 1) & mask_;
      slots_[i] = {key.head, key.tail, n};
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::string_view> names_;
};

// Interns `count` names in order: `next(name)` sets the next name (returning false
// ends the interning early, and intern_all returns false), `take(index)` receives
// each name's index, in the same order. Interning is bound by cache misses on the
// table, so each name is keyed (and its slot fetched) kAhead names before its lookup.
template <class Next, class Take>
bool intern_all(NameIndex& index, std::size_t count, Next&& next, Take&& take) {
  constexpr std::size_t kAhead = 16;
  struct Pending {
    std::string_view name;
    NameIndex::Key key;
  };
  Pending ahead[kAhead];
  for (std::size_t i = 0; i < kAhead && i < count; ++i) {
    if (!next(ahead[i].name)) return false;
    ahead[i].key = index.prepare(ahead[i].name);
  }
  for (std::size_t i = 0; i < count; ++i) {
    Pending& slot = ahead[i % kAhead];
    const Pending current = slot;
    if (i + kAhead < count) {
      if (!next(slot.name)) return false;
      slot.key = index.prepare(slot.name);
    }
    take(index.intern(current.name, current.key));
  }
  return true;
}

}  // namespace quorix::detail

#pragma once

// Lookups and conversions that are defined for every input.
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace quorix {

// A name missing from a table: the std::out_of_range that std::unordered_map::at
// throws, with its message.
[[noreturn]] inline void throw_missing_key() {
  throw std::out_of_range("invalid unordered_map<K, T> key");
}

// map.at(key) for any map with find, heterogeneous lookup included.
template <class Map, class Key>
const typename Map::mapped_type& checked_at(const Map& map, const Key& key) {
  const auto it = map.find(key);
  if (it == map.end()) throw_missing_key();
  return it->second;
}

// A double truncated toward zero to int64: NaN gives 0, values beyond the int64
// range saturate at its ends.
inline std::int64_t saturating_int64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

}  // namespace quorix

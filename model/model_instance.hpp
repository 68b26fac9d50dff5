#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(__linux__)
#include <sys/sysinfo.h>
#endif

namespace quorix {

// Hashes std::string and std::string_view alike, so a name can be looked up
// without copying it into a string first.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};

using CandidateIndex = std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>>;

// One utility per voter and candidate, held row by row in one block of doubles.
struct UtilityTable {
  std::size_t voters = 0;
  std::size_t candidates = 0;
  std::vector<double> values;

  // voters x candidates zeros in a single allocation; a size that cannot be
  // held fails with std::bad_alloc before anything is allocated. Beyond the
  // machine's memory (RAM and swap) an allocation may still be granted by
  // overcommit and the process killed while the zeros are written, so that is
  // the bound.
  static UtilityTable zeros(std::size_t voter_count, std::size_t candidate_count) {
    if (candidate_count != 0 && voter_count > max_doubles() / candidate_count)
      throw std::bad_alloc();
    return {voter_count, candidate_count, std::vector<double>(voter_count * candidate_count)};
  }

  static std::size_t max_doubles() {
    std::size_t limit = std::vector<double>().max_size();
#if defined(__linux__)
    struct sysinfo info{};
    if (sysinfo(&info) == 0) {
      const std::size_t units = (std::size_t{info.totalram} + info.totalswap) / sizeof(double);
      const std::size_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
      if (units < limit / unit) limit = units * unit;
    }
#endif
    return limit;
  }

  std::span<double> operator[](std::size_t voter) {
    return {values.data() + voter * candidates, candidates};
  }
  std::span<const double> operator[](std::size_t voter) const {
    return {values.data() + voter * candidates, candidates};
  }
};

// An election read from a model object: the candidates are its variables, the
// voters its objectives.
struct ModelInstance {
  std::vector<std::string> candidate_names;
  CandidateIndex candidate_index;
  double committee_size = 0;
  std::vector<double> candidate_weights;
  UtilityTable utilities;
  std::vector<double> voter_weights;
};

}  // namespace quorix

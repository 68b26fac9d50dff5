#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace quorix {

// One utility per voter and candidate, held row by row in one block of doubles.
struct UtilityTable {
  std::size_t voters = 0;
  std::size_t candidates = 0;
  std::vector<double> values;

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
  double committee_size = 0;
  std::vector<double> candidate_weights;
  UtilityTable utilities;
  std::vector<double> voter_weights;
};

}  // namespace quorix

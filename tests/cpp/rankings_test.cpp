/*
 * Checks how strict_rankings orders each row of a utility table and when it refuses a tie, and how
 * check_unit_weights refuses a weight other than 1. Rows pass through utility_rows into the flat
 * table the function takes, and refusals through expect_error, which compares the whole message.
 * The long row serves both a ranking that succeeds and, with one value changed, a tie.
 */
#include "model/rankings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/cpp/helpers.hpp"

namespace quorix {
namespace {

using testing::expect_error;
using testing::utility_rows;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Candidates 40 down to 1 by utility, from a row of 41 where candidate 0 has none.
std::vector<double> long_row() {
  // The vector starts as zeros, and the loop from 1 leaves candidate 0 at utility 0, outside the
  // ranking.
  std::vector<double> row(41);
  for (std::size_t c = 1; c < row.size(); ++c) row[c] = static_cast<double>(c);
  return row;
}

Ranking long_ranking() {
  Ranking ranking;
  // Stopping at 1 leaves out candidate 0 and keeps the unsigned counter from wrapping round.
  for (std::uint32_t c = 40; c >= 1; --c) ranking.push_back(c);
  return ranking;
}

// Only positive utilities are ranked: 0.5, 2, 0, 1 gives candidates 1, 3, 0 and drops candidate 2.
// Zeros, negatives and NaN are left out, so equal zeros are no tie. A row without positive values
// still yields an empty ranking, which keeps rankings aligned with objectives.
TEST(StrictRankings, Table) {
  const struct {
    const char* name;
    std::vector<std::vector<double>> rows;
    std::size_t candidates;
    std::vector<Ranking> expected;
  } cases[] = {
      {"highest-first", {{0.5, 2, 0, 1}}, 4, {{1, 3, 0}}},
      {"none-positive", {{0, -1, -0.0, kNaN}}, 4, {{}}},
      {"zeros-are-no-tie", {{0, 0, 3, 0, 0}}, 5, {{2}}},
      {"one-infinity", {{1, kInf}}, 2, {{1, 0}}},
      {"longer-than-32", {long_row()}, 41, {long_ranking()}},
      {"row-by-row", {{1, 2}, {2, 1}, {0, 0}}, 2, {{1, 0}, {0, 1}, {}}},
      {"no-candidates", {{}, {}}, 0, {{}, {}}},
      {"no-objectives", {}, 3, {}},
  };
  for (const auto& c : cases) {
    // The candidate count is passed on its own because a case without rows has no row to take it
    // from.
    EXPECT_EQ(strict_rankings(utility_rows(c.rows, c.candidates),
                              static_cast<std::uint32_t>(c.candidates)),
              c.expected)
        << c.name;
  }
}

// With several ties, the first objective that has one is named, and within it the tie of highest
// utility: 3, 1, 3, 1 reports the pair at 3, not the pair at 1. Two infinities tie like finite
// values.
TEST(StrictRankings, TieFailures) {
  std::vector<double> long_tie = long_row();
  long_tie[7] = 30;  // candidates 7 and 30 tie, below 31 to 40
  const struct {
    const char* name;
    std::vector<std::vector<double>> rows;
    std::string message;
  } cases[] = {
      {"tie",
       {{1, 0, 1}},
       "Objective 0 does not create a strict ranking (candidates 0 and 2 are tied with utility 1)"},
      {"tie-nearest-the-top",
       {{3, 1, 3, 1}},
       "Objective 0 does not create a strict ranking (candidates 0 and 2 are tied with utility 3)"},
      {"lowest-objective",
       {{1, 2, 3, 4}, {0, 0, 0, 0}, {3, 1, 3, 1}, {1, 1, 0, 0}},
       "Objective 2 does not create a strict ranking (candidates 0 and 2 are tied with utility 3)"},
      {"infinities",
       {{kInf, kInf, 0, 0}},
       "Objective 0 does not create a strict ranking (candidates 0 and 1 are tied with utility "
       "inf)"},
      {"tie-in-a-long-ranking",
       {long_tie},
       "Objective 0 does not create a strict ranking (candidates 7 and 30 are tied with utility "
       "30)"},
  };
  for (const auto& c : cases) {
    // Every case here has at least one row, which front() requires.
    const std::size_t candidates = c.rows.front().size();
    expect_error<std::invalid_argument>(
        [&] {
          strict_rankings(utility_rows(c.rows, candidates), static_cast<std::uint32_t>(candidates));
        },
        c.message, c.name);
  }
}

// Candidate c has weight 0 in the second set, yet b is named because it comes first. NaN compares
// unequal to 1 and must be refused too.
TEST(CheckUnitWeights, NamesTheFirstCandidateNotOfWeightOne) {
  ModelInstance instance;
  instance.candidate_names = {"a", "b", "c"};
  instance.candidate_weights = {1, 1, 1};
  EXPECT_NO_THROW(check_unit_weights(instance));
  instance.candidate_weights = {1, 2.5, 0};
  expect_error<std::invalid_argument>(
      [&] { check_unit_weights(instance); },
      "All candidates are expected to have weight 1, but candidate b has 2.5");
  instance.candidate_weights = {1, 1, kNaN};
  expect_error<std::invalid_argument>(
      [&] { check_unit_weights(instance); },
      "All candidates are expected to have weight 1, but candidate c has nan");
}

}  // namespace
}  // namespace quorix

#include "model/rankings.hpp"

#include <gtest/gtest.h>

namespace quorix {
namespace {

TEST(StrictRankings, PositiveUtilitiesHighestFirst) {
  UtilityTable utilities{1, 3, std::vector<double>(3)};
  utilities[0][0] = 1;
  utilities[0][1] = 3;
  EXPECT_EQ(strict_rankings(utilities, 3), (std::vector<Ranking>{{1, 0}}));
}

}  // namespace
}  // namespace quorix

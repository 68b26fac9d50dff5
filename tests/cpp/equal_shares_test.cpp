/*
 * Checks equal_shares_utils and equal_shares_add1 by their outcomes alone. One hand-worked
 * election fixes the winner of the first function; the random elections then hold both functions,
 * on the same input, to properties that need no known winner. The rounds share one generator, so a
 * round's election depends on all the draws before it.
 */
#include "equal_shares/equal_shares.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>

namespace quorix {
namespace {

// The budget of 2 gives each of the two voters 1. Both support p, of cost 2, so each pays 1 and
// the budget is spent exactly.
TEST(EqualSharesUtils, SupportersSplitTheCost) {
  EXPECT_EQ(equal_shares_utils({"a", "b"}, {"p"}, {{"p", 1}}, {{"p", {{"a", 1}, {"b", 1}}}},
                               {{"p", 2}}, 2),
            NameList{"p"});
}

// Seeded elections with whole costs (so every sum of costs is exact): the outcome
// of either function holds distinct projects and costs no more than the budget.
TEST(EqualShares, OutcomeNeverCostsMoreThanTheBudget) {
  // The standard fixes the sequence of mt19937 but not that of uniform_int_distribution, so a
  // failing round number may mean another election under another standard library.
  std::mt19937 random(11);
  auto draw = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int round = 0; round < 500; ++round) {
    NameList voters, projects;
    for (int v = draw(1, 6); v-- > 0;) voters.push_back("v" + std::to_string(v));
    CostMap cost;
    SupporterMap supporters;
    TotalUtilityMap total_utility;
    for (int p = draw(0, 6); p-- > 0;) {
      const std::string name = "p" + std::to_string(p);
      projects.push_back(name);
      cost[name] = draw(0, 12);
      std::int64_t sum = 0;
      for (const std::string& voter : voters) {
        if (draw(0, 1) == 0) continue;
        const int utility = draw(1, 4);
        supporters[name].emplace_back(voter, utility);
        sum += utility;
      }
      // operator[] inserts the empty list when every voter was skipped above, so each project has
      // a key.
      supporters[name];  // a project nobody supports has an empty list
      total_utility[name] = sum;
    }
    const double budget = draw(0, 30);
    const std::pair<const char*, NameList> outcomes[] = {
        {"utils", equal_shares_utils(voters, projects, cost, supporters, total_utility, budget)},
        {"add1", equal_shares_add1(voters, projects, cost, supporters, total_utility, budget)},
    };
    for (const auto& [function, outcome] : outcomes) {
      double spent = 0;
      for (const std::string& p : outcome) spent += cost.at(p);
      EXPECT_LE(spent, budget) << function << ", round " << round;
      // The set drops repeats, so a smaller size means that a project was chosen twice.
      EXPECT_EQ(std::set<std::string>(outcome.begin(), outcome.end()).size(), outcome.size())
          << function << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace quorix

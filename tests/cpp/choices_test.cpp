// The choices around the rules: tie-break chains, the add-one completion's step, and
// sequential Phragmén, each on small elections worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "equal_shares/election.hpp"
#include "equal_shares/phragmen.hpp"
#include "equal_shares/record.hpp"
#include "equal_shares/tie_break.hpp"
#include "tests/cpp/helpers.hpp"

namespace quorix::detail {
namespace {

// An election from (name, cost, supporters with utility 1 each) over voters v0 ..
// v<voters - 1>; the total utility is the number of supporters unless given.
struct Named {
  std::string name;
  double cost;
  std::vector<int> supporters;
  std::int64_t total = -1;
};

struct Built {
  NameList voters, projects;
  CostMap cost;
  SupporterMap supporters;
  TotalUtilityMap totals;
  Election election;
};

Built build(int voters, const std::vector<Named>& projects) {
  Built b;
  for (int v = 0; v < voters; ++v) b.voters.push_back("v" + std::to_string(v));
  for (const Named& p : projects) {
    b.projects.push_back(p.name);
    b.cost[p.name] = p.cost;
    auto& list = b.supporters[p.name];
    for (int v : p.supporters) list.emplace_back("v" + std::to_string(v), 1);
    b.totals[p.name] = p.total >= 0 ? p.total : static_cast<std::int64_t>(p.supporters.size());
  }
  b.election = build_election(b.voters, b.projects, b.cost, b.supporters, b.totals);
  return b;
}

std::vector<std::string> names(const Election& e, const std::vector<std::uint32_t>& outcome) {
  std::vector<std::string> out;
  for (std::uint32_t p : outcome) out.emplace_back(e.names[p]);
  return out;
}

// ---- tie-break chains

// A (cost 4, total 3, 2 votes), B (cost 4, total 5, 1 vote), C (cost 6, total 5, 3
// votes), D (cost 6, total 2, 3 votes), all tied.
struct ChainCase {
  const char* name;
  std::vector<std::string> rules;
  std::vector<std::string> priority;
  std::vector<std::uint32_t> ties;
  std::string winner;
  std::int32_t link;
};

class TieChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(TieChain, KeepsTheBestByEachLinkInTurn) {
  const ChainCase& c = GetParam();
  Built b = build(
      3, {{"A", 4, {0, 1}, 3}, {"B", 4, {0}, 5}, {"C", 6, {0, 1, 2}, 5}, {"D", 6, {0, 1, 2}, 2}});
  b.election.tie_break = make_tie_break(b.election, c.rules, c.priority);
  const TieChoice choice = break_tie(b.election, c.ties);
  EXPECT_EQ(b.election.names[choice.winner], c.winner) << c.name;
  EXPECT_EQ(choice.link, c.link) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TieChain,
    ::testing::Values(
        // A and B cost 4; B has the larger total: decided by the second link.
        ChainCase{"default", {"min-cost", "max-utility"}, {}, {0, 1, 2, 3}, "B", 1},
        // A and B stay tied: the first examined, after the whole chain.
        ChainCase{"min_cost_alone", {"min-cost"}, {}, {0, 1, 2, 3}, "A", 1},
        ChainCase{"examination_order_decides", {"max-cost", "max-votes"}, {}, {3, 2}, "D", 2},
        ChainCase{"max_cost_then_utility", {"max-cost", "max-utility"}, {}, {0, 1, 2, 3}, "C", 1},
        // B and C have total 5; C has 3 votes.
        ChainCase{"utility_then_votes", {"max-utility", "max-votes"}, {}, {0, 1, 2, 3}, "C", 1},
        ChainCase{"utility_then_cost", {"max-utility", "min-cost"}, {}, {0, 1, 2, 3}, "B", 1},
        ChainCase{"max_votes_first", {"max-votes", "min-cost"}, {}, {0, 1}, "A", 0},
        ChainCase{"priority", {"priority"}, {"D", "A"}, {0, 1, 2, 3}, "D", 0},
        // None of the tied is listed (X is no project): all stay tied for the next link.
        ChainCase{"priority_lists_none_tied", {"priority", "max-cost"}, {"X", "B"}, {0, 2}, "C", 1},
        ChainCase{"priority_repeated_first_counts", {"priority"}, {"C", "A", "C"}, {0, 2}, "C", 0},
        ChainCase{"empty_chain", {}, {}, {2, 0}, "C", 0},
        ChainCase{"no_tie", {"max-cost"}, {}, {1}, "B", -1}),
    [](const ::testing::TestParamInfo<ChainCase>& param) { return std::string(param.param.name); });

TEST(TieChain, DefaultIsTheRulesOwnChoice) {
  // Seeded ties over projects of few distinct costs and totals: the default chain
  // chooses as the single comparison it stands for.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<Named> projects;
    for (int p = 0; p < 6; ++p)
      projects.push_back({"p" + std::to_string(p),
                          static_cast<double>(1 + rng() % 3),
                          {0},
                          static_cast<std::int64_t>(rng() % 3)});
    const Built b = build(1, projects);
    std::vector<std::uint32_t> ties;
    for (std::uint32_t p = 0; p < 6; ++p)
      if (rng() % 2) ties.push_back(p);
    if (ties.empty()) continue;
    std::shuffle(ties.begin(), ties.end(), rng);
    std::uint32_t w = ties[0];
    for (std::uint32_t p : ties)
      if (b.election.cost[p] < b.election.cost[w] ||
          (b.election.cost[p] == b.election.cost[w] &&
           b.election.total_utility[p] > b.election.total_utility[w]))
        w = p;
    EXPECT_EQ(choose_among_tied(b.election, ties), w);
  }
}

TEST(TieChain, RefusesUnknownRules) {
  const Built b = build(1, {{"A", 1, {0}}});
  testing::expect_error<std::invalid_argument>(
      [&] { make_tie_break(b.election, {"min-cost", "fewest"}, {}); },
      "tie-break: unknown rule 'fewest' (min-cost, max-cost, max-votes, max-utility, priority)");
  testing::expect_error<std::invalid_argument>(
      [&] { make_tie_break(b.election, {"priority", "priority"}, {}); },
      "tie-break: 'priority' named twice");
}

TEST(TieChain, DecidesTheRoundsOfEqualShares) {
  // Voters a, b, c with 10 each; P (9; a, b, c), Q (12; a with utility 2, b), R (10; c
  // with utility 3) all reach the count 3. By default P, the cheapest, is bought (then
  // Q). With max-cost first, Q is bought at the price 4: a pays 8, b 4. Round 2: P's
  // search caps a (2 < 3) and prices it at (9 - 2) ÷ 2 = 3.5, count 2.57; R reaches 3
  // and is bought: c pays its 10. Round 3: P's supporters hold 8 < 9.
  const NameList voters = {"a", "b", "c"}, projects = {"P", "Q", "R"};
  const CostMap cost = {{"P", 9}, {"Q", 12}, {"R", 10}};
  const SupporterMap supporters = {
      {"P", {{"a", 1}, {"b", 1}, {"c", 1}}}, {"Q", {{"a", 2}, {"b", 1}}}, {"R", {{"c", 3}}}};
  const TotalUtilityMap totals = {{"P", 3}, {"Q", 3}, {"R", 3}};
  Election e = build_election(voters, projects, cost, supporters, totals);
  EXPECT_EQ(names(e, run_equal_shares(e, 30)), (std::vector<std::string>{"P", "Q"}));
  e.tie_break = make_tie_break(e, {"max-cost", "min-cost"}, {});
  const Recorder recorder = record_equal_shares(e, 30);
  const RunRecord& run = recorder.runs.back();
  EXPECT_EQ(names(e, run.outcome), (std::vector<std::string>{"Q", "R"}));
  // Round 1: max-cost (link 0) left Q alone; round 2: R alone at the best; closing round.
  EXPECT_EQ(run.tie_link, (std::vector<std::int32_t>{0, -1, -1}));
  e.tie_break = make_tie_break(e, {"priority"}, {"R"});
  EXPECT_EQ(names(e, run_equal_shares(e, 30))[0], "R");
}

// ---- the add-one completion's step

TEST(AddOneStep, RaisesTheVirtualBudgetByStepUnitsPerVoter) {
  // The example election with budget 31: the first run gives P, Q; the virtual budget
  // starts at 30. Step 1: reruns at 33 and 36 give P, Q, the one at 39 P, R, Q
  // (spending 31, exhaustive). Step 2: 36 gives P, Q and 42 gives P, R, Q (each holds
  // 14: P, then R and Q tie at 3 and the cheaper R goes first). Step 3: 39 at once.
  const NameList voters = {"a", "b", "c"}, projects = {"P", "Q", "R"};
  const CostMap cost = {{"P", 9}, {"Q", 12}, {"R", 10}};
  const SupporterMap supporters = {
      {"P", {{"a", 1}, {"b", 1}, {"c", 1}}}, {"Q", {{"a", 2}, {"b", 1}}}, {"R", {{"c", 3}}}};
  const TotalUtilityMap totals = {{"P", 3}, {"Q", 3}, {"R", 3}};
  const Election e = build_election(voters, projects, cost, supporters, totals);
  const std::vector<std::pair<std::uint64_t, std::vector<double>>> cases = {
      {1, {31, 33, 36, 39}}, {2, {31, 36, 42}}, {3, {31, 39}}};
  for (const auto& [step, budgets] : cases) {
    const Recorder recorder = record_add_one(e, 31, step);
    std::vector<double> seen;
    for (const RunRecord& r : recorder.runs) seen.push_back(r.budget);
    EXPECT_EQ(seen, budgets) << "step " << step;
    EXPECT_EQ(names(e, recorder.runs[recorder.returned].outcome),
              (std::vector<std::string>{"P", "R", "Q"}))
        << "step " << step;
    EXPECT_EQ(complete_equal_shares(e, 31, nullptr, nullptr, nullptr, step).outcome,
              recorder.runs[recorder.returned].outcome);
  }
  EXPECT_THROW(complete_equal_shares(e, 31, nullptr, nullptr, nullptr, 0), std::invalid_argument);
}

// ---- sequential Phragmén

struct PhragmenCase {
  const char* name;
  std::vector<std::string> rules;
  double budget;
  std::vector<std::string> outcome;
  std::vector<double> load;
  std::vector<std::int32_t> tie_link;
};

class Phragmen : public ::testing::TestWithParam<PhragmenCase> {};

// Voters 0, 1, 2. P (6; 0, 1), Q (4; 1, 2), R (3; 2), S (2; 0), Z (5; nobody).
TEST_P(Phragmen, BuysTheSmallestLoadWhileItFits) {
  const PhragmenCase& c = GetParam();
  Built b =
      build(3, {{"P", 6, {0, 1}}, {"Q", 4, {1, 2}}, {"R", 3, {2}}, {"S", 2, {0}}, {"Z", 5, {}}});
  b.election.tie_break = make_tie_break(b.election, c.rules, {});
  const PhragmenResult r = sequential_phragmen(b.election, c.budget);
  EXPECT_EQ(names(b.election, r.outcome), c.outcome) << c.name;
  EXPECT_EQ(r.load, c.load) << c.name;
  EXPECT_EQ(r.tie_link, c.tie_link) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Phragmen,
    ::testing::Values(
        // Round 1: P (0 + 0 + 6) ÷ 2 = 3, Q 4 ÷ 2 = 2, R 3, S 2: Q and S tie, the cheaper
        // S is bought (voter 0 carries 2; 8 left). Round 2: P (2 + 0 + 6) ÷ 2 = 4, Q 2,
        // R 3: Q (voters 1, 2 carry 2; 4 left). Round 3: P (2 + 2 + 6) ÷ 2 = 5, R
        // (2 + 3) ÷ 1 = 5: the cheaper R, 3 of the 4 left. Round 4: P at 5 costs 6 > 1.
        PhragmenCase{
            "default", {"min-cost", "max-utility"}, 10, {"S", "Q", "R"}, {2, 2, 5}, {0, -1, 0}},
        // Q first (the dearer of Q and S; 6 left), then S at 2 (4 left); round 3 ties P
        // and R at 5 and the dearer P does not fit: the rule stops, though R would fit.
        PhragmenCase{
            "max_cost_stops_at_what_does_not_fit", {"max-cost"}, 10, {"Q", "S"}, {2, 2}, {0, -1}},
        // Enough for all but Z, which has no supporter and is never bought.
        PhragmenCase{
            "large_budget", {"min-cost"}, 100, {"S", "Q", "R", "P"}, {2, 2, 5, 5}, {0, -1, 0, -1}},
        // S (2) fits, then Q (4 > 3) does not.
        PhragmenCase{"small_budget", {"min-cost"}, 5, {"S"}, {2}, {0}},
        PhragmenCase{"nothing_fits", {"min-cost"}, 1, {}, {}, {}}),
    [](const ::testing::TestParamInfo<PhragmenCase>& param) {
      return std::string(param.param.name);
    });

TEST(Phragmen, LoadsNeverDecreaseAndTheOutcomeFits) {
  std::mt19937 rng(2026);
  for (int trial = 0; trial < 300; ++trial) {
    const int voters = 1 + static_cast<int>(rng() % 8);
    std::vector<Named> projects;
    double total = 0;
    for (int p = 0; p < 1 + static_cast<int>(rng() % 8); ++p) {
      std::vector<int> who;
      for (int v = 0; v < voters; ++v)
        if (rng() % 3 == 0) who.push_back(v);
      const auto cost = static_cast<double>(1 + rng() % 20);
      projects.push_back({"p" + std::to_string(p), cost, who});
      total += cost;
    }
    const Built b = build(voters, projects);
    const double budget = std::floor(total * static_cast<double>(rng() % 100) / 100.0);
    const PhragmenResult r = sequential_phragmen(b.election, budget);
    double spent = 0;
    for (std::uint32_t p : r.outcome) spent += b.election.cost[p];
    EXPECT_LE(spent, budget);
    EXPECT_TRUE(std::is_sorted(r.load.begin(), r.load.end()));
  }
}

}  // namespace
}  // namespace quorix::detail

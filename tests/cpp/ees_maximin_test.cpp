// Exact equal shares with its completions, maximin support and the maximum flow under
// it, on small elections worked by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "equal_shares/ballot_groups.hpp"
#include "equal_shares/ees.hpp"
#include "equal_shares/election.hpp"
#include "equal_shares/max_flow.hpp"
#include "equal_shares/maximin.hpp"

namespace quorix::detail {
namespace {

// An approval election (its projects in play: see Election): project i costs cost[i] and is named
// by the voters of ballots whose list holds i; the total utility is the number of its supporters.
struct Built {
  NameList voters, projects;
  CostMap costs;
  SupporterMap supporters;
  TotalUtilityMap totals;
  Election election;
  BallotGroups groups;
};

Built build(const std::vector<std::int64_t>& cost,
            const std::vector<std::vector<std::uint32_t>>& ballots) {
  Built b;
  for (std::size_t p = 0; p < cost.size(); ++p) {
    b.projects.push_back(std::string(1, static_cast<char>('A' + p)));
    b.costs[b.projects.back()] = static_cast<double>(cost[p]);
    b.supporters[b.projects.back()];
  }
  for (std::size_t v = 0; v < ballots.size(); ++v) {
    b.voters.push_back("v" + std::to_string(v));
    for (std::uint32_t p : ballots[v]) b.supporters[b.projects[p]].emplace_back(b.voters.back(), 1);
  }
  for (const auto& [name, list] : b.supporters)
    b.totals[name] = static_cast<std::int64_t>(list.size());
  b.election = build_election(b.voters, b.projects, b.costs, b.supporters, b.totals);
  std::vector<std::int64_t> in_play(b.election.project_count(), 0);
  for (std::size_t i = 0; i < cost.size(); ++i)
    if (b.election.listed_play[i] != Election::kNotInPlay)
      in_play[b.election.listed_play[i]] = cost[i];
  b.groups = group_ballots(b.election, in_play);
  return b;
}

std::string names(const Election& e, const std::vector<std::uint32_t>& outcome) {
  std::string out;
  for (std::uint32_t p : outcome) out += e.names[p];
  return out;
}

TEST(BallotGroups, IdenticalBallotsShareAGroup) {
  const Built b = build({1, 1}, {{0, 1}, {1}, {0, 1}, {}});
  EXPECT_EQ(b.groups.voters, 4);
  EXPECT_EQ(b.groups.weight, (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(b.groups.named_by, (std::vector<std::int64_t>{2, 3}));
}

// A (2) named by v0, v1; B (2) by v1, v2; C (1) by v2; budget 3, so b = 1.
struct EesCase {
  const char* name;
  std::vector<std::int64_t> cost;
  std::vector<std::vector<std::uint32_t>> ballots;
  std::int64_t budget;
  EesMeasure measure;
  EesCompletion completion;
  std::string outcome;
};

class Ees : public ::testing::TestWithParam<EesCase> {};

TEST_P(Ees, BuysAsWorkedByHand) {
  const EesCase& c = GetParam();
  const Built b = build(c.cost, c.ballots);
  EXPECT_EQ(
      names(b.election, ees(b.election, b.groups, c.budget, 1, c.measure, c.completion).outcome),
      c.outcome);
}

const std::vector<std::vector<std::uint32_t>> kSmall{{0}, {0, 1}, {1, 2}};
const std::vector<std::vector<std::uint32_t>> kBloc{{0, 1}, {0}, {0}, {0}};

INSTANTIATE_TEST_SUITE_P(
    Cases, Ees,
    ::testing::Values(
        // A and B tie at 2 voters; equal costs and utilities leave file order: A, then C.
        EesCase{"tie", {2, 2, 1}, kSmall, 3, EesMeasure::kCost, EesCompletion::kNone, "AC"},
        // Scores 1, 1, 1: the cheapest, C, first.
        EesCase{"cardinality",
                {2, 2, 1},
                kSmall,
                3,
                EesMeasure::kCardinality,
                EesCompletion::kNone,
                "CA"},
        // P (6) by all four, Q (3) by v0: Q needs b = 9/2, where the outcome costs 9.
        EesCase{"opt over", {6, 3}, kBloc, 8, EesMeasure::kCost, EesCompletion::kAddOpt, "A"},
        EesCase{"opt fits", {6, 3}, kBloc, 9, EesMeasure::kCost, EesCompletion::kAddOpt, "AB"},
        EesCase{"one fits", {6, 3}, kBloc, 9, EesMeasure::kCost, EesCompletion::kAddOne, "AB"},
        // Nobody names A; B costs more than the budget; C is free: only D.
        EesCase{"never",
                {1, 50, 0, 4},
                {{1, 2, 3}, {1, 3}, {}, {2}},
                10,
                EesMeasure::kCost,
                EesCompletion::kAddOpt,
                "D"},
        EesCase{"no voters", {1}, {}, 10, EesMeasure::kCost, EesCompletion::kAddOne, ""}));

TEST(Ees, AddOptReportsTheMoneyOfItsRun) {
  const Built b = build({6, 3}, kBloc);
  const EesResult r = ees(b.election, b.groups, 9, 1, EesMeasure::kCost, EesCompletion::kAddOpt);
  EXPECT_EQ(r.per_voter, mpq_class(9, 2));
}

// Add-opt's walk stops where no outcome can fit any more: from there on, every run
// spends more than the budget, however much more money the voters get.
TEST(Ees, NoRunFitsFromTheStoppingPoint) {
  std::mt19937 random(7);
  int stopped = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::uniform_int_distribution<std::int64_t> cost_of(1, 40);
    std::vector<std::int64_t> cost(4 + static_cast<std::size_t>(trial % 4));
    for (auto& c : cost) c = cost_of(random);
    std::vector<std::vector<std::uint32_t>> ballots(3 + static_cast<std::size_t>(trial % 9));
    for (auto& ballot : ballots)
      for (std::uint32_t p = 0; p < cost.size(); ++p)
        if (random() % 3 == 0) ballot.push_back(p);
    const std::int64_t budget = 10 + trial % 60;
    const Built b = build(cost, ballots);
    const std::optional<mpq_class> from = no_fit_from(b.groups, budget);
    if (!from) continue;
    ++stopped;
    for (const mpq_class& more :
         {mpq_class(0), mpq_class(1, 7), mpq_class(5), mpq_class(*from * 3)}) {
      std::int64_t spent = 0;
      for (std::uint32_t p : ees_run(b.election, b.groups, *from + more, EesMeasure::kCost))
        spent += b.groups.cost[p];
      EXPECT_GT(spent, budget) << "trial " << trial;
    }
  }
  EXPECT_GT(stopped, 100);
}

TEST(MaxFlow, CutsAtTheBottleneck) {
  // 0 -> 1 (3), 0 -> 2 (2), 1 -> 2 (5), 1 -> 3 (2), 2 -> 3 (3): at most 5 reach 3.
  MaxFlow net(4);
  net.add_edge(0, 1, 3);
  net.add_edge(0, 2, 2);
  net.add_edge(1, 2, 5);
  net.add_edge(1, 3, 2);
  net.add_edge(2, 3, 3);
  EXPECT_TRUE(net.flow(0, 3) == 5);
  EXPECT_TRUE(net.reachable(0));
  EXPECT_FALSE(net.reachable(3));
}

TEST(Maximin, BuysTheLeastLargestLoad) {
  const Built small = build({2, 2, 1}, kSmall);
  const MaximinResult r = maximin_support(small.election, small.groups, 3);
  EXPECT_EQ(names(small.election, r.outcome), "CA");
  EXPECT_EQ(r.support, (std::vector<mpq_class>{1, 1}));
  // A's bloc of two loads 2 as B's does; C (one voter) would load 3 with either. File
  // order: A, then B (4 left: {A, B} loads 2, {A, C} 3).
  const Built blocs = build({4, 4, 3}, {{0}, {0}, {1}, {1}, {2}});
  EXPECT_EQ(names(blocs.election, maximin_support(blocs.election, blocs.groups, 8).outcome), "AB");
  // A subset decides: with A (6, v0 alone) bought, B (2, v0 .. v3) loads v0 with 6, not 8 ÷ 4.
  const Built subset = build({6, 2}, {{0, 1}, {1}, {1}, {1}});
  const MaximinResult s = maximin_support(subset.election, subset.groups, 8);
  EXPECT_EQ(names(subset.election, s.outcome), "BA");
  EXPECT_EQ(s.support, (std::vector<mpq_class>{mpq_class(1, 2), 6}));
  // v0 names A, B, C and v1 A alone: once B is bought, v1 no longer names what v0 does, and
  // B and C load v0 alone with 2.
  const Built apart = build({1, 1, 1}, {{0, 1, 2}, {0}});
  const MaximinResult a = maximin_support(apart.election, apart.groups, 3);
  EXPECT_EQ(names(apart.election, a.outcome), "ABC");
  EXPECT_EQ(a.support, (std::vector<mpq_class>{mpq_class(1, 2), 1, 2}));
}

}  // namespace
}  // namespace quorix::detail

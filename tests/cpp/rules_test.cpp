/*
 * Checks three committee rules, expanding approvals, single transferable vote and solid
 * coalitions, on small fixed elections and on seeded random ones. The tables feed utilities or
 * rankings, with voter weights, to a rule and compare the elected candidates as an ordered list,
 * so the order of election counts too. The list of coalitions gets a second check: a slow recount
 * straight from the definition must give the same sets, weights and order. The last test runs
 * random elections through the three rules together and checks what must hold whatever the
 * outcome: distinct, existing candidates, no more than the seats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "model/rankings.hpp"
#include "rules/expanding_approvals.hpp"
#include "rules/solid_coalitions.hpp"
#include "rules/transferable_vote.hpp"
#include "tests/cpp/helpers.hpp"

namespace quorix {
namespace {

using testing::utility_rows;
using Committee = std::vector<std::uint32_t>;
using Rows = std::vector<std::vector<double>>;

// NaN fails every ordered comparison: as a utility it is not above 0, and as a quota no support
// reaches it. It is also unequal to itself, so an expected value holding NaN could not match.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double total(const std::vector<double>& weights) {
  double sum = 0;
  for (double w : weights) sum += w;
  return sum;
}

// ---- expanding approvals

std::vector<std::tuple<double, std::uint32_t, std::uint32_t>> fields(
    const std::vector<ApprovalEntry>& entries) {
  // Tuples compare field by field, and the entries keep their order, so an equality check on the
  // result tests the sorting as well as the contents.
  std::vector<std::tuple<double, std::uint32_t, std::uint32_t>> out;
  for (const ApprovalEntry& e : entries) out.emplace_back(e.utility, e.voter, e.candidate);
  return out;
}

// Ties run downwards: higher utility first, then the higher voter, then the higher candidate. In
// the first case the utility 2 comes from voters 2, 1 and 0 in that order, before the two entries
// of utility 1. Zero, negative zero, negative and NaN utilities give no entry.
TEST(CollectApprovals, PositiveUtilitiesInApprovalOrder) {
  const struct {
    const char* name;
    Rows rows;
    std::vector<std::tuple<double, std::uint32_t, std::uint32_t>> expected;
  } cases[] = {
      {"utility-then-voter-then-candidate",
       {{1, 2, 0}, {2, -1, kNaN}, {-0.0, 2, 1}},
       {{2, 2, 1}, {2, 1, 0}, {2, 0, 1}, {1, 2, 2}, {1, 0, 0}}},
      {"equal-utility-higher-candidate-first", {{1, 1}}, {{1, 0, 1}, {1, 0, 0}}},
      {"extremes", {{kInf, 5e-324, 1e308}}, {{kInf, 0, 0}, {1e308, 0, 2}, {5e-324, 0, 1}}},
      {"none-positive", {{0, -2}, {-0.0, kNaN}}, {}},
  };
  // The first row sets the number of candidates, so a case needs at least one row, even when no
  // utility in it is positive.
  for (const auto& c : cases)
    EXPECT_EQ(fields(collect_approvals(utility_rows(c.rows, c.rows.front().size()))), c.expected)
        << c.name;
}

// In the worked example candidate 0 gets voter 1 and then voter 0 at utility 3, reaches the quota
// of 2 and uses up both weights. Voter 0's later approval of 1 therefore adds nothing, and 1 is
// elected only when voter 3 joins voter 2 at utility 1.
TEST(ExpandApprovals, Table) {
  const struct {
    const char* name;
    Rows rows;
    std::vector<double> weights;
    // Support equal to the quota is enough. A quota of 0 is met by a candidate's first entry even
    // with zero weights, but a candidate nobody approves has no entry and stays out.
    double quota;
    Committee expected;
  } cases[] = {
      {"worked-example", {{3, 2, 0}, {3, 0, 1}, {0, 3, 0}, {0, 1, 2}}, {1, 1, 1, 1}, 2, {0, 1}},
      {"support-equal-to-quota", {{2, 0}, {1, 0}}, {1, 1}, 2, {0}},
      {"quota-zero-elects-every-approved-by-first-entry",
       {{1, 2, 0}, {3, 1, 0}},
       {0, 0},
       0,
       {0, 1}},
      {"infinite-quota", {{1, 2}, {2, 1}}, {1, 1}, kInf, {}},
      {"nan-quota", {{1, 2}, {2, 1}}, {1, 1}, kNaN, {}},
      {"elected-once", {{3, 0}, {2, 0}, {1, 0.5}}, {1, 1, 2}, 2, {0, 1}},
  };
  // In "elected-once" voters 0 and 1 pay for candidate 0 before voter 2's approval of it comes up.
  // Voter 2 must keep its whole weight of 2, or candidate 1 could not reach the quota at utility
  // 0.5.
  for (const auto& c : cases) {
    const UtilityTable table = utility_rows(c.rows, c.rows.front().size());
    EXPECT_EQ(expand_approvals(collect_approvals(table), c.weights, c.quota,
                               static_cast<std::uint32_t>(table.candidates)),
              c.expected)
        << c.name;
  }
}

// ---- single transferable vote

TEST(CountTransferableVotes, Table) {
  // In the worked example three of five votes open with 0, which is elected at 2.5 and leaves 0.5
  // over. Once 2 is eliminated, the remaining 2.5 rests with 1, exactly the quota.
  const struct {
    const char* name;
    std::vector<Ranking> rankings;
    std::vector<double> weights;
    // Negative weights can lift a tally to the quota twice: 1, -1, 1 gives 1, 0, 1 against a quota
    // of 1, and the candidate must still appear once.
    double quota;
    std::uint32_t candidates;
    // The order matters where several candidates hold the quota at once: with first tallies of 3
    // and 2 against a quota of 2, candidate 1 is listed before 0.
    Committee expected;
  } cases[] = {
      {"worked-example",
       {{0, 1, 2}, {0, 2, 1}, {0, 1, 2}, {1, 2, 0}, {2, 1, 0}},
       {1, 1, 1, 1, 1},
       2.5,
       3,
       {0, 1}},
      {"eliminated-votes-move-with-full-weight",
       {{2, 0}, {0}, {1}, {1}, {0}},
       {1, 1, 1, 1, 1},
       2.5,
       3,
       {0}},
      {"equal-tallies-lower-index-eliminated", {{0, 1}, {0, 2}, {1}, {2}}, {1, 1, 1, 1}, 2, 3, {0}},
      {"pending-elected-last-in-first-out",
       {{0, 1}, {0, 2}, {0, 1}, {1, 2}, {1}, {2}},
       {1, 1, 1, 1, 1, 1},
       2,
       3,
       {1, 0}},
      {"unranked-candidates-all-eliminated", {{}, {}}, {1, 1}, 1, 3, {}},
      {"no-candidates", {{}, {}}, {1, 1}, 1, 0, {}},
      {"no-voters", {}, {}, 0, 2, {}},
      {"quota-crossed-twice-elected-once", {{0}, {0}, {0}}, {1, -1, 1}, 1, 1, {0}},
      {"payment-ends-with-the-pile", {{0, 1}, {0, 1}}, {0.1, 0.2}, 0.1 + 0.2, 2, {0}},
  };
  // The quota 0.1 + 0.2 rounds to 0.30000000000000004, and taking both weights off it again leaves
  // about 2.8e-17. A payment can thus outlast the votes that fund it, and it has to end there with
  // nothing passed on to candidate 1.
  for (const auto& c : cases)
    EXPECT_EQ(count_transferable_votes(c.rankings, c.weights, c.quota, c.candidates), c.expected)
        << c.name;
}

// ---- solid coalitions

using Listed = std::vector<std::pair<double, std::vector<std::uint32_t>>>;

// The coalitions of weight above 0, in list order, members ascending.
Listed coalitions_of(const CoalitionList& list) {
  Listed out;
  for (const Coalition& set : list.sets) {
    // Written as a negation so that a NaN weight is dropped along with zero and negative ones.
    if (!(set.weight > 0)) continue;
    std::vector<std::uint32_t> members;
    // A coalition stores only the candidate it adds to its parent, so the members are gathered by
    // walking up to the root. The root's own member is taken before the loop stops, since its
    // parent is no index into the list.
    for (const Coalition* x = &set;; x = &list.sets[x->parent]) {
      members.push_back(x->added);
      if (x->parent == kNoCoalition) break;
    }
    std::sort(members.begin(), members.end());
    out.emplace_back(set.weight, std::move(members));
  }
  return out;
}

// Every prefix of every voter, compared with every voter's prefix of its size.
Listed collect_coalitions_directly(const std::vector<Ranking>& rankings,
                                   const std::vector<double>& weights) {
  Listed out;
  for (std::size_t i = 0; i < rankings.size(); ++i) {
    for (std::size_t m = 1; m <= rankings[i].size(); ++m) {
      const std::set<std::uint32_t> top(rankings[i].begin(), rankings[i].begin() + m);
      double sum = 0;
      // Set when a voter before i has the same top m, which means the set was already reported
      // there. A set thus appears once, at its first voter, and the sum from i onwards covers all
      // its supporters.
      bool earlier = false;
      for (std::size_t v = 0; v < rankings.size() && !earlier; ++v) {
        const Ranking& r = rankings[v];
        // The length test comes first because begin() + m must not pass the end of a shorter
        // ranking. Candidates in a ranking are distinct, so m of them all lying in a set of m
        // means the two sets are equal.
        if (r.size() < m || !std::all_of(r.begin(), r.begin() + m,
                                         [&](std::uint32_t c) { return top.contains(c); }))
          continue;
        if (v < i)
          earlier = true;
        else
          sum += weights[v];
      }
      if (!earlier && sum > 0)
        out.emplace_back(sum, std::vector<std::uint32_t>(top.begin(), top.end()));
    }
  }
  return out;
}

// Sets come in order of the first voter who has them, shorter prefixes first. In the worked
// example voters 0 and 1 both have {0, 1} on top, so it weighs 2 and sits between voter 0's {0}
// and {0, 1, 2}.
TEST(CollectCoalitions, Table) {
  const struct {
    const char* name;
    std::vector<Ranking> rankings;
    std::vector<double> weights;
    std::uint32_t candidates;
    Listed expected;
  } cases[] = {
      {"worked-example",
       {{0, 1, 2}, {1, 0}, {2, 3}},
       {1, 1, 1},
       4,
       {{1, {0}}, {2, {0, 1}}, {1, {0, 1, 2}}, {1, {1}}, {1, {2}}, {1, {2, 3}}}},
      {"same-pair-in-opposite-order",
       {{0, 1}, {1, 0}},
       {1, 1.5},
       2,
       {{1, {0}}, {2.5, {0, 1}}, {1.5, {1}}}},
      {"shorter-ranking-supports-no-larger-set", {{0, 1}, {0}}, {1, 1}, 2, {{2, {0}}, {1, {0, 1}}}},
      {"weights-summing-to-zero-kept-out", {{0}, {0}, {1}}, {1, -1, 0}, 2, {}},
      {"set-above-a-set-kept-out", {{0, 1}, {0}}, {-1, 2}, 2, {{1, {0}}}},
      {"nan-weight-kept-out", {{0}, {1}}, {kNaN, 1}, 2, {{1, {1}}}},
      {"empty-rankings", {{}, {}}, {1, 1}, 3, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coalitions_of(collect_coalitions(c.rankings, c.weights, c.candidates)), c.expected)
        << c.name;
    // The recount is held to the same table, so the random test below compares against something
    // checked itself.
    EXPECT_EQ(collect_coalitions_directly(c.rankings, c.weights), c.expected) << c.name;
  }
}

// Random rankings: a random order of the candidates, cut at a random length.
std::vector<Ranking> random_rankings(std::mt19937& random, std::size_t voters,
                                     std::uint32_t candidates) {
  std::vector<Ranking> rankings(voters);
  for (Ranking& ranking : rankings) {
    ranking.resize(candidates);
    for (std::uint32_t c = 0; c < candidates; ++c) ranking[c] = c;
    std::shuffle(ranking.begin(), ranking.end(), random);
    // The cut may be 0, giving an empty ranking, or the full length. Shuffling first keeps the
    // candidates distinct at any length.
    ranking.resize(std::uniform_int_distribution<std::size_t>(0, candidates)(random));
  }
  return rankings;
}

TEST(CollectCoalitions, AgreesWithTheDirectCollectionOnSeededInputs) {
  // The generator's numbers are fixed by the standard, but those of the distributions and of
  // std::shuffle are not, so another standard library may draw other elections from this seed.
  std::mt19937 random(20261216);
  const double some_weights[] = {1, 2, 0.5, 0.1, 0, -1, 3};
  for (int round = 0; round < 2000; ++round) {
    const auto candidates = std::uniform_int_distribution<std::uint32_t>(1, 6)(random);
    const auto voters = std::uniform_int_distribution<std::size_t>(0, 12)(random);
    // Few candidates and short rankings, so that voters share prefixes often.
    std::vector<Ranking> rankings = random_rankings(random, voters, candidates);
    std::vector<double> weights(voters);
    for (double& w : weights) w = some_weights[random() % std::size(some_weights)];
    const CoalitionList list = collect_coalitions(rankings, weights, candidates);
    ASSERT_EQ(coalitions_of(list), collect_coalitions_directly(rankings, weights))
        << "round " << round;
    for (std::uint32_t c = 0; c < candidates; ++c) {
      // A candidate nobody ranks first has no root. Otherwise the root must be the single-member
      // set of that candidate.
      if (list.root[c] == kNoCoalition) continue;
      EXPECT_EQ(list.sets[list.root[c]].parent, kNoCoalition);
      EXPECT_EQ(list.sets[list.root[c]].added, c);
    }
  }
}

TEST(RefineCommittee, Table) {
  const std::vector<Ranking> worked = {{0, 1, 2}, {1, 0}, {2, 3}};
  const struct {
    const char* name;
    std::vector<Ranking> rankings;
    std::vector<double> weights;
    // A pass count far above the number of candidates must still finish promptly, so the rule has
    // to stop by itself when nothing is left to elect.
    std::uint64_t passes;
    std::uint32_t candidates;
    Committee expected;
  } cases[] = {
      {"worked-example", worked, {1, 1, 1}, 2, 4, {0, 1}},
      {"worked-example-four-passes", worked, {1, 1, 1}, 4, 4, {0, 1, 2, 3}},
      {"equal-scores-earlier-coalition",
       {{0, 1}, {1, 0}, {2}, {2}},
       {1, 1, 1.5, 1},
       3,
       3,
       {2, 0, 1}},
      {"one-candidate-ranked-by-nobody", {{}}, {1}, 1, 1, {0}},
      {"no-coalition-ends-the-rule", {{}, {}}, {1, 1}, 2, 2, {}},
      {"more-passes-than-candidates", {{0}, {1}}, {1, 1}, UINT64_MAX, 2, {0, 1}},
  };
  // In the equal-scores case {2} weighs 1.5 + 1 = 2.5 against 2 for {0, 1}, so 2 leads. A lone
  // candidate is elected even if nobody ranks it, while two unranked candidates give an empty
  // committee.
  for (const auto& c : cases)
    EXPECT_EQ(refine_committee(c.rankings, c.weights, c.passes, c.candidates), c.expected)
        << c.name;
}

// ---- every committee rule

// Seeded elections with positive weights and k seats: each rule elects distinct
// candidates, no more than k.
TEST(CommitteeRules, DistinctCandidatesNoMoreThanTheSeats) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    const auto candidates = std::uniform_int_distribution<std::uint32_t>(0, 8)(random);
    const auto voters = std::uniform_int_distribution<std::size_t>(0, 10)(random);
    // At least one seat keeps the quota's division valid, and the upper end allows one seat more
    // than there are candidates.
    const auto seats = std::uniform_int_distribution<std::uint32_t>(1, candidates + 1)(random);
    // Distinct utilities per row (a ranking with values), so that no ranking ties.
    const std::vector<Ranking> preferences = random_rankings(random, voters, candidates);
    UtilityTable utilities{voters, candidates, std::vector<double>(voters * candidates)};
    for (std::size_t v = 0; v < voters; ++v) {
      // Position p gets candidates - p, which is at least 1, so ranked candidates have positive,
      // falling utilities and the rest stay at 0.
      for (std::size_t p = 0; p < preferences[v].size(); ++p)
        utilities[v][preferences[v][p]] = static_cast<double>(candidates - p);
    }
    std::vector<double> weights(voters);
    for (double& w : weights) w = std::uniform_int_distribution<int>(1, 3)(random);
    const double quota = total(weights) / seats;
    const std::vector<Ranking> rankings = strict_rankings(utilities, candidates);
    // Stops the test here if the utilities do not give back the drawn rankings, since the rules
    // would otherwise be run on different elections.
    ASSERT_EQ(rankings, preferences);

    const std::pair<const char*, Committee> committees[] = {
        {"expanding approvals",
         expand_approvals(collect_approvals(utilities), weights, quota, candidates)},
        {"transferable vote", count_transferable_votes(rankings, weights, quota, candidates)},
        {"solid coalitions", refine_committee(rankings, weights, seats, candidates)},
    };
    for (const auto& [rule, committee] : committees) {
      EXPECT_LE(committee.size(), seats) << rule << ", round " << round;
      const std::set<std::uint32_t> distinct(committee.begin(), committee.end());
      EXPECT_EQ(distinct.size(), committee.size()) << rule << ", round " << round;
      // The largest member stands for all of them; an empty set has no last element to read, so it
      // is tested first.
      EXPECT_TRUE(distinct.empty() || *distinct.rbegin() < candidates)
          << rule << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace quorix

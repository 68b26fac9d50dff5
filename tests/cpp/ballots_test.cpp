/*
 * Checks ballots held as flat columns: an election built directly from them must equal the one
 * built from name-keyed arguments, tallies must count and sum them, and malformed columns must be
 * rejected with a given message. One helper packs nested lists into Ballots, a second expands the
 * same Ballots into the arguments, and a third compares the two elections member by member. The
 * random test also runs both routes to an outcome, while the other tests use small hand-made
 * ballots, some at the limit of 64-bit sums and some with a column spoiled.
 */
#include "model/ballots.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "equal_shares/ballot_election.hpp"
#include "equal_shares/election.hpp"
#include "helpers.hpp"

namespace quorix {
namespace {

using detail::BallotProjects;
using detail::BallotUtility;
using detail::Election;

// Ballots from per-voter lists of (project, points); voters are named v0, v1, ...
Ballots ballots_of(const std::vector<std::vector<std::pair<std::uint32_t, std::int64_t>>>& votes,
                   std::size_t project_count, bool point_votes) {
  // A default Ballots already has 0 as the first offset in both offset columns, so each voter only
  // appends its end. Votes {(0,1),(1,2)} and {(1,3)} give voter_ids v0v1 with offsets 0, 2, 4, and
  // entries 0, 1, 1 with offsets 0, 2, 3.
  Ballots b;
  b.project_count = project_count;
  b.point_votes = point_votes;
  for (std::size_t v = 0; v < votes.size(); ++v) {
    b.voter_ids += "v" + std::to_string(v);
    b.voter_offsets.push_back(b.voter_ids.size());
    for (const auto& [p, points] : votes[v]) {
      b.entries.push_back(p);
      // Points run parallel to entries, or stay empty without point votes, whatever the lists
      // hold.
      if (point_votes) b.points.push_back(points);
    }
    b.vote_offsets.push_back(b.entries.size());
  }
  return b;
}

// The equal-shares arguments of the same ballots, as the Python side builds them.
struct Arguments {
  NameList voters, projects;
  CostMap cost;
  SupporterMap supporters;
  TotalUtilityMap total;
};

Arguments arguments_of(const Ballots& b, const NameList& ids, const BallotProjects& projects,
                       BallotUtility utility) {
  Arguments a;
  a.projects = ids;
  for (std::size_t p = 0; p < ids.size(); ++p) {
    a.cost[ids[p]] = projects.cost[p];
    // Indexing alone creates an empty list, so a project nobody names still has its key.
    a.supporters[ids[p]];
    a.total[ids[p]] = 0;
  }
  for (std::size_t v = 0; v < b.voter_count(); ++v) {
    a.voters.push_back(
        b.voter_ids.substr(b.voter_offsets[v], b.voter_offsets[v + 1] - b.voter_offsets[v]));
    for (std::uint64_t i = b.vote_offsets[v]; i < b.vote_offsets[v + 1]; ++i) {
      const std::string& id = ids[b.entries[i]];
      // Without point votes there is no points column to read, so kPoints then gives 1 per entry,
      // as kOne does.
      const std::int64_t u = utility == BallotUtility::kCost ? projects.cost_utility[b.entries[i]]
                             : utility == BallotUtility::kPoints && b.point_votes ? b.points[i]
                                                                                  : 1;
      // A voter who names a project twice is listed twice, and the total counts both entries.
      a.supporters[id].emplace_back(a.voters.back(), u);
      a.total[id] += u;
    }
  }
  return a;
}

// EXPECT lets one call report several differing members; a failed ASSERT leaves only this helper,
// and the calling test goes on.
void expect_same(const Election& got, const Election& want, const std::string& label) {
  EXPECT_EQ(got.voter_count, want.voter_count) << label;
  EXPECT_EQ(got.distinct_voters, want.distinct_voters) << label;
  EXPECT_EQ(got.slot_count, want.slot_count) << label;
  EXPECT_EQ(got.names, want.names) << label;
  EXPECT_EQ(got.cost, want.cost) << label;
  EXPECT_EQ(got.total_utility, want.total_utility) << label;
  EXPECT_EQ(got.first_entry, want.first_entry) << label;
  EXPECT_EQ(got.entry_voter, want.entry_voter) << label;
  // The same utility for every entry, however each holds them; approval and cost
  // utilities of costs of at least 1 once per project.
  ASSERT_EQ(got.first_entry.back(), want.first_entry.back()) << label;
  // A mismatch in the EXPECTs above does not stop the helper, so the loop is bounded by both
  // project counts.
  for (std::uint32_t p = 0; p < got.project_count() && p < want.project_count(); ++p)
    for (std::size_t i = got.first_entry[p]; i < got.first_entry[p + 1]; ++i)
      ASSERT_EQ(got.utility(p, i), want.utility(p, i)) << label << ", entry " << i;
  EXPECT_EQ(got.listed_cost, want.listed_cost) << label;
  EXPECT_EQ(got.listed_play, want.listed_play) << label;
}

// Seeded elections with empty ballots, repeated entries, zero and negative costs and
// projects nobody names: the election built from the columns is the one built from
// the arguments, under every utility, and runs to the same outcome.
TEST(BallotElection, SameAsBuiltFromTheArguments) {
  // The fixed seed lets the same build meet the same rounds again, so the round in a label
  // identifies the failing election.
  std::mt19937 random(5);
  auto draw = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int round = 0; round < 300; ++round) {
    const auto project_count = static_cast<std::uint32_t>(draw(0, 7));
    const bool point_votes = draw(0, 1) == 1;
    std::vector<std::vector<std::pair<std::uint32_t, std::int64_t>>> votes(
        static_cast<std::size_t>(draw(0, 9)));
    // With no projects the votes stay empty, as draw(0, -1) would be an invalid range for the
    // distribution.
    for (auto& vote : votes)
      for (int k = project_count == 0 ? 0 : draw(0, 4); k-- > 0;)
        vote.emplace_back(draw(0, static_cast<int>(project_count) - 1), draw(0, 5));
    const Ballots b = ballots_of(votes, project_count, point_votes);
    NameList ids;
    BallotProjects projects;
    for (std::uint32_t p = 0; p < project_count; ++p) ids.push_back("p" + std::to_string(p));
    for (std::uint32_t p = 0; p < project_count; ++p) {
      projects.ids.push_back(ids[p]);
      // Costs run from -0.5 to 4 in steps of one half, which a double holds exactly.
      projects.cost.push_back(draw(-1, 8) * 0.5);
      projects.cost_utility.push_back(draw(0, 16));
    }
    for (const BallotUtility u :
         {BallotUtility::kCost, BallotUtility::kPoints, BallotUtility::kOne}) {
      const std::string label =
          "round " + std::to_string(round) + ", utility " + std::to_string(static_cast<int>(u));
      const auto got = detail::ballot_election(b, projects, u);
      // Totals this small fit easily in 64 bits, so an election must come back; stopping here also
      // protects the dereferences of got below.
      ASSERT_TRUE(got.has_value()) << label;
      const Arguments a = arguments_of(b, ids, projects, u);
      const Election want =
          detail::build_election(a.voters, a.projects, a.cost, a.supporters, a.total);
      expect_same(*got, want, label);
      // Approval holds no utility per entry, from the columns or from the arguments.
      if (u == BallotUtility::kOne) {
        EXPECT_TRUE(got->utility_per_project && want.utility_per_project &&
                    got->entry_utility.empty() && want.entry_utility.empty())
            << label;
      }
      const double budget = draw(0, 20);
      // The outcome is turned into names to match what equal_shares_add1 returns for the same
      // budget.
      EXPECT_EQ(detail::names_of(*got, detail::complete_equal_shares(*got, budget).outcome),
                equal_shares_add1(a.voters, a.projects, a.cost, a.supporters, a.total, budget))
          << label;
    }
  }
}

TEST(BallotElection, TotalsBeyondInt64GiveNothing) {
  const std::string id = "p";
  // The cost utility is 2^62: two supporters sum to 2^63, one above INT64_MAX, while the single
  // voter further down stays in range. The points overflow too, at INT64_MAX + 1, but one per
  // voter totals just 2.
  const BallotProjects projects{{id}, {1.0}, {INT64_MAX / 2 + 1}};
  const Ballots two = ballots_of({{{0, INT64_MAX}}, {{0, 1}}}, 1, true);
  EXPECT_FALSE(detail::ballot_election(two, projects, BallotUtility::kCost).has_value());
  EXPECT_FALSE(detail::ballot_election(two, projects, BallotUtility::kPoints).has_value());
  EXPECT_TRUE(detail::ballot_election(two, projects, BallotUtility::kOne).has_value());
  const Ballots one = ballots_of({{{0, INT64_MAX}}}, 1, true);
  EXPECT_TRUE(detail::ballot_election(one, projects, BallotUtility::kCost).has_value());
}

TEST(Ballots, Tallies) {
  // Project 0 scores 3 + 0 and project 2 scores 4 + 5. The entry with 0 points still counts as a
  // vote, and projects 1 and 3, which nobody names, keep their zeros.
  const Ballots b = ballots_of({{{0, 3}, {2, 4}}, {}, {{2, 5}, {0, 0}}}, 4, true);
  const Tallies t = tally(b);
  EXPECT_EQ(t.counts, (std::vector<std::int64_t>{2, 0, 2, 0}));
  EXPECT_EQ(t.scores, (std::vector<std::int64_t>{3, 0, 9, 0}));
  Ballots approval = b;
  approval.point_votes = false;
  approval.points.clear();
  // Without point votes each entry scores 1, so the scores equal the counts.
  EXPECT_EQ(tally(approval).scores, t.counts);
  const Ballots huge = ballots_of({{{0, INT64_MAX}}, {{0, 1}}}, 1, true);
  testing::expect_error<std::overflow_error>([&] { tally(huge); },
                                             "a project's points do not fit in 64 bits");
}

TEST(Ballots, FaultsAreNamed) {
  // The messages below start from these sizes: 4 characters of voter ids, 3 offsets in each offset
  // column, 3 entries and 3 points.
  const Ballots good = ballots_of({{{0, 1}, {1, 2}}, {{1, 3}}}, 2, true);
  EXPECT_NO_THROW(check_ballots(good));
  struct Case {
    const char* label;
    // A plain function pointer, so the lambdas below cannot capture anything.
    void (*spoil)(Ballots&);
    const char* message;
  };
  // Some cases also pin the order of the checks: the falling offsets and the cleared ones differ
  // in length from the other column too, yet the fall or the missing 0 is what must be reported.
  // Others change a second column to isolate their fault, such as adding a point along with the
  // extra entry so that those two lengths still agree.
  const Case cases[] = {
      {"vote offsets start", [](Ballots& b) { b.vote_offsets[0] = 1; },
       "vote_offsets must start at 0"},
      {"vote offsets fall", [](Ballots& b) { b.vote_offsets = {0, 3, 2, 3}; },
       "vote_offsets fall at position 2: 2 after 3"},
      {"vote offsets end", [](Ballots& b) { b.entries.push_back(0), b.points.push_back(1); },
       "vote_offsets end at 3, but entries has 4"},
      {"voter offsets end", [](Ballots& b) { b.voter_ids += "x"; },
       "voter_offsets end at 4, but voter_ids has 5"},
      {"voter offsets empty", [](Ballots& b) { b.voter_offsets.clear(); },
       "voter_offsets must start at 0"},
      {"lengths differ", [](Ballots& b) { b.voter_offsets.push_back(b.voter_offsets.back()); },
       "voter_offsets has 4 offsets and vote_offsets 3: both must have one per voter and one "
       "more"},
      {"entry", [](Ballots& b) { b.entries[2] = 2; },
       "entry 2 names project 2, but there are 2 projects"},
      {"points", [](Ballots& b) { b.points.pop_back(); }, "points has 2 values for 3 entries"},
      {"points without point votes", [](Ballots& b) { b.point_votes = false; },
       "points has 3 values for 0 entries"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one fault from carrying over into the next.
    Ballots b = good;
    c.spoil(b);
    testing::expect_error<std::invalid_argument>([&] { check_ballots(b); }, c.message, c.label);
  }
}

}  // namespace
}  // namespace quorix

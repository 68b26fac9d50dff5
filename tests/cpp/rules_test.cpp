#include <gtest/gtest.h>

#include "rules/expanding_approvals.hpp"
#include "rules/solid_coalitions.hpp"
#include "rules/transferable_vote.hpp"

namespace quorix {
namespace {

using Committee = std::vector<std::uint32_t>;

TEST(ExpandApprovals, ElectsOnceTheQuotaIsReached) {
  UtilityTable utilities{2, 2, std::vector<double>(4)};
  utilities[0][0] = 1;
  utilities[1][0] = 1;
  EXPECT_EQ(expand_approvals(collect_approvals(utilities), {1, 1}, 1, 2), (Committee{0}));
}

TEST(CountTransferableVotes, SurplusMovesToTheNextPreference) {
  EXPECT_EQ(count_transferable_votes({{0, 1}, {1, 0}, {0}}, {1, 1, 1}, 1.5, 2), (Committee{0, 1}));
}

TEST(RefineCommittee, OnePassElectsTheHeaviestSingleton) {
  EXPECT_EQ(refine_committee({{0}, {0}, {1}}, {1, 1, 1}, 1, 2), (Committee{0}));
}

}  // namespace
}  // namespace quorix

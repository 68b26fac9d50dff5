#include "equal_shares/equal_shares.hpp"

#include <gtest/gtest.h>

namespace quorix {
namespace {

TEST(EqualSharesUtils, SupportersSplitTheCost) {
  EXPECT_EQ(equal_shares_utils({"a", "b"}, {"p"}, {{"p", 1}}, {{"p", {{"a", 1}, {"b", 1}}}},
                               {{"p", 2}}, 2),
            NameList{"p"});
}

}  // namespace
}  // namespace quorix

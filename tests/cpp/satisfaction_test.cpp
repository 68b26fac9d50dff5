// CPython's sum and fsum as the metrics need them, and the per-voter figures on small
// elections. The expected values are those the interpreter gives.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "helpers.hpp"
#include "model/python_arith.hpp"
#include "model/satisfaction.hpp"

namespace quorix {
namespace {

using Item = std::variant<std::int64_t, double>;
// Adding 1 to this leaves the 64-bit range, while its negative still fits.
constexpr std::int64_t kMax = INT64_MAX;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The held type decides the call, because an int 1 and a float 1.0 are summed differently: only a
// sum without floats stays an int.
PyNumber py_sum(const std::vector<Item>& items) {
  PySum sum;
  for (const Item& item : items) {
    if (const auto* i = std::get_if<std::int64_t>(&item))
      sum.add_int(*i);
    else
      sum.add_float(std::get<double>(item));
  }
  return sum.result();
}

struct SumCase {
  // Also becomes the suffix of the test's name, so it must be unique within the suite and use only
  // letters, digits and underscores.
  std::string name;
  std::vector<Item> items;
  PyNumber expected;
};

class BuiltinSum : public ::testing::TestWithParam<SumCase> {};

TEST_P(BuiltinSum, GivesWhatTheInterpreterGives) {
  const PyNumber got = py_sum(GetParam().items);
  // The kind is checked first, and then only the field that this kind uses. Integers are compared
  // as digits, which also makes a failure readable.
  EXPECT_EQ(got.is_int, GetParam().expected.is_int);
  if (got.is_int)
    EXPECT_EQ(int128_digits(got.whole), int128_digits(GetParam().expected.whole));
  else  // bit for bit: the sign of zero and NaN's too
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.real),
              std::bit_cast<std::uint64_t>(GetParam().expected.real));
}

// Both helpers fill the fields in the order is_int, whole, real and leave the unused one at zero.
PyNumber int_value(Int128 x) { return {true, x, 0.0}; }
PyNumber float_value(double x) { return {false, 0, x}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltinSum,
    ::testing::Values(
        SumCase{"empty", {}, int_value(0)},
        SumCase{"ints", {Item{std::int64_t{3}}, Item{std::int64_t{4}}}, int_value(7)},
        SumCase{"overflow_stays_exact",
                {Item{kMax}, Item{std::int64_t{1}}},
                int_value(static_cast<Int128>(kMax) + 1)},
        // After the machine integer overflowed, floats are added without compensation.
        SumCase{"plain_after_overflow",
                {Item{kMax}, Item{std::int64_t{1}}, Item{-kMax}, Item{std::int64_t{-1}}, Item{0.1},
                 Item{1e16}, Item{1.0}, Item{-1e16}},
                float_value(0.0)},
        // From the first float on, ints are compensated like floats: 1.1, not 2.0.
        SumCase{"ints_compensated",
                {Item{0.1}, Item{std::int64_t{10'000'000'000'000'000}}, Item{std::int64_t{1}},
                 Item{std::int64_t{-10'000'000'000'000'000}}},
                float_value(0x1.199999999999ap+0)},
        SumCase{"int_then_floats",
                {Item{std::int64_t{1}}, Item{0.1}, Item{0.2}, Item{0.3}},
                float_value(0x1.999999999999ap+0)},
        SumCase{"negative_zero_after_int_0", {Item{-0.0}}, float_value(0.0)},
        SumCase{"overflow_to_infinity", {Item{1e308}, Item{1e308}}, float_value(kInf)},
        SumCase{"int_after_infinity", {Item{kInf}, Item{std::int64_t{1}}}, float_value(kInf)}),
    [](const auto& param) { return param.param.name; });

// Adding 0.1 ten times in the plain way ends just below 1.0. In the second check 1e16 + 1 lies
// halfway between two doubles and would round to the even 1e16; the extra 1e-16 tips it up to 1e16
// + 2.
TEST(FSum, RoundsCorrectlyAndHalfEvenAcrossPartials) {
  EXPECT_EQ(fsum(std::vector<double>(10, 0.1)), 1.0);
  EXPECT_EQ(fsum(std::vector<double>{1e-16, 1.0, 1e16}), 0x1.1c37937e08001p+53);
  EXPECT_EQ(fsum(std::vector<double>{}), 0.0);
  // Equality cannot tell 0.0 from -0.0, so the sign bit is read instead.
  EXPECT_FALSE(std::signbit(fsum(std::vector<double>{-0.0})));
  EXPECT_EQ(fsum(std::vector<double>{kInf, 1.0}), kInf);
  EXPECT_TRUE(std::isnan(fsum(std::vector<double>{1.0, std::nan("")})));
}

// Finite items whose running total passes the largest double, about 1.8e308, raise an error, while
// a single infinite item is simply returned. Infinities of both signs have no sum and raise a
// different type.
TEST(FSum, RaisesWhereMathFsumRaises) {
  using quorix::testing::expect_error;
  expect_error<std::overflow_error>([] { fsum(std::vector<double>{1e308, 1e308}); },
                                    "intermediate overflow in fsum");
  expect_error<std::domain_error>([] { fsum(std::vector<double>{kInf, -kInf}); },
                                  "-inf + inf in fsum");
}

// Only a finite input with an infinite square is an error: 1e200 would give 1e400, whereas an
// infinite input gives infinity and NaN gives NaN.
TEST(Square, FollowsFloatPow) {
  EXPECT_EQ(py_square(-3.0), 9.0);
  EXPECT_EQ(py_square(-kInf), kInf);
  EXPECT_TRUE(std::isnan(py_square(std::nan(""))));
  EXPECT_EQ(py_square(1e-200), 0.0);  // an underflow is no error
  quorix::testing::expect_error<std::overflow_error>([] { py_square(1e200); },
                                                     "(34, 'Numerical result out of range')");
}

struct CompareCase {
  std::string name;
  PyNumber a, b;
  // The sign of a minus b, or 2 when NaN leaves the two without an order.
  int expected;
};

class ExactCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(ExactCompare, ComparesIntsWithFloatsExactly) {
  EXPECT_EQ(py_compare(GetParam().a, GetParam().b), GetParam().expected);
}

// Converting either side would give wrong answers here. As a double, 2^53 + 1 becomes 2^53 and
// would look equal; cut to an integer, -1.5 becomes -1 and would equal -1, though -1 is larger.
// 1e300 lies outside the 128-bit range, so it cannot be converted at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExactCompare,
    ::testing::Values(
        CompareCase{"beyond_double_precision", int_value((Int128{1} << 53) + 1),
                    float_value(0x1p53), 1},
        CompareCase{"below_fraction", int_value(1), float_value(1.5), -1},
        CompareCase{"above_fraction", int_value(2), float_value(1.5), 1},
        CompareCase{"negative_fraction", int_value(-1), float_value(-1.5), 1},
        CompareCase{"zero_and_negative_zero", int_value(0), float_value(-0.0), 0},
        CompareCase{"nan", int_value(5), float_value(std::nan("")), 2},
        CompareCase{"huge_float", int_value(Int128{1} << 100), float_value(1e300), -1},
        CompareCase{"minus_infinity", int_value(Int128{1} << 100), float_value(-kInf), 1},
        CompareCase{"float_left", float_value(2.5), int_value(2), 1},
        CompareCase{"big_ints", int_value(Int128{1} << 100), int_value((Int128{1} << 100) + 1),
                    -1}),
    [](const auto& param) { return param.param.name; });

// Three voters over projects 0 (int cost 10), 1 (float cost 2.5), 2 (int cost 7): the
// second gave project 1 no points and project 2 negative ones, the third has an empty
// ballot.
struct Fixture {
  // Voter v owns the entries from offsets[v] up to, but not including, offsets[v + 1], so three
  // voters need four offsets. The repeated 5 is the empty ballot.
  std::vector<std::uint64_t> offsets{0, 2, 5, 5};
  std::vector<std::uint32_t> entries{0, 1, 0, 1, 2};
  // Runs parallel to entries: the points at a position go to the project named at the same
  // position.
  std::vector<std::int64_t> points{1, 2, 3, 0, -1};
  std::vector<Cost> costs{{true, 10, 0.0}, {false, 0, 2.5}, {true, 7, 0.0}};
  VoteArrays votes() const { return {offsets, entries, points, true}; }
};

// Only projects with positive points count as a voter's own. Voter 0 gets 10 + 2.5 = 12.5, a float
// because one cost is; voter 1 gets the int 10 from project 0 alone; voter 2 keeps the int 0 of an
// empty sum.
TEST(OutcomeVoters, CountsOwnProjectsAndSumsAsPython) {
  const Fixture f;
  const std::vector<std::uint8_t> all{1, 1, 1}, ints{1, 0, 1};
  const OutcomeVoters a = outcome_voters(f.votes(), f.costs, all);
  EXPECT_EQ(a.count, (std::vector<std::uint32_t>{2, 1, 0}));
  EXPECT_EQ(a.money.kind, (std::vector<std::uint8_t>{VoterMoney::float_value, VoterMoney::int_value,
                                                     VoterMoney::int_value}));
  EXPECT_EQ(a.money.real, (std::vector<double>{12.5, 10.0, 0.0}));
  // Leaving out project 1 removes the only float cost, so each voter's money is an int and voter 0
  // drops to 10.
  const OutcomeVoters b = outcome_voters(f.votes(), f.costs, ints);
  EXPECT_TRUE(b.money.all_ints());
  // The figures describe the first outcome, and the second serves as the comparison. Voter 0 has
  // more under a, in money and in projects, and the others are level, hence one third better off
  // and nobody worse off.
  const Figures fig = outcome_figures(a, b);
  EXPECT_EQ(fig.satisfied, 2.0 / 3.0);
  EXPECT_EQ(*fig.money_mean, 22.5 / 3.0);
  EXPECT_EQ(*fig.count_mean, 1.0);
  EXPECT_EQ(*fig.better_off, 1.0 / 3.0);
  EXPECT_EQ(*fig.worse_off, 0.0);
}

TEST(OutcomeVoters, NoVotersHaveNoMeans) {
  // Even without voters the offsets hold one item, the closing 0.
  const std::vector<std::uint64_t> offsets{0};
  const VoteArrays votes{offsets, {}, {}, false};
  const std::vector<Cost> costs{{true, 1, 0.0}};
  const std::vector<std::uint8_t> funded{1};
  const OutcomeVoters v = outcome_voters(votes, costs, funded);
  const Figures f = outcome_figures(v, v);
  // The satisfied share is a plain number and falls back to 0, while the means, spreads and
  // comparisons stay empty.
  EXPECT_EQ(f.satisfied, 0.0);
  EXPECT_FALSE(f.money_mean || f.money_spread || f.count_mean || f.count_spread || f.better_off ||
               f.worse_off);
}

TEST(DistrictVoters, CountsAVoterOncePerDistrictOfItsOwnProjects) {
  const Fixture f;
  // Projects 0 and 2 in district 0, project 1 in district 1: voter 1 gave points to
  // project 0 only, voter 0 to both districts.
  const std::vector<std::uint32_t> district_of{0, 1, 0};
  // Voter 1's entries with 0 and -1 points must not count: taking the 0 for project 1 as support
  // would raise district 1 to 2.
  EXPECT_EQ(district_voters(f.votes(), district_of, 2), (std::vector<std::uint64_t>{2, 1}));
}

TEST(CheckVotes, RefusesInconsistentArrays) {
  using quorix::testing::expect_error;
  const Fixture f;
  // Project numbers start at 0, so with 2 projects the last entry, project 2, is just out of
  // range; with 3 it is valid.
  expect_error<std::invalid_argument>([&] { check_votes(f.votes(), 2); },
                                      "entry 4 is project 2, of only 2 projects");
  // Still begins at 0 and ends at 5, the number of entries, so only the step from 3 down to 2,
  // voter 1's range, is wrong.
  const std::vector<std::uint64_t> decreasing{0, 3, 2, 5};
  expect_error<std::invalid_argument>(
      [&] { check_votes({decreasing, f.entries, f.points, true}, 3); },
      "vote_offsets decreases at voter 1");
  const std::vector<std::int64_t> short_points{1};
  expect_error<std::invalid_argument>(
      [&] { check_votes({f.offsets, f.entries, short_points, true}, 3); },
      "points has 1 items, entries 5");
}

}  // namespace
}  // namespace quorix

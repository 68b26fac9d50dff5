// The steps of an equal-shares run and of the add-one completion, each on small
// tables: the price-search order, the tie-break, the charges, the completion's start
// value and its never-ending case.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <format>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "equal_shares/election.hpp"
#include "equal_shares/price_search.hpp"

namespace quorix::detail {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A test name from a case's name: letters, digits and underscores.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param) {
  std::string name = param.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// ---- price-search order

// Entry i is voter i, holding money[i], with utility[i].
struct Entries {
  std::vector<double> money;
  std::vector<std::int64_t> utility;
};

// The order PriceSearchOrder yields, asked with `price` at every step and `near` as
// the expected ratio; both decide only how much is sorted at once.
std::vector<std::uint32_t> search_order(const Entries& entries, double near, double price) {
  std::vector<std::uint32_t> voter(entries.money.size());
  std::iota(voter.begin(), voter.end(), 0u);
  PriceSearchOrder order;
  order.start(voter.data(), entries.utility.data(), voter.size(), entries.money.data(), near);
  std::vector<std::uint32_t> out;
  for (std::uint32_t at; (at = order.next(price)) != PriceSearchOrder::kEnd;) out.push_back(at);
  return out;
}

// The order as written: ascending money ÷ utility, NaN after every number, -0 equal
// to 0, equal ratios in their given order.
std::vector<std::uint32_t> plain_order(const Entries& entries) {
  std::vector<std::uint32_t> out(entries.money.size());
  std::iota(out.begin(), out.end(), 0u);
  auto ratio = [&](std::uint32_t i) {
    return entries.money[i] / static_cast<double>(entries.utility[i]);
  };
  std::stable_sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) {
    const double x = ratio(a), y = ratio(b);
    if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
    return x < y;
  });
  return out;
}

struct OrderCase {
  const char* name;
  Entries entries;
  std::vector<std::uint32_t> expected;
};

class PriceSearchOrderTable : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PriceSearchOrderTable, YieldsEntriesInRatioOrder) {
  const OrderCase& c = GetParam();
  for (double near : {kInf, 1.0, 1e-9, kNaN, -1.0})
    for (double price : {0.5, 1e-9, 1e9, kInf, kNaN, -1.0})
      EXPECT_EQ(search_order(c.entries, near, price), c.expected)
          << c.name << ", near " << near << ", price " << price;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PriceSearchOrderTable,
    ::testing::Values(
        OrderCase{"ratios", {{4, 1, 9}, {2, 1, 3}}, {1, 0, 2}},
        OrderCase{"zero-money-after-negative-before-positive",
                  {{3, 0, -2, 0, 1}, {1, 2, 1, 5, 1}},
                  {2, 1, 3, 4, 0}},
        OrderCase{"undefined-ratio-last", {{0, 5, 0, 1}, {0, 1, 2, 0}}, {2, 1, 3, 0}},
        OrderCase{"minus-zero-equals-zero", {{0, -0.0, 0, 1}, {1, 3, -1, 1}}, {0, 1, 2, 3}},
        OrderCase{
            "equal-ratios-keep-their-order", {{2, 4, 1, 6, 2}, {1, 2, 2, 3, 1}}, {2, 0, 1, 3, 4}},
        OrderCase{"infinite-ratios-before-undefined", {{1, 0, 2}, {0, 0, 0}}, {0, 2, 1}},
        OrderCase{"all-undefined", {{0, 0}, {0, 0}}, {0, 1}}, OrderCase{"empty", {{}, {}}, {}}),
    case_name<OrderCase>);

// Many entries with few distinct ratios, hostile numbers among them: every way of
// batching gives the order as written.
TEST(PriceSearchOrder, AgreesWithAStableSortOnSeededEntries) {
  std::mt19937 random(5);
  const double moneys[] = {0, -0.0, 1, 2, 3, 0.5, 1e-310, 1e300, -1, kNaN, kInf, 7.25};
  const std::int64_t utilities[] = {1, 2, 3, 0, -1, -2, 4, INT64_MAX};
  for (int round = 0; round < 1000; ++round) {
    Entries entries;
    const int size = std::uniform_int_distribution<int>(0, 60)(random);
    for (int i = 0; i < size; ++i) {
      entries.money.push_back(moneys[random() % std::size(moneys)]);
      entries.utility.push_back(utilities[random() % std::size(utilities)]);
    }
    const std::vector<std::uint32_t> expected = plain_order(entries);
    for (double near : {kInf, 0.3, 1.0, 4.0})
      for (double price : {0.25, 1.0, 3.0})
        ASSERT_EQ(search_order(entries, near, price), expected) << "round " << round;
  }
}

// Keys of nearby and far amounts, in batches of every size the sort meets: the
// result is a stable sort by key.
TEST(SortByKey, IsAStableSortForEverySize) {
  std::mt19937_64 random(7);
  const double amounts[] = {0.0, 1.0, 1.0 + 0x1p-52, 1.5, 2.0, 1e-310, 3e5, 3e5 + 1, -2.0, kInf};
  std::vector<Keyed> items, scratch;
  for (std::size_t size : {0, 1, 2, 23, 24, 25, 60, 1000, 5000}) {
    for (int spread = 0; spread < 3; ++spread) {
      items.clear();
      for (std::size_t i = 0; i < size; ++i) {
        const double a = amounts[random() % std::size(amounts)];
        // Few distinct keys, keys differing in their low bits only, or any keys.
        const std::uint64_t key = spread == 0   ? ratio_key(a)
                                  : spread == 1 ? ratio_key(1.0) + random() % 4096
                                                : random();
        items.push_back({key, static_cast<std::uint32_t>(i)});
      }
      std::vector<Keyed> expected = items;
      std::stable_sort(expected.begin(), expected.end(),
                       [](const Keyed& x, const Keyed& y) { return x.key < y.key; });
      sort_by_key(items, scratch);
      ASSERT_EQ(items.size(), expected.size());
      for (std::size_t i = 0; i < size; ++i)
        ASSERT_EQ(items[i].position, expected[i].position) << "size " << size << ", at " << i;
    }
  }
}

// Ordering by money reads each amount back from its key.
TEST(RatioKey, GivesBackTheAmount) {
  for (double a : {0.0, 1.0, -1.0, 0.1, 5e-324, -5e-324, 1e-310, 0x1p1023, -0x1p1023, kInf, -kInf})
    EXPECT_EQ(std::bit_cast<std::uint64_t>(amount_of_key(ratio_key(a))),
              std::bit_cast<std::uint64_t>(a))
        << a;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(amount_of_key(ratio_key(-0.0))), 0u);
}

// ---- a dense election, built by hand for the steps that read it

// Projects with their cost, total utility and (voter, utility) entries; voters
// 0 .. voters - 1.
struct Project {
  double cost;
  std::int64_t total;
  std::vector<std::pair<std::uint32_t, std::int64_t>> entries;
};

Election dense(std::uint32_t voters, const std::vector<Project>& projects) {
  Election e;
  e.voter_count = voters;
  e.distinct_voters = voters;
  e.slot_count = voters;
  e.first_entry.push_back(0);
  for (const Project& p : projects) {
    e.names.push_back("p");
    e.cost.push_back(p.cost);
    e.total_utility.push_back(p.total);
    for (const auto& [voter, utility] : p.entries) {
      e.entry_voter.push_back(voter);
      e.entry_utility.push_back(utility);
      e.slot_count = std::max(e.slot_count, voter + 1);
    }
    e.first_entry.push_back(e.entry_voter.size());
  }
  return e;
}

// ---- tie-break

struct TieCase {
  const char* name;
  std::vector<Project> projects;
  std::vector<std::uint32_t> ties;
  std::uint32_t expected;
};

class ChooseAmongTiedTable : public ::testing::TestWithParam<TieCase> {};

TEST_P(ChooseAmongTiedTable, Chooses) {
  const TieCase& c = GetParam();
  EXPECT_EQ(choose_among_tied(dense(1, c.projects), c.ties), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseAmongTiedTable,
    ::testing::Values(
        TieCase{"cheapest", {{9, 3, {}}, {4, 1, {}}, {6, 9, {}}}, {0, 1, 2}, 1},
        TieCase{"equal-cost-largest-total", {{4, 3, {}}, {4, 5, {}}, {4, 5, {}}}, {0, 1, 2}, 1},
        TieCase{"all-equal-first-examined", {{4, 3, {}}, {4, 3, {}}}, {1, 0}, 1},
        TieCase{"cost-before-total", {{5, 100, {}}, {4, 1, {}}}, {0, 1}, 1},
        TieCase{"single", {{5, 1, {}}}, {0}, 0}),
    case_name<TieCase>);

// ---- charges

TEST(ChargeSupporters, EachPaysItsShareOrAllItHolds) {
  // Voter 0 pays 2 × 1.5; voter 1 holds less than its share and pays all; voter 2,
  // listed twice, is charged twice, the second time from what is left; voter 3 with
  // utility 0 pays nothing; a negative utility gives money back.
  const Election e = dense(5, {{10, 9, {{0, 2}, {1, 3}, {2, 2}, {2, 2}, {3, 0}, {4, -1}}}});
  std::vector<double> money = {5, 4, 5, 7, 1};
  charge_supporters(e, 0, 1.5, money);
  EXPECT_EQ(money, (std::vector<double>{2, 0, 0, 7, 2.5}));
}

// ---- price of a project

TEST(PriceProject, CappedSupportersPayAllTheyHold) {
  // Voters a, b, c hold 7, 7, 7 after the first round of the example election: Q
  // (cost 12, a with utility 2, b with 1) is priced at 5, a capped.
  const Election e = dense(3, {{12, 3, {{0, 2}, {1, 1}}}});
  const std::vector<double> money = {7, 7, 7};
  PriceSearchOrder order;
  for (double expected : {kInf, 4.0, 0.1}) {
    const Pricing pricing = price_project(e, 0, money, order, expected);
    EXPECT_TRUE(pricing.affordable);
    EXPECT_TRUE(pricing.priced);
    EXPECT_EQ(pricing.price, 5.0);
    EXPECT_EQ(pricing.count, 2.4);
  }
  const std::vector<double> poor = {5, 6, 0};
  EXPECT_FALSE(price_project(e, 0, poor, order, kInf).affordable);
  const std::vector<double> exact = {5, 7, 0};
  EXPECT_TRUE(price_project(e, 0, exact, order, kInf).affordable);
}

// Pricings agree bit for bit (NaN with NaN).
void expect_same_pricing(const Pricing& a, const Pricing& b, const std::string& label) {
  const auto same = [](double x, double y) {
    return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y) ||
           (std::isnan(x) && std::isnan(y));
  };
  EXPECT_EQ(a.affordable, b.affordable) << label;
  EXPECT_EQ(a.priced, b.priced) << label;
  EXPECT_TRUE(same(a.price, b.price)) << label << ": " << a.price << " vs " << b.price;
  EXPECT_TRUE(same(a.count, b.count)) << label << ": " << a.count << " vs " << b.count;
  EXPECT_TRUE(same(a.available, b.available)) << label;
}

// Amounts a < b, next to each other, whose ratios to u are one double where u has
// such amounts (not 1 or a power of two): taken by money, their given order would be
// lost.
std::pair<double, double> sharing_a_ratio(double u, std::mt19937& random) {
  double a = 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    a = std::uniform_real_distribution<double>(1, 100)(random);
    if (a / u == std::nextafter(a, kInf) / u) break;
  }
  return {a, std::nextafter(a, kInf)};
}

// Entries of one utility taken by money agree with the search by ratio: amounts that
// share a ratio, zeros of both signs, amounts whose ratio underflows to 0, negative,
// infinite and NaN money, totals that do not match the entries.
TEST(PriceProject, ByMoneyAgreesWithByRatioForOneUtility) {
  std::mt19937 random(11);
  const double utilities[] = {1, 3, 7, 1e6, 0x1p40};
  for (int round = 0; round < 400; ++round) {
    const auto u = static_cast<std::int64_t>(utilities[random() % std::size(utilities)]);
    const auto [a, b] = sharing_a_ratio(static_cast<double>(u), random);
    const double moneys[] = {0, -0.0, a, b, a, b, 5e-324, 1e-310, 2.5, 4, 4, 9, 9, -1, kInf, kNaN};
    // Some long enough for several batches and stretches of known amounts.
    const int size = std::uniform_int_distribution<int>(1, round % 8 == 0 ? 400 : 40)(random);
    Project project{0, 0, {}};
    std::vector<double> money;
    for (int i = 0; i < size; ++i) {
      // Without NaN and infinities in most rounds: they make every search alike.
      const std::size_t pool = round % 4 == 0 ? std::size(moneys) : std::size(moneys) - 2;
      money.push_back(moneys[random() % pool]);
      project.entries.emplace_back(static_cast<std::uint32_t>(i), u);
    }
    const double unit = static_cast<double>(u);
    project.cost = unit * std::uniform_real_distribution<double>(0.5, 3.0 * size)(random);
    project.total = u * size + (round % 5 == 0 ? static_cast<std::int64_t>(random() % 5) - 2 : 0);
    const Election e = dense(static_cast<std::uint32_t>(size), {project});
    PriceSearchOrder order;
    for (double expected : {kInf, 0.5, 3.0, 40.0}) {
      const Pricing by_ratio = price_project(e, 0, money, order, expected);
      const Pricing by_money = price_project(e, 0, money, order, expected, u);
      expect_same_pricing(by_money, by_ratio,
                          std::format("round {}, utility {}, expected {}", round, u, expected));
    }
  }
}

// ---- completion: start value

struct StartCase {
  double budget;
  std::size_t n;
  double expected;
};

TEST(StartValue, IsNTimesTheTruncatedShare) {
  const StartCase cases[] = {
      {31, 3, 30},
      {30, 3, 30},
      {2.9, 3, 0},
      {-5, 2, -4},                            // trunc(-2.5) = -2
      {kNaN, 3, 0},                           // NaN share gives 0
      {5, 0, 0},                              // no voters
      {3 * 0x1p31 + 1, 3, 3 * 0x1p31},        // no 32-bit limit on the share
      {1e300, 2, 2 * 9223372036854775807.0},  // the share saturates
      {-kInf, 2, 2 * -9223372036854775808.0},
  };
  for (const StartCase& c : cases)
    EXPECT_EQ(start_value(c.budget, c.n), c.expected) << c.budget << " / " << c.n;
}

// ---- completion: a loop that would never end

NameList complete(const NameList& voters, const NameList& projects, const CostMap& cost,
                  const SupporterMap& supporters, const TotalUtilityMap& totals, double budget) {
  return equal_shares_add1(voters, projects, cost, supporters, totals, budget);
}

TEST(Completion, NeverEndingLoopReturnsTheOutcomeItSettlesOn) {
  // The first run buys nothing (a holds 3 of 5); the reruns buy P from 10 on, and
  // the free project Z fits beside every outcome.
  EXPECT_EQ(
      complete({"a", "b"}, {"P", "Z"}, {{"P", 5}, {"Z", 0}}, {{"P", {{"a", 1}}}}, {{"P", 1}}, 6),
      NameList{"P"});
  // The example election with a free project: the reruns add R and buy it second.
  EXPECT_EQ(
      complete(
          {"a", "b", "c"}, {"P", "Q", "R", "Z"}, {{"P", 9}, {"Q", 12}, {"R", 10}, {"Z", 0}},
          {{"P", {{"a", 1}, {"b", 1}, {"c", 1}}}, {"Q", {{"a", 2}, {"b", 1}}}, {"R", {{"c", 3}}}},
          {{"P", 3}, {"Q", 3}, {"R", 3}}, 31),
      (NameList{"P", "R", "Q"}));
}

TEST(Completion, WithoutASettlingBudgetTheRerunsShowTheOutcome) {
  // A total utility below the utilities of the voters' entries: no settling budget.
  // P is bought from a share above 5 on (virtual budget 12), and at every rerun after.
  const NameList voters = {"a", "b"}, projects = {"P", "Z"};
  const CostMap cost = {{"P", 5}, {"Z", 0}};
  const SupporterMap supporters = {{"P", {{"a", 1}, {"b", 1}}}};
  const TotalUtilityMap totals = {{"P", 0}};
  const Election e = build_election(voters, projects, cost, supporters, totals);
  EXPECT_TRUE(std::isnan(settling_budget(e)));
  EXPECT_TRUE(run_equal_shares(e, 6).empty());
  const AddOneResult result = complete_equal_shares(e, 6);
  EXPECT_EQ(result.outcome, (std::vector<std::uint32_t>{0}));
  EXPECT_GT(result.returned, 1000u);
}

// Regression: a project of total utility 0 (p0) and one of negative cost (p4) keep
// the loop going; it buys p1 from its first reruns on and settles on p3 p2 p1 p0,
// where the first run gives p3 p2 p0.
TEST(Completion, ZeroUtilityAndNegativeCostSettleWhereTheRerunsSettle) {
  const NameList voters = {"v0", "v1", "v2", "v3", "v4"};
  const NameList projects = {"p0", "p1", "p2", "p3", "p4"};
  const CostMap cost = {{"p0", 8}, {"p1", 17}, {"p2", 9}, {"p3", 5}, {"p4", -3}};
  SupporterMap supporters = {{"p0", {{"v4", 0}}},
                             {"p1", {{"v2", 2}}},
                             {"p2", {{"v2", 4}}},
                             {"p3", {{"v4", 4}}},
                             {"p4", {}}};
  for (const std::string& v : voters) supporters["p4"].emplace_back(v, 1);
  const TotalUtilityMap totals = {{"p0", 0}, {"p1", 2}, {"p2", 4}, {"p3", 4}, {"p4", 5}};
  EXPECT_EQ(equal_shares_utils(voters, projects, cost, supporters, totals, 74),
            (NameList{"p3", "p2", "p0"}));
  EXPECT_EQ(complete(voters, projects, cost, supporters, totals, 74),
            (NameList{"p3", "p2", "p1", "p0"}));
}

TEST(Completion, WhereFarRerunsDifferTheFirstOutcomeStands) {
  // As above, but P is bought only from a share above 10^6, far beyond the reruns'
  // stretch: the outcome still changes, and the first run's stands.
  NameList voters;
  for (int i = 0; i < 10; ++i) voters.push_back(std::format("v{}", i));
  const NameList projects = {"P", "Z"};
  const CostMap cost = {{"P", 1e6}, {"Z", 0}};
  const SupporterMap supporters = {{"P", {{"v0", 1}, {"v1", 1}}}};
  const TotalUtilityMap totals = {{"P", 0}};
  const Election e = build_election(voters, projects, cost, supporters, totals);
  EXPECT_FALSE(run_equal_shares(e, 1e12).empty());
  const AddOneResult result = complete_equal_shares(e, 2e6);
  EXPECT_TRUE(result.outcome.empty());
  EXPECT_EQ(result.returned, 0u);
  EXPECT_GT(result.runs, 1000u);
}

TEST(SettlingBudget, SharesCoverEveryChargeTwice) {
  // One voter, one project of cost 4 (utility 2, price 2): the share must be twice
  // the voter's charges (4) plus the most it can be asked for at once (4): 16.
  const Election e = dense(1, {{4, 2, {{0, 2}}}});
  const double settling = settling_budget(e);
  EXPECT_GE(settling, 16.0);
  EXPECT_LT(settling, 16.001);
  // A negative utility in a project that may be bought: not established.
  EXPECT_TRUE(std::isnan(settling_budget(dense(2, {{4, 1, {{0, 2}, {1, -1}}}}))));
  // Never examined (negative total) or never affordable (no voter): not counted.
  EXPECT_EQ(settling_budget(dense(1, {{4, 2, {{0, 2}}}, {50, -1, {{0, -3}}}, {9, 1, {{1, 1}}}})),
            settling);
}

// ---- runs that report nothing, and reruns made ahead

// A seeded election of a few voters (some repeated, some supporters not among them),
// with costs of every sign and size, one utility per project or varied ones (some 0 or
// negative), and totals that need not match the entries.
struct RandomElection {
  NameList voters, projects;
  CostMap cost;
  SupporterMap supporters;
  TotalUtilityMap totals;
  double budget;
};

// `tame`: costs above 0 and within reach, utilities of 1 or more and totals that match
// them, where the completion always ends well before its limit of reruns.
RandomElection random_election(std::mt19937& random, bool tame = false) {
  const auto pick = [&](int below) { return static_cast<int>(random() % below); };
  RandomElection r;
  const int voters = 1 + pick(9);
  for (int v = 0; v < voters; ++v) r.voters.push_back(std::format("v{}", v));
  if (pick(4) == 0) r.voters.push_back("v0");
  const double costs[] = {1, 2.5, 4, 7, 10, 13.25, 30, 0.1, 0, -3, 1e6};
  const int projects = 1 + pick(7);
  for (int p = 0; p < projects; ++p) {
    const std::string name = std::format("p{}", p);
    r.projects.push_back(name);
    r.cost[name] = costs[pick(static_cast<int>(std::size(costs)) - (tame ? 3 : 0))];
    const int kind = pick(4);  // one utility for all (1 or 3), or varied
    const std::int64_t one = kind == 0 ? 1 : 3;
    std::int64_t total = 0;
    auto& entries = r.supporters[name];
    for (int v = 0; v < voters + 2; ++v) {
      if (pick(3) == 0) continue;
      const std::int64_t u = kind < 2 ? one : tame ? 1 + pick(4) : pick(5) - (kind == 3 ? 1 : 0);
      entries.emplace_back(std::format("v{}", v), u);  // v{voters}, v{voters + 1}: not voters
      total += u;
    }
    r.totals[name] = total + (!tame && pick(5) == 0 ? pick(3) - 1 : 0);
  }
  r.budget = std::uniform_real_distribution<double>(0, 60)(random);
  return r;
}

TEST(Run, SettingProjectsAsideChangesNoDecision) {
  std::mt19937 random(2026);
  for (int round = 0; round < 600; ++round) {
    const RandomElection r = random_election(random);
    const Election e = build_election(r.voters, r.projects, r.cost, r.supporters, r.totals);
    Workspace w;
    std::vector<std::uint32_t> quiet, traced;
    RoundTrace<double> trace;
    for (double budget : {r.budget, r.budget * 7, 0.0}) {
      run_equal_shares(e, budget, w, quiet);
      run_equal_shares(e, budget, w, traced, trace);
      EXPECT_EQ(quiet, traced) << "round " << round << ", budget " << budget;
    }
  }
}

TEST(Completion, RerunsMadeAheadGiveTheSameRuns) {
  std::mt19937 random(17);
  std::uint64_t reruns = 0;
  for (int round = 0; round < 1000; ++round) {
    const RandomElection r = random_election(random, true);
    const Election e = build_election(r.voters, r.projects, r.cost, r.supporters, r.totals);
    const std::uint64_t step = 1 + random() % 3;
    std::vector<RunSummary<double>> alone;
    const AddOneResult one = complete_equal_shares(e, r.budget, nullptr, &alone, nullptr, step);
    reruns += one.runs - 1;
    EXPECT_EQ(one.first, run_equal_shares(e, r.budget)) << "round " << round;
    for (unsigned threads : {2U, 4U}) {
      std::vector<RunSummary<double>> ahead;
      const AddOneResult many =
          complete_equal_shares(e, r.budget, nullptr, &ahead, nullptr, step, threads);
      const std::string where = std::format("round {}, {} threads", round, threads);
      EXPECT_EQ(many.outcome, one.outcome) << where;
      EXPECT_EQ(many.runs, one.runs) << where;
      EXPECT_EQ(many.returned, one.returned) << where;
      EXPECT_EQ(many.first, one.first) << where;
      ASSERT_EQ(ahead.size(), alone.size()) << where;
      for (std::size_t k = 0; k < ahead.size(); ++k) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(ahead[k].budget),
                  std::bit_cast<std::uint64_t>(alone[k].budget))
            << where;
        EXPECT_EQ(ahead[k].outcome, alone[k].outcome) << where;
        EXPECT_EQ(ahead[k].adopted, alone[k].adopted) << where;
      }
    }
  }
  EXPECT_GT(reruns, 700u);  // the table reaches the reruns
}

}  // namespace
}  // namespace quorix::detail

#include "model/satisfaction.hpp"

#include <algorithm>
#include <cmath>
#include <format>
#include <stdexcept>

namespace quorix {

void check_votes(const VoteArrays& votes, std::size_t project_count) {
  if (votes.offsets.empty())
    throw std::invalid_argument("vote_offsets is empty: it needs voters + 1 items");
  if (votes.offsets.front() != 0) throw std::invalid_argument("vote_offsets must start at 0");
  for (std::size_t v = 0; v + 1 < votes.offsets.size(); ++v) {
    const std::uint64_t begin = votes.offsets[v], end = votes.offsets[v + 1];
    if (end < begin)
      throw std::invalid_argument(std::format("vote_offsets decreases at voter {}", v));
    if (end - begin > UINT32_MAX)
      throw std::invalid_argument(std::format("voter {} has more than {} entries", v, UINT32_MAX));
  }
  if (votes.offsets.back() != votes.entries.size())
    throw std::invalid_argument(std::format("vote_offsets ends at {}, entries has {} items",
                                            votes.offsets.back(), votes.entries.size()));
  if (votes.has_points && votes.points.size() != votes.entries.size())
    throw std::invalid_argument(
        std::format("points has {} items, entries {}", votes.points.size(), votes.entries.size()));
  for (std::size_t i = 0; i < votes.entries.size(); ++i)
    if (votes.entries[i] >= project_count)
      throw std::invalid_argument(std::format("entry {} is project {}, of only {} projects", i,
                                              votes.entries[i], project_count));
}

PyNumber VoterMoney::at(std::size_t voter) const {
  switch (kind[voter]) {
    case int_value:
      return {true, whole[voter], 0.0};
    case big_int_value: {
      const auto it = std::lower_bound(big.begin(), big.end(), voter,
                                       [](const auto& b, std::size_t v) { return b.first < v; });
      return {true, it->second, 0.0};
    }
    default:
      return {false, 0, real[voter]};
  }
}

bool VoterMoney::all_ints() const {
  return std::all_of(kind.begin(), kind.end(), [](std::uint8_t k) { return k == int_value; });
}

bool VoterMoney::all_floats() const {
  if (!big.empty()) return false;
  for (std::size_t v = 0; v < kind.size(); ++v)
    if (kind[v] == int_value &&
        (whole[v] > (std::int64_t{1} << 53) || whole[v] < -(std::int64_t{1} << 53)))
      return false;
  return true;
}

namespace {

void store(VoterMoney& money, std::size_t voter, const PyNumber& value) {
  if (!value.is_int) {
    money.kind[voter] = VoterMoney::float_value;
    money.real[voter] = value.real;
  } else if (value.whole >= INT64_MIN && value.whole <= INT64_MAX) {
    money.kind[voter] = VoterMoney::int_value;
    money.whole[voter] = static_cast<std::int64_t>(value.whole);
    money.real[voter] = static_cast<double>(money.whole[voter]);
  } else {
    money.kind[voter] = VoterMoney::big_int_value;
    money.big.emplace_back(voter, value.whole);
    money.real[voter] = value.as_double();
  }
}

}  // namespace

namespace {

OutcomeVoters sized(std::size_t n) {
  OutcomeVoters out;
  out.count.resize(n);
  out.money.real.resize(n);
  out.money.whole.resize(n);
  out.money.kind.assign(n, VoterMoney::int_value);
  return out;
}

// Where every cost is an int and no voter's sum can leave int64, sum() stays in its
// machine integer: the sums are plain int64 sums.
bool int64_sums(const VoteArrays& votes, std::span<const Cost> costs) {
  std::int64_t largest = 0;
  for (const Cost& c : costs) {
    if (!c.is_int || c.whole == INT64_MIN) return false;
    largest = std::max(largest, c.whole < 0 ? -c.whole : c.whole);
  }
  std::uint64_t longest = 0;
  for (std::size_t v = 0; v < votes.voter_count(); ++v)
    longest = std::max(longest, votes.offsets[v + 1] - votes.offsets[v]);
  std::int64_t bound = 0;
  return !__builtin_mul_overflow(largest, static_cast<std::int64_t>(longest), &bound);
}

OutcomeVoters int64_voters(const VoteArrays& votes, std::span<const Cost> costs,
                           std::span<const std::uint8_t> funded) {
  std::vector<std::int64_t> paid(costs.size(), 0);
  for (std::size_t p = 0; p < costs.size(); ++p)
    if (funded[p]) paid[p] = costs[p].whole;
  OutcomeVoters out = sized(votes.voter_count());
  for (std::size_t v = 0; v < votes.voter_count(); ++v) {
    std::uint32_t count = 0;
    std::int64_t money = 0;
    for (std::uint64_t i = votes.offsets[v]; i < votes.offsets[v + 1]; ++i) {
      if (!votes.own(i)) continue;
      const std::uint32_t p = votes.entries[i];
      count += funded[p] != 0;
      money += paid[p];
    }
    out.count[v] = count;
    out.money.whole[v] = money;
    out.money.real[v] = static_cast<double>(money);
  }
  return out;
}

}  // namespace

OutcomeVoters outcome_voters(const VoteArrays& votes, std::span<const Cost> costs,
                             std::span<const std::uint8_t> funded) {
  if (int64_sums(votes, costs)) return int64_voters(votes, costs, funded);
  OutcomeVoters out = sized(votes.voter_count());
  for (std::size_t v = 0; v < votes.voter_count(); ++v) {
    std::uint32_t count = 0;
    PySum money;
    for (std::uint64_t i = votes.offsets[v]; i < votes.offsets[v + 1]; ++i) {
      if (!votes.own(i)) continue;
      const std::uint32_t p = votes.entries[i];
      if (!funded[p]) {
        money.add_int(0);  // an int 0, which can still turn a float -0.0 into 0.0
        continue;
      }
      ++count;
      if (costs[p].is_int)
        money.add_int(costs[p].whole);
      else
        money.add_float(costs[p].real);
    }
    out.count[v] = count;
    store(out.money, v, money.result());
  }
  return out;
}

namespace {

// fsum(xs) / len(xs), None for no values.
std::optional<double> mean(std::span<const double> xs) {
  if (xs.empty()) return std::nullopt;
  return fsum(xs) / static_cast<double>(xs.size());
}

// mean() of the voters' money. Where every value is an int within 2^53, as is their
// sum, the floats are those ints and fsum's exact total is that sum, with nothing to
// round.
std::optional<double> money_mean(const VoterMoney& money) {
  if (money.real.empty()) return std::nullopt;
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  Int128 sum = 0;
  bool exact = money.big.empty();
  for (std::size_t v = 0; exact && v < money.kind.size(); ++v) {
    exact = money.kind[v] == VoterMoney::int_value && money.whole[v] <= kExact &&
            money.whole[v] >= -kExact;
    sum += exact ? money.whole[v] : 0;
  }
  if (!exact || sum > kExact || sum < -kExact) return mean(money.real);
  return static_cast<double>(static_cast<std::int64_t>(sum)) /
         static_cast<double>(money.real.size());
}

// mean() of the counts as floats: fsum of whole numbers is their exact sum, rounded
// once to the nearest (ties to even), as converting that sum to double rounds it.
std::optional<double> count_mean(std::span<const std::uint32_t> counts) {
  if (counts.empty()) return std::nullopt;
  std::uint64_t sum = 0;
  for (const std::uint32_t c : counts) sum += c;
  return static_cast<double>(sum) / static_cast<double>(counts.size());
}

// The population standard deviation about the mean m: sqrt(fsum((x - m) ** 2) / len(xs)).
std::optional<double> spread(std::span<const double> xs, std::optional<double> m) {
  if (!m) return std::nullopt;
  FSum squares;
  for (const double x : xs) squares.add(py_square(x - *m));
  return std::sqrt(squares.result() / static_cast<double>(xs.size()));
}

// Adds `times` copies of y to `sum`. fsum rounds only its exact total, so in any order,
// and times × y is exactly hi + lo (the rounding error of a product is a double while
// it neither overflows nor underflows): two terms instead of `times`.
void add_copies(FSum& sum, double y, std::uint64_t times) {
  if (y > 0 && y >= 0x1p-900 && y < 0x1p900 && times < (std::uint64_t{1} << 32)) {
    const auto k = static_cast<double>(times);
    const double hi = k * y;
    sum.add(hi);
    sum.add(std::fma(k, y, -hi));
    return;
  }
  for (std::uint64_t i = 0; i < times; ++i) sum.add(y);
}

// spread() of the counts about their mean m, the voters of each small count taken
// together.
std::optional<double> count_spread(std::span<const std::uint32_t> counts, std::optional<double> m) {
  if (!m) return std::nullopt;
  constexpr std::uint32_t kKept = 64;
  std::uint64_t voters_of[kKept] = {};
  FSum squares;
  for (const std::uint32_t c : counts) {
    if (c < kKept)
      ++voters_of[c];
    else
      squares.add(py_square(static_cast<double>(c) - *m));
  }
  for (std::uint32_t c = 0; c < kKept; ++c)
    if (voters_of[c] > 0) add_copies(squares, py_square(static_cast<double>(c) - *m), voters_of[c]);
  return std::sqrt(squares.result() / static_cast<double>(counts.size()));
}

std::optional<double> share(std::size_t hits, std::size_t of) {
  if (of == 0) return std::nullopt;
  return static_cast<double>(hits) / static_cast<double>(of);
}

}  // namespace

Figures outcome_figures(const OutcomeVoters& voters, const OutcomeVoters& reference) {
  const std::size_t n = voters.count.size();
  if (reference.count.size() != n)
    throw std::invalid_argument("the reference outcome has another number of voters");
  Figures f;
  f.satisfied =
      share(static_cast<std::size_t>(std::count_if(voters.count.begin(), voters.count.end(),
                                                   [](std::uint32_t c) { return c > 0; })),
            n)
          .value_or(0.0);
  f.money_mean = money_mean(voters.money);
  f.money_spread = spread(voters.money.real, f.money_mean);
  f.count_mean = count_mean(voters.count);
  f.count_spread = count_spread(voters.count, f.count_mean);
  std::size_t better = 0, worse = 0;
  const bool exact_floats = voters.money.all_floats() && reference.money.all_floats();
  for (std::size_t v = 0; v < n; ++v) {
    // Where both hold floats only (or ints that floats hold exactly), float comparison is exact.
    const int c = exact_floats ? (voters.money.real[v] < reference.money.real[v]    ? -1
                                  : voters.money.real[v] > reference.money.real[v]  ? 1
                                  : voters.money.real[v] == reference.money.real[v] ? 0
                                                                                    : 2)
                               : py_compare(voters.money.at(v), reference.money.at(v));
    better += c == 1;
    worse += c == -1;
  }
  f.better_off = share(better, n);
  f.worse_off = share(worse, n);
  return f;
}

std::vector<std::uint64_t> district_voters(const VoteArrays& votes,
                                           std::span<const std::uint32_t> district_of,
                                           std::size_t district_count) {
  for (const std::uint32_t d : district_of)
    if (d >= district_count)
      throw std::invalid_argument(std::format("district {} of only {}", d, district_count));
  std::vector<std::uint64_t> voters(district_count, 0);
  // last[d]: one more than the last voter counted in district d.
  std::vector<std::uint64_t> last(district_count, 0);
  for (std::size_t v = 0; v < votes.voter_count(); ++v)
    for (std::uint64_t i = votes.offsets[v]; i < votes.offsets[v + 1]; ++i) {
      if (!votes.own(i)) continue;
      const std::uint32_t d = district_of[votes.entries[i]];
      if (last[d] == v + 1) continue;
      last[d] = v + 1;
      ++voters[d];
    }
  return voters;
}

}  // namespace quorix

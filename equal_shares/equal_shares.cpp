// Method of Equal Shares with cardinal utilities (Peters and Skowron, "Proportionality
// and the limits of welfarism", EC 2020; Peters, Pierczyński and Skowron, "Proportional
// participatory budgeting with additive utilities", NeurIPS 2021). Every voter holds an
// equal share of the budget; each round buys the project whose supporters can pay for
// it at the lowest price per unit of utility, each paying in proportion to its utility
// and never more than it holds.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "equal_shares/election.hpp"

namespace quorix {
namespace detail {
namespace {

// Counts are remembered truncated toward zero; NaN is remembered as 0 and counts
// beyond the int64 range saturate, so the conversion is always defined.
std::int64_t remembered(double count) {
  if (std::isnan(count)) return 0;
  if (count >= 9223372036854775808.0) return INT64_MAX;
  if (count < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(count);
}

// Price-search order: ascending money / utility; an undefined ratio (0 / 0, NaN money)
// goes after every number; equal ratios (-0 equals 0) keep the supporters' given
// order. The ratio is mapped to an unsigned key whose integer order is that order.
std::uint64_t ratio_key(double ratio) {
  if (std::isnan(ratio)) return UINT64_MAX;
  const auto bits = std::bit_cast<std::uint64_t>(ratio + 0.0);  // -0 becomes +0
  return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

constexpr std::uint64_t kZeroKey = std::uint64_t{1} << 63;  // ratio_key(0.0)
constexpr std::uint32_t kNone = UINT32_MAX;

struct Keyed {
  std::uint64_t key;
  std::uint32_t position;
};

// A stable sort by key (least significant digit first, one pass per byte in which
// the keys differ): entries given in position order end in price-search order.
void sort_by_key(std::vector<Keyed>& items, std::vector<Keyed>& scratch) {
  std::uint64_t differ = 0;
  for (const Keyed& item : items) differ |= item.key ^ items[0].key;
  scratch.resize(items.size());
  for (int shift = 0; shift < 64; shift += 8) {
    if (((differ >> shift) & 0xff) == 0) continue;
    std::size_t start[257] = {};
    for (const Keyed& item : items) ++start[((item.key >> shift) & 0xff) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (const Keyed& item : items) scratch[start[(item.key >> shift) & 0xff]++] = item;
    items.swap(scratch);
  }
}

}  // namespace

std::vector<std::uint32_t> run_equal_shares(const Election& e, double budget) {
  std::vector<double> money(e.slot_count, 0.0);
  if (e.voter_count > 0) {
    const double share = budget / static_cast<double>(e.voter_count);
    std::fill_n(money.begin(), e.distinct_voters, share);
  }

  const std::size_t project_count = e.project_count();
  std::vector<std::int64_t> count(e.total_utility);
  std::vector<std::uint32_t> open(project_count);
  for (std::uint32_t p = 0; p < project_count; ++p) open[p] = p;

  std::vector<std::uint32_t> outcome, ties;
  std::vector<char> unaffordable(project_count, 0);
  std::vector<Keyed> batch, scratch;
  std::vector<std::uint32_t> rest;
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> zeros;

  while (!open.empty()) {
    double best = 0.0;
    ties.clear();
    // Largest remembered count first; equal counts in the order of `projects`.
    std::sort(open.begin(), open.end(), [&](std::uint32_t a, std::uint32_t b) {
      return count[a] != count[b] ? count[a] > count[b] : a < b;
    });
    bool any_unaffordable = false;
    for (std::uint32_t p : open) {
      if (best > static_cast<double>(count[p])) break;
      const std::size_t first = e.first_entry[p];
      const std::size_t size = e.first_entry[p + 1] - first;
      const std::uint32_t* voter = e.entry_voter.data() + first;
      const std::int64_t* utility = e.entry_utility.data() + first;
      const double cost = e.cost[p];

      // One pass sums the supporters' money in their given order and prepares the
      // price-search order: entries of a voter without money (ratio 0, typically
      // most of those that cannot pay) listed in position order, and the first of
      // all other entries; the rest of them are ordered only when needed.
      keys.resize(size);
      zeros.clear();
      double available = 0.0;
      std::uint64_t low = UINT64_MAX;
      std::uint32_t low_at = kNone;
      for (std::uint32_t i = 0; i < size; ++i) {
        const double m = money[voter[i]];
        available += m;
        const std::uint64_t k = ratio_key(m / static_cast<double>(utility[i]));
        keys[i] = k;
        if (k == kZeroKey) {
          zeros.push_back(i);
        } else if (k < low || low_at == kNone) {
          low = k;
          low_at = i;
        }
      }
      if (cost > available) {
        unaffordable[p] = 1;
        any_unaffordable = true;
        continue;
      }

      double paid = 0.0;
      // Exact integer arithmetic: the open utility cannot overflow.
      int128 open_utility = e.total_utility[p];
      std::size_t next_zero = 0;
      bool low_pending = low_at != kNone, rest_built = false, took_single = false;
      std::size_t next_in_batch = 0;
      batch.clear();
      // The other entries after the first come in batches: all remaining entries
      // whose key is at most a threshold just above the current price, sorted.
      // Every key of a batch is below every key left, so batches follow one another
      // in the price-search order; the threshold only decides how much is sorted.
      auto next_batch = [&]() {
        if (!rest_built) {
          rest.clear();
          for (std::uint32_t i = 0; i < size; ++i)
            if (keys[i] != kZeroKey && i != low_at) rest.push_back(i);
          rest_built = true;
        }
        batch.clear();
        next_in_batch = 0;
        if (rest.empty()) return;
        const double price = (cost - paid) / static_cast<double>(open_utility);
        // After one batch that came up empty, take everything: capped entries far
        // above the price (negative money and utilities) cannot cost a scan each.
        const std::uint64_t limit =
            !took_single && price > 0 && price < std::numeric_limits<double>::infinity()
                ? ratio_key(price * 1.25)
                : UINT64_MAX;
        // Both parts stay in position order.
        std::size_t kept = 0;
        for (std::uint32_t i : rest) {
          if (keys[i] > limit)
            rest[kept++] = i;
          else
            batch.push_back({keys[i], i});
        }
        rest.resize(kept);
        if (batch.empty()) {
          // Nothing under the threshold: take the first smallest remaining entry alone.
          std::size_t at_min = 0;
          for (std::size_t j = 1; j < rest.size(); ++j)
            if (keys[rest[j]] < keys[rest[at_min]]) at_min = j;
          batch.push_back({keys[rest[at_min]], rest[at_min]});
          rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(at_min));
          took_single = true;
        }
        sort_by_key(batch, scratch);
      };
      // The next of the other entries, or kNone when they are used up.
      auto peek_other = [&]() -> std::pair<std::uint64_t, std::uint32_t> {
        if (low_pending) return {low, low_at};
        if (next_in_batch == batch.size()) next_batch();
        if (next_in_batch == batch.size()) return {UINT64_MAX, kNone};
        return {batch[next_in_batch].key, batch[next_in_batch].position};
      };
      while (true) {
        std::uint32_t at;
        const auto [other_key, other_at] = peek_other();
        if (next_zero < zeros.size() && (other_at == kNone || other_key > kZeroKey)) {
          at = zeros[next_zero++];
        } else if (other_at != kNone) {
          at = other_at;
          if (low_pending) {
            low_pending = false;
          } else {
            ++next_in_batch;
          }
        } else {
          break;
        }
        const double price = (cost - paid) / static_cast<double>(open_utility);
        const double c = cost / price;
        const double voter_money = money[voter[at]];
        if (!(static_cast<double>(utility[at]) * price > voter_money)) {
          count[p] = remembered(c);
          if (c > best) {
            best = c;
            ties.assign(1, p);
          } else if (c == best) {
            ties.push_back(p);
          }
          break;
        }
        paid += voter_money;
        open_utility -= utility[at];
      }
    }

    if (any_unaffordable) {
      std::erase_if(open, [&](std::uint32_t p) { return unaffordable[p] != 0; });
    }
    if (ties.empty()) break;

    // Cheapest first, then the largest total utility, then examination order.
    std::uint32_t w = ties[0];
    for (std::uint32_t p : ties) {
      if (e.cost[p] < e.cost[w] ||
          (e.cost[p] == e.cost[w] && e.total_utility[p] > e.total_utility[w]))
        w = p;
    }
    outcome.push_back(w);
    std::erase(open, w);

    // The price is derived again from the winning count, not carried over.
    const double price = e.cost[w] / best;
    for (std::size_t i = e.first_entry[w]; i < e.first_entry[w + 1]; ++i) {
      const double share = static_cast<double>(e.entry_utility[i]) * price;
      double& m = money[e.entry_voter[i]];
      m -= m < share ? m : share;
    }
  }
  return outcome;
}

NameList names_of(const Election& e, const std::vector<std::uint32_t>& outcome) {
  NameList names;
  names.reserve(outcome.size());
  for (std::uint32_t p : outcome) names.emplace_back(e.names[p]);
  return names;
}

}  // namespace detail

NameList equal_shares_utils(const NameList& voters, const NameList& projects, const CostMap& cost,
                            const SupporterMap& supporters, const TotalUtilityMap& total_utility,
                            double budget) {
  const detail::Election e =
      detail::build_election(voters, projects, cost, supporters, total_utility);
  return detail::names_of(e, detail::run_equal_shares(e, budget));
}

}  // namespace quorix

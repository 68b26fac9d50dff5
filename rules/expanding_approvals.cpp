// Expanding approvals (Aziz and Lee, "The expanding approvals rule: improving
// proportional representation and monotonicity", Social Choice and Welfare 2020),
// on utilities: an approval threshold falls through all utilities at once, and a
// candidate is elected when the remaining weight of the voters who have reached it
// attains the quota W / k; those voters pay the quota, the most enthusiastic first.
#include "rules/expanding_approvals.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <utility>

#include "model/rankings.hpp"
#include "rules/committee.hpp"

namespace quorix {

namespace {

// A stable LSD radix sort by decreasing utility. For doubles greater than 0 the bit
// pattern, read as an unsigned integer, orders as the value does.
void sort_by_decreasing_utility(std::vector<ApprovalEntry>& entries) {
  constexpr unsigned kDigitBits = 11;
  constexpr unsigned kPasses = (64 + kDigitBits - 1) / kDigitBits;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  auto digit = [](const ApprovalEntry& e, unsigned pass) {
    const std::uint64_t key = ~std::bit_cast<std::uint64_t>(e.utility);
    return static_cast<std::size_t>((key >> (pass * kDigitBits)) & (kDigits - 1));
  };
  std::vector<std::size_t> counts(kPasses * kDigits, 0);
  for (const ApprovalEntry& e : entries) {
    for (unsigned pass = 0; pass < kPasses; ++pass) ++counts[pass * kDigits + digit(e, pass)];
  }
  std::vector<ApprovalEntry> buffer;
  for (unsigned pass = 0; pass < kPasses; ++pass) {
    std::size_t* count = counts.data() + pass * kDigits;
    if (entries.empty() || count[digit(entries.front(), pass)] == entries.size()) continue;
    std::size_t start = 0;
    for (std::size_t d = 0; d < kDigits; ++d) start += std::exchange(count[d], start);
    buffer.resize(entries.size());
    for (const ApprovalEntry& e : entries) buffer[count[digit(e, pass)]++] = e;
    entries.swap(buffer);
  }
}

}  // namespace

std::vector<ApprovalEntry> collect_approvals(const UtilityTable& utilities) {
  std::size_t count = 0;
  for (double u : utilities.values) count += u > 0;
  // Branch-free: every utility is written, and kept when it is above 0.
  std::vector<ApprovalEntry> entries(count + 1);
  std::size_t n = 0;
  // Collected from the last voter and candidate back, so that the stable sort by
  // utility leaves equal utilities in decreasing voter, then candidate, order.
  for (std::size_t v = utilities.voters; v-- > 0;) {
    const std::span<const double> row = utilities[v];
    for (std::size_t c = row.size(); c-- > 0;) {
      entries[n] = {row[c], static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(c)};
      n += row[c] > 0;
    }
  }
  entries.pop_back();
  sort_by_decreasing_utility(entries);
  return entries;
}

std::vector<std::uint32_t> expand_approvals(const std::vector<ApprovalEntry>& entries,
                                            std::vector<double> weights, double quota,
                                            std::uint32_t candidate_count) {
  const std::size_t voter_count = weights.size();
  // Each candidate's supporters and each voter's reached approvals, in the order
  // reached, as slices of two arrays laid out by their final lengths.
  std::vector<std::size_t> supporters_at(candidate_count + std::size_t{1}, 0);
  std::vector<std::size_t> reached_at(voter_count + 1, 0);
  for (const ApprovalEntry& e : entries) {
    ++supporters_at[e.candidate + std::size_t{1}];
    ++reached_at[e.voter + std::size_t{1}];
  }
  for (std::size_t c = 0; c < candidate_count; ++c) supporters_at[c + 1] += supporters_at[c];
  for (std::size_t v = 0; v < voter_count; ++v) reached_at[v + 1] += reached_at[v];
  std::vector<std::uint32_t> supporters(entries.size());
  std::vector<std::uint32_t> reached(entries.size());
  std::vector<std::size_t> supporters_end(supporters_at.begin(), supporters_at.end() - 1);
  std::vector<std::size_t> reached_end(reached_at.begin(), reached_at.end() - 1);

  std::vector<double> support(candidate_count, 0.0);
  std::vector<bool> elected(candidate_count, false);
  std::vector<std::uint32_t> committee;
  for (const ApprovalEntry& e : entries) {
    const std::uint32_t c = e.candidate;
    support[c] += weights[e.voter];
    supporters[supporters_end[c]++] = e.voter;
    reached[reached_end[e.voter]++] = c;
    if (elected[c] || !(quota <= support[c])) continue;
    elected[c] = true;
    committee.push_back(c);
    double due = quota;
    for (std::size_t i = supporters_at[c]; i < supporters_end[c]; ++i) {
      const std::uint32_t s = supporters[i];
      const double pay = weights[s] < due ? weights[s] : due;
      // Subtracting +0 leaves every value as it is, so such a payment is skipped.
      if (pay == 0 && !std::signbit(pay)) continue;
      weights[s] -= pay;
      for (std::size_t j = reached_at[s]; j < reached_end[s]; ++j) support[reached[j]] -= pay;
      due -= pay;
    }
  }
  return committee;
}

std::vector<std::string> expanding_approvals(const ModelInstance& instance) {
  check_unit_weights(instance);
  // No seats, no committee: W / 0 would be -inf for a negative total weight and
  // W / -0.0 is -inf for a positive one, electing every approved candidate.
  if (instance.committee_size == 0) return {};
  const double quota = detail::total_weight(instance.voter_weights) / instance.committee_size;
  const std::vector<ApprovalEntry> entries = collect_approvals(instance.utilities);
  const auto candidate_count = static_cast<std::uint32_t>(instance.candidate_names.size());
  return detail::names_of(
      instance, expand_approvals(entries, instance.voter_weights, quota, candidate_count));
}

}  // namespace quorix

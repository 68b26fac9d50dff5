#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "equal_shares/ballot_groups.hpp"
#include "equal_shares/election.hpp"

namespace quorix::detail {

// Exact equal shares (EES): every voter starts with the same money b; each round, for
// every project not yet bought, its candidate group is the largest number k of its
// richest supporters who each hold at least cost ÷ k, and the project whose group
// gives the highest score (k for the cost measure, k ÷ cost for the cardinality
// measure) is bought, each member of its group paying exactly cost ÷ k. Every amount
// is exact. Not to be confused with equal shares computed in exact arithmetic
// (exact.hpp), which is the Method of Equal Shares itself.
enum class EesMeasure : std::uint8_t { kCost, kCardinality };

// How the leftover budget is completed: `kNone` (b = budget ÷ voters), `kAddOne` (b
// raised by one unit per voter while the outcome fits the budget), `kAddOpt` (b walked
// from change point to change point, keeping the fitting outcome that spends the most).
enum class EesCompletion : std::uint8_t { kNone, kAddOne, kAddOpt };

struct EesResult {
  std::vector<std::uint32_t> outcome;  // projects in play, in purchase order
  mpq_class per_voter;                 // the money each voter held at the start of its run
  std::uint64_t runs = 0;              // runs of the rule (a run resumed part way counts)
};

// One run at `per_voter` money per voter, the costs and groups of `groups`; ties by
// the election's chain.
std::vector<std::uint32_t> ees_run(const Election& election, const BallotGroups& groups,
                                   const mpq_class& per_voter, EesMeasure measure);

// A money per voter from which no run's outcome fits `budget`, or none; add-opt's walk
// stops there.
std::optional<mpq_class> no_fit_from(const BallotGroups& groups, std::int64_t budget);

// The rule with a completion, for `budget` and `unit` in the costs' unit of money.
EesResult ees(const Election& election, const BallotGroups& groups, std::int64_t budget,
              std::int64_t unit, EesMeasure measure, EesCompletion completion);

}  // namespace quorix::detail

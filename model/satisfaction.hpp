#pragma once

// What an outcome gives each voter (how many of its own projects it funds, what they
// cost) and the figures over all voters, with the values the Python definitions give:
// per voter the built-in sum of the costs from int 0, over the voters math.fsum.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/python_arith.hpp"

namespace quorix {

// An election's votes as flat arrays: voter v's entries are entries[offsets[v] ..
// offsets[v + 1]), project indices in the ballot's order, with their points beside
// them for point votes (`points` empty otherwise). A voter's own projects are its
// entries, those with points > 0 for point votes.
struct VoteArrays {
  std::span<const std::uint64_t> offsets;
  std::span<const std::uint32_t> entries;
  std::span<const std::int64_t> points;
  bool has_points = false;

  std::size_t voter_count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
  bool own(std::uint64_t entry) const { return !has_points || points[entry] > 0; }
};

// Throws std::invalid_argument unless the arrays describe votes over `project_count`
// projects: offsets from 0, never decreasing, ending at the number of entries, every
// entry a project, points (where given) beside every entry.
void check_votes(const VoteArrays& votes, std::size_t project_count);

// A project's cost as Python holds it: an int (`whole`) or a float (`real`).
struct Cost {
  bool is_int = true;
  std::int64_t whole = 0;
  double real = 0.0;
};

// Each voter's money: float(money) for every voter, the exact value where it is an int.
struct VoterMoney {
  enum Kind : std::uint8_t { float_value, int_value, big_int_value };
  std::vector<double> real;
  std::vector<std::int64_t> whole;  // where kind is int_value
  std::vector<std::uint8_t> kind;
  std::vector<std::pair<std::size_t, Int128>> big;  // (voter, value), voters ascending

  PyNumber at(std::size_t voter) const;
  bool all_ints() const;    // every value an int within int64
  bool all_floats() const;  // every value a float, or an int float() gives exactly
};

struct OutcomeVoters {
  std::vector<std::uint32_t> count;
  VoterMoney money;
};

// Per voter: the own projects `funded` (a flag per project) funds, and the built-in sum
// of what each own project is paid (its cost when funded, else int 0), in ballot order.
OutcomeVoters outcome_voters(const VoteArrays& votes, std::span<const Cost> costs,
                             std::span<const std::uint8_t> funded);

// The figures of an outcome over its voters; those that are means or shares over no
// voters are empty (Python's None), `satisfied` is then 0.0.
struct Figures {
  double satisfied = 0.0;
  std::optional<double> money_mean, money_spread, count_mean, count_spread;
  std::optional<double> better_off, worse_off;  // than `reference`
};

Figures outcome_figures(const OutcomeVoters& voters, const OutcomeVoters& reference);

// Per district: the voters with an own project there, each counted once.
std::vector<std::uint64_t> district_voters(const VoteArrays& votes,
                                           std::span<const std::uint32_t> district_of,
                                           std::size_t district_count);

}  // namespace quorix

#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "equal_shares/election.hpp"
#include "equal_shares/record.hpp"

namespace quorix::detail {

// Where a double run and the exact run of the same budget part: the first round in
// which they buy different projects (or one buys nothing), with each one's winner
// (-1: nothing) and winning count, and each one's count for the other's winner (NaN
// where that project was not priced in the round).
struct Parting {
  std::int64_t round = -1;  // from 0; -1 when the runs buy the same
  std::int64_t double_winner = -1;
  std::int64_t exact_winner = -1;
  double double_count = 0.0;
  Rational exact_count;
  double double_count_of_exact_winner = 0.0;
  Rational exact_count_of_double_winner;
};

// Whether the double arithmetic gives the outcome of exact arithmetic, and where not,
// where the two part. For the completion, `run` is the first run (0 the first run of
// the rule, then the reruns) whose outcome or adoption differs, with each engine's
// budget and decision for it; `parting` is found in that run when their outcomes differ.
struct Certificate {
  bool same = true;
  std::vector<std::uint32_t> double_outcome;
  std::vector<std::uint32_t> exact_outcome;
  std::int64_t run = -1;
  double double_budget = 0.0;
  Rational exact_budget;
  bool double_adopted = false;
  bool exact_adopted = false;
  bool double_ran = false;  // the double completion made that run
  bool exact_ran = false;
  Parting parting;
};

// The record of exact runs: a Recorder whose numbers are the nearest doubles of the exact
// ones, and per run the exact ones beside them ("p/q", see Rational::str): the budget, the
// outcome's cost, and per round the count of every project open in it (as
// RunRecord::counts, "nan" where none), the winner's count and its price.
struct ExactRunStrings {
  std::string budget, cost;
  std::vector<std::string> counts, effective_votes, price;
};
class ExactRecorder {
 public:
  ExactRecorder(const Election& election, const ExactCosts& costs)
      : recorder(election), e_(election), x_(costs) {}

  void run_starts(const Rational& budget);
  void outcome_only(const std::vector<std::uint32_t>& outcome);

  void round_starts(const std::vector<std::uint32_t>& open, const std::vector<Rational>& money);
  void priced(std::uint32_t p, const PricingOf<Rational>& pricing);
  void passed_over(std::vector<std::uint32_t>::const_iterator first,
                   std::vector<std::uint32_t>::const_iterator last,
                   const std::vector<Rational>& money);
  void round_ends_unbought();
  void tie_broken(std::int32_t link) { recorder.tie_broken(link); }
  void bought(std::uint32_t p, const Rational& count, const Rational& price);
  void paid(std::size_t entry, const Rational& payment, bool all) {
    recorder.paid(entry, payment.nearest(), all);
  }
  void run_ends(const std::vector<std::uint32_t>& outcome, const std::vector<Rational>& money);

  Recorder recorder;
  std::vector<ExactRunStrings> exact;

 private:
  void cost_of(const std::vector<std::uint32_t>& outcome);

  const Election& e_;
  const ExactCosts& x_;
  ExactWorkspace search_;
};

// One exact run (or the exact add-one completion: its first run and the returned one in
// detail, the others by their outcome), recorded.
ExactRecorder record_exact(const Election& election, const ExactCosts& costs,
                           const Rational& budget, bool add_one);

// An exact run that took longer than the time it was given (ExactDeadline).
class ExactTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// While it lives, exact runs on this thread throw ExactTimeout once `seconds` have passed
// (checked at each project priced); a limit of 0 or less, or not finite, sets none.
class ExactDeadline {
 public:
  explicit ExactDeadline(double seconds);
  ~ExactDeadline();
  ExactDeadline(const ExactDeadline&) = delete;
  ExactDeadline& operator=(const ExactDeadline&) = delete;

 private:
  std::chrono::steady_clock::time_point previous_;
};

Certificate certify(const Election& election, const ExactCosts& costs, double budget,
                    const Rational& exact_budget, bool add_one);

// The exact costs from the costs of `projects`' entries (in their order), the costs in
// play taken from each project's first entry.
ExactCosts exact_costs(const Election& election, std::vector<Rational> listed_cost);

}  // namespace quorix::detail

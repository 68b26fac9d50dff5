#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "equal_shares/election.hpp"

namespace quorix::detail {

// The floating-point filter of the certificate: an observer of a double run that
// carries, beside each voter's money, a bound on its distance from the money of the exact
// run (input conversion included), and checks at every decision of the run that the
// bounds prove the exact run takes the same one: the examination order and the pruning
// (on the exact remembered counts, kept here), each affordability test, each price search
// (its set of capped supporters and the exact price's interval), each count's truncation,
// each comparison with the round's best, the tie-break, and the charges. The first
// decision it cannot prove (an exact tie always is one) ends the checking: ok() is then
// false and the exact engine must decide. It decides nothing of the run.
//
// The price search's proof holds for supporter entries of utility 1 or more: the exact
// search caps exactly the entries whose money ÷ utility lies below its final price, so a
// set of capped entries whose price interval leaves every entry on its side is the
// exact search's set, whatever order the double search took.
class Certifier {
 public:
  Certifier(const Election& election, const ExactCosts& costs);

  // A run starts with `budget`: the first at most `first_error` from the exact run's
  // budget, the reruns of the completion on the exact grid (checked by the caller).
  void start_run(double budget);
  double first_error = 0.0;
  void fail() { stop("completion without a bound"); }
  bool ok() const { return ok_; }
  // The first decision not proven, and in which round of which run.
  const char* stopped_at() const { return why_; }
  std::size_t stopped_run = 0, stopped_round = 0;

  void round_starts(const std::vector<std::uint32_t>& open, const std::vector<double>& money);
  void priced(std::uint32_t p, const Pricing& pricing);
  void passed_over(std::vector<std::uint32_t>::const_iterator first,
                   std::vector<std::uint32_t>::const_iterator last,
                   const std::vector<double>& money);
  void round_ends_unbought() {}
  void tie_broken(std::int32_t) {}
  void bought(std::uint32_t p, double count, double price);
  void paid(std::size_t entry, double payment, bool all);
  void run_ends(const std::vector<std::uint32_t>&, const std::vector<double>&) {}

 private:
  // An exact count: known exactly (a whole number), or within [lo, hi].
  struct Count {
    bool known;
    double lo, hi;
  };
  // -1, 0, 1 for a < b, a == b, a > b when proven; 2 when not.
  static int compare_counts(const Count& a, const Count& b);

  const Election& e_;
  const ExactCosts& x_;
  std::vector<double> cost_error_;  // per project in play: |double cost - exact cost|
  bool positive_ = true;            // every supporter entry has utility 1 or more
  void stop(const char* why) {
    if (ok_) {
      why_ = why;
      stopped_run = runs_ - 1;
      stopped_round = round_;
    }
    ok_ = false;
  }
  bool ok_ = true;
  const char* why_ = "";
  std::size_t runs_ = 0, round_ = 0;
  const std::vector<double>* money_ = nullptr;
  std::vector<double> error_;  // per slot: |double money - exact money|
  // Per project: the exact run's remembered count, one of lo .. hi (at most one apart,
  // where the count lies too close to a whole number to tell its truncation).
  std::vector<std::int64_t> count_lo_, count_hi_;
  std::vector<double> price_lo_, price_hi_;  // per project: its exact price this round
  std::vector<Count> counts_;
  Count best_{true, 0.0, 0.0};
  double best_double_ = 0.0;  // the double run's best
  std::vector<std::uint32_t> ties_;
  std::uint32_t charged_ = 0;  // the project being paid for
  double charge_price_ = 0.0, charge_error_ = 0.0;
};

// The certificate, with the filter first: where it proves every decision of the double
// run (and, for the completion, the exact completion's adoption and exhaustiveness tests
// and grid agree with the double one's), the outcome is the exact one without an exact
// run; otherwise as certify().
// `filter`, if given, says whether the filter proved it, and where not, the first decision
// it could not prove (run and round from 1; run 0 for the completion's own tests).
struct FilterNote {
  bool proven = false;
  const char* stopped_at = "";
  std::size_t run = 0, round = 0;
};
struct Certificate;
Certificate certify_filtered(const Election& election, const ExactCosts& costs, double budget,
                             const Rational& exact_budget, bool add_one,
                             FilterNote* filter = nullptr);

}  // namespace quorix::detail

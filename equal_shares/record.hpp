#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "equal_shares/election.hpp"
#include "equal_shares/price_search.hpp"

namespace quorix::detail {

// What happened to a project open at the start of a round.
enum RoundStatus : std::uint8_t {
  kCompared = 0,      // priced, its count compared with the round's best
  kUnaffordable = 1,  // its supporters' money was below its cost: it left play
  kUnpriced = 2,      // affordable, but no supporter could pay its full share at any price
  kPassedOver = 3,    // the pruning stopped the round before it; priced for the record only
};

// One run of the rule as it went, in flat arrays. Round r (the closing round, which
// bought nothing, last when there is one) spans open[open_first[r] .. open_first[r + 1])
// and payers[pay_first[r] .. pay_first[r + 1]).
struct RunRecord {
  double budget = 0.0;  // the budget dealt out (virtual for a rerun of the completion)
  bool adopted = false;
  bool detailed = false;  // the rounds and the money are recorded, not only the outcome
  std::vector<std::uint32_t> outcome;
  double cost = 0.0;                 // the outcome's cost, added up in purchase order
  bool closed = false;               // the last round bought nothing
  std::vector<std::int64_t> winner;  // -1 in the closing round
  std::vector<double> effective_votes;
  std::vector<double> price;
  // What broke the round's tie: -1 where the winner was alone at the best count (and in
  // the closing round), k for link k of the chain, the chain's length for the
  // examination order (TieChoice::link).
  std::vector<std::int32_t> tie_link;
  std::vector<std::uint64_t> open_first{0};
  std::vector<std::uint32_t> open;  // in examination order
  std::vector<std::uint8_t> status;
  std::vector<double> counts;        // NaN where not priced
  std::vector<double> money_behind;  // its supporters' money at the round's start
  std::vector<std::uint64_t> pay_first{0};
  std::vector<std::uint32_t> payers;  // voter slots, in the winner's supporter order
  std::vector<double> payments;
  std::vector<std::uint8_t> paid_all;    // the voter held no more than its share
  std::vector<double> money_left;        // per voter slot, at the end
  std::vector<double> money_behind_end;  // per project, at the end

  std::size_t bytes() const;
};

// The observer that keeps everything a run reports (see NullObserver). Projects the
// pruning passes over are priced at the round's money with the recorder's own
// search order; nothing of the run's workspace is touched.
class Recorder {
 public:
  explicit Recorder(const Election& election) : e_(election) {}

  // The completion's events: a run starts with `budget`; it is recorded in detail
  // (run_equal_shares with the recorder as observer) or only by its outcome
  // (run_equal_shares without one, then outcome_only).
  void run_starts(double budget);
  void outcome_only(const std::vector<std::uint32_t>& outcome);

  void round_starts(const std::vector<std::uint32_t>& open, const std::vector<double>& money);
  void priced(std::uint32_t p, const Pricing& pricing);
  void passed_over(std::vector<std::uint32_t>::const_iterator first,
                   std::vector<std::uint32_t>::const_iterator last,
                   const std::vector<double>& money);
  void round_ends_unbought();
  void tie_broken(std::int32_t link) { runs.back().tie_link.push_back(link); }
  void bought(std::uint32_t p, double count, double price);
  void paid(std::size_t entry, double payment, bool all) {
    RunRecord& r = runs.back();
    r.payers.push_back(e_.entry_voter[entry]);
    r.payments.push_back(payment);
    r.paid_all.push_back(all);
  }
  void run_ends(const std::vector<std::uint32_t>& outcome, const std::vector<double>& money);

  std::vector<RunRecord> runs;
  std::uint64_t returned = 0;

 private:
  double held_by_supporters(std::uint32_t p, const std::vector<double>& money) const;
  void round_done();

  const Election& e_;
  PriceSearchOrder order_;
  std::vector<double> last_price_;  // per project: its price when last passed over
};

// One run of the rule, recorded.
Recorder record_equal_shares(const Election& election, double budget);
// The add-one completion (virtual budget raised by n × step per rerun), every run recorded.
Recorder record_add_one(const Election& election, double budget, std::uint64_t step = 1,
                        unsigned threads = 1);

}  // namespace quorix::detail

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "equal_shares/equal_shares.hpp"
#include "equal_shares/price_search.hpp"
#include "equal_shares/tie_break.hpp"

namespace quorix::detail {

// 128-bit integers keep utility and budget arithmetic exact where int64 could overflow.
__extension__ using int128 = __int128;

// An election in dense form: names interned once per call, each project's
// supporters contiguous. Built once, then run with any budget.
struct Election {
  std::size_t voter_count = 0;  // entries of `voters`, duplicates included
  // Money is held per distinct name: voters take indices 0 .. distinct_voters - 1,
  // supporters who are not voters the indices after them, up to slot_count.
  std::uint32_t distinct_voters = 0;
  std::uint32_t slot_count = 0;

  // Projects in play, in order of first appearance in `projects`.
  std::vector<std::string_view> names;
  std::vector<double> cost;
  std::vector<std::int64_t> total_utility;
  // Supporter entries of all projects in play, project after project, as parallel
  // arrays: entries first_entry[p] .. first_entry[p + 1] belong to project p.
  std::vector<std::size_t> first_entry;
  std::vector<std::uint32_t> entry_voter;  // dense index into the money array
  std::vector<std::int64_t> entry_utility;

  // Every entry of `projects`: its cost and its index in play (or kNotInPlay).
  static constexpr std::uint32_t kNotInPlay = UINT32_MAX;
  std::vector<double> listed_cost;
  std::vector<std::uint32_t> listed_play;

  // How a round chooses among the projects tied at its best count.
  TieBreak tie_break;

  std::size_t project_count() const { return names.size(); }
};

Election build_election(const NameList& voters, const NameList& projects, const CostMap& cost,
                        const SupporterMap& supporters, const TotalUtilityMap& total_utility);

// Working memory of the rule, kept between the runs of one call so that reruns
// allocate nothing.
struct Workspace {
  std::vector<double> money;        // per slot: what each voter still holds
  std::vector<std::int64_t> count;  // per project in play: its remembered count
  std::vector<std::uint32_t> open;  // the projects still in play
  std::vector<std::uint32_t> ties;  // the projects reaching the round's best count
  std::vector<char> unaffordable;   // per project in play: found unaffordable
  std::vector<double> last_price;   // per project in play: its price when last priced
  std::vector<double> round_price;  // per round and project: its price in the last run
  PriceSearchOrder order;
};

// One run of the rule on the dense election: indices in play, in order of purchase.
std::vector<std::uint32_t> run_equal_shares(const Election& election, double budget);
// The same run, using and keeping `workspace`; the outcome replaces `outcome`.
void run_equal_shares(const Election& election, double budget, Workspace& workspace,
                      std::vector<std::uint32_t>& outcome);

struct Pricing;

// The events of a run, in the manner of a graph-search visitor: the run calls them
// in this order and decides nothing from them. This one does nothing and inlines
// away; Recorder (record.hpp) keeps them. A round: round_starts with the open
// projects in examination order and the voters' money; priced for each project
// examined, then passed_over with the rest, which the pruning skips; then either
// round_ends_unbought, or tie_broken (with TieChoice::link), bought and paid for each
// supporter entry of the winner, in their given order. run_ends after the last round.
struct NullObserver {
  void round_starts(const std::vector<std::uint32_t>&, const std::vector<double>&) {}
  void priced(std::uint32_t, const Pricing&) {}
  void passed_over(std::vector<std::uint32_t>::const_iterator,
                   std::vector<std::uint32_t>::const_iterator, const std::vector<double>&) {}
  void round_ends_unbought() {}
  void tie_broken(std::int32_t) {}
  void bought(std::uint32_t, double, double) {}
  void paid(std::size_t, double, bool) {}
  void run_ends(const std::vector<std::uint32_t>&, const std::vector<double>&) {}
};
class Recorder;

// The run with an observer (NullObserver or Recorder).
template <class Observer>
void run_equal_shares(const Election& election, double budget, Workspace& workspace,
                      std::vector<std::uint32_t>& outcome, Observer& observer);
extern template void run_equal_shares(const Election&, double, Workspace&,
                                      std::vector<std::uint32_t>&, NullObserver&);
extern template void run_equal_shares(const Election&, double, Workspace&,
                                      std::vector<std::uint32_t>&, Recorder&);

// The steps of a run.

// The price search of project p at the voters' current money. `expected` is a price
// the search is expected to stay below; it only decides how much is sorted at once.
struct Pricing {
  bool affordable;  // its supporters' money, summed in their given order, covers its cost
  bool priced;      // some supporter could pay its full share at `price`
  double price;
  double count;      // the project's cost ÷ its price
  double available;  // its supporters' money, summed in their given order
};
Pricing price_project(const Election& election, std::uint32_t p, const std::vector<double>& money,
                      PriceSearchOrder& order, double expected);

// The project a round buys among those tied at its best count (in examination
// order), by the election's tie-break chain (by default the cheapest, then the one
// with the largest total utility, then the first).
std::uint32_t choose_among_tied(const Election& election, const std::vector<std::uint32_t>& ties);

// Charges project p's supporters, in their given order, their utility × price each,
// or all they hold when that is less.
void charge_supporters(const Election& election, std::uint32_t p, double price,
                       std::vector<double>& money);
// The same charges, each reported to `observer.paid(entry, payment, all it held)`.
template <class Observer>
void charge_supporters(const Election& e, std::uint32_t p, double price, std::vector<double>& money,
                       Observer& observer) {
  for (std::size_t i = e.first_entry[p]; i < e.first_entry[p + 1]; ++i) {
    const double share = static_cast<double>(e.entry_utility[i]) * price;
    double& m = money[e.entry_voter[i]];
    const double payment = m < share ? m : share;
    observer.paid(i, payment, !(m > share));
    m -= payment;
  }
}

// The virtual budget before the first rerun of the completion: n × trunc(budget ÷ n),
// the product exact; the share has no 32-bit limit, saturates at the int64 range,
// and NaN gives 0.
double start_value(double budget, std::size_t n);

// A virtual budget from which on every run of the rule gives the same outcome, or
// NaN where that is not established (see add_one.cpp).
double settling_budget(const Election& election);

// The add-one completion on the dense election, with the number of runs of the rule
// and which of them (0 the first) gave the outcome. A recorder, if given, records
// every run.
struct AddOneResult {
  std::vector<std::uint32_t> outcome;
  std::uint64_t runs;
  std::uint64_t returned = 0;
};
// Each rerun raises the virtual budget by n × step (step 1: one unit per voter).
AddOneResult complete_equal_shares(const Election& election, double budget,
                                   Recorder* recorder = nullptr, std::uint64_t step = 1);

NameList names_of(const Election& election, const std::vector<std::uint32_t>& outcome);

}  // namespace quorix::detail

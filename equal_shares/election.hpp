#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "equal_shares/equal_shares.hpp"
#include "equal_shares/price_search.hpp"
#include "equal_shares/rational.hpp"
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
  // The entries' utilities: one per entry, or, where every project's entries share one
  // utility of 1 or more (approval, cost utilities), one per project in
  // `project_utility`, with `entry_utility` empty. Read them through utility().
  bool utility_per_project = false;
  std::vector<std::int64_t> entry_utility;
  std::vector<std::int64_t> project_utility;

  // Every entry of `projects`: its cost and its index in play (or kNotInPlay).
  static constexpr std::uint32_t kNotInPlay = UINT32_MAX;
  std::vector<double> listed_cost;
  std::vector<std::uint32_t> listed_play;

  // How a round chooses among the projects tied at its best count.
  TieBreak tie_break;

  std::size_t project_count() const { return names.size(); }

  // The utility of entry i, one of project p's.
  std::int64_t utility(std::uint32_t p, std::size_t i) const {
    return utility_per_project ? project_utility[p] : entry_utility[i];
  }
  // Project p's utilities: where they start, and the step from one entry's to the
  // next (0 where the project holds one for all).
  struct Utilities {
    const std::int64_t* first;
    std::size_t step;
  };
  Utilities utilities(std::uint32_t p) const {
    if (utility_per_project) return {&project_utility[p], 0};
    return {entry_utility.data() + first_entry[p], 1};
  }
};

// Takes the entries' utilities in entry order (project after project, with
// Election::first_entry complete) and holds them once per project while that can be
// done, one per entry from the first that cannot, so that an approval election never
// holds a utility per entry.
class UtilityWriter {
 public:
  explicit UtilityWriter(Election& e);
  void add(std::int64_t u) {
    if (!e_.utility_per_project) {
      e_.entry_utility.push_back(u);
    } else {
      while (at_ == e_.first_entry[project_ + 1]) ++project_;
      std::int64_t& shared = e_.project_utility[project_];
      const bool first = at_ == e_.first_entry[project_];
      if (first && u >= 1)
        shared = u;
      else if (first || u != shared)
        split(u);
    }
    ++at_;
  }

 private:
  void split(std::int64_t u);  // from the entry at_ on, one utility per entry

  Election& e_;
  std::size_t at_ = 0;
  std::uint32_t project_ = 0;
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
  // per project in play: the one utility of all its entries when that is above 0, else 0
  std::vector<std::int64_t> uniform_utility;
  // Set aside without a sum while money only falls (see equal_shares.cpp): per project
  // in play, how many of its entries are voters', who start with a share, and at least
  // what its supporters can hold together in this run.
  std::vector<std::uint64_t> voter_entries;
  bool utilities_nonnegative = false;
  bool money_only_falls = false;
  std::vector<double> reach;
  PriceSearchOrder order;
};

// The election's costs as exact numbers, beside the dense election that holds its
// structure: per project in play and per entry of `projects` (as Election's cost and
// listed_cost).
struct ExactCosts {
  std::vector<Rational> cost;
  std::vector<Rational> listed_cost;
};

// The exact run's working memory. The price search sorts the supporter entries by
// their exact money ÷ utility (`keys`), equal ratios by position.
struct ExactWorkspace {
  std::vector<Rational> money;
  std::vector<std::int64_t> count;
  std::vector<std::uint32_t> open;
  std::vector<std::uint32_t> ties;
  std::vector<char> unaffordable;
  std::vector<std::pair<Rational, std::uint32_t>> keys;
  // The supporters' money summed by denominator: (denominator, sum of numerators).
  std::vector<std::pair<mpz_class, mpz_class>> by_denominator;
};

// The number type of the rule's arithmetic: double (the rule as the module computes it)
// or Rational (the same steps, no operation rounding).
template <class Num>
using WorkspaceOf = std::conditional_t<std::is_same_v<Num, double>, Workspace, ExactWorkspace>;

// One run of the rule on the dense election: indices in play, in order of purchase.
std::vector<std::uint32_t> run_equal_shares(const Election& election, double budget);
// The same run, using and keeping `workspace`; the outcome replaces `outcome`.
void run_equal_shares(const Election& election, double budget, Workspace& workspace,
                      std::vector<std::uint32_t>& outcome);

template <class Num>
struct PricingOf;
using Pricing = PricingOf<double>;

// The events of a run, in the manner of a graph-search visitor: the run calls them
// in this order and decides nothing from them. This one does nothing and inlines
// away; Recorder (record.hpp) keeps them. A round: round_starts with the open
// projects in examination order and the voters' money; priced for each project
// examined, then passed_over with the rest, which the pruning skips; then either
// round_ends_unbought, or tie_broken (with TieChoice::link), bought and paid for each
// supporter entry of the winner, in their given order. run_ends after the last round.
// The events carry the run's numbers: doubles, or Rationals in the exact run.
struct NullObserver {
  template <class Money>
  void round_starts(const std::vector<std::uint32_t>&, const Money&) {}
  template <class P>
  void priced(std::uint32_t, const P&) {}
  template <class Money>
  void passed_over(std::vector<std::uint32_t>::const_iterator,
                   std::vector<std::uint32_t>::const_iterator, const Money&) {}
  void round_ends_unbought() {}
  void tie_broken(std::int32_t) {}
  template <class Num>
  void bought(std::uint32_t, const Num&, const Num&) {}
  template <class Num>
  void paid(std::size_t, const Num&, bool) {}
  template <class Money>
  void run_ends(const std::vector<std::uint32_t>&, const Money&) {}
};
class Recorder;
class Certifier;

// What a run of the rule decided, round by round: the winner (-1 in a closing round
// that bought nothing), its count, and the count of every project priced.
template <class Num>
struct RoundTrace {
  std::vector<std::int64_t> winner;
  std::vector<Num> best;
  std::vector<std::vector<std::pair<std::uint32_t, Num>>> counts;

  template <class Money>
  void round_starts(const std::vector<std::uint32_t>&, const Money&) {
    counts.emplace_back();
  }
  template <class P>
  void priced(std::uint32_t p, const P& pricing) {
    if (pricing.affordable && pricing.priced) counts.back().emplace_back(p, pricing.count);
  }
  template <class Money>
  void passed_over(std::vector<std::uint32_t>::const_iterator,
                   std::vector<std::uint32_t>::const_iterator, const Money&) {}
  void tie_broken(std::int32_t) {}
  void round_ends_unbought() {
    winner.push_back(-1);
    best.emplace_back();
  }
  void bought(std::uint32_t p, const Num& count, const Num&) {
    winner.push_back(p);
    best.push_back(count);
  }
  void paid(std::size_t, const Num&, bool) {}
  template <class Money>
  void run_ends(const std::vector<std::uint32_t>&, const Money&) {}
};

// The run with an observer (NullObserver or Recorder).
template <class Observer>
void run_equal_shares(const Election& election, double budget, Workspace& workspace,
                      std::vector<std::uint32_t>& outcome, Observer& observer);
extern template void run_equal_shares(const Election&, double, Workspace&,
                                      std::vector<std::uint32_t>&, NullObserver&);
extern template void run_equal_shares(const Election&, double, Workspace&,
                                      std::vector<std::uint32_t>&, Recorder&);
extern template void run_equal_shares(const Election&, double, Workspace&,
                                      std::vector<std::uint32_t>&, RoundTrace<double>&);
extern template void run_equal_shares(const Election&, double, Workspace&,
                                      std::vector<std::uint32_t>&, Certifier&);

// The rule's loop, on either number type: `cost` is the election's cost per project in
// play (Election::cost for doubles).
template <class Num, class Observer>
void run_rule(const Election& election, const std::vector<Num>& cost, const Num& budget,
              WorkspaceOf<Num>& workspace, std::vector<std::uint32_t>& outcome, Observer& observer);

// The exact run: the rule's loop on Rationals.
template <class Observer>
void run_exact(const Election& election, const ExactCosts& costs, const Rational& budget,
               ExactWorkspace& workspace, std::vector<std::uint32_t>& outcome, Observer& observer) {
  run_rule<Rational>(election, costs.cost, budget, workspace, outcome, observer);
}
extern template void run_rule(const Election&, const std::vector<Rational>&, const Rational&,
                              ExactWorkspace&, std::vector<std::uint32_t>&, NullObserver&);
extern template void run_rule(const Election&, const std::vector<Rational>&, const Rational&,
                              ExactWorkspace&, std::vector<std::uint32_t>&, RoundTrace<Rational>&);
class ExactRecorder;
extern template void run_rule(const Election&, const std::vector<Rational>&, const Rational&,
                              ExactWorkspace&, std::vector<std::uint32_t>&, ExactRecorder&);

// The steps of a run.

// The price search of project p at the voters' current money. `expected` is a price
// the search is expected to stay below; it only decides how much is sorted at once.
// `uniform`, above 0 when every entry of p has that utility, lets the search take the
// entries by money (see PriceSearchOrder::start); the result is the same.
template <class Num>
struct PricingOf {
  bool affordable;  // its supporters' money, summed in their given order, covers its cost
  bool priced;      // some supporter could pay its full share at `price`
  Num price;
  Num count;      // the project's cost ÷ its price
  Num available;  // its supporters' money, summed in their given order
};
Pricing price_project(const Election& election, std::uint32_t p, const std::vector<double>& money,
                      PriceSearchOrder& order, double expected, std::int64_t uniform = 0);
// The same search in exact arithmetic: the entries in order of their exact
// money ÷ utility (NaN last, equal ratios by position), sorted as far as the search goes.
PricingOf<Rational> price_exact(const Election& election, const std::vector<Rational>& cost,
                                std::uint32_t p, const std::vector<Rational>& money,
                                ExactWorkspace& workspace);

// The project a round buys among those tied at its best count (in examination
// order), by the election's tie-break chain (by default the cheapest, then the one
// with the largest total utility, then the first).
std::uint32_t choose_among_tied(const Election& election, const std::vector<std::uint32_t>& ties);
template <class Num>
std::uint32_t choose_among_tied(const Election& e, const std::vector<Num>& cost,
                                const std::vector<std::uint32_t>& ties) {
  return break_tie(e, cost, ties).winner;
}

// The pruning test: the best count so far exceeds a remembered count (converted to
// double in the double run, compared exactly in the exact one).
inline bool exceeds(double best, std::int64_t count) { return best > static_cast<double>(count); }

// A utility, a count or a number of voters as the arithmetic's number: a conversion to
// double (rounded beyond 2^53), or exact.
template <class Num, class Int>
Num number_of(Int i) {
  if constexpr (std::is_same_v<Num, double>)
    return static_cast<double>(i);
  else
    return Rational(static_cast<std::int64_t>(i));
}

// Charges project p's supporters, in their given order, their utility × price each,
// or all they hold when that is less.
void charge_supporters(const Election& election, std::uint32_t p, double price,
                       std::vector<double>& money);
// The same charges, each reported to `observer.paid(entry, payment, all it held)`.
template <class Num, class Observer>
void charge_supporters(const Election& e, std::uint32_t p, const Num& price,
                       std::vector<Num>& money, Observer& observer) {
  const std::size_t first = e.first_entry[p], end = e.first_entry[p + 1];
  const auto [utility, step] = e.utilities(p);
  for (std::size_t i = first; i < end; ++i) {
    if (i + kReadAhead < end) __builtin_prefetch(&money[e.entry_voter[i + kReadAhead]], 1);
    const Num share = number_of<Num>(utility[(i - first) * step]) * price;
    Num& m = money[e.entry_voter[i]];
    const Num payment = m < share ? m : share;
    observer.paid(i, payment, !(m > share));
    m -= payment;
  }
}

// The virtual budget before the first rerun of the completion: n × trunc(budget ÷ n),
// the product exact; the share has no 32-bit limit, saturates at the int64 range,
// and NaN gives 0.
double start_value(double budget, std::size_t n);
Rational start_value(const Rational& budget, std::size_t n);

// A virtual budget from which on every run of the rule gives the same outcome, or
// NaN where that is not established (see add_one.cpp).
double settling_budget(const Election& election);

// The add-one completion on the dense election, with the number of runs of the rule
// and which of them (0 the first) gave the outcome. A recorder, if given, records
// every run.
// `log`, if given, receives every run: its budget, its outcome and whether it was adopted.
template <class Num>
struct RunSummary {
  Num budget;
  std::vector<std::uint32_t> outcome;
  bool adopted;
};
template <class Num>
struct AddOneResultOf {
  std::vector<std::uint32_t> outcome;
  std::uint64_t runs;
  std::uint64_t returned = 0;
  std::vector<std::uint32_t> first;  // the first run's, at the budget itself: equal shares alone
};
using AddOneResult = AddOneResultOf<double>;
// Each rerun raises the virtual budget by n × step (step 1: one unit per voter). A
// certifier, if given, observes every run (see certify.hpp); a completion whose loop
// has no bound of its own (fits_forever) is not certified. With `threads` above 1 and
// no certifier, the reruns are made that many at once, ahead of the loop, on threads
// of their own; the outcome is the same.
AddOneResult complete_equal_shares(const Election& election, double budget,
                                   Recorder* recorder = nullptr,
                                   std::vector<RunSummary<double>>* log = nullptr,
                                   Certifier* certifier = nullptr, std::uint64_t step = 1,
                                   unsigned threads = 1);
// The completion in exact arithmetic: the same grid of virtual budgets (exact, so it
// never stops growing), the same adoption and exhaustiveness tests on the exact costs.
AddOneResultOf<Rational> complete_exact(const Election& election, const ExactCosts& costs,
                                        const Rational& budget,
                                        std::vector<RunSummary<Rational>>* log = nullptr);

NameList names_of(const Election& election, const std::vector<std::uint32_t>& outcome);

// The names of what `rule` buys on the election the six arguments make: rule(election)
// gives its outcome, project indices in purchase order.
template <class Rule>
NameList names_bought(const NameList& voters, const NameList& projects, const CostMap& cost,
                      const SupporterMap& supporters, const TotalUtilityMap& total_utility,
                      Rule rule) {
  const Election e = build_election(voters, projects, cost, supporters, total_utility);
  return names_of(e, rule(e));
}

}  // namespace quorix::detail

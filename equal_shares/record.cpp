// The recorder of the rule's runs: every round's open projects with their counts and
// the money behind them, the winner's payments, and the money left at the end.
#include "equal_shares/record.hpp"

#include <algorithm>
#include <limits>

namespace quorix::detail {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
std::size_t bytes_of(const std::vector<T>& v) {
  return v.size() * sizeof(T);
}

}  // namespace

// Counts the elements held, not the capacity the vectors have reserved, so the memory really taken
// can be larger.
std::size_t RunRecord::bytes() const {
  return sizeof(RunRecord) + bytes_of(outcome) + bytes_of(winner) + bytes_of(effective_votes) +
         bytes_of(price) + bytes_of(tie_link) + bytes_of(open_first) + bytes_of(open) +
         bytes_of(status) + bytes_of(counts) + bytes_of(money_behind) + bytes_of(pay_first) +
         bytes_of(payers) + bytes_of(payments) + bytes_of(paid_all) + bytes_of(money_left) +
         bytes_of(money_behind_end);
}

void Recorder::run_starts(double budget) {
  runs.emplace_back();
  runs.back().budget = budget;
}

// Needs a run opened by run_starts. The cost is added onto the record's running value, so a second
// call for the same run would count the outcome twice.
void Recorder::outcome_only(const std::vector<std::uint32_t>& outcome) {
  RunRecord& r = runs.back();
  r.outcome = outcome;
  for (std::uint32_t p : outcome) r.cost += e_.cost[p];
}

// Summed in the supporters' given order from 0.0, as the rule sums it.
double Recorder::held_by_supporters(std::uint32_t p, const std::vector<double>& money) const {
  double held = 0.0;
  for (std::size_t i = e_.first_entry[p]; i < e_.first_entry[p + 1]; ++i)
    held += money[e_.entry_voter[i]];
  return held;
}

void Recorder::round_starts(const std::vector<std::uint32_t>& open,
                            const std::vector<double>& /*money*/) {
  RunRecord& r = runs.back();
  // A round that bought closes when its payments are in: at the next round's start or
  // at the run's end.
  if (r.winner.size() == r.open_first.size()) round_done();
  r.detailed = true;
  r.open.insert(r.open.end(), open.begin(), open.end());
}

void Recorder::priced(std::uint32_t, const Pricing& pricing) {
  RunRecord& r = runs.back();
  // Affordability is tested first, so a project that is neither affordable nor priced is recorded
  // as unaffordable.
  const RoundStatus status = !pricing.affordable ? kUnaffordable
                             : !pricing.priced   ? kUnpriced
                                                 : kCompared;
  r.status.push_back(status);
  r.counts.push_back(status == kCompared ? pricing.count : kNaN);
  r.money_behind.push_back(pricing.available);
}

// Appends to the same three arrays as priced. They line up with open only if the two methods
// together report each open project once, in the order of open.
void Recorder::passed_over(std::vector<std::uint32_t>::const_iterator first,
                           std::vector<std::uint32_t>::const_iterator last,
                           const std::vector<double>& money) {
  RunRecord& r = runs.back();
  for (; first != last; ++first) {
    const std::uint32_t p = *first;
    // The price when last priced for the record, raised as money is spent, sizes the
    // search's batches.
    if (last_price_.empty()) {
      last_price_.resize(e_.project_count());
      for (std::uint32_t q = 0; q < e_.project_count(); ++q)
        last_price_[q] = e_.cost[q] / static_cast<double>(e_.total_utility[q]);
    }
    const Pricing pricing = price_project(e_, p, money, order_, 1.5 * last_price_[p]);
    // A failed pricing leaves the earlier price in place, so the next search still has a usable
    // size to start from.
    if (pricing.priced) last_price_[p] = pricing.price;
    r.status.push_back(kPassedOver);
    r.counts.push_back(pricing.affordable && pricing.priced ? pricing.count : kNaN);
    r.money_behind.push_back(pricing.available);
  }
}

// Writes the end offsets of the round, which are also the start offsets of the next. All its open
// projects and payments must therefore be in already.
void Recorder::round_done() {
  RunRecord& r = runs.back();
  r.open_first.push_back(r.open.size());
  r.pay_first.push_back(r.payers.size());
}

void Recorder::round_ends_unbought() {
  RunRecord& r = runs.back();
  r.closed = true;
  // The placeholders keep the per-round arrays at one entry per round, so index r means the same
  // round in each of them.
  r.winner.push_back(-1);
  r.effective_votes.push_back(kNaN);
  r.price.push_back(kNaN);
  r.tie_link.push_back(-1);
  round_done();
}

// Leaves the round open, because its payments arrive through paid afterwards; closing it here
// would put them in the next round's span.
void Recorder::bought(std::uint32_t p, double count, double price) {
  RunRecord& r = runs.back();
  r.winner.push_back(p);
  r.effective_votes.push_back(count);
  r.price.push_back(price);
}

void Recorder::run_ends(const std::vector<std::uint32_t>& outcome,
                        const std::vector<double>& money) {
  RunRecord& r = runs.back();
  // Closes a final round that bought something. After round_ends_unbought the sizes already
  // differ, so the closing round is not ended twice.
  if (r.winner.size() == r.open_first.size()) round_done();
  r.detailed = true;
  outcome_only(outcome);
  // Copies the first slot_count amounts alone; money must hold at least that many and may be
  // longer.
  r.money_left.assign(money.begin(), money.begin() + e_.slot_count);
  r.money_behind_end.resize(e_.project_count());
  for (std::uint32_t p = 0; p < e_.project_count(); ++p)
    r.money_behind_end[p] = held_by_supporters(p, money);
}

Recorder record_equal_shares(const Election& election, double budget) {
  Recorder recorder(election);
  Workspace workspace;
  std::vector<std::uint32_t> outcome;
  // The run must be opened before the rule starts, since the observer methods write to
  // runs.back(). The returned recorder keeps a reference to the election, which has to outlive any
  // further use of its methods.
  recorder.run_starts(budget);
  run_equal_shares(election, budget, workspace, outcome, recorder);
  recorder.runs.back().adopted = true;
  return recorder;
}

Recorder record_add_one(const Election& election, double budget, std::uint64_t step,
                        unsigned threads) {
  Recorder recorder(election);
  recorder.returned =
      complete_equal_shares(election, budget, &recorder, nullptr, nullptr, step, threads).returned;
  return recorder;
}

}  // namespace quorix::detail

// The exact run's own step: the price search on Rationals. The rest of the exact run is
// the rule's loop (equal_shares.cpp) and the completion (add_one.cpp) on Rationals.
#include "equal_shares/exact.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "equal_shares/election.hpp"

namespace quorix::detail {

namespace {

using Clock = std::chrono::steady_clock;
// The limit is kept per thread, so an ExactDeadline on one thread leaves runs on others alone;
// time_point::max() stands for no limit.
thread_local Clock::time_point deadline = Clock::time_point::max();

// Price-search order: ascending ratio, NaN after every number, equal ratios by position.
// Used for a min-heap, hence "comes after".
bool after(const std::pair<Rational, std::uint32_t>& a,
           const std::pair<Rational, std::uint32_t>& b) {
  // When exactly one ratio is NaN, that one comes after; compare is reached only with two numbers.
  if (a.first.is_nan() != b.first.is_nan()) return a.first.is_nan();
  if (!a.first.is_nan()) {
    const int c = compare(a.first, b.first);
    if (c != 0) return c > 0;
  }
  // Reached for equal ratios and for two NaNs; the position settles both, so the heap's pop order
  // is deterministic.
  return a.second > b.second;
}

// The money of `size` entries, summed exactly (the order does not matter, and a sum from
// +0 is never -0). Voters who paid for the same projects hold money of one denominator:
// their numerators are added as integers, at most kGroups denominators at a time.
Rational held_by(const std::uint32_t* voter, std::size_t size, const std::vector<Rational>& money,
                 ExactWorkspace& w) {
  // Bounds the linear search made for each voter; money of a 17th denominator is added to `rest`
  // directly.
  constexpr std::size_t kGroups = 16;
  auto& groups = w.by_denominator;
  std::size_t used = 0;
  Rational rest;
  bool finite = true;
  for (std::size_t i = 0; i < size; ++i) {
    const Rational& m = money[voter[i]];
    if (!m.is_finite()) {
      finite = false;
      break;
    }
    const mpz_class& den = m.value().get_den();
    std::size_t g = 0;
    while (g < used && groups[g].first != den) ++g;
    if (g == used && used < kGroups) {
      // The groups outlive the call in the workspace, so `used`, not groups.size(), tells which
      // are live, and a reused one has its numerator reset. Money 1/6, 5/6 and 1/4 gives
      // numerators 6 over 6 and 1 over 4, together 5/4.
      if (groups.size() == used) groups.emplace_back();
      groups[g].first = den;
      groups[g].second = 0;
      ++used;
    }
    if (g < used)
      groups[g].second += m.value().get_num();
    else
      rest += m;
  }
  // Grouping needs a numerator and a denominator, so one entry that is not finite discards the
  // groups and the sum restarts in plain Rational arithmetic.
  if (!finite) {
    Rational sum;
    for (std::size_t i = 0; i < size; ++i) sum += money[voter[i]];
    return sum;
  }
  for (std::size_t g = 0; g < used; ++g)
    rest += Rational(mpq_class(groups[g].second, groups[g].first));
  return rest;
}

}  // namespace

// Finds the price at which each supporter pays the smaller of its money and utility × price, and
// the payments add up to the cost. It supposes nobody is capped, then caps the poorest per utility
// until the next one can pay. Cost 10 with money 1, 6, 6 and utilities 1: price 10/3 caps the
// first, then 9/2 is payable by the rest, so the count is 10 ÷ 9/2 = 20/9.
PricingOf<Rational> price_exact(const Election& e, const std::vector<Rational>& cost,
                                std::uint32_t p, const std::vector<Rational>& money,
                                ExactWorkspace& w) {
  const std::size_t first = e.first_entry[p];
  const std::size_t size = e.first_entry[p + 1] - first;
  const std::uint32_t* voter = e.entry_voter.data() + first;
  const auto [utility, step] = e.utilities(p);
  // Without a limit the first test spares reading the clock for each project priced.
  if (deadline != Clock::time_point::max() && Clock::now() > deadline)
    throw ExactTimeout("the exact run took longer than the time it was given");
  const Rational& c = cost[p];
  Rational available = held_by(voter, size, money, w);
  if (c > available) return {false, false, Rational(), Rational(), std::move(available)};

  w.keys.resize(size);
  for (std::size_t i = 0; i < size; ++i) {
    // This ratio is the price at which the supporter's money is exactly used up, so supporters
    // reach their cap in ascending order of it.
    w.keys[i].first = money[voter[i]] / Rational(utility[i * step]);
    w.keys[i].second = static_cast<std::uint32_t>(i);
  }
  // A heap orders only as far as the search goes: one pop per capped supporter and one for the
  // supporter that ends it.
  std::make_heap(w.keys.begin(), w.keys.end(), after);
  auto end = w.keys.end();

  Rational paid;
  int128 open_utility = e.total_utility[p];
  while (true) {
    Rational price = (c - paid) / Rational(open_utility);
    // No supporter is left to share the remaining cost: the project counts as affordable but not
    // priced, and the recorder writes its count as "nan".
    if (end == w.keys.begin())
      return {true, false, std::move(price), Rational(), std::move(available)};
    std::pop_heap(w.keys.begin(), end, after);
    --end;
    const std::uint32_t at = end->second;
    const Rational& voter_money = money[voter[at]];
    // The popped supporter has the smallest ratio left, so if it can pay its share, all still in
    // the heap can too. Money exactly equal to the share is enough.
    if (!(Rational(utility[at * step]) * price > voter_money)) {
      // Computed before the return statement, which moves `price` away.
      Rational count = c / price;
      return {true, true, std::move(price), std::move(count), std::move(available)};
    }
    // Capped: this supporter pays all it holds.
    paid += voter_money;
    open_utility -= utility[at * step];
  }
}

}  // namespace quorix::detail

namespace quorix::detail {

namespace {

// The count project p had in the given round, or NaN if the round did not price it.
double count_in(const RoundTrace<double>& t, std::size_t round, std::int64_t p) {
  for (const auto& [q, count] : t.counts[round])
    if (static_cast<std::int64_t>(q) == p) return count;
  return std::numeric_limits<double>::quiet_NaN();
}

Rational count_in(const RoundTrace<Rational>& t, std::size_t round, std::int64_t p) {
  for (const auto& [q, count] : t.counts[round])
    if (static_cast<std::int64_t>(q) == p) return count;
  return Rational::nan();
}

// Runs both engines again, this time with traces, and compares the winners round by round.
// `outcome` only gives the runs somewhere to write; the answer comes from the traces.
Parting part(const Election& e, const ExactCosts& costs, double budget,
             const Rational& exact_budget) {
  Workspace dw;
  ExactWorkspace xw;
  std::vector<std::uint32_t> outcome;
  RoundTrace<double> dt;
  RoundTrace<Rational> xt;
  run_equal_shares(e, budget, dw, outcome, dt);
  run_exact(e, costs, exact_budget, xw, outcome, xt);
  Parting parting;
  const std::size_t rounds = std::max(dt.winner.size(), xt.winner.size());
  for (std::size_t k = 0; k < rounds; ++k) {
    // A run that has ended counts as buying nothing: winners 3, 5 against 3 alone part in round 1,
    // with 5 against -1.
    const std::int64_t dwin = k < dt.winner.size() ? dt.winner[k] : -1;
    const std::int64_t xwin = k < xt.winner.size() ? xt.winner[k] : -1;
    if (dwin == xwin) continue;
    parting.round = static_cast<std::int64_t>(k);
    parting.double_winner = dwin;
    parting.exact_winner = xwin;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    parting.double_count = dwin >= 0 ? dt.best[k] : nan;
    parting.exact_count = xwin >= 0 ? xt.best[k] : Rational::nan();
    parting.double_count_of_exact_winner =
        k < dt.counts.size() && xwin >= 0 ? count_in(dt, k, xwin) : nan;
    parting.exact_count_of_double_winner =
        k < xt.counts.size() && dwin >= 0 ? count_in(xt, k, dwin) : Rational::nan();
    // Only the first difference is reported, since after it the two runs have spent money on
    // different projects.
    break;
  }
  return parting;
}

}  // namespace

// Must come before the other callbacks of a run, which write to the entry of `exact` appended
// here.
void ExactRecorder::run_starts(const Rational& budget) {
  recorder.run_starts(budget.nearest());
  exact.emplace_back();
  exact.back().budget = budget.str();
}

// The sum is exact and rounded once at the end, so the double beside the string is the nearest one
// to the true cost.
void ExactRecorder::cost_of(const std::vector<std::uint32_t>& outcome) {
  Rational cost;
  for (std::uint32_t p : outcome) cost += x_.cost[p];
  recorder.runs.back().cost = cost.nearest();
  exact.back().cost = cost.str();
}

void ExactRecorder::outcome_only(const std::vector<std::uint32_t>& outcome) {
  recorder.outcome_only(outcome);
  cost_of(outcome);
}

void ExactRecorder::round_starts(const std::vector<std::uint32_t>& open,
                                 const std::vector<Rational>&) {
  // The recorder gets an empty vector in place of the money; should its round_starts come to read
  // money, it has to be converted here.
  static const std::vector<double> unread;
  recorder.round_starts(open, unread);
}

void ExactRecorder::priced(std::uint32_t p, const PricingOf<Rational>& pricing) {
  recorder.priced(p, Pricing{pricing.affordable, pricing.priced, pricing.price.nearest(),
                             pricing.count.nearest(), pricing.available.nearest()});
  exact.back().counts.push_back(pricing.affordable && pricing.priced ? pricing.count.str() : "nan");
}

// The rule's loop did not price these projects, so they are priced here for the record only, in
// the recorder's own workspace so as not to disturb the run's. This pricing is subject to the
// thread's deadline too and can throw ExactTimeout.
void ExactRecorder::passed_over(std::vector<std::uint32_t>::const_iterator first,
                                std::vector<std::uint32_t>::const_iterator last,
                                const std::vector<Rational>& money) {
  RunRecord& r = recorder.runs.back();
  for (; first != last; ++first) {
    const PricingOf<Rational> pricing = price_exact(e_, x_.cost, *first, money, search_);
    const bool counted = pricing.affordable && pricing.priced;
    r.status.push_back(kPassedOver);
    r.counts.push_back(counted ? pricing.count.nearest()
                               : std::numeric_limits<double>::quiet_NaN());
    r.money_behind.push_back(pricing.available.nearest());
    exact.back().counts.push_back(counted ? pricing.count.str() : "nan");
  }
}

// The "nan" entries keep effective_votes and price at one entry per round, in step with bought().
void ExactRecorder::round_ends_unbought() {
  recorder.round_ends_unbought();
  exact.back().effective_votes.push_back("nan");
  exact.back().price.push_back("nan");
}

void ExactRecorder::bought(std::uint32_t p, const Rational& count, const Rational& price) {
  recorder.bought(p, count.nearest(), price.nearest());
  exact.back().effective_votes.push_back(count.str());
  exact.back().price.push_back(price.str());
}

void ExactRecorder::run_ends(const std::vector<std::uint32_t>& outcome,
                             const std::vector<Rational>& money) {
  std::vector<double> nearest(money.size());
  for (std::size_t i = 0; i < money.size(); ++i) nearest[i] = money[i].nearest();
  recorder.run_ends(outcome, nearest);
  cost_of(outcome);
  RunRecord& r = recorder.runs.back();
  for (std::uint32_t p = 0; p < e_.project_count(); ++p) {
    // Summed from the exact money, not from the rounded values above: ten supporters holding 1/10
    // give exactly 1, while adding ten doubles 0.1 gives slightly less. The result is stored by
    // index, so money_behind_end must already have an entry per project.
    Rational held;
    for (std::size_t i = e_.first_entry[p]; i < e_.first_entry[p + 1]; ++i)
      held += money[e_.entry_voter[i]];
    r.money_behind_end[p] = held.nearest();
  }
}

ExactRecorder record_exact(const Election& e, const ExactCosts& x, const Rational& budget,
                           bool add_one) {
  ExactRecorder rec(e, x);
  ExactWorkspace w;
  std::vector<std::uint32_t> outcome;
  if (!add_one) {
    rec.run_starts(budget);
    run_exact(e, x, budget, w, outcome, rec);
    rec.recorder.runs.back().adopted = true;
    return rec;
  }
  std::vector<RunSummary<Rational>> log;
  // The completion runs first, without recording, because which rerun is returned is known only at
  // its end; the runs wanted in detail are then repeated from the logged budgets.
  const std::uint64_t returned = complete_exact(e, x, budget, &log).returned;
  for (std::size_t j = 0; j < log.size(); ++j) {
    rec.run_starts(log[j].budget);
    if (j == 0 || j == returned)
      run_exact(e, x, log[j].budget, w, outcome, rec);
    else
      rec.outcome_only(log[j].outcome);
    // Adoption is the completion's decision, so it is copied from the log rather than found by the
    // repeated run.
    rec.recorder.runs.back().adopted = log[j].adopted;
  }
  rec.recorder.returned = returned;
  return rec;
}

ExactDeadline::ExactDeadline(double seconds) : previous_(deadline) {
  // NaN and infinity fail these tests and leave the deadline as it was. The upper bound keeps the
  // sum within the clock's range: 1e9 seconds are 1e18 nanoseconds, and 64 bits hold about 9.2e18.
  if (seconds > 0 && seconds < 1e9)
    deadline = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Restoring the saved value lets limits nest: an outer one applies again once the inner object is
// gone.
ExactDeadline::~ExactDeadline() { deadline = previous_; }

ExactCosts exact_costs(const Election& e, std::vector<Rational> listed_cost) {
  ExactCosts costs;
  costs.cost.resize(e.project_count());
  std::vector<char> seen(e.project_count(), 0);
  for (std::size_t i = 0; i < listed_cost.size(); ++i) {
    const std::uint32_t p = e.listed_play[i];
    // Later entries of a project already seen are ignored: if entries 0 and 2 are both project 0,
    // with costs 5 and 9, its cost in play is 5.
    if (p == Election::kNotInPlay || seen[p]) continue;
    seen[p] = 1;
    costs.cost[p] = listed_cost[i];
  }
  costs.listed_cost = std::move(listed_cost);
  return costs;
}

Certificate certify(const Election& e, const ExactCosts& costs, double budget,
                    const Rational& exact_budget, bool add_one) {
  Certificate c;
  if (!add_one) {
    Workspace dw;
    ExactWorkspace xw;
    NullObserver none;
    run_equal_shares(e, budget, dw, c.double_outcome);
    run_exact(e, costs, exact_budget, xw, c.exact_outcome, none);
    // Vector equality also compares the order of purchase, so the same projects bought in another
    // order count as different.
    c.same = c.double_outcome == c.exact_outcome;
    if (!c.same) c.parting = part(e, costs, budget, exact_budget);
    return c;
  }
  std::vector<RunSummary<double>> dlog;
  std::vector<RunSummary<Rational>> xlog;
  c.double_outcome = complete_equal_shares(e, budget, nullptr, &dlog).outcome;
  c.exact_outcome = complete_exact(e, costs, exact_budget, &xlog).outcome;
  c.same = c.double_outcome == c.exact_outcome;
  // Only the final outcomes decide `same`; when they agree, differences between intermediate runs
  // are not looked for and `run` stays -1.
  if (c.same) return c;
  const std::size_t runs = std::max(dlog.size(), xlog.size());
  for (std::size_t j = 0; j < runs; ++j) {
    c.double_ran = j < dlog.size();
    c.exact_ran = j < xlog.size();
    if (c.double_ran && c.exact_ran && dlog[j].outcome == xlog[j].outcome &&
        dlog[j].adopted == xlog[j].adopted)
      continue;
    c.run = static_cast<std::int64_t>(j);
    if (c.double_ran) {
      c.double_budget = dlog[j].budget;
      c.double_adopted = dlog[j].adopted;
    }
    if (c.exact_ran) {
      c.exact_budget = xlog[j].budget;
      c.exact_adopted = xlog[j].adopted;
    }
    // Runs that differ only in adoption, or that one engine never made, have no round to part in,
    // so `parting` keeps its defaults. Each engine is repeated at its own logged budget.
    if (c.double_ran && c.exact_ran && dlog[j].outcome != xlog[j].outcome)
      c.parting = part(e, costs, dlog[j].budget, xlog[j].budget);
    break;
  }
  return c;
}

}  // namespace quorix::detail

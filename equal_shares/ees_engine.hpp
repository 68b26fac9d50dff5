#pragma once

// The engine behind exact equal shares: a run's state, resumable from any round.
//
// Voters who always pay together hold the same money, so the run keeps "money
// classes": the voters (as ballot groups) who have paid the same amounts so far. A
// class's money is b − its debt, the sum of what it paid; debts do not depend on b, so
// the order of the classes by money (debt ascending) does not either, and a project's
// candidate group is a prefix of its supporters' classes in that order: the last prefix
// of k voters whose poorest hold at least cost ÷ k. A group never splits a class, nor
// voters of equal money: if k voters are a group and the next holds as much, k + 1 are
// one too. So voters with one ballot are always in one class.
//
// A test "b − debt ≥ cost ÷ k" passes exactly when b reaches the threshold
// cost ÷ k + debt. Each round keeps the least threshold above b among the tests that
// could change what the round decides: the winner's longer prefixes, and another
// project's longer prefixes that would score at least the winner's score. Below the
// least of those over the run, every run decides the same.
#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "equal_shares/ballot_groups.hpp"
#include "equal_shares/ees.hpp"
#include "equal_shares/election.hpp"
#include "equal_shares/rational.hpp"

namespace quorix::detail {

struct EesPurchase {
  std::uint32_t project;
  std::int64_t k;                      // the group's voters, each paying cost ÷ k
  std::vector<std::uint32_t> classes;  // the classes that paid, in order of money
};

class EesEngine {
 public:
  EesEngine(const Election& election, const BallotGroups& groups, EesMeasure measure);

  // Every voter in one class that has paid nothing, at `per_voter` money.
  void restart(const mpq_class& per_voter);
  // Makes a purchase of an earlier run again, deciding nothing.
  void replay(const EesPurchase& purchase);
  // The rounds from here to the end: appends each purchase, and per round its least
  // threshold that could change it (none: no larger b changes it). Stops early, after
  // the round whose purchase makes `purchases` cost more than `stop_above`: the rounds
  // before it and it decide alike below the least of their thresholds, so every run
  // up to there costs more too.
  void run(std::vector<EesPurchase>& purchases, std::vector<std::optional<mpq_class>>& next,
           int128 stop_above);

 private:
  // The money classes, an array per field, indexed by class: what a class has paid
  // (exactly, and as a double), the double of its money (exact money − debt, rounded
  // once), its voters, and per project its supporters in it. An emptied class's
  // counts go to `spare_` for the next new class.
  // A project's candidate group at the current money, and the prefixes after it.
  struct Candidate {
    std::int64_t k = 0;   // 0: none
    std::size_t end = 0;  // the group's classes: holders[p][0 .. end)
    std::vector<std::pair<std::int64_t, std::uint32_t>> longer;  // (voters, last class)
  };
  struct Threshold {
    double approx;
    std::int64_t cost, k;
    std::uint32_t cls;
  };

  std::uint32_t new_class(const mpq_class& debt);
  bool richer(std::uint32_t a, std::uint32_t b) const;
  bool affords(std::uint32_t c, std::int64_t k, std::int64_t cost);
  void evaluate(std::uint32_t p);
  std::int64_t winner();
  std::optional<mpq_class> least_threshold(std::int64_t w);
  bool relevant(std::uint32_t p, std::int64_t k, std::int64_t w) const;
  bool below(const Threshold& a, const Threshold& b) const;
  mpq_class exact(const Threshold& t) const;
  void pay(std::uint32_t w, std::int64_t k, const std::vector<std::uint32_t>& classes);
  void move_group(std::uint32_t group, std::uint32_t to);
  void charge_whole(std::uint32_t c, const mpq_class& share);
  bool open(std::uint32_t p) const;

  const Election& e_;
  const BallotGroups& g_;
  EesMeasure measure_;
  std::vector<Rational> tie_cost_;
  mpq_class per_voter_;
  std::vector<mpq_class> debt_;
  std::vector<double> debt_approx_, money_approx_;
  std::vector<std::int64_t> voters_;
  std::vector<std::vector<std::int64_t>> count_, spare_;
  std::vector<std::uint32_t> group_class_;
  std::vector<std::vector<std::uint32_t>>
      holders_;  // per project: the classes with supporters of it, richest first
  std::vector<Candidate> candidate_;
  std::vector<char> dirty_, bought_;
  std::vector<std::int64_t> paid_by_;  // per class: the class its payers moved to, or -1
  std::vector<std::uint32_t> ties_;
  mpq_class money_;
  mpz_class lhs_, rhs_;
};

}  // namespace quorix::detail

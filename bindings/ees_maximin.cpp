// Exact equal shares and maximin support in quorix._record. The six arguments give the
// voters, the ballots and the tie-break data as for equal shares; the costs and the
// budget come again as integers in one unit of money (`unit_cost` per entry of
// `projects`, `unit_budget`), which every decision is taken on.
#include "bindings/ees_maximin.hpp"

#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/choices.hpp"
#include "bindings/equal_shares_args.hpp"
#include "equal_shares/ballot_groups.hpp"
#include "equal_shares/ees.hpp"
#include "equal_shares/maximin.hpp"

namespace py = pybind11;

namespace quorix::bindings {
namespace {

// Sums of costs stay far inside int64 and their products with voter counts inside 128 bits.
constexpr std::int64_t kLargest = std::int64_t{1} << 52;

// The groups of the election, the costs in play from the first entry of each name.
detail::BallotGroups groups_of(const detail::Election& e, const std::vector<std::int64_t>& listed,
                               std::int64_t budget) {
  // unit_cost runs parallel to projects as listed, with repeats and projects out of play included,
  // so its length is compared with listed_play and not with project_count.
  if (listed.size() != e.listed_play.size())
    throw std::invalid_argument("unit_cost: one cost per entry of projects");
  // The bound is inclusive on both sides. The budget is only checked here and is not kept in the
  // groups; the callers pass unit_budget on to the rule themselves.
  if (budget > kLargest || budget < -kLargest)
    throw std::invalid_argument("unit_budget: beyond 2^52 units of money");
  std::vector<std::int64_t> cost(e.project_count(), 0);
  // A separate flag per project is needed because 0 is an accepted cost, so a zero in cost cannot
  // mean that no entry has been seen yet.
  std::vector<char> set(e.project_count(), 0);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // This comes before the skip below, so a cost out of range is refused even on a repeated entry
    // or a project that is not in play.
    if (listed[i] > kLargest || listed[i] < -kLargest)
      throw std::invalid_argument("unit_cost: a cost beyond 2^52 units of money");
    const std::uint32_t p = e.listed_play[i];
    // kNotInPlay is a marker and no index, so it must be tested before set[p] is read. With listed
    // {5, 7, 9} and listed_play {0, kNotInPlay, 0}, the 5 is stored for project 0, the 7 is
    // dropped, and the 9 is dropped as a repeat, leaving cost {5}.
    if (p == detail::Election::kNotInPlay || set[p]) continue;
    cost[p] = listed[i];
    set[p] = 1;
  }
  return detail::group_ballots(e, std::move(cost));
}

// The match is exact and case-sensitive. pybind11 raises the std::invalid_argument thrown for
// other names as a ValueError.
detail::EesMeasure measure_of(const std::string& name) {
  if (name == "cost") return detail::EesMeasure::kCost;
  if (name == "cardinality") return detail::EesMeasure::kCardinality;
  throw std::invalid_argument("satisfaction: 'cost' or 'cardinality', not '" + name + "'");
}

detail::EesCompletion completion_of(const std::string& name) {
  if (name == "none") return detail::EesCompletion::kNone;
  if (name == "add-one") return detail::EesCompletion::kAddOne;
  if (name == "add-opt") return detail::EesCompletion::kAddOpt;
  throw std::invalid_argument("completion: 'none', 'add-one' or 'add-opt', not '" + name + "'");
}

// GMP writes the fraction in decimal as numerator/denominator, such as "7/3", or as a plain
// integer when the denominator is 1. A string keeps the value exact where a double would round it.
std::string text(const mpq_class& q) { return q.get_str(); }

py::dict ees(Arg<NameList> voters, Arg<NameList> projects, Arg<CostMap> cost,
             Arg<SupporterMap> supporters, Arg<TotalUtilityMap> total_utility, Arg<double> budget,
             const std::vector<std::int64_t>& unit_cost, std::int64_t unit_budget,
             std::int64_t unit, const std::string& satisfaction, const std::string& completion,
             const std::optional<std::vector<std::string>>& tie_break,
             const std::vector<std::string>& priority) {
  // Both names are resolved before on_election is entered, so a misspelt option fails before any
  // work on the election.
  const detail::EesMeasure measure = measure_of(satisfaction);
  const detail::EesCompletion mode = completion_of(completion);
  return on_election(voters, projects, cost, supporters, total_utility, budget,
                     [&](detail::Election& e, double /*budget*/) {
                       // The chain is set while the GIL is held and before the election is grouped
                       // and run, since the rule gets its tie-break only through e.
                       set_tie_break(e, tie_break, priority);
                       const detail::BallotGroups g = groups_of(e, unit_cost, unit_budget);
                       // Declared outside the block so that the result outlives the GIL release.
                       detail::EesResult r;
                       {
                         // The rule works on C++ data alone, so other Python threads can run
                         // meanwhile. The end of the block takes the GIL back, also when the rule
                         // throws, and that must happen before the dict below is created.
                         py::gil_scoped_release unlocked;
                         r = detail::ees(e, g, unit_budget, unit, measure, mode);
                       }
                       py::dict d;
                       d["outcome"] = detail::names_of(e, r.outcome);
                       d["per_voter"] = text(r.per_voter);
                       d["runs"] = r.runs;
                       return d;
                     });
}

// Follows the same path as ees, but with no measure, completion or unit to choose. The double
// budget serves only the conversion of the arguments; the rule is given unit_budget.
py::dict maximin_support(Arg<NameList> voters, Arg<NameList> projects, Arg<CostMap> cost,
                         Arg<SupporterMap> supporters, Arg<TotalUtilityMap> total_utility,
                         Arg<double> budget, const std::vector<std::int64_t>& unit_cost,
                         std::int64_t unit_budget,
                         const std::optional<std::vector<std::string>>& tie_break,
                         const std::vector<std::string>& priority) {
  return on_election(voters, projects, cost, supporters, total_utility, budget,
                     [&](detail::Election& e, double /*budget*/) {
                       set_tie_break(e, tie_break, priority);
                       const detail::BallotGroups g = groups_of(e, unit_cost, unit_budget);
                       detail::MaximinResult r;
                       {
                         py::gil_scoped_release unlocked;
                         r = detail::maximin_support(e, g, unit_budget);
                       }
                       // Keeps the order of r.support, one exact fraction as text per entry.
                       std::vector<std::string> support;
                       for (const mpq_class& q : r.support) support.push_back(text(q));
                       py::dict d;
                       d["outcome"] = detail::names_of(e, r.outcome);
                       d["support"] = support;
                       return d;
                     });
}

}  // namespace

void bind_ees_maximin(py::module_& m) {
  // unit_cost and unit_budget have no defaults, so the integer amounts can never be left out in
  // favour of the doubles. Left to its defaults, the call measures satisfaction by cost and runs
  // no completion.
  m.def("ees", &ees, py::arg("voters"), py::arg("projects"), py::arg("cost"), py::arg("supporters"),
        py::arg("total_utility"), py::arg("budget"), py::kw_only(), py::arg("unit_cost"),
        py::arg("unit_budget"), py::arg("unit") = 1, py::arg("satisfaction") = "cost",
        py::arg("completion") = "none", py::arg("tie_break") = py::none(),
        py::arg("priority") = std::vector<std::string>{});
  m.def("maximin_support", &maximin_support, py::arg("voters"), py::arg("projects"),
        py::arg("cost"), py::arg("supporters"), py::arg("total_utility"), py::arg("budget"),
        py::kw_only(), py::arg("unit_cost"), py::arg("unit_budget"),
        py::arg("tie_break") = py::none(), py::arg("priority") = std::vector<std::string>{});
}

}  // namespace quorix::bindings

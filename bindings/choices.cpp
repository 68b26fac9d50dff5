// The choices around the rules in quorix._record: equal shares (alone or with the
// add-one completion) under a tie-break chain and a completion step, and sequential
// Phragmén, on the same arguments and conversions as quorixbindings.
#include "bindings/choices.hpp"

#include <pybind11/stl.h>

#include <cstdint>
#include <utility>

#include "bindings/equal_shares_args.hpp"
#include "equal_shares/phragmen.hpp"

namespace py = pybind11;

namespace quorix::bindings {
namespace {

// on_election turns the six arguments into the dense election and hands it to the lambda with the
// budget as a double. The rule receives nothing but that election and the budget, so the tie-break
// chain has to be stored on the election before the rule runs.
NameList equal_shares(Arg<NameList> voters, Arg<NameList> projects, Arg<CostMap> cost,
                      Arg<SupporterMap> supporters, Arg<TotalUtilityMap> total_utility,
                      Arg<double> budget, bool add_one,
                      const std::optional<std::vector<std::string>>& tie_break,
                      const std::vector<std::string>& priority, std::uint64_t add1_step) {
  return on_election(
      voters, projects, cost, supporters, total_utility, budget,
      [&](detail::Election& e, double b) {
        set_tie_break(e, tie_break, priority);
        // The rules give projects as indices into the election, and names_of turns them back into
        // names while the election still exists. add1_step reaches only the completion; with
        // add_one false it has no effect.
        return detail::names_of(
            e,
            add_one
                ? detail::complete_equal_shares(e, b, nullptr, nullptr, nullptr, add1_step).outcome
                : detail::run_equal_shares(e, b));
      });
}

py::dict sequential_phragmen(Arg<NameList> voters, Arg<NameList> projects, Arg<CostMap> cost,
                             Arg<SupporterMap> supporters, Arg<TotalUtilityMap> total_utility,
                             Arg<double> budget,
                             const std::optional<std::vector<std::string>>& tie_break,
                             const std::vector<std::string>& priority) {
  return on_election(voters, projects, cost, supporters, total_utility, budget,
                     [&](detail::Election& e, double b) {
                       set_tie_break(e, tie_break, priority);
                       detail::PhragmenResult r = detail::sequential_phragmen(e, b);
                       // Building the dict needs the GIL, so unlike the rules in ees_maximin.cpp
                       // this one runs with it held throughout.
                       py::dict d;
                       d["outcome"] = detail::names_of(e, r.outcome);
                       d["load"] = std::move(r.load);
                       d["tie_link"] = std::move(r.tie_link);
                       return d;
                     });
}

}  // namespace

void set_tie_break(detail::Election& e, const std::optional<std::vector<std::string>>& rules,
                   const std::vector<std::string>& priority) {
  // None from Python arrives as an empty optional: the election keeps the tie-break it has and
  // priority is ignored. An empty list is not None and still goes through make_tie_break.
  if (rules) e.tie_break = detail::make_tie_break(e, *rules, priority);
}

void bind_choices(py::module_& m) {
  // add_one is keyword-only and has no default, so a caller must always say which of the two rules
  // it wants.
  m.def("equal_shares", &equal_shares, py::arg("voters"), py::arg("projects"), py::arg("cost"),
        py::arg("supporters"), py::arg("total_utility"), py::arg("budget"), py::kw_only(),
        py::arg("add_one"), py::arg("tie_break") = py::none(),
        py::arg("priority") = std::vector<std::string>{}, py::arg("add1_step") = 1);
  m.def("sequential_phragmen", &sequential_phragmen, py::arg("voters"), py::arg("projects"),
        py::arg("cost"), py::arg("supporters"), py::arg("total_utility"), py::arg("budget"),
        py::kw_only(), py::arg("tie_break") = py::none(),
        py::arg("priority") = std::vector<std::string>{});
}

}  // namespace quorix::bindings

// quorix._record's exact engine: equal shares and its add-one completion in exact
// arithmetic, and the certificate that compares them with the double rule. The six
// arguments are read as quorixbindings reads them (the same errors for the same bad
// input); then each cost and the budget are taken again from the Python objects, exactly.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bindings/equal_shares_args.hpp"
#include "equal_shares/certify.hpp"
#include "equal_shares/election.hpp"
#include "equal_shares/exact.hpp"

namespace py = pybind11;

py::dict record_dict(const quorix::detail::Election& e, quorix::detail::Recorder& recorder);

namespace {

using quorix::Rational;
using quorix::bindings::Arg;
using quorix::detail::Election;
using quorix::detail::ExactCosts;

mpz_class integer_of(py::handle i) {
  return mpz_class(py::str(py::int_(py::reinterpret_borrow<py::object>(i))).cast<std::string>(),
                   10);
}

// A number exactly: a float as its binary value, an int, and anything with
// as_integer_ratio (Fraction, Decimal) as that ratio; a value that is not a finite
// number (NaN, ±infinity) as the double it converts to, as is anything else.
Rational exact_of(py::handle value) {
  if (PyFloat_Check(value.ptr())) return Rational(PyFloat_AS_DOUBLE(value.ptr()));
  if (PyLong_Check(value.ptr())) return Rational(mpq_class(integer_of(value)));
  const double d = value.cast<double>();
  if (std::isfinite(d) && py::hasattr(value, "as_integer_ratio")) {
    try {
      const py::tuple ratio = value.attr("as_integer_ratio")();
      return Rational(mpq_class(integer_of(ratio[0]), integer_of(ratio[1])));
    } catch (const py::error_already_set&) {
    }
  }
  return Rational(d);
}

struct ExactElection {
  const Election* election;
  double budget;
  ExactCosts costs;
  Rational exact_budget;
};

// The cost of each entry of `projects`, looked up as the double rule looks it up: by
// the name's text (a str key and the same name as bytes are one name).
std::vector<Rational> listed_costs(py::handle projects, py::handle cost) {
  std::vector<Rational> listed;
  std::unordered_map<std::string, py::object> by_text;
  for (py::handle name : py::list(py::reinterpret_borrow<py::object>(projects))) {
    if (by_text.empty()) {
      try {
        listed.push_back(exact_of(py::reinterpret_borrow<py::object>(cost)[name]));
        continue;
      } catch (const py::error_already_set& error) {
        if (!error.matches(PyExc_KeyError)) throw;
      }
      for (auto [key, value] :
           py::reinterpret_borrow<py::dict>(py::dict(py::reinterpret_borrow<py::object>(cost))))
        by_text.emplace(key.cast<std::string>(), py::reinterpret_borrow<py::object>(value));
    }
    listed.push_back(exact_of(by_text.at(name.cast<std::string>())));
  }
  return listed;
}

// `exact_cost` and `exact_budget`, unless None, give the exact values in place of `cost`
// and `budget` (which the double rule reads): the same keys, the values exactly.
template <class F>
auto with_election(Arg<quorix::NameList> voters, Arg<quorix::NameList> projects,
                   Arg<quorix::CostMap> cost, Arg<quorix::SupporterMap> supporters,
                   Arg<quorix::TotalUtilityMap> total_utility, Arg<double> budget,
                   const py::object& exact_cost, const py::object& exact_budget, F f) {
  auto exact = [&](const Election& e, double b) {
    ExactElection x{
        &e, b,
        quorix::detail::exact_costs(
            e, listed_costs(projects.object,
                            exact_cost.is_none() ? cost.object : py::handle(exact_cost))),
        exact_of(exact_budget.is_none() ? budget.object : py::handle(exact_budget))};
    return f(x);
  };
  if (auto d =
          quorix::bindings::read_direct(voters, projects, cost, supporters, total_utility, budget))
    return exact(d->election, d->budget);
  const auto s =
      quorix::bindings::read_stock(voters, projects, cost, supporters, total_utility, budget);
  return exact(s->election, s->budget);
}

[[noreturn]] void throw_timeout(const quorix::detail::ExactTimeout& timeout) {
  PyErr_SetString(PyExc_TimeoutError, timeout.what());
  throw py::error_already_set();
}

py::object exact_number(const Rational& r) { return py::str(r.str()); }

py::list names(const Election& e, const std::vector<std::uint32_t>& outcome) {
  py::list list;
  for (std::uint32_t p : outcome) list.append(py::str(e.names[p].data(), e.names[p].size()));
  return list;
}

py::object name_or_none(const Election& e, std::int64_t p) {
  if (p < 0) return py::none();
  const std::string_view name = e.names[static_cast<std::size_t>(p)];
  return py::str(name.data(), name.size());
}

// Runs `work` without the GIL, under a deadline of `max_seconds` (0: none); running out
// of time raises TimeoutError.
template <class Work>
void within(double max_seconds, Work work) {
  try {
    py::gil_scoped_release release;
    quorix::detail::ExactDeadline limit(max_seconds);
    work();
  } catch (const quorix::detail::ExactTimeout& timeout) {
    throw_timeout(timeout);
  }
}

py::list exact_outcome(ExactElection& x, bool add_one, double max_seconds) {
  std::vector<std::uint32_t> outcome;
  within(max_seconds, [&] {
    if (add_one) {
      outcome = quorix::detail::complete_exact(*x.election, x.costs, x.exact_budget).outcome;
    } else {
      quorix::detail::ExactWorkspace w;
      quorix::detail::NullObserver none;
      quorix::detail::run_exact(*x.election, x.costs, x.exact_budget, w, outcome, none);
    }
  });
  return names(*x.election, outcome);
}

py::dict certify(ExactElection& x, bool add_one, double max_seconds) {
  quorix::detail::Certificate c;
  quorix::detail::FilterNote filter;
  within(max_seconds, [&] {
    c = quorix::detail::certify_filtered(*x.election, x.costs, x.budget, x.exact_budget, add_one,
                                         &filter);
  });
  const Election& e = *x.election;
  py::dict d;
  d["same"] = c.same;
  d["filtered"] = filter.proven;
  d["filter_stopped"] = py::make_tuple(filter.stopped_at, filter.run, filter.round);
  d["double_outcome"] = names(e, c.double_outcome);
  d["exact_outcome"] = names(e, c.exact_outcome);
  d["run"] = c.run;
  d["double_ran"] = c.double_ran;
  d["exact_ran"] = c.exact_ran;
  d["double_budget"] = c.double_budget;
  d["exact_budget"] = exact_number(c.exact_budget);
  d["double_adopted"] = c.double_adopted;
  d["exact_adopted"] = c.exact_adopted;
  const quorix::detail::Parting& p = c.parting;
  d["round"] = p.round;
  d["double_bought"] = name_or_none(e, p.double_winner);
  d["exact_bought"] = name_or_none(e, p.exact_winner);
  d["double_count"] = p.double_count;
  d["exact_count"] = exact_number(p.exact_count);
  d["double_count_of_exact_bought"] = p.double_count_of_exact_winner;
  d["exact_count_of_double_bought"] = exact_number(p.exact_count_of_double_winner);
  return d;
}

py::dict record_exact(ExactElection& x, bool add_one, double max_seconds) {
  std::optional<quorix::detail::ExactRecorder> rec;
  within(max_seconds, [&] {
    rec.emplace(quorix::detail::record_exact(*x.election, x.costs, x.exact_budget, add_one));
  });
  py::dict d = record_dict(*x.election, rec->recorder);
  py::list runs = d["runs"];
  for (std::size_t j = 0; j < rec->exact.size(); ++j) {
    const quorix::detail::ExactRunStrings& s = rec->exact[j];
    py::dict exact;
    exact["budget"] = s.budget;
    exact["cost"] = s.cost;
    exact["counts"] = s.counts;
    exact["effective_votes"] = s.effective_votes;
    exact["price"] = s.price;
    runs[j]["exact"] = exact;
  }
  return d;
}

// Registers `name`: the six arguments of the equal-shares functions, add_one, the exact
// cost and budget (None: the same values as the double rule reads, taken exactly) and the
// time limit, then `body` on the election they make.
template <class Result>
void def_exact(py::module_& m, const char* name, Result (*body)(ExactElection&, bool, double)) {
  m.def(
      name,
      [body](Arg<quorix::NameList> voters, Arg<quorix::NameList> projects,
             Arg<quorix::CostMap> cost, Arg<quorix::SupporterMap> supporters,
             Arg<quorix::TotalUtilityMap> total_utility, Arg<double> budget, bool add_one,
             const py::object& exact_cost, const py::object& exact_budget, double max_seconds) {
        return with_election(voters, projects, cost, supporters, total_utility, budget, exact_cost,
                             exact_budget,
                             [&](ExactElection& x) { return body(x, add_one, max_seconds); });
      },
      py::arg("voters"), py::arg("projects"), py::arg("cost"), py::arg("supporters"),
      py::arg("total_utility"), py::arg("budget"), py::arg("add_one"),
      py::arg("exact_cost") = py::none(), py::arg("exact_budget") = py::none(),
      py::arg("max_seconds") = 0.0);
}

}  // namespace

void bind_exact(py::module_& m) {
  def_exact(m, "record_exact", &record_exact);
  def_exact(m, "exact_outcome", &exact_outcome);
  def_exact(m, "certify", &certify);
}

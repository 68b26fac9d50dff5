#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>

#include "equal_shares/election.hpp"
#include "equal_shares/equal_shares.hpp"

namespace quorix::bindings {

// An argument of an equal-shares function, taken as it was passed. Its place in the
// signature shows the type T it converts to, exactly as a parameter of type T would.
template <class T>
struct Arg {
  pybind11::handle object;
};

// The equal-shares functions as registered. Arguments of exactly the built-in types
// (list of str; dict of str to float or int; dict of str to list of (str, int) tuples;
// a float or int budget) are read straight into the dense election; any other
// argument sends the whole call through pybind11's stock conversion to the native
// containers. Either way the results, the exceptions and their messages are the same.
NameList equal_shares_utils(Arg<NameList> voters, Arg<NameList> projects, Arg<CostMap> cost,
                            Arg<SupporterMap> supporters, Arg<TotalUtilityMap> total_utility,
                            Arg<double> budget);
NameList equal_shares_add1(Arg<NameList> voters, Arg<NameList> projects, Arg<CostMap> cost,
                           Arg<SupporterMap> supporters, Arg<TotalUtilityMap> total_utility,
                           Arg<double> budget);

// The dense election and the budget read straight from arguments of exactly the
// built-in types, or nothing when any part of any argument is of another type or
// does not convert. A project missing from a map throws as build_election does.
struct DirectElection {
  detail::Election election;
  double budget;
};
std::optional<DirectElection> read_direct(Arg<NameList> voters, Arg<NameList> projects,
                                          Arg<CostMap> cost, Arg<SupporterMap> supporters,
                                          Arg<TotalUtilityMap> total_utility, Arg<double> budget);

// The arguments through pybind11's stock conversion and the dense election built
// from them, whose names point into them (hence held in place).
struct StockElection {
  NameList voters, projects;
  CostMap cost;
  SupporterMap supporters;
  TotalUtilityMap total_utility;
  double budget = 0.0;
  detail::Election election;
};
std::unique_ptr<StockElection> read_stock(Arg<NameList> voters, Arg<NameList> projects,
                                          Arg<CostMap> cost, Arg<SupporterMap> supporters,
                                          Arg<TotalUtilityMap> total_utility, Arg<double> budget);

// `run(election, budget)` on the election read from the six arguments, straight where
// they are of the built-in types, through the stock conversion otherwise.
template <class Run>
auto on_election(Arg<NameList> voters, Arg<NameList> projects, Arg<CostMap> cost,
                 Arg<SupporterMap> supporters, Arg<TotalUtilityMap> total_utility,
                 Arg<double> budget, Run run) {
  if (auto d = read_direct(voters, projects, cost, supporters, total_utility, budget))
    return run(d->election, d->budget);
  const auto s = read_stock(voters, projects, cost, supporters, total_utility, budget);
  return run(s->election, s->budget);
}

}  // namespace quorix::bindings

namespace pybind11::detail {

// Holds the argument without converting it; the signature shows T's annotation.
template <class T>
struct type_caster<quorix::bindings::Arg<T>> {
  static constexpr auto name = make_caster<T>::name;

  bool load(handle src, bool /*convert*/) {
    value.object = src;
    return static_cast<bool>(src);
  }

  operator quorix::bindings::Arg<T>&() { return value; }
  template <class>
  using cast_op_type = quorix::bindings::Arg<T>&;

 private:
  quorix::bindings::Arg<T> value;
};

}  // namespace pybind11::detail

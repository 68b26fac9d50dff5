/*
 * Exposes the voting rules to Python. The two equal_shares functions are bound as they are; the
 * other three take a Python model object, copy it into a ModelInstance with read_model and hand
 * that to the rule, so a faulty model raises before any rule starts.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/equal_shares_args.hpp"
#include "bindings/model_reader.hpp"
#include "rules/expanding_approvals.hpp"
#include "rules/solid_coalitions.hpp"
#include "rules/transferable_vote.hpp"

PYBIND11_MODULE(quorixbindings, m) {
  m.def("equal_shares_add1", &quorix::bindings::equal_shares_add1);
  m.def("equal_shares_utils", &quorix::bindings::equal_shares_utils);
  m.def("expanding_approvals", [](pybind11::object model) -> std::vector<std::string> {
    return quorix::expanding_approvals(quorix::read_model(model));
  });
  m.def("single_transferable_vote", [](pybind11::object model) -> std::vector<std::string> {
    return quorix::single_transferable_vote(quorix::read_model(model));
  });
  m.def("solid_coalition_refinement", [](pybind11::object model) -> std::vector<std::string> {
    return quorix::solid_coalition_refinement(quorix::read_model(model));
  });
}

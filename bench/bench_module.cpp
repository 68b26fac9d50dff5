// Benchmark-only helpers, never installed: calls that pay for the argument
// conversion and nothing else, to put the rules' times in proportion.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "equal_shares/equal_shares.hpp"

namespace {

quorix::NameList convert_only(const quorix::NameList&, const quorix::NameList&, const quorix::CostMap&,
                              const quorix::SupporterMap&, const quorix::TotalUtilityMap&, double) {
  return {};
}

}  // namespace

PYBIND11_MODULE(quorixbench, m) {
  m.def("convert_only", &convert_only);
}

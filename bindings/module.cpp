#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "equal_shares/equal_shares.hpp"

PYBIND11_MODULE(quorixbindings, m) {
  m.def("equal_shares_add1", &quorix::equal_shares_add1);
  m.def("equal_shares_utils", &quorix::equal_shares_utils);
}

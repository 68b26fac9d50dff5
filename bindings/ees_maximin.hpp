#pragma once

#include <pybind11/pybind11.h>

namespace quorix::bindings {

// quorix._record's exact equal shares (with its completions) and maximin support, on the
// six equal-shares arguments with the costs and budget as integers of one unit.
void bind_ees_maximin(pybind11::module_& m);

}  // namespace quorix::bindings

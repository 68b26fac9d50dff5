#pragma once

#include <pybind11/pybind11.h>

// Adds read_pabulib and its column types to quorix._record.
void bind_pabulib_reader(pybind11::module_& m);

#pragma once

#include <pybind11/pybind11.h>

// Adds voter_metrics, district_voters and their column types to quorix._record.
void bind_metrics(pybind11::module_& m);

#pragma once

#include <pybind11/pybind11.h>

#include "model/model_instance.hpp"

namespace quorix {

// Reads a model object (variables, one committee constraint, objectives and
// their weights) into a ModelInstance. Warns on sys.stdout about every
// variable not declared as an integer.
ModelInstance read_model(pybind11::handle model);

}  // namespace quorix

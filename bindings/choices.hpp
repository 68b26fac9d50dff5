#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "equal_shares/election.hpp"

namespace quorix::bindings {

// The tie-break chain named by `rules` (nothing: the rule's own) with its priority list,
// set on the election.
void set_tie_break(detail::Election& election, const std::optional<std::vector<std::string>>& rules,
                   const std::vector<std::string>& priority);

// quorix._record's functions for the choices around the rules: equal shares with a
// tie-break chain and the add-one completion's step, and sequential Phragmén.
void bind_choices(pybind11::module_& m);

}  // namespace quorix::bindings

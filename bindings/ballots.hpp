#pragma once

#include <pybind11/pybind11.h>

#include "model/ballots.hpp"

namespace quorix::bindings {

// quorix._record.Ballots owning `ballots` (checked by the caller).
pybind11::object ballots_object(Ballots&& ballots);

// The Vote objects of the ballots, as vote_class(voter_id, projects, points) makes
// them, each project named by its id in `project_ids`.
pybind11::list votes_of(const Ballots& ballots, const pybind11::list& project_ids,
                        const pybind11::object& vote_class);

// Adds Ballots, ballot_equal_shares, ballot_add_one and ballot_tallies to quorix._record.
void bind_ballots(pybind11::module_& m);

}  // namespace quorix::bindings

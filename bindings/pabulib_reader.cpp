// quorix._record.read_pabulib: the native Pabulib reader, each election's small parts as
// Python values and its votes as columns (quorix._record.Ballots).
#include "bindings/pabulib_reader.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bindings/ballots.hpp"
#include "pabulib/reader.hpp"

namespace py = pybind11;

namespace {

// An election as the reader gives it (not the rules' dense quorix::detail::Election).
using ReadElection = quorix::pabulib::Election;

// The length is passed along, so the view needs no terminating null. The bytes are decoded as
// UTF-8, and bytes that do not decode raise a Python error.
py::str text(std::string_view s) { return py::str(s.data(), s.size()); }

// Goes through decimal text, which carries the full 128 bits; a cast to a 64-bit integer would cut
// larger values.
py::object big_int(quorix::pabulib::Int128 value) {
  const std::string digits = quorix::pabulib::to_string(value);
  return py::reinterpret_steal<py::object>(PyLong_FromString(digits.c_str(), nullptr, 10));
}

// Copies the small parts of `e` into Python objects but moves its ballots out, so `e` can be
// converted only once.
py::dict election_dict(ReadElection& e, const py::object& vote_class) {
  py::dict d;
  py::list ids;
  py::list meta;
  for (const auto& [k, v] : e.meta) meta.append(py::make_tuple(text(k), text(v)));
  d["meta"] = meta;
  py::list projects;
  for (const auto& p : e.projects) {
    py::list fields;
    for (const auto& [k, v] : p.fields) fields.append(py::make_tuple(text(k), text(v)));
    py::object cost =
        p.cost_is_int ? py::object(py::int_(p.cost_int)) : py::object(py::float_(p.cost));
    // Three states in one number: -1 gives None, 0 gives False and 1 gives True.
    py::object selected = p.selected < 0 ? py::none() : py::object(py::bool_(p.selected == 1));
    py::str id = text(p.id);
    // The same str object goes into `ids` and the project's tuple, so votes_of gets the ids
    // without building them again.
    ids.append(id);
    projects.append(
        py::make_tuple(id, cost, text(p.name), selected, fields, big_int(p.cost_utility)));
  }
  d["projects"] = projects;
  d["budget"] = e.budget;
  d["vote_type"] = text(e.vote_type);
  d["cost_scale"] = e.cost_scale;
  d["points_scale"] = e.points_scale;
  d["meta_line"] = e.meta_line;
  py::list warnings;
  for (const auto& w : e.warnings)
    warnings.append(py::make_tuple(w.line, text(w.kind), text(w.message), w.count));
  d["warnings"] = warnings;
  quorix::Ballots b = std::move(e.ballots);
  b.project_count = e.projects.size();
  // Must come before ballots_object, which is handed `b` as an rvalue. Without a vote_class the
  // dict has no "votes" key at all.
  if (!vote_class.is_none()) d["votes"] = quorix::bindings::votes_of(b, ids, vote_class);
  d["ballots"] = quorix::bindings::ballots_object(std::move(b));
  return d;
}

// Reads the open file `fd`; errors are raised as error_type(path, line, reason). With a
// vote_class, each election also has its `votes` as objects of that class.
py::list read_pabulib(int fd, const std::string& shown, const py::object& error_type,
                      std::size_t max_line, std::size_t chunk, std::size_t field_limit,
                      std::size_t int_digits, const py::object& vote_class) {
  quorix::pabulib::ReadOptions options;
  options.max_line = max_line;
  options.chunk = chunk;
  options.field_limit = field_limit;
  options.int_digits = int_digits;
  // Both callbacks take the GIL themselves, because read_elections is called with it released.
  // Using Python's own lower and repr makes the results agree with Python beyond ASCII too.
  options.text.lower = [](std::string_view s) {
    py::gil_scoped_acquire gil;
    return text(s).attr("lower")().cast<std::string>();
  };
  options.text.repr = [](std::string_view s) {
    py::gil_scoped_acquire gil;
    return py::repr(text(s)).cast<std::string>();
  };
  std::vector<ReadElection> elections;
  try {
    // The release is scoped inside the try block: unwinding takes the GIL back before the handler
    // below creates Python objects.
    py::gil_scoped_release released;
    quorix::pabulib::FdSource source(fd);
    elections = quorix::pabulib::read_elections(source, shown, options);
  } catch (const quorix::pabulib::PabulibError& e) {
    py::object line = e.line ? py::object(py::int_(*e.line)) : py::none();
    py::object error = error_type(text(e.path), line, text(e.reason));
    // The instance built from (path, line, reason) becomes the pending Python error, which
    // error_already_set then picks up and carries to the caller.
    PyErr_SetObject(error_type.ptr(), error.ptr());
    throw py::error_already_set();
  }
  py::list out;
  for (ReadElection& e : elections) {
    out.append(election_dict(e, vote_class));
    // Frees this election's C++ storage once its dict exists, so a file of many elections is not
    // held twice in full.
    e = ReadElection{};
  }
  return out;
}

}  // namespace

void bind_pabulib_reader(py::module_& m) {
  m.def("read_pabulib", &read_pabulib, py::arg("fd"), py::arg("shown"), py::arg("error_type"),
        py::arg("max_line"), py::arg("chunk"), py::arg("field_limit"), py::arg("int_digits"),
        py::arg("vote_class") = py::none());
}

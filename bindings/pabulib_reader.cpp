// quorix._record.read_pabulib: the native Pabulib reader, each election's small parts as
// Python values and its votes as flat arrays behind the buffer protocol.
#include "bindings/pabulib_reader.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pabulib/reader.hpp"

namespace py = pybind11;

namespace {

using quorix::pabulib::Election;

// A column of an election's votes, owned by its Python object.
template <class T>
struct Column {
  std::vector<T> values;
};

template <class T>
void bind_column(py::module_& m, const char* name) {
  py::class_<Column<T>>(m, name, py::buffer_protocol())
      .def_buffer([](Column<T>& c) {
        static T none{};
        T* data = c.values.empty() ? &none : c.values.data();
        return py::buffer_info(data, static_cast<py::ssize_t>(sizeof(T)),
                               py::format_descriptor<T>::format(), 1,
                               {static_cast<py::ssize_t>(c.values.size())},
                               {static_cast<py::ssize_t>(sizeof(T))}, true);
      })
      .def("__len__", [](const Column<T>& c) { return c.values.size(); });
}

template <class T>
py::object column(std::vector<T>& values) {
  return py::cast(Column<T>{std::move(values)});
}

py::str text(std::string_view s) { return py::str(s.data(), s.size()); }

py::object big_int(quorix::pabulib::Int128 value) {
  const std::string digits = quorix::pabulib::to_string(value);
  return py::reinterpret_steal<py::object>(PyLong_FromString(digits.c_str(), nullptr, 10));
}

// Today's Vote objects, as vote_class(voter_id, projects, points) makes them: the
// object made by object.__new__ and its three fields set, without running the
// dataclass's __init__, and without cyclic garbage collection passes meanwhile (the
// objects made hold no cycles).
py::list votes(const Election& e, const py::list& ids, const py::object& vote_class) {
  const std::size_t n = e.voter_count();
  py::list out(n);
  const py::str voter_id("voter_id"), projects("projects"), points_name("points");
  const py::tuple no_args;
  auto* type = reinterpret_cast<PyTypeObject*>(vote_class.ptr());
  struct GcPause {
    int was = PyGC_Disable();
    ~GcPause() {
      if (was) PyGC_Enable();
    }
  } pause;
  for (std::size_t v = 0; v < n; ++v) {
    const auto begin = e.vote_offsets[v], end = e.vote_offsets[v + 1];
    py::list named(end - begin);
    for (auto i = begin; i < end; ++i) {
      PyObject* id = PyList_GET_ITEM(ids.ptr(), e.entries[i]);
      Py_INCREF(id);
      PyList_SET_ITEM(named.ptr(), static_cast<Py_ssize_t>(i - begin), id);
    }
    py::object points = py::none();
    if (e.point_votes) {
      py::list p(end - begin);
      for (auto i = begin; i < end; ++i) {
        PyObject* x = PyLong_FromLongLong(e.points[i]);
        if (x == nullptr) throw py::error_already_set();
        PyList_SET_ITEM(p.ptr(), static_cast<Py_ssize_t>(i - begin), x);
      }
      points = std::move(p);
    }
    const std::uint64_t at = e.voter_offsets[v];
    auto id = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
        e.voter_ids.data() + at, static_cast<Py_ssize_t>(e.voter_offsets[v + 1] - at), nullptr));
    if (!id) throw py::error_already_set();
    auto vote =
        py::reinterpret_steal<py::object>(PyBaseObject_Type.tp_new(type, no_args.ptr(), nullptr));
    if (!vote) throw py::error_already_set();
    if (PyObject_SetAttr(vote.ptr(), voter_id.ptr(), id.ptr()) < 0 ||
        PyObject_SetAttr(vote.ptr(), projects.ptr(), named.ptr()) < 0 ||
        PyObject_SetAttr(vote.ptr(), points_name.ptr(), points.ptr()) < 0)
      throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(v), vote.release().ptr());
  }
  return out;
}

py::dict election_dict(Election& e, const py::object& vote_class) {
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
    py::object selected = p.selected < 0 ? py::none() : py::object(py::bool_(p.selected == 1));
    py::str id = text(p.id);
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
  if (!vote_class.is_none()) d["votes"] = votes(e, ids, vote_class);
  d["voter_ids"] = py::bytes(e.voter_ids.data(), e.voter_ids.size());
  e.voter_ids = {};
  d["voter_offsets"] = column(e.voter_offsets);
  d["vote_offsets"] = column(e.vote_offsets);
  d["entries"] = column(e.entries);
  d["points"] = e.point_votes ? column(e.points) : py::none();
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
  options.text.lower = [](std::string_view s) {
    py::gil_scoped_acquire gil;
    return text(s).attr("lower")().cast<std::string>();
  };
  options.text.repr = [](std::string_view s) {
    py::gil_scoped_acquire gil;
    return py::repr(text(s)).cast<std::string>();
  };
  std::vector<Election> elections;
  try {
    py::gil_scoped_release released;
    quorix::pabulib::FdSource source(fd);
    elections = quorix::pabulib::read_elections(source, shown, options);
  } catch (const quorix::pabulib::PabulibError& e) {
    py::object line = e.line ? py::object(py::int_(*e.line)) : py::none();
    py::object error = error_type(text(e.path), line, text(e.reason));
    PyErr_SetObject(error_type.ptr(), error.ptr());
    throw py::error_already_set();
  }
  py::list out;
  for (Election& e : elections) {
    out.append(election_dict(e, vote_class));
    e = Election{};
  }
  return out;
}

}  // namespace

void bind_pabulib_reader(py::module_& m) {
  bind_column<std::uint32_t>(m, "ReadUInt32Column");
  bind_column<std::uint64_t>(m, "ReadUInt64Column");
  bind_column<std::int64_t>(m, "ReadInt64Column");
  m.def("read_pabulib", &read_pabulib, py::arg("fd"), py::arg("shown"), py::arg("error_type"),
        py::arg("max_line"), py::arg("chunk"), py::arg("field_limit"), py::arg("int_digits"),
        py::arg("vote_class") = py::none());
}

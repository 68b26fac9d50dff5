// The model object is read operation by operation in a fixed order, so the
// first Python operation that fails decides the error the caller sees.
#include "bindings/model_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <format>
#include <functional>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(__linux__)
#include <sys/sysinfo.h>
#endif

#include "model/checked.hpp"

namespace quorix {
namespace {

namespace py = pybind11;

constexpr std::size_t kMaxCount = UINT32_MAX;

// Hashes std::string and std::string_view alike, so a name can be looked up
// without copying it into a string first.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};

// Candidate name to candidate index; a name given twice maps to its later position.
using CandidateIndex = std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>>;

// The most doubles one allocation may hold: the machine's memory (RAM and swap).
// Beyond it an allocation may still be granted by overcommit and the process
// killed while the zeros are written.
std::size_t max_doubles() {
  std::size_t limit = std::vector<double>().max_size();
#if defined(__linux__)
  struct sysinfo info{};
  if (sysinfo(&info) == 0) {
    const std::size_t units = (std::size_t{info.totalram} + info.totalswap) / sizeof(double);
    const std::size_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    if (units < limit / unit) limit = units * unit;
  }
#endif
  return limit;
}

// voters x candidates zeros in a single allocation; a size beyond max_doubles()
// fails with std::bad_alloc before anything is allocated.
UtilityTable zero_utilities(std::size_t voters, std::size_t candidates) {
  if (candidates != 0 && voters > max_doubles() / candidates) throw std::bad_alloc();
  return {voters, candidates, std::vector<double>(voters * candidates)};
}

// The string of a name or category: str as UTF-8, bytes and bytearray as they are.
std::string to_string(py::handle value) {
  if (PyUnicode_CheckExact(value.ptr())) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size)) {
      return std::string(data, static_cast<std::size_t>(size));
    }
    PyErr_Clear();
  }
  return py::cast<std::string>(value);
}

double to_double(py::handle value) {
  if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
  return py::cast<double>(value);
}

// The candidate of a term's variable: one lookup of its name, without a copy when
// the name is a str.
std::uint32_t candidate_of(const CandidateIndex& index, py::handle name) {
  if (PyUnicode_CheckExact(name.ptr())) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(name.ptr(), &size))
      return checked_at(index, std::string_view(data, static_cast<std::size_t>(size)));
    PyErr_Clear();
  }
  return checked_at(index, py::cast<std::string>(name));
}

// Writes the line and then "\n" with two calls of sys.stdout.write, without a
// flush. Without sys or sys.stdout nothing is written; a stdout without write
// (None) raises AttributeError. (The binding library's own print goes through
// the builtin print, which would silently skip a None stdout.)
void print_line(const std::string& text) {
  py::str line = py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
  if (!line) throw py::error_already_set();
  py::object out;
  try {
    out = py::module_::import("sys").attr("stdout");
  } catch (const py::error_already_set&) {
    return;
  }
  py::object write = out.attr("write");
  write(line);
  write(py::str("\n"));
}

py::list as_list(py::object value) { return py::list(std::move(value)); }
py::dict as_dict(py::object value) { return py::dict(std::move(value)); }

py::object list_item(const py::list& list, std::size_t i) {
  PyObject* item = PyList_GetItemRef(list.ptr(), static_cast<Py_ssize_t>(i));
  if (item == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(item);
}

// Calls visit(key, value) for every entry in iteration order, holding both
// while the visit runs Python code. A visit that changes the dict ends the read
// with the RuntimeError of Python's own dict iteration; a dict that grew on every
// visit would otherwise be read without end.
template <class Visit>
void for_each_entry(const py::dict& dict, Visit&& visit) {
  const Py_ssize_t size = PyDict_GET_SIZE(dict.ptr());
  Py_ssize_t pos = 0;
  Py_ssize_t visited = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict.ptr(), &pos, &key, &value)) {
    if (visited++ == size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
      throw py::error_already_set();
    }
    visit(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
    if (PyDict_GET_SIZE(dict.ptr()) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      throw py::error_already_set();
    }
  }
}

}  // namespace

ModelInstance read_model(py::handle model) {
  ModelInstance instance;
  const py::str name_attr("name");

  py::list variables = as_list(model.attr("variables")());
  const std::size_t n = variables.size();
  if (n > kMaxCount) {
    throw std::invalid_argument(
        std::format("Too many candidates. Got {} while the maximum is {}", n, kMaxCount));
  }
  instance.candidate_names.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    py::object variable = list_item(variables, i);
    instance.candidate_names.push_back(to_string(variable.attr(name_attr)));
    const std::string cat = to_string(variable.attr("cat"));
    if (cat != "Integer") {
      print_line(
          std::format("Warning: variable {} is defined as {}, but treated as integer instead",
                      instance.candidate_names.back(), cat));
    }
  }
  CandidateIndex candidate_index;
  candidate_index.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    candidate_index.insert_or_assign(instance.candidate_names[i], static_cast<std::uint32_t>(i));

  py::dict constraints = as_dict(model.attr("constraints"));
  if (constraints.size() != 1) {
    throw std::invalid_argument(
        std::format("Provided {} constraints, expected 1", constraints.size()));
  }
  py::object constraint;
  for_each_entry(constraints, [&](py::object, py::object value) { constraint = std::move(value); });
  instance.committee_size = -to_double(constraint.attr("constant"));

  instance.candidate_weights.assign(n, 0.0);
  // A constraint term: its name, then its coefficient, then the lookup of the name
  // (an objective term is looked up before its value is read; the orders differ on
  // purpose and decide which fault of a term is reported).
  for_each_entry(as_dict(constraint), [&](py::object key, py::object value) {
    const std::string name = to_string(key.attr(name_attr));
    const double weight = to_double(value);
    instance.candidate_weights[checked_at(candidate_index, name)] = weight;
  });

  py::list objectives = as_list(model.attr("objectives"));
  const std::size_t voters = objectives.size();
  py::dict weights = as_dict(model.attr("objectives_weights"));
  if (voters > kMaxCount) {
    throw std::invalid_argument(
        std::format("Too many voters. Got {} while the maximum is {}", voters, kMaxCount));
  }
  instance.utilities = zero_utilities(voters, n);
  instance.voter_weights.assign(voters, 0.0);
  for (std::size_t v = 0; v < voters; ++v) {
    py::object objective = list_item(objectives, v);
    instance.voter_weights[v] = to_double(weights[objective.attr(name_attr)]);
    std::span<double> row = instance.utilities[v];
    // An objective term: its name, its lookup, then its value.
    for_each_entry(as_dict(objective), [&](py::object key, py::object value) {
      const std::uint32_t c = candidate_of(candidate_index, key.attr(name_attr));
      row[c] = to_double(value);
    });
  }
  return instance;
}

}  // namespace quorix

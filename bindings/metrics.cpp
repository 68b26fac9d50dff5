// quorix._record.voter_metrics and district_voters: what outcomes give each voter and
// the figures over the voters, on the votes' arrays as they are (the buffer protocol,
// no copy).
#include "bindings/metrics.hpp"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <format>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/satisfaction.hpp"

namespace py = pybind11;

namespace {

using quorix::Cost;
using quorix::OutcomeVoters;
using quorix::VoteArrays;

// A column of per-voter values, owned by its Python object.
template <class T>
struct Column {
  std::vector<T> values;
};

// Registers one Column instantiation as a Python class that offers its values through the buffer
// protocol and len(). column() can only return element types registered here; py::cast fails at
// run time for any other.
template <class T>
void bind_column(py::module_& m, const char* name) {
  py::class_<Column<T>>(m, name, py::buffer_protocol())
      .def_buffer([](Column<T>& c) {
        // An empty vector's data() may be null, so a column of no voters gives the address of this
        // placeholder instead. The shape is then 0, so no element is read through it.
        static T none{};
        T* data = c.values.empty() ? &none : c.values.data();
        // One dimension with a stride of one item, pointing straight into the vector. The final
        // true marks the buffer read-only, so Python readers cannot write to it.
        return py::buffer_info(data, static_cast<py::ssize_t>(sizeof(T)),
                               py::format_descriptor<T>::format(), 1,
                               {static_cast<py::ssize_t>(c.values.size())},
                               {static_cast<py::ssize_t>(sizeof(T))}, true);
      })
      .def("__len__", [](const Column<T>& c) { return c.values.size(); });
}

// Moves the values into a new Python-owned Column without copying the elements. The caller's
// vector is spent afterwards, so anything computed from it must come first.
template <class T>
py::object column(std::vector<T>& values) {
  return py::cast(Column<T>{std::move(values)});
}

// A one-dimensional contiguous buffer of T (by item size and signedness), viewed in place.
template <class T>
std::span<const T> view(const py::buffer_info& info, const char* name) {
  // The last character is the type code, and an optional byte-order mark may precede it. '>' and
  // '!' are refused because the bytes are read in place and never swapped.
  const std::string& f = info.format;
  const char code = f.empty() ? '\0' : f.back();
  const bool prefix_ok =
      f.size() == 1 || (f.size() == 2 && (f[0] == '@' || f[0] == '=' || f[0] == '<'));
  // The letter settles only signedness and the item size settles the width, since 'l' is 4 or 8
  // bytes depending on the platform. For uint64_t, "L" with 8-byte items passes, while "I" with
  // 4-byte items has a valid letter but fails on size.
  const std::string codes = std::is_signed_v<T> ? "bhilq" : "BHILQ";
  if (!prefix_ok || codes.find(code) == std::string::npos ||
      info.itemsize != static_cast<py::ssize_t>(sizeof(T)))
    throw std::invalid_argument(std::format("{} must hold {} integers of {} bytes, not format '{}'",
                                            name, std::is_signed_v<T> ? "signed" : "unsigned",
                                            sizeof(T), f));
  // Strides matter only from two items on. A [::2] slice of 4-byte items has stride 8 and is
  // refused, as the span would read the skipped items.
  if (info.ndim != 1 || (info.size > 1 && info.strides[0] != info.itemsize))
    throw std::invalid_argument(std::format("{} must be one-dimensional and contiguous", name));
  return {static_cast<const T*>(info.ptr), static_cast<std::size_t>(info.size)};
}

// `object`'s buffer, or a TypeError naming the argument.
py::buffer_info request(const py::object& object, const std::string& name) {
  if (!PyObject_CheckBuffer(object.ptr()))
    throw py::type_error(std::format("{} must support the buffer protocol, not {}", name,
                                     Py_TYPE(object.ptr())->tp_name));
  return py::reinterpret_borrow<py::buffer>(object).request();
}

// The buffers held for the call, and the votes viewed in them.
struct HeldVotes {
  // The spans in votes point into these buffers, and each buffer_info releases its buffer when
  // destroyed. A HeldVotes must therefore outlive every use of its votes.
  py::buffer_info offsets, entries, points;
  VoteArrays votes;
};

void hold(HeldVotes& held, const py::buffer& offsets, const py::buffer& entries,
          const py::object& points, std::size_t project_count) {
  held.offsets = offsets.request();
  held.entries = entries.request();
  held.votes.offsets = view<std::uint64_t>(held.offsets, "vote_offsets");
  held.votes.entries = view<std::uint32_t>(held.entries, "entries");
  if (!points.is_none()) {
    held.points = request(points, "points");
    held.votes.points = view<std::int64_t>(held.points, "points");
    held.votes.has_points = true;
  }
  // Comes last because it takes the offsets, entries and points together, with the number of
  // projects they refer to.
  quorix::check_votes(held.votes, project_count);
}

// Python ints within int64 (bools among them) and floats; other costs are the caller's to
// sum in Python.
std::vector<Cost> costs_of(const py::sequence& costs) {
  std::vector<Cost> out;
  out.reserve(costs.size());
  for (std::size_t i = 0; i < costs.size(); ++i) {
    py::object c = costs[i];
    if (PyFloat_CheckExact(c.ptr())) {
      out.push_back({false, 0, PyFloat_AS_DOUBLE(c.ptr())});
      continue;
    }
    // Exact types only: a subclass of int other than bool, or of float, falls through to the
    // TypeError below.
    if (PyLong_CheckExact(c.ptr()) || PyBool_Check(c.ptr())) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(c.ptr(), &overflow);
      // An int outside the 64-bit range, such as 2**63, sets overflow and also ends in the
      // TypeError.
      if (overflow == 0) {
        out.push_back({true, v, 0.0});
        continue;
      }
    }
    throw py::type_error(
        std::format("cost {} is {}: only ints within 64 bits and floats are summed natively", i,
                    py::repr(c).cast<std::string>()));
  }
  return out;
}

py::object optional(const std::optional<double>& x) {
  return x ? py::object(py::float_(*x)) : py::none();
}

// The voters' money as a column of int64 (all ints), of doubles (floats, and ints that
// doubles hold exactly), or else as a list of Python numbers.
py::object money_column(quorix::VoterMoney& money) {
  if (money.all_ints()) return column(money.whole);
  if (money.all_floats()) return column(money.real);
  py::list out(money.real.size());
  for (std::size_t v = 0; v < money.real.size(); ++v) {
    const quorix::PyNumber x = money.at(v);
    // The whole amount is 128 bits wide, so it passes through its decimal digits to become a
    // Python int without loss. PyLong_FromString returns a new reference, or null with a Python
    // error set, which is rethrown below.
    py::object item = x.is_int ? py::reinterpret_steal<py::object>(PyLong_FromString(
                                     quorix::int128_digits(x.whole).c_str(), nullptr, 10))
                               : py::object(py::float_(x.real));
    if (!item) throw py::error_already_set();
    out[v] = item;
  }
  return out;
}

py::list voter_metrics(const py::buffer& vote_offsets, const py::buffer& entries,
                       const py::object& points, const py::sequence& costs,
                       const py::sequence& outcomes, std::size_t reference) {
  // Costs are read first because their number is the project count that the votes and every
  // outcome are checked against.
  const std::vector<Cost> cost = costs_of(costs);
  HeldVotes held;
  hold(held, vote_offsets, entries, points, cost.size());
  // voters[reference] below is not bounds-checked, so this must stop a bad index. With no
  // outcomes, even reference 0 is refused.
  if (reference >= outcomes.size())
    throw py::index_error(std::format("reference {} of {} outcomes", reference, outcomes.size()));
  std::vector<py::buffer_info> funded;
  for (std::size_t k = 0; k < outcomes.size(); ++k) {
    funded.push_back(request(outcomes[k], std::format("outcome {}", k)));
    // With 3 costs, each outcome must be a buffer of 3 one-byte items.
    if (funded.back().itemsize != 1 || funded.back().ndim != 1 ||
        static_cast<std::size_t>(funded.back().size) != cost.size())
      throw std::invalid_argument(
          std::format("outcome {} must be {} bytes, a flag per project", k, cost.size()));
  }
  // All outcomes are worked out before any figures, as each is compared with the reference, which
  // may stand later in the list.
  std::vector<OutcomeVoters> voters;
  for (const py::buffer_info& f : funded)
    voters.push_back(quorix::outcome_voters(
        held.votes, cost, {static_cast<const std::uint8_t*>(f.ptr), cost.size()}));
  std::vector<quorix::Figures> figures;
  for (const OutcomeVoters& v : voters)
    figures.push_back(quorix::outcome_figures(v, voters[reference]));
  py::list out;
  for (std::size_t k = 0; k < voters.size(); ++k) {
    const quorix::Figures& f = figures[k];
    py::dict d;
    // The columns are moved out of voters here, which is why the figures were finished in the loop
    // before.
    d["count"] = column(voters[k].count);
    d["money"] = money_column(voters[k].money);
    d["satisfied"] = f.satisfied;
    d["money_mean"] = optional(f.money_mean);
    d["money_spread"] = optional(f.money_spread);
    d["count_mean"] = optional(f.count_mean);
    d["count_spread"] = optional(f.count_spread);
    d["better_off"] = optional(f.better_off);
    d["worse_off"] = optional(f.worse_off);
    out.append(d);
  }
  return out;
}

py::list district_voters(const py::buffer& vote_offsets, const py::buffer& entries,
                         const py::object& points, const std::vector<std::uint32_t>& district_of,
                         std::size_t district_count) {
  HeldVotes held;
  // The length of district_of serves as the project count: one district entry per project.
  hold(held, vote_offsets, entries, points, district_of.size());
  py::list out;
  for (const std::uint64_t n : quorix::district_voters(held.votes, district_of, district_count))
    out.append(n);
  return out;
}

}  // namespace

void bind_metrics(py::module_& m) {
  bind_column<std::uint32_t>(m, "VoterCountColumn");
  bind_column<std::int64_t>(m, "VoterIntColumn");
  bind_column<double>(m, "VoterFloatColumn");
  m.def("voter_metrics", &voter_metrics, py::arg("vote_offsets"), py::arg("entries"),
        py::arg("points"), py::arg("costs"), py::arg("outcomes"), py::arg("reference"));
  m.def("district_voters", &district_voters, py::arg("vote_offsets"), py::arg("entries"),
        py::arg("points"), py::arg("district_of"), py::arg("district_count"));
}

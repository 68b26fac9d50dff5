// quorix._record.Ballots: an election's votes in columns, owned by one Python object
// and shown as read-only buffers, and the rules that run on them natively (equal
// shares, through the same dense election and the same rule as the equal-shares
// functions, and the tallies of greedy by votes).
#include "bindings/ballots.hpp"

#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <format>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/choices.hpp"
#include "equal_shares/ballot_election.hpp"
#include "equal_shares/election.hpp"
#include "equal_shares/record.hpp"

namespace py = pybind11;

// The record as quorix._record.record returns it (record_module.cpp).
py::dict record_dict(const quorix::detail::Election& e, quorix::detail::Recorder& recorder);

namespace quorix::bindings {
namespace {

// A read-only view of one column, keeping the Ballots object that owns it alive.
template <class T>
struct ColumnView {
  const std::vector<T>* values;
  py::object owner;
};

template <class T>
void bind_view(py::module_& m, const char* name) {
  py::class_<ColumnView<T>>(m, name, py::buffer_protocol()).def_buffer([](ColumnView<T>& view) {
    static T none{};
    const std::vector<T>& v = *view.values;
    T* data = v.empty() ? &none : const_cast<T*>(v.data());
    return py::buffer_info(
        data, static_cast<py::ssize_t>(sizeof(T)), py::format_descriptor<T>::format(), 1,
        {static_cast<py::ssize_t>(v.size())}, {static_cast<py::ssize_t>(sizeof(T))}, true);
  });
}

template <class T>
py::memoryview view_of(const std::vector<T>& values, py::object owner) {
  return py::memoryview(py::cast(ColumnView<T>{&values, std::move(owner)}));
}

// A buffer of integers of T's size and signedness ('Q', 'L' on this platform, ...;
// any byte-order prefix of the native order), one-dimensional, copied into a vector.
template <class T>
std::vector<T> column_of(const py::buffer& buffer, std::string_view name) {
  const py::buffer_info info = buffer.request();
  std::string_view format = info.format;
  if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<'))
    format.remove_prefix(1);
  constexpr std::string_view codes = std::is_signed_v<T> ? "bhilq" : "BHILQ";
  if (info.ndim != 1 || info.itemsize != static_cast<py::ssize_t>(sizeof(T)) ||
      format.size() != 1 || codes.find(format[0]) == std::string_view::npos)
    throw std::invalid_argument(
        std::format("{} must be a one-dimensional buffer of {} {}-bit integers, not format '{}'",
                    name, std::is_signed_v<T> ? "signed" : "unsigned", 8 * sizeof(T), info.format));
  std::vector<T> values(static_cast<std::size_t>(info.shape[0]));
  const auto* at = static_cast<const char*>(info.ptr);
  for (std::size_t i = 0; i < values.size(); ++i, at += info.strides[0])
    std::memcpy(&values[i], at, sizeof(T));
  return values;
}

Ballots make_ballots(const py::bytes& voter_ids, const py::buffer& voter_offsets,
                     const py::buffer& vote_offsets, const py::buffer& entries,
                     const py::object& points, std::size_t project_count) {
  Ballots b;
  b.voter_ids = voter_ids;
  b.voter_offsets = column_of<std::uint64_t>(voter_offsets, "voter_offsets");
  b.vote_offsets = column_of<std::uint64_t>(vote_offsets, "vote_offsets");
  b.entries = column_of<std::uint32_t>(entries, "entries");
  b.point_votes = !points.is_none();
  if (b.point_votes) b.points = column_of<std::int64_t>(py::buffer(points), "points");
  b.project_count = project_count;
  check_ballots(b);
  return b;
}

template <class T>
py::bytes raw_bytes(const std::vector<T>& values) {
  return py::bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

template <class T>
std::vector<T> from_raw_bytes(const py::bytes& raw) {
  const std::string_view s = raw;
  if (s.size() % sizeof(T) != 0) throw std::invalid_argument("Ballots: a column's state is cut");
  std::vector<T> values(s.size() / sizeof(T));
  if (!s.empty()) std::memcpy(values.data(), s.data(), s.size());
  return values;
}

py::tuple ballots_state(const Ballots& b) {
  return py::make_tuple(py::bytes(b.voter_ids), raw_bytes(b.voter_offsets),
                        raw_bytes(b.vote_offsets), raw_bytes(b.entries),
                        b.point_votes ? py::object(raw_bytes(b.points)) : py::object(py::none()),
                        b.project_count);
}

Ballots ballots_from_state(const py::tuple& state) {
  if (state.size() != 6) throw std::invalid_argument("Ballots: not a state of Ballots");
  Ballots b;
  b.voter_ids = state[0].cast<py::bytes>();
  b.voter_offsets = from_raw_bytes<std::uint64_t>(state[1].cast<py::bytes>());
  b.vote_offsets = from_raw_bytes<std::uint64_t>(state[2].cast<py::bytes>());
  b.entries = from_raw_bytes<std::uint32_t>(state[3].cast<py::bytes>());
  b.point_votes = !state[4].is_none();
  if (b.point_votes) b.points = from_raw_bytes<std::int64_t>(state[4].cast<py::bytes>());
  b.project_count = state[5].cast<std::size_t>();
  check_ballots(b);
  return b;
}

detail::BallotUtility utility_of(const std::string& utility) {
  if (utility == "cost") return detail::BallotUtility::kCost;
  if (utility == "points") return detail::BallotUtility::kPoints;
  if (utility == "approval") return detail::BallotUtility::kOne;
  throw std::invalid_argument(std::format("unknown utility '{}'", utility));
}

// The dense election of the ballots under `utility` (ids, cost and cost_utility one per
// project), with the tie-break chain set: what the rules on the ballots run on. Throws
// std::overflow_error where a total utility leaves the int64 range (the equal-shares
// functions refuse such arguments). The ids must outlive the election.
detail::Election election_of(const Ballots& b, const std::vector<std::string>& ids,
                             const std::vector<double>& cost,
                             const std::vector<std::int64_t>& cost_utility,
                             const std::string& utility,
                             const std::optional<std::vector<std::string>>& tie_break,
                             const std::vector<std::string>& priority) {
  if (ids.size() != b.project_count || cost.size() != b.project_count ||
      cost_utility.size() != b.project_count)
    throw std::invalid_argument(
        std::format("ids, cost and cost_utility must have one value per project ({}), not {}, {} "
                    "and {}",
                    b.project_count, ids.size(), cost.size(), cost_utility.size()));
  const detail::BallotUtility kind = utility_of(utility);
  const detail::BallotProjects projects{{ids.begin(), ids.end()}, cost, cost_utility};
  std::optional<detail::Election> e;
  {
    py::gil_scoped_release released;
    e = detail::ballot_election(b, projects, kind);
  }
  if (!e) throw std::overflow_error("a project's total utility does not fit in 64 bits");
  set_tie_break(*e, tie_break, priority);
  return std::move(*e);
}

// An outcome as indices into the projects as listed (the ids given).
std::vector<std::uint32_t> listed_outcome(const detail::Election& e,
                                          const std::vector<std::uint32_t>& outcome) {
  std::vector<std::uint32_t> listed_of(e.project_count());
  for (std::uint32_t p = 0; p < e.listed_play.size(); ++p)
    if (e.listed_play[p] != detail::Election::kNotInPlay) listed_of[e.listed_play[p]] = p;
  std::vector<std::uint32_t> listed;
  listed.reserve(outcome.size());
  for (const std::uint32_t p : outcome) listed.push_back(listed_of[p]);
  return listed;
}

// Equal shares alone on the ballots: the listed indices of the bought projects, in order
// of purchase.
std::vector<std::uint32_t> ballot_equal_shares(
    const Ballots& b, const std::vector<std::string>& ids, const std::vector<double>& cost,
    const std::vector<std::int64_t>& cost_utility, double budget, const std::string& utility,
    const std::optional<std::vector<std::string>>& tie_break,
    const std::vector<std::string>& priority) {
  const detail::Election e = election_of(b, ids, cost, cost_utility, utility, tie_break, priority);
  py::gil_scoped_release released;
  return listed_outcome(e, detail::run_equal_shares(e, budget));
}

// Equal shares with the add-one completion on the ballots, and beside its outcome that of
// its first run, at the budget itself: equal shares alone.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> ballot_add_one(
    const Ballots& b, const std::vector<std::string>& ids, const std::vector<double>& cost,
    const std::vector<std::int64_t>& cost_utility, double budget, const std::string& utility,
    const std::optional<std::vector<std::string>>& tie_break,
    const std::vector<std::string>& priority, std::uint64_t add1_step, unsigned threads) {
  const detail::Election e = election_of(b, ids, cost, cost_utility, utility, tie_break, priority);
  py::gil_scoped_release released;
  const detail::AddOneResult completed =
      detail::complete_equal_shares(e, budget, nullptr, nullptr, nullptr, add1_step, threads);
  return {listed_outcome(e, completed.outcome), listed_outcome(e, completed.first)};
}

// The rule's record of equal shares (or of the add-one completion) on the ballots: the
// dict quorix._record.record returns for the same election. Every supporter is a voter,
// so no supporter is listed apart ("others" is empty).
py::dict ballot_record(const Ballots& b, const std::vector<std::string>& ids,
                       const std::vector<double>& cost,
                       const std::vector<std::int64_t>& cost_utility, double budget,
                       const std::string& utility, bool add_one,
                       const std::optional<std::vector<std::string>>& tie_break,
                       const std::vector<std::string>& priority, std::uint64_t add1_step,
                       unsigned threads) {
  const detail::Election e = election_of(b, ids, cost, cost_utility, utility, tie_break, priority);
  std::optional<detail::Recorder> recorder;
  {
    py::gil_scoped_release released;
    recorder.emplace(add_one ? detail::record_add_one(e, budget, add1_step, threads)
                             : detail::record_equal_shares(e, budget));
  }
  return record_dict(e, *recorder);
}

py::tuple ballot_tallies(const Ballots& b, std::size_t project_count) {
  if (project_count != b.project_count)
    throw std::invalid_argument(
        std::format("the ballots hold {} projects, not {}", b.project_count, project_count));
  Tallies t = tally(b);
  return py::make_tuple(py::cast(std::move(t.counts)), py::cast(std::move(t.scores)));
}

// Marks the projects of an outcome given by index; throws std::invalid_argument on an
// index that is no project.
std::vector<std::uint8_t> project_mask(const std::vector<std::uint32_t>& outcome,
                                       std::size_t project_count, std::string_view name) {
  std::vector<std::uint8_t> mask(project_count, 0);
  for (const std::uint32_t p : outcome) {
    if (p >= project_count)
      throw std::invalid_argument(
          std::format("{}: {} is no project index (the ballots hold {})", name, p, project_count));
    mask[p] = 1;
  }
  return mask;
}

// How many voters prefer each of two outcomes (project indices): per voter, the
// projects it named (those it gave more than 0 points, for point votes), each counted
// once, that an outcome funds; with `exclusion` only whether it funds any. Returns the
// voters whose count is higher for the first outcome and those whose count is higher for
// the second.
std::pair<std::uint64_t, std::uint64_t> ballot_preferences(const Ballots& b,
                                                           const std::vector<std::uint32_t>& first,
                                                           const std::vector<std::uint32_t>& second,
                                                           bool exclusion) {
  const std::vector<std::uint8_t> in_first = project_mask(first, b.project_count, "first");
  const std::vector<std::uint8_t> in_second = project_mask(second, b.project_count, "second");
  py::gil_scoped_release released;
  std::vector<std::uint64_t> seen_by(b.project_count, 0);  // the last voter (1-based) naming it
  std::uint64_t prefer_first = 0, prefer_second = 0;
  for (std::size_t v = 0; v < b.voter_count(); ++v) {
    std::uint64_t a = 0, c = 0;
    for (std::uint64_t i = b.vote_offsets[v]; i < b.vote_offsets[v + 1]; ++i) {
      const std::uint32_t p = b.entries[i];
      if ((b.point_votes && b.points[i] <= 0) || seen_by[p] == v + 1) continue;
      seen_by[p] = v + 1;
      a += in_first[p];
      c += in_second[p];
    }
    if (exclusion) a = a > 0, c = c > 0;
    prefer_first += a > c;
    prefer_second += c > a;
  }
  return {prefer_first, prefer_second};
}

}  // namespace

py::object ballots_object(Ballots&& ballots) { return py::cast(std::move(ballots)); }

// Each Vote made by object.__new__ with its three fields set, without running the
// dataclass's __init__, and without cyclic garbage collection passes meanwhile (the
// objects made hold no cycles).
py::list votes_of(const Ballots& b, const py::list& ids, const py::object& vote_class) {
  if (ids.size() != b.project_count)
    throw std::invalid_argument(std::format("the ballots hold {} projects, but {} ids were given",
                                            b.project_count, ids.size()));
  // object.__new__ makes a sound object only of a class defined in Python on object alone.
  if (!PyType_Check(vote_class.ptr()) ||
      !PyType_HasFeature(reinterpret_cast<PyTypeObject*>(vote_class.ptr()), Py_TPFLAGS_HEAPTYPE) ||
      reinterpret_cast<PyTypeObject*>(vote_class.ptr())->tp_base != &PyBaseObject_Type)
    throw py::type_error("vote_class must be a class defined in Python whose only base is object");
  const std::size_t n = b.voter_count();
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
    const auto begin = b.vote_offsets[v], end = b.vote_offsets[v + 1];
    py::list named(end - begin);
    for (auto i = begin; i < end; ++i) {
      PyObject* id = PyList_GET_ITEM(ids.ptr(), b.entries[i]);
      Py_INCREF(id);
      PyList_SET_ITEM(named.ptr(), static_cast<Py_ssize_t>(i - begin), id);
    }
    py::object points = py::none();
    if (b.point_votes) {
      py::list p(end - begin);
      for (auto i = begin; i < end; ++i) {
        PyObject* x = PyLong_FromLongLong(b.points[i]);
        if (x == nullptr) throw py::error_already_set();
        PyList_SET_ITEM(p.ptr(), static_cast<Py_ssize_t>(i - begin), x);
      }
      points = std::move(p);
    }
    const std::uint64_t at = b.voter_offsets[v];
    auto id = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
        b.voter_ids.data() + at, static_cast<Py_ssize_t>(b.voter_offsets[v + 1] - at), nullptr));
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

void bind_ballots(py::module_& m) {
  bind_view<std::uint64_t>(m, "BallotsUInt64View");
  bind_view<std::uint32_t>(m, "BallotsUInt32View");
  bind_view<std::int64_t>(m, "BallotsInt64View");
  py::class_<Ballots>(m, "Ballots")
      .def(py::init(&make_ballots), py::arg("voter_ids"), py::arg("voter_offsets"),
           py::arg("vote_offsets"), py::arg("entries"), py::arg("points"), py::arg("project_count"))
      .def("__len__", &Ballots::voter_count)
      .def_readonly("project_count", &Ballots::project_count)
      .def_property_readonly("voter_ids", [](const Ballots& b) { return py::bytes(b.voter_ids); })
      .def_property_readonly(
          "voter_offsets",
          [](py::object self) { return view_of(self.cast<const Ballots&>().voter_offsets, self); })
      .def_property_readonly(
          "vote_offsets",
          [](py::object self) { return view_of(self.cast<const Ballots&>().vote_offsets, self); })
      .def_property_readonly(
          "entries",
          [](py::object self) { return view_of(self.cast<const Ballots&>().entries, self); })
      .def_property_readonly("points",
                             [](py::object self) -> py::object {
                               const Ballots& b = self.cast<const Ballots&>();
                               if (!b.point_votes) return py::none();
                               return view_of(b.points, self);
                             })
      .def("votes", &votes_of, py::arg("project_ids"), py::arg("vote_class"))
      .def(py::pickle(&ballots_state, &ballots_from_state));
  m.def("ballot_equal_shares", &ballot_equal_shares, py::arg("ballots"), py::arg("ids"),
        py::arg("cost"), py::arg("cost_utility"), py::arg("budget"), py::arg("utility"),
        py::kw_only(), py::arg("tie_break") = py::none(),
        py::arg("priority") = std::vector<std::string>{});
  m.def("ballot_add_one", &ballot_add_one, py::arg("ballots"), py::arg("ids"), py::arg("cost"),
        py::arg("cost_utility"), py::arg("budget"), py::arg("utility"), py::kw_only(),
        py::arg("tie_break") = py::none(), py::arg("priority") = std::vector<std::string>{},
        py::arg("add1_step") = 1, py::arg("threads") = 1);
  m.def("ballot_record", &ballot_record, py::arg("ballots"), py::arg("ids"), py::arg("cost"),
        py::arg("cost_utility"), py::arg("budget"), py::arg("utility"), py::kw_only(),
        py::arg("add_one"), py::arg("tie_break") = py::none(),
        py::arg("priority") = std::vector<std::string>{}, py::arg("add1_step") = 1,
        py::arg("threads") = 1);
  m.def("ballot_preferences", &ballot_preferences, py::arg("ballots"), py::arg("first"),
        py::arg("second"), py::arg("exclusion"));
  m.def("ballot_tallies", &ballot_tallies, py::arg("ballots"), py::arg("project_count"));
}

}  // namespace quorix::bindings

// The equal-shares arguments, read into the dense election. Arguments of exactly the
// built-in types are read in place: names are interned from the strings' own UTF-8
// buffers, which the arguments keep alive for the call, and supporter entries go
// straight into the election's arrays. Reading them runs no Python code, so nothing
// can change them while they are read. Anything else takes pybind11's stock
// conversion for the whole call; the direct reading accepts only what that
// conversion accepts and reads it to the same values, so both give the same
// outcome and the same errors.
#include "bindings/equal_shares_args.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "equal_shares/election.hpp"
#include "equal_shares/name_index.hpp"
#include "model/checked.hpp"

namespace quorix::bindings {
namespace {

using detail::Election;
using detail::NameIndex;

// Each test below accepts exactly one built-in type and leaves no Python error set.

bool exact_str(PyObject* o, std::string_view& out) {
  if (!PyUnicode_CheckExact(o)) return false;
  if (PyUnicode_IS_COMPACT_ASCII(o)) {  // its characters are its UTF-8 bytes
    out = {static_cast<const char*>(PyUnicode_DATA(o)),
           static_cast<std::size_t>(PyUnicode_GET_LENGTH(o))};
    return true;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(o, &size);
  if (data == nullptr) {  // no UTF-8 form (a lone surrogate)
    PyErr_Clear();
    return false;
  }
  out = {data, static_cast<std::size_t>(size)};
  return true;
}

// A float, or an int as the stock conversion reads it (int.__float__); an int beyond
// the double range is refused by both.
bool exact_double(PyObject* o, double& out) {
  if (PyFloat_CheckExact(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  if (!PyLong_CheckExact(o)) return false;
  out = PyLong_AsDouble(o);
  if (out == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return false;
  }
  return true;
}

bool exact_int64(PyObject* o, std::int64_t& out) {
  if (!PyLong_CheckExact(o)) return false;
  const auto* number = reinterpret_cast<const PyLongObject*>(o);
  if (PyUnstable_Long_IsCompact(number)) {  // one digit
    out = PyUnstable_Long_CompactValue(number);
    return true;
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow != 0) return false;
  if (value == -1 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return false;
  }
  out = value;
  return true;
}

// Reading names is bound by cache misses on the Python objects: the objects of names
// kAhead places further on are fetched ahead, the header and a short name's bytes.
constexpr Py_ssize_t kAhead = 16;

void prefetch_str(PyObject* o) {
  __builtin_prefetch(o);
  __builtin_prefetch(reinterpret_cast<const char*>(o) + sizeof(PyASCIIObject) + 15);
}

// A supporter entry: a 2-tuple of a name and a utility.
bool exact_entry(PyObject* o, std::string_view& name, std::int64_t& utility) {
  return PyTuple_CheckExact(o) && PyTuple_GET_SIZE(o) == 2 &&
         exact_str(PyTuple_GET_ITEM(o, 0), name) && exact_int64(PyTuple_GET_ITEM(o, 1), utility);
}

bool exact_entries(PyObject* list) {
  std::string_view name;
  std::int64_t utility = 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i)
    if (!exact_entry(PyList_GET_ITEM(list, i), name, utility)) return false;
  return true;
}

// A dict whose keys are str and whose values pass `valid`.
template <class Valid>
bool exact_dict(PyObject* o, Valid&& valid) {
  if (!PyDict_CheckExact(o)) return false;
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  std::string_view name;
  while (PyDict_Next(o, &pos, &key, &value))
    if (!exact_str(key, name) || !valid(value)) return false;
  return true;
}

// A project missing from a map throws only once every argument is known to convert,
// as the stock conversion comes before the rule.
std::optional<DirectElection> read_exact(PyObject* voters, PyObject* projects, PyObject* cost,
                                         PyObject* supporters, PyObject* total_utility,
                                         PyObject* budget) {
  if (!PyList_CheckExact(voters) || !PyList_CheckExact(projects)) return std::nullopt;
  DirectElection d{};
  double number = 0;
  std::int64_t integer = 0;
  if (!exact_dict(cost, [&](PyObject* v) { return exact_double(v, number); }) ||
      !exact_dict(supporters, [](PyObject* v) { return PyList_CheckExact(v) != 0; }) ||
      !exact_dict(total_utility, [&](PyObject* v) { return exact_int64(v, integer); }) ||
      !exact_double(budget, d.budget))
    return std::nullopt;
  const auto listed = static_cast<std::size_t>(PyList_GET_SIZE(projects));
  std::vector<std::string_view> project_names(listed);
  for (std::size_t i = 0; i < listed; ++i)
    if (!exact_str(PyList_GET_ITEM(projects, static_cast<Py_ssize_t>(i)), project_names[i]))
      return std::nullopt;

  Election& e = d.election;
  e.voter_count = static_cast<std::size_t>(PyList_GET_SIZE(voters));
  // Voters first, so that they hold the lowest indices.
  NameIndex slots(e.voter_count);
  Py_ssize_t voter = 0;
  const bool voters_read = detail::intern_all(
      slots, e.voter_count,
      [&](std::string_view& name) {
        if (voter + kAhead < PyList_GET_SIZE(voters))
          prefetch_str(PyList_GET_ITEM(voters, voter + kAhead));
        return exact_str(PyList_GET_ITEM(voters, voter++), name);
      },
      [](std::uint32_t) {});
  if (!voters_read) return std::nullopt;
  e.distinct_voters = static_cast<std::uint32_t>(slots.size());

  // Every lookup below finds a str key in a dict of str keys: no Python code runs.
  bool missing = false;
  NameIndex play(listed);
  e.listed_cost.reserve(listed);
  e.listed_play.reserve(listed);
  e.first_entry.push_back(0);
  std::vector<PyObject*> lists;
  for (std::size_t i = 0; i < listed; ++i) {
    PyObject* p = PyList_GET_ITEM(projects, static_cast<Py_ssize_t>(i));
    PyObject* c_object = PyDict_GetItemWithError(cost, p);
    if (c_object == nullptr) {
      missing = true;
      break;
    }
    double c = 0;
    exact_double(c_object, c);
    e.listed_cost.push_back(c);
    e.listed_play.push_back(Election::kNotInPlay);
    if (!(c > 0)) continue;
    PyObject* list = PyDict_GetItemWithError(supporters, p);
    if (list == nullptr) {
      missing = true;
      break;
    }
    if (PyList_GET_SIZE(list) == 0) continue;
    PyObject* total_object = PyDict_GetItemWithError(total_utility, p);
    if (total_object == nullptr) {
      missing = true;
      break;
    }
    std::int64_t total = 0;
    exact_int64(total_object, total);
    const std::uint32_t index = play.intern(project_names[i]);
    e.listed_play.back() = index;
    if (index < e.names.size()) continue;
    e.names.push_back(project_names[i]);
    e.cost.push_back(c);
    e.total_utility.push_back(total);
    lists.push_back(list);
    e.first_entry.push_back(e.first_entry.back() + static_cast<std::size_t>(PyList_GET_SIZE(list)));
  }
  if (PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (missing) lists.clear();

  // The supporter lists in play, entry by entry into the arrays.
  const std::size_t entry_count = e.first_entry.back();
  if (!missing) {
    detail::reserve_to_fill(e.entry_voter, entry_count);
    detail::UtilityWriter utilities(e);
    std::size_t list_at = 0;
    Py_ssize_t entry = 0;
    const bool entries_read = detail::intern_all(
        slots, entry_count,
        [&](std::string_view& name) {
          while (entry == PyList_GET_SIZE(lists[list_at])) ++list_at, entry = 0;
          PyObject* list = lists[list_at];
          // Entries further on: the tuple, and the name of a tuple fetched earlier.
          if (entry + 2 * kAhead < PyList_GET_SIZE(list))
            __builtin_prefetch(PyList_GET_ITEM(list, entry + 2 * kAhead));
          if (entry + kAhead < PyList_GET_SIZE(list)) {
            PyObject* later = PyList_GET_ITEM(list, entry + kAhead);
            if (PyTuple_CheckExact(later) && PyTuple_GET_SIZE(later) == 2)
              prefetch_str(PyTuple_GET_ITEM(later, 0));
          }
          std::int64_t utility = 0;
          if (!exact_entry(PyList_GET_ITEM(list, entry++), name, utility)) return false;
          utilities.add(utility);
          return true;
        },
        [&](std::uint32_t index) { e.entry_voter.push_back(index); });
    if (!entries_read) return std::nullopt;
    e.slot_count = static_cast<std::uint32_t>(slots.size());
  }

  // The supporter lists not read above must convert as well.
  std::sort(lists.begin(), lists.end());
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *list = nullptr;
  while (PyDict_Next(supporters, &pos, &key, &list))
    if (!std::binary_search(lists.begin(), lists.end(), list) && !exact_entries(list))
      return std::nullopt;

  if (missing) throw_missing_key();
  return d;
}

// pybind11's stock conversion of one argument; when it fails, pybind11 raises its
// TypeError for incompatible function arguments, as if the conversion had failed
// before the call.
template <class T>
T converted(Arg<T> arg) {
  pybind11::detail::make_caster<T> caster;
  if (!caster.load(arg.object, true)) throw pybind11::reference_cast_error();
  return pybind11::detail::cast_op<T&&>(std::move(caster));
}

// `rule` on the arguments converted by the stock conversion, in parameter order.
template <class Rule>
NameList with_stock_conversion(Rule rule, Arg<NameList> voters, Arg<NameList> projects,
                               Arg<CostMap> cost, Arg<SupporterMap> supporters,
                               Arg<TotalUtilityMap> total_utility, Arg<double> budget) {
  const NameList v = converted(voters), p = converted(projects);
  const CostMap c = converted(cost);
  const SupporterMap s = converted(supporters);
  const TotalUtilityMap t = converted(total_utility);
  return rule(v, p, c, s, t, converted(budget));
}

}  // namespace

std::optional<DirectElection> read_direct(Arg<NameList> voters, Arg<NameList> projects,
                                          Arg<CostMap> cost, Arg<SupporterMap> supporters,
                                          Arg<TotalUtilityMap> total_utility, Arg<double> budget) {
  return read_exact(voters.object.ptr(), projects.object.ptr(), cost.object.ptr(),
                    supporters.object.ptr(), total_utility.object.ptr(), budget.object.ptr());
}

std::unique_ptr<StockElection> read_stock(Arg<NameList> voters, Arg<NameList> projects,
                                          Arg<CostMap> cost, Arg<SupporterMap> supporters,
                                          Arg<TotalUtilityMap> total_utility, Arg<double> budget) {
  auto s = std::make_unique<StockElection>();
  s->voters = converted(voters);
  s->projects = converted(projects);
  s->cost = converted(cost);
  s->supporters = converted(supporters);
  s->total_utility = converted(total_utility);
  s->budget = converted(budget);
  s->election =
      detail::build_election(s->voters, s->projects, s->cost, s->supporters, s->total_utility);
  return s;
}

NameList equal_shares_utils(Arg<NameList> voters, Arg<NameList> projects, Arg<CostMap> cost,
                            Arg<SupporterMap> supporters, Arg<TotalUtilityMap> total_utility,
                            Arg<double> budget) {
  if (auto d = read_direct(voters, projects, cost, supporters, total_utility, budget))
    return detail::names_of(d->election, detail::run_equal_shares(d->election, d->budget));
  return with_stock_conversion(&quorix::equal_shares_utils, voters, projects, cost, supporters,
                               total_utility, budget);
}

NameList equal_shares_add1(Arg<NameList> voters, Arg<NameList> projects, Arg<CostMap> cost,
                           Arg<SupporterMap> supporters, Arg<TotalUtilityMap> total_utility,
                           Arg<double> budget) {
  if (auto d = read_direct(voters, projects, cost, supporters, total_utility, budget))
    return detail::names_of(d->election,
                            detail::complete_equal_shares(d->election, d->budget).outcome);
  return with_stock_conversion(&quorix::equal_shares_add1, voters, projects, cost, supporters,
                               total_utility, budget);
}

}  // namespace quorix::bindings

// quorix._record: the rule's own record of a run or of the add-one completion, as
// flat arrays behind the buffer protocol (memoryview), built from the same core and
// the same argument conversions as quorixbindings.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/ballots.hpp"
#include "bindings/choices.hpp"
#include "bindings/equal_shares_args.hpp"
#include "bindings/metrics.hpp"
#include "bindings/pabulib_reader.hpp"
#include "equal_shares/election.hpp"
#include "equal_shares/record.hpp"

namespace py = pybind11;

namespace {

using quorix::bindings::Arg;
using quorix::detail::Election;
using quorix::detail::Recorder;
using quorix::detail::RunRecord;

// An array owned by its Python object; `Bool` marks bytes read as bools ('?').
template <class T, bool Bool = false>
struct Array {
  // Once wrapped, the vector must not be resized: exported buffers point straight into it.
  std::vector<T> values;
};

// Registers one Array type as a read-only, one-dimensional buffer without copying. A memoryview
// keeps the Python object alive, and with it the vector the pointer leads into.
template <class T, bool Bool>
void bind_array(py::module_& m, const char* name) {
  py::class_<Array<T, Bool>>(m, name, py::buffer_protocol())
      .def_buffer([](Array<T, Bool>& a) {
        // An empty vector may return a null data(), so a static element lends a valid address. The
        // size is then 0, so the element is not read.
        static T none{};
        T* data = a.values.empty() ? &none : a.values.data();
        const auto size = static_cast<py::ssize_t>(a.values.size());
        return py::buffer_info(data, static_cast<py::ssize_t>(sizeof(T)),
                               Bool ? std::string("?") : py::format_descriptor<T>::format(), 1,
                               {size}, {static_cast<py::ssize_t>(sizeof(T))}, true);
      })
      .def("__len__", [](const Array<T, Bool>& a) { return a.values.size(); });
}

// Moves the values out although it takes a plain reference: the caller's vector is left empty, and
// a second call on it would give an empty array. The matching Array type must already be
// registered by bind_array, or the cast throws.
template <class T, bool Bool = false>
py::object array(std::vector<T>& values) {
  return py::cast(Array<T, Bool>{std::move(values)});
}

// Consumes the run: its vectors are moved into the arrays and only the scalars are copied, so call
// it once per RunRecord.
py::dict run_dict(RunRecord& r) {
  using namespace py::literals;
  return py::dict(
      "budget"_a = r.budget, "adopted"_a = r.adopted, "detailed"_a = r.detailed, "cost"_a = r.cost,
      "closed"_a = r.closed, "outcome"_a = array(r.outcome), "winner"_a = array(r.winner),
      "effective_votes"_a = array(r.effective_votes), "price"_a = array(r.price),
      "tie_link"_a = array(r.tie_link), "open_first"_a = array(r.open_first),
      "open"_a = array(r.open), "status"_a = array(r.status), "counts"_a = array(r.counts),
      "money_behind"_a = array(r.money_behind), "pay_first"_a = array(r.pay_first),
      "payers"_a = array(r.payers), "payments"_a = array(r.payments),
      "paid_all"_a = array<std::uint8_t, true>(r.paid_all), "money_left"_a = array(r.money_left),
      "money_behind_end"_a = array(r.money_behind_end));
}

}  // namespace

// The record as a dict (runs of run_dict, the projects in play, the voters' slots).
py::dict record_dict(const Election& e, Recorder& recorder) {
  py::dict d;
  py::list projects;
  for (std::string_view name : e.names) projects.append(py::str(name.data(), name.size()));
  d["projects"] = projects;
  d["voter_count"] = e.voter_count;
  d["distinct_voters"] = e.distinct_voters;
  // Each supporter who is not a voter, by its first entry: (project, position).
  std::vector<std::pair<std::uint32_t, std::size_t>> first(e.slot_count - e.distinct_voters,
                                                           {0, SIZE_MAX});
  // Projects and their entries are walked in ascending order and a filled pair is not overwritten,
  // so the lowest project, then the lowest position in it, wins. A slot without an entry would
  // keep (0, SIZE_MAX).
  for (std::uint32_t p = 0; p < e.project_count(); ++p)
    for (std::size_t i = e.first_entry[p]; i < e.first_entry[p + 1]; ++i)
      if (const std::uint32_t s = e.entry_voter[i]; s >= e.distinct_voters) {
        // Slots from distinct_voters on belong to supporters who are not voters. With 3 distinct
        // voters and 5 slots, `first` has 2 pairs and slot 4 uses first[1].
        auto& f = first[s - e.distinct_voters];
        // The position counts from the project's own first entry: if project 2 starts at entry 7,
        // entry 9 is stored as (2, 2).
        if (f.second == SIZE_MAX) f = {p, i - e.first_entry[p]};
      }
  d["others"] = first;
  // After an add-one completion this is the index in `runs` of the run whose outcome was returned.
  // Its detailed record replaced the summary in place, so the index still fits the list below.
  d["returned"] = recorder.returned;
  py::list runs;
  // Empties the recorder's arrays as it goes, which is why the recorder is taken by non-const
  // reference.
  for (RunRecord& r : recorder.runs) runs.append(run_dict(r));
  d["runs"] = runs;
  return d;
}

namespace {

// The step matters only with add_one; a plain run ignores it. The recorder is local, so
// record_dict may move its arrays out.
py::dict record_of(const Election& e, double budget, bool add_one, std::uint64_t add1_step) {
  Recorder recorder = add_one ? quorix::detail::record_add_one(e, budget, add1_step)
                              : quorix::detail::record_equal_shares(e, budget);
  return record_dict(e, recorder);
}

py::dict record(Arg<quorix::NameList> voters, Arg<quorix::NameList> projects,
                Arg<quorix::CostMap> cost, Arg<quorix::SupporterMap> supporters,
                Arg<quorix::TotalUtilityMap> total_utility, Arg<double> budget, bool add_one,
                const std::optional<std::vector<std::string>>& tie_break,
                const std::vector<std::string>& priority, std::uint64_t add1_step) {
  using quorix::bindings::set_tie_break;
  // The direct reading is tried first; when it yields nothing, the same arguments are read again
  // by read_stock. Both paths end in the same two calls, so a change to one belongs in the other
  // as well.
  if (auto d = quorix::bindings::read_direct(voters, projects, cost, supporters, total_utility,
                                             budget)) {
    // The tie-break has to be in the election before record_of, which runs the rule at once. `d`
    // stays alive until the dict is built, as record_dict still reads names and slots from its
    // election.
    set_tie_break(d->election, tie_break, priority);
    return record_of(d->election, d->budget, add_one, add1_step);
  }
  const auto s =
      quorix::bindings::read_stock(voters, projects, cost, supporters, total_utility, budget);
  set_tie_break(s->election, tie_break, priority);
  return record_of(s->election, s->budget, add_one, add1_step);
}

}  // namespace

// Kept outside the unnamed namespace, since its definition has to link from another source file.
void bind_exact(py::module_& m);

PYBIND11_MODULE(_record, m) {
  // Each element type that run_dict passes to array() needs its registration here; a new one left
  // out would fail only when a record is converted.
  bind_array<std::uint32_t, false>(m, "UInt32Array");
  bind_array<std::int32_t, false>(m, "Int32Array");
  bind_array<std::int64_t, false>(m, "Int64Array");
  bind_array<std::uint64_t, false>(m, "UInt64Array");
  bind_array<std::uint8_t, false>(m, "UInt8Array");
  // Shares its element type with UInt8Array but is a separate C++ type through the Bool flag, so
  // paid_all reads as True and False while the other reads as integers.
  bind_array<std::uint8_t, true>(m, "BoolArray");
  bind_array<double, false>(m, "DoubleArray");
  // The tie-break chain, its priority list and the completion's step are keywords with
  // the rule's own defaults.
  m.def("record", &record, py::arg("voters"), py::arg("projects"), py::arg("cost"),
        py::arg("supporters"), py::arg("total_utility"), py::arg("budget"), py::arg("add_one"),
        py::kw_only(), py::arg("tie_break") = py::none(),
        py::arg("priority") = std::vector<std::string>{}, py::arg("add1_step") = 1);
  quorix::bindings::bind_choices(m);
  bind_exact(m);
  quorix::bindings::bind_ballots(m);
  bind_pabulib_reader(m);
  bind_metrics(m);
}

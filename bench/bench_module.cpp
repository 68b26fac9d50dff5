// Benchmark-only helpers, never installed: calls that pay for the argument
// conversion and nothing else, to put the rules' times in proportion.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "bindings/equal_shares_args.hpp"
#include "bindings/model_reader.hpp"
#include "equal_shares/election.hpp"
#include "equal_shares/equal_shares.hpp"

namespace {

quorix::NameList convert_only(const quorix::NameList&, const quorix::NameList&,
                              const quorix::CostMap&, const quorix::SupporterMap&,
                              const quorix::TotalUtilityMap&, double) {
  return {};
}

// Reads the six arguments straight into the dense election, as the equal-shares
// functions do for exact built-in types, and nothing else: false when they are not
// of those types.
bool direct_read_only(quorix::bindings::Arg<quorix::NameList> voters,
                      quorix::bindings::Arg<quorix::NameList> projects,
                      quorix::bindings::Arg<quorix::CostMap> cost,
                      quorix::bindings::Arg<quorix::SupporterMap> supporters,
                      quorix::bindings::Arg<quorix::TotalUtilityMap> total_utility,
                      quorix::bindings::Arg<double> budget) {
  return quorix::bindings::read_direct(voters, projects, cost, supporters, total_utility, budget)
      .has_value();
}

// Reads the model and nothing else.
std::vector<std::string> read_only(pybind11::object model) {
  quorix::read_model(model);
  return {};
}

// The number of runs of the rule that the add-one completion makes.
std::uint64_t add1_runs(const quorix::NameList& voters, const quorix::NameList& projects,
                        const quorix::CostMap& cost, const quorix::SupporterMap& supporters,
                        const quorix::TotalUtilityMap& total_utility, double budget) {
  const auto election =
      quorix::detail::build_election(voters, projects, cost, supporters, total_utility);
  return quorix::detail::complete_equal_shares(election, budget).runs;
}

// The floor of reading a `.pb` file: its bytes decompressed (zlib's gzread, which passes
// plain files through) and split into lines, nothing else. Returns the number of lines.
std::uint64_t split_lines(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  gzbuffer(file, 1 << 17);
  std::vector<char> buffer(1 << 16);
  std::uint64_t lines = 0;
  for (;;) {
    const int n = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n <= 0) break;
    const char* p = buffer.data();
    const char* const end = p + n;
    while ((p = static_cast<const char*>(
                std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
      ++lines;
      ++p;
    }
  }
  gzclose(file);
  return lines;
}

}  // namespace

PYBIND11_MODULE(quorixbench, m) {
  m.def("convert_only", &convert_only);
  m.def("direct_read_only", &direct_read_only);
  m.def("read_only", &read_only);
  m.def("add1_runs", &add1_runs);
  m.def("split_lines", &split_lines, pybind11::call_guard<pybind11::gil_scoped_release>());
}

// The checks at an election's end. Takes the election as its sections left it; gives its
// cost and points scales, every vote's points in the points scale, the city's selection
// dropped where a value of it was unreadable, and warnings where META's counts differ from
// the file's; refuses a project whose supporters' total utility, under cost or points
// utilities, is beyond a signed 64-bit integer.
#include <algorithm>
#include <format>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pabulib/sections.hpp"

namespace quorix::pabulib::detail {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

Int128 pow10(std::int64_t k) {
  Int128 x = 1;
  for (std::int64_t i = 0; i < k; ++i) x *= 10;
  return x;
}

Int128 saturating_mul(Int128 a, Int128 b) {
  constexpr Int128 cap = Int128(1) << 120;
  if (a == 0 || b == 0) return 0;
  if (a > cap / b) return cap;
  return a * b;
}

}  // namespace

void check_election(Draft& draft, Problems& problems, std::uint64_t meta_at) {
  Election& e = draft.election;
  if (draft.selected_unreadable)
    for (Project& p : e.projects) p.selected = -1;
  std::int64_t cost_places = 0;
  for (const Decimal& d : draft.costs) cost_places = std::max(cost_places, places(d));
  e.cost_scale = static_cast<std::int64_t>(pow10(cost_places));
  for (std::size_t i = 0; i < e.projects.size(); ++i)
    e.projects[i].cost_utility = units(draft.costs[i], cost_places);
  // Fractional points: every vote's points in the smallest unit any vote uses.
  std::int64_t point_places = 0;
  for (const auto& [v, values] : draft.fractional)
    for (const Decimal& d : values) point_places = std::max(point_places, places(d));
  const Int128 scale = pow10(point_places);
  e.points_scale = static_cast<std::int64_t>(scale);
  // The points scaled, before they are known to fit: (entry, value) of fractional ones.
  const auto n = e.voter_count();
  std::vector<Int128> exact_points;
  std::vector<std::uint64_t> exact_at;
  for (const auto& [v, values] : draft.fractional)
    for (std::size_t k = 0; k < values.size(); ++k) {
      exact_at.push_back(e.ballots.vote_offsets[v] + k);
      exact_points.push_back(units(values[k], point_places));
    }
  const auto scaled = [&](std::size_t entry, std::size_t& f) -> Int128 {
    if (f < exact_at.size() && exact_at[f] == entry) return exact_points[f++];
    return static_cast<Int128>(e.ballots.points[entry]) * scale;
  };
  // Each project's total utility, under cost or points utilities, must be a signed
  // 64-bit integer.
  Int128 largest_cost = 0, largest_points = 0;
  for (const Project& p : e.projects) largest_cost = std::max(largest_cost, p.cost_utility);
  if (e.ballots.point_votes) {
    std::size_t f = 0;
    for (std::size_t i = 0; i < e.ballots.points.size(); ++i) {
      const Int128 x = scaled(i, f);
      largest_points = std::max(largest_points, x < 0 ? -x : x);
    }
  }
  const Int128 bound = saturating_mul(
      std::max(largest_cost,
               saturating_mul(largest_points, static_cast<Int128>(e.projects.size()))),
      static_cast<Int128>(n));
  if (bound > kInt64Max) {
    std::vector<std::uint64_t> count(e.projects.size(), 0);
    std::vector<Int128> total(e.projects.size(), 0);
    std::size_t f = 0;
    for (std::size_t i = 0; i < e.ballots.entries.size(); ++i) {
      ++count[e.ballots.entries[i]];
      if (e.ballots.point_votes) {
        const Int128 x = scaled(i, f);
        total[e.ballots.entries[i]] =
            std::min<Int128>(total[e.ballots.entries[i]] + (x < 0 ? -x : x), Int128(1) << 120);
      }
    }
    for (std::size_t p = 0; p < e.projects.size(); ++p) {
      const Project& project = e.projects[p];
      if (std::max(saturating_mul(project.cost_utility, count[p]), total[p]) > kInt64Max) {
        const std::string cost = project.cost_is_int
                                     ? grouped(static_cast<Int128>(project.cost_int))
                                     : grouped(project.cost);
        throw problems.refusal_at(
            draft.project_lines[p],
            std::format("project {}: its supporters' total utility exceeds the 64-bit range "
                        "(cost {} with {} supporters)",
                        project.id, cost, grouped(static_cast<Int128>(count[p]))));
      }
    }
  }
  if (e.ballots.point_votes && (scale != 1 || !exact_at.empty())) {
    std::size_t f = 0;
    for (std::size_t i = 0; i < e.ballots.points.size(); ++i)
      e.ballots.points[i] = static_cast<std::int64_t>(scaled(i, f));
  }
  const std::pair<std::string_view, std::uint64_t> counts[] = {{"num_projects", e.projects.size()},
                                                               {"num_votes", n}};
  for (const auto& [key, actual] : counts) {
    const std::string* given = draft.meta(key);
    if (given == nullptr) continue;
    const std::optional<Decimal> value = parse_number(*given);
    if (!value || !equals(*value, actual)) {
      const std::uint64_t at = draft.meta_line(key);
      problems.warn_at(at != 0 ? at : meta_at, warn::count_differs(key, *given, actual));
    }
  }
}

}  // namespace quorix::pabulib::detail

// Voters grouped by identical ballots: the rules that count voters treat a group as one
// voter of its weight (equal-shares groups always pay together, see ees.cpp).
#include "equal_shares/ballot_groups.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>

namespace quorix::detail {
namespace {

// Per slot (a voter or a supporter who is not one), the projects it names, ascending.
std::vector<std::vector<std::uint32_t>> ballots_of(const Election& e) {
  std::vector<std::vector<std::uint32_t>> ballot(e.slot_count);
  for (std::uint32_t p = 0; p < e.project_count(); ++p)
    for (std::size_t i = e.first_entry[p]; i < e.first_entry[p + 1]; ++i)
      ballot[e.entry_voter[i]].push_back(p);
  for (auto& b : ballot) b.erase(std::unique(b.begin(), b.end()), b.end());
  return ballot;
}

}  // namespace

BallotGroups group_ballots(const Election& e, std::vector<std::int64_t> cost) {
  BallotGroups g;
  g.cost = std::move(cost);
  const std::size_t projects = e.project_count();
  const auto ballots = ballots_of(e);
  // Every distinct voter, and every supporter who is not listed as one.
  g.voters = static_cast<std::int64_t>(e.slot_count);
  std::unordered_map<std::string_view, std::uint32_t> seen;
  for (const auto& b : ballots) {
    if (b.empty()) continue;
    const std::string_view key(reinterpret_cast<const char*>(b.data()),
                               b.size() * sizeof(std::uint32_t));
    const auto [it, fresh] = seen.emplace(key, static_cast<std::uint32_t>(g.weight.size()));
    if (!fresh) {
      ++g.weight[it->second];
      continue;
    }
    g.weight.push_back(1);
    g.group_project.insert(g.group_project.end(), b.begin(), b.end());
    g.group_first.push_back(static_cast<std::uint32_t>(g.group_project.size()));
  }
  std::vector<std::uint32_t> count(projects + 1, 0);
  for (std::uint32_t p : g.group_project) ++count[p + 1];
  g.project_first.assign(projects + 1, 0);
  for (std::size_t p = 0; p < projects; ++p)
    g.project_first[p + 1] = g.project_first[p] + count[p + 1];
  g.supporter.resize(g.group_project.size());
  g.named_by.assign(projects, 0);
  std::vector<std::uint32_t> at(g.project_first.begin(), g.project_first.end() - 1);
  for (std::uint32_t grp = 0; grp < g.group_count(); ++grp)
    for (std::uint32_t i = g.group_first[grp]; i < g.group_first[grp + 1]; ++i) {
      const std::uint32_t p = g.group_project[i];
      g.supporter[at[p]++] = grp;
      g.named_by[p] += g.weight[grp];
    }
  return g;
}

}  // namespace quorix::detail

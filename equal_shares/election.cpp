// The dense election: names interned once per call, each project's supporters
// contiguous, built from the converted arguments.
#include <algorithm>
#include <string>

#include "equal_shares/election.hpp"
#include "equal_shares/name_index.hpp"
#include "model/checked.hpp"

namespace quorix::detail {

// Starts in the compact form, one utility per project, and keeps it until add() meets an entry
// that breaks it. The names and first_entry must already be complete: they size project_utility
// and tell add() where each project's entries end.
UtilityWriter::UtilityWriter(Election& e) : e_(e) {
  e_.utility_per_project = true;
  e_.entry_utility.clear();
  e_.project_utility.assign(e_.project_count(), 0);
}

// Rebuilds the entries before at_ from the shared utilities, then appends u. With first_entry {0,
// 2, 5} and utilities 3, 3, 4, 4, 5, the 5 arrives at at_ = 4: the loop writes 3 twice and 4
// twice, the second project being cut off at at_.
void UtilityWriter::split(std::int64_t u) {
  e_.utility_per_project = false;
  reserve_to_fill(e_.entry_utility, e_.first_entry.back());
  for (std::uint32_t p = 0; p < e_.project_count() && e_.first_entry[p] < at_; ++p)
    e_.entry_utility.insert(e_.entry_utility.end(),
                            std::min(e_.first_entry[p + 1], at_) - e_.first_entry[p],
                            e_.project_utility[p]);
  e_.entry_utility.push_back(u);
  e_.project_utility.clear();
  e_.project_utility.shrink_to_fit();
}

Election build_election(const NameList& voters, const NameList& projects, const CostMap& cost,
                        const SupporterMap& supporters, const TotalUtilityMap& total_utility) {
  Election e;
  e.voter_count = voters.size();

  // Voters first, so that they hold the lowest indices; supporters who are not
  // voters get the following ones.
  NameIndex slots(voters.size());
  auto voter = voters.begin();
  intern_all(
      slots, voters.size(),
      [&](std::string_view& name) {
        name = *voter++;
        return true;
      },
      [](std::uint32_t) {});
  // Read before any supporter is interned, so an index below it marks a voter.
  e.distinct_voters = static_cast<std::uint32_t>(slots.size());

  NameIndex play(projects.size());
  e.listed_cost.reserve(projects.size());
  e.listed_play.reserve(projects.size());
  e.first_entry.push_back(0);
  std::vector<const SupporterList*> lists;
  for (const std::string& p : projects) {
    const double c = checked_at(cost, p);
    e.listed_cost.push_back(c);
    e.listed_play.push_back(Election::kNotInPlay);
    // Written as a negation so that a NaN cost is skipped too; the project stays listed as
    // kNotInPlay.
    if (!(c > 0)) continue;
    const SupporterList& list = checked_at(supporters, p);
    if (list.empty()) continue;
    const std::int64_t total = checked_at(total_utility, p);
    const std::uint32_t index = play.intern(p);
    e.listed_play.back() = index;
    // A repeated project gets its earlier index and adds no second set of entries: A, B, A gives
    // listed_play 0, 1, 0.
    if (index < e.names.size()) continue;
    // A view into the caller's `projects`, which must outlive the election.
    e.names.push_back(p);
    e.cost.push_back(c);
    e.total_utility.push_back(total);
    lists.push_back(&list);
    e.first_entry.push_back(e.first_entry.back() + list.size());
  }

  const std::size_t entry_count = e.first_entry.back();
  reserve_to_fill(e.entry_voter, entry_count);
  UtilityWriter utilities(e);
  auto list = lists.begin();
  // With no project in play there is no first list to dereference.
  auto entry = lists.empty() ? SupporterList::const_iterator{} : (*list)->begin();
  intern_all(
      slots, entry_count,
      [&](std::string_view& name) {
        while (entry == (*list)->end()) entry = (*++list)->begin();
        name = entry->first;
        utilities.add(entry->second);
        ++entry;
        return true;
      },
      [&](std::uint32_t index) { e.entry_voter.push_back(index); });
  e.slot_count = static_cast<std::uint32_t>(slots.size());
  return e;
}

}  // namespace quorix::detail

// The dense election: names interned once per call, each project's supporters
// contiguous, built from the converted arguments.
#include <string>

#include "equal_shares/election.hpp"
#include "equal_shares/name_index.hpp"
#include "model/checked.hpp"

namespace quorix::detail {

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
    if (!(c > 0)) continue;
    const SupporterList& list = checked_at(supporters, p);
    if (list.empty()) continue;
    const std::int64_t total = checked_at(total_utility, p);
    const std::uint32_t index = play.intern(p);
    e.listed_play.back() = index;
    if (index < e.names.size()) continue;
    e.names.push_back(p);
    e.cost.push_back(c);
    e.total_utility.push_back(total);
    lists.push_back(&list);
    e.first_entry.push_back(e.first_entry.back() + list.size());
  }

  const std::size_t entry_count = e.first_entry.back();
  reserve_to_fill(e.entry_voter, entry_count);
  reserve_to_fill(e.entry_utility, entry_count);
  auto list = lists.begin();
  auto entry = lists.empty() ? SupporterList::const_iterator{} : (*list)->begin();
  intern_all(
      slots, entry_count,
      [&](std::string_view& name) {
        while (entry == (*list)->end()) entry = (*++list)->begin();
        name = entry->first;
        e.entry_utility.push_back(entry->second);
        ++entry;
        return true;
      },
      [&](std::uint32_t index) { e.entry_voter.push_back(index); });
  e.slot_count = static_cast<std::uint32_t>(slots.size());
  return e;
}

}  // namespace quorix::detail

// The dense election: names interned once per call, each project's supporters
// contiguous, built from the converted arguments.
#include <stdexcept>
#include <string>

#include "equal_shares/election.hpp"
#include "equal_shares/name_index.hpp"

namespace quorix::detail {
namespace {

const char* const kMissingKey = "invalid unordered_map<K, T> key";

template <class Map>
const typename Map::mapped_type& lookup(const Map& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) throw std::out_of_range(kMissingKey);
  return it->second;
}

}  // namespace

Election build_election(const NameList& voters, const NameList& projects, const CostMap& cost,
                        const SupporterMap& supporters, const TotalUtilityMap& total_utility) {
  Election e;
  e.voter_count = voters.size();

  // Voters first, so that they hold the lowest indices; supporters who are not
  // voters get the following ones.
  NameIndex slots(voters.size());
  // Interning is bound by cache misses on the table: keys are prepared (and their
  // slots prefetched) a few names ahead of the lookups.
  constexpr std::size_t kAhead = 16;
  NameIndex::Key ahead[kAhead];
  for (std::size_t i = 0; i < kAhead && i < voters.size(); ++i) ahead[i] = slots.prepare(voters[i]);
  for (std::size_t i = 0; i < voters.size(); ++i) {
    const NameIndex::Key key = ahead[i % kAhead];
    if (i + kAhead < voters.size()) ahead[i % kAhead] = slots.prepare(voters[i + kAhead]);
    slots.intern(voters[i], key);
  }
  e.distinct_voters = static_cast<std::uint32_t>(slots.size());

  NameIndex play(projects.size());
  e.listed_cost.reserve(projects.size());
  e.listed_play.reserve(projects.size());
  e.first_entry.push_back(0);
  std::vector<const SupporterList*> lists;
  for (const std::string& p : projects) {
    const double c = lookup(cost, p);
    e.listed_cost.push_back(c);
    e.listed_play.push_back(Election::kNotInPlay);
    if (!(c > 0)) continue;
    const SupporterList& list = lookup(supporters, p);
    if (list.empty()) continue;
    const std::int64_t total = lookup(total_utility, p);
    const std::uint32_t index = play.intern(p);
    e.listed_play.back() = index;
    if (index < e.names.size()) continue;
    e.names.push_back(p);
    e.cost.push_back(c);
    e.total_utility.push_back(total);
    lists.push_back(&list);
  }
  std::size_t entry_count = 0;
  for (const SupporterList* list : lists) entry_count += list->size();
  e.entry_voter.reserve(entry_count);
  e.entry_utility.reserve(entry_count);
  std::size_t list_at = 0, pos_at = 0, prepared = 0;
  auto prepare_next = [&] {
    while (list_at < lists.size() && pos_at == lists[list_at]->size()) ++list_at, pos_at = 0;
    if (list_at == lists.size()) return;
    ahead[prepared++ % kAhead] = slots.prepare((*lists[list_at])[pos_at++].first);
  };
  for (std::size_t i = 0; i < kAhead; ++i) prepare_next();
  std::size_t looked_up = 0;
  for (const SupporterList* list : lists) {
    for (const auto& [name, utility] : *list) {
      const NameIndex::Key key = ahead[looked_up++ % kAhead];
      prepare_next();
      e.entry_voter.push_back(slots.intern(name, key));
      e.entry_utility.push_back(utility);
    }
    e.first_entry.push_back(e.entry_voter.size());
  }
  e.slot_count = static_cast<std::uint32_t>(slots.size());
  return e;
}

}  // namespace quorix::detail

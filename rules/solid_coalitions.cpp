// Solid coalition refinement (Aziz and Lee, "A characterization of proportionally
// representative committees", Games and Economic Behavior 2022). A solid coalition
// is a set of candidates that some voters rank, as a set, above all others. Each
// pass starts from all candidates and moves to the smaller coalition whose
// supporters' weight, divided by one more than its elected members, is largest,
// until at most one member is not yet elected; that member is elected.
#include "rules/solid_coalitions.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <stdexcept>

#include "model/checked.hpp"
#include "rules/committee.hpp"

namespace quorix {
namespace {

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

// Sets of different sizes never coincide, so the prefixes are gathered one size at a
// time, each size in a hash table of its own that stays small. A prefix's hash is a
// sum of per-candidate hashes; a set found under the same hash is confirmed either
// by its parent (hashes add up along the forest and mix is a bijection, so a set
// with the voter's hash whose parent is the voter's shorter prefix adds the voter's
// candidate) or member by member. The sets are then numbered in list order.
CoalitionList collect_coalitions(const std::vector<Ranking>& rankings,
                                 const std::vector<double>& weights,
                                 std::uint32_t candidate_count) {
  std::size_t total = 0;
  for (const Ranking& ranking : rankings) total += ranking.size();
  if (total >= kNoCoalition) throw std::length_error("too many ranked candidates");

  // The sets as found, size by size, each with the voter that first ranked it.
  struct Found {
    std::uint32_t voter;
    std::uint32_t parent;
    std::uint32_t added;
  };
  std::vector<Found> sets;
  std::vector<double> weight;
  auto create = [&](std::uint32_t v, std::uint32_t parent, std::uint32_t c) {
    sets.push_back({v, parent, c});
    weight.push_back(0.0);
    return static_cast<std::uint32_t>(sets.size() - 1);
  };
  // Per voter: the hash of its top m and the set it is.
  std::vector<std::uint64_t> hash(rankings.size(), 0);
  std::vector<std::uint32_t> top(rankings.size(), kNoCoalition);

  std::vector<std::uint32_t> root(candidate_count, kNoCoalition);
  std::vector<std::uint32_t> active;  // the voters ranking at least m candidates
  for (std::uint32_t v = 0; v < rankings.size(); ++v) {
    if (rankings[v].empty()) continue;
    active.push_back(v);
    const std::uint32_t c = rankings[v][0];
    if (root[c] == kNoCoalition) root[c] = create(v, kNoCoalition, c);
    hash[v] = mix(c);
    top[v] = root[c];
    weight[root[c]] += weights[v];
  }

  struct Slot {
    std::uint64_t hash;
    std::uint32_t set;  // kNoCoalition when free
    std::uint32_t parent;
  };
  std::vector<Slot> slots;
  std::vector<std::uint64_t> marked(candidate_count, 0);
  std::uint64_t mark = 0;
  constexpr std::size_t kAhead = 8;
  for (std::size_t m = 2; !active.empty(); ++m) {
    std::erase_if(active, [&](std::uint32_t v) { return rankings[v].size() < m; });
    for (std::uint32_t v : active) hash[v] += mix(rankings[v][m - 1]);
    const std::size_t mask = std::bit_ceil(active.size() + active.size() / 2 + 1) - 1;
    slots.assign(mask + 1, Slot{0, kNoCoalition, kNoCoalition});
    for (std::size_t i = 0; i < active.size(); ++i) {
      if (i + kAhead < active.size()) __builtin_prefetch(&slots[hash[active[i + kAhead]] & mask]);
      const std::uint32_t v = active[i];
      const Ranking& ranking = rankings[v];
      const std::uint64_t h = hash[v];
      const std::uint32_t previous = top[v];
      auto same_set = [&](std::uint32_t x) {
        ++mark;
        for (std::size_t j = 0; j < m; ++j) marked[ranking[j]] = mark;
        std::size_t length = 0;
        for (; x != kNoCoalition; x = sets[x].parent) {
          if (++length > m || marked[sets[x].added] != mark) return false;
        }
        return length == m;
      };
      std::size_t slot = h & mask;
      std::uint32_t x = kNoCoalition;
      for (; slots[slot].set != kNoCoalition; slot = (slot + 1) & mask) {
        const Slot& at = slots[slot];
        if (at.hash == h && (at.parent == previous || same_set(at.set))) {
          x = at.set;
          break;
        }
      }
      if (x == kNoCoalition) {
        x = create(v, previous, ranking[m - 1]);
        slots[slot] = {h, x, previous};
      }
      top[v] = x;
      weight[x] += weights[v];
    }
  }

  // Number the sets by their first voter and then by size: a stable counting sort by
  // voter of sets found in increasing size.
  std::vector<std::uint32_t> number(sets.size());
  std::vector<std::uint32_t> start(rankings.size() + 1, 0);
  for (const Found& set : sets) ++start[set.voter + std::size_t{1}];
  for (std::size_t v = 0; v < rankings.size(); ++v) start[v + 1] += start[v];
  for (std::uint32_t x = 0; x < sets.size(); ++x) number[x] = start[sets[x].voter]++;
  CoalitionList result;
  result.sets.resize(sets.size());
  for (std::uint32_t x = 0; x < sets.size(); ++x) {
    const std::uint32_t parent =
        sets[x].parent == kNoCoalition ? kNoCoalition : number[sets[x].parent];
    result.sets[number[x]] = {weight[x], parent, sets[x].added};
  }
  result.root.assign(candidate_count, kNoCoalition);
  for (std::uint32_t c = 0; c < candidate_count; ++c) {
    if (root[c] != kNoCoalition) result.root[c] = number[root[c]];
  }
  return result;
}

namespace {

class Refinement {
 public:
  Refinement(const CoalitionList& list, std::uint32_t candidate_count)
      : sets_(list.sets),
        root_(list.root),
        count_(static_cast<std::uint32_t>(list.sets.size())),
        candidate_count_(candidate_count),
        elected_(candidate_count, 0),
        in_set_(candidate_count, 0) {
    block_max_.assign((std::size_t{count_} + kBlock - 1) / kBlock, 0.0);
    for (std::uint32_t x = 0; x < count_; ++x) {
      double& top = block_max_[x / kBlock];
      if (sets_[x].weight > top) top = sets_[x].weight;
    }
  }

  std::vector<std::uint32_t> run(std::uint64_t passes) {
    for (std::uint64_t pass = 0; pass < passes && committee_.size() < candidate_count_; ++pass) {
      if (candidate_count_ - committee_.size() == 1) {
        for (std::uint32_t c = 0; c < candidate_count_; ++c) {
          if (!elected_[c]) elect(c);
        }
        continue;
      }
      // With no coalition to move to, the committee stays as it is.
      std::uint32_t current = best_of_all();
      if (current == kNoCoalition) break;
      for (;;) {
        members_.clear();
        for (std::uint32_t x = current; x != kNoCoalition; x = sets_[x].parent)
          members_.push_back(sets_[x].added);
        std::size_t unelected = 0;
        for (std::uint32_t c : members_) unelected += !elected_[c];
        if (unelected <= 1) {
          for (std::uint32_t c : members_) {
            if (!elected_[c]) elect(c);
          }
          break;
        }
        current = best_within();
        if (current == kNoCoalition) return std::move(committee_);
      }
    }
    return std::move(committee_);
  }

 private:
  static constexpr std::uint32_t kBlock = 64;

  static double score_of(double weight, std::size_t elected) {
    return weight / static_cast<double>(std::uint64_t{elected} + 1);
  }

  void elect(std::uint32_t c) {
    elected_[c] = 1;
    committee_.push_back(c);
  }

  // The best coalition smaller than the whole candidate list, in list order. A score
  // is at most the weight, so a set, or a block of sets, whose weight does not beat
  // the best score so far is passed over.
  std::uint32_t best_of_all() const {
    std::uint32_t best = kNoCoalition;
    double best_score = 0;
    for (std::size_t b = 0; b < block_max_.size(); ++b) {
      if (!(block_max_[b] > best_score)) continue;
      const std::uint32_t end =
          std::min<std::uint32_t>(count_, static_cast<std::uint32_t>((b + 1) * kBlock));
      for (auto x = static_cast<std::uint32_t>(b * kBlock); x < end; ++x) {
        if (!(sets_[x].weight > best_score)) continue;
        std::size_t size = 0;
        std::size_t t = 0;
        for (std::uint32_t y = x; y != kNoCoalition; y = sets_[y].parent) {
          ++size;
          t += elected_[sets_[y].added];
        }
        if (size >= candidate_count_ || t == size) continue;
        const double score = score_of(sets_[x].weight, t);
        if (score > best_score) {
          best = x;
          best_score = score;
        }
      }
    }
    return best;
  }

  // The best coalition strictly inside the current members: the sets below them are
  // exactly those reached from their singletons through children adding a member.
  std::uint32_t best_within() {
    if (children_at_.empty()) link_children();
    ++epoch_;
    for (std::uint32_t c : members_) in_set_[c] = epoch_;
    const std::size_t n = members_.size();
    stack_.clear();
    for (std::uint32_t c : members_) {
      if (root_[c] != kNoCoalition) stack_.push_back({root_[c], 1, elected_[c]});
    }
    std::uint32_t best = kNoCoalition;
    double best_score = 0;
    while (!stack_.empty()) {
      const Visit visit = stack_.back();
      stack_.pop_back();
      const std::uint32_t x = visit.set;
      if (sets_[x].weight > 0 && visit.elected < visit.size) {
        const double score = score_of(sets_[x].weight, visit.elected);
        // Equal scores go to the coalition earlier in the list.
        if (score > best_score || (best != kNoCoalition && score == best_score && x < best)) {
          best = x;
          best_score = score;
        }
      }
      if (visit.size + 1 >= n) continue;
      for (std::uint32_t i = children_at_[x]; i < children_at_[x + 1]; ++i) {
        const std::uint32_t y = children_[i];
        const std::uint32_t c = sets_[y].added;
        if (in_set_[c] == epoch_)
          stack_.push_back({y, visit.size + 1, visit.elected + elected_[c]});
      }
    }
    return best;
  }

  void link_children() {
    children_at_.assign(count_ + std::size_t{1}, 0);
    for (std::uint32_t x = 0; x < count_; ++x) {
      if (sets_[x].parent != kNoCoalition) ++children_at_[sets_[x].parent + std::size_t{1}];
    }
    for (std::size_t x = 0; x < count_; ++x) children_at_[x + 1] += children_at_[x];
    children_.resize(children_at_.back());
    std::vector<std::uint32_t> next(children_at_.begin(), children_at_.end() - 1);
    for (std::uint32_t x = 0; x < count_; ++x) {
      if (sets_[x].parent != kNoCoalition) children_[next[sets_[x].parent]++] = x;
    }
  }

  struct Visit {
    std::uint32_t set;
    std::uint32_t size;
    std::uint32_t elected;  // members of the set already elected
  };

  const std::vector<Coalition>& sets_;
  const std::vector<std::uint32_t>& root_;
  const std::uint32_t count_;  // below kNoCoalition, as collect_coalitions ensures
  const std::uint32_t candidate_count_;
  std::vector<std::uint8_t> elected_;
  std::vector<std::uint32_t> committee_;
  std::vector<double> block_max_;  // the largest weight of each block of kBlock sets
  std::vector<std::uint32_t> members_;
  std::vector<std::uint32_t> children_at_;
  std::vector<std::uint32_t> children_;
  std::vector<std::uint64_t> in_set_;
  std::uint64_t epoch_ = 0;
  std::vector<Visit> stack_;
};

// The number of passes: the committee size truncated toward zero; none for a
// negative or NaN size. Saturating at INT64_MAX changes nothing, as a pass elects at
// least one of at most UINT32_MAX candidates or ends the refinement.
std::uint64_t pass_count(double committee_size) {
  const std::int64_t passes = saturating_int64(committee_size);
  return passes < 1 ? 0 : static_cast<std::uint64_t>(passes);
}

}  // namespace

std::vector<std::uint32_t> refine_committee(const std::vector<Ranking>& rankings,
                                            const std::vector<double>& weights,
                                            std::uint64_t passes, std::uint32_t candidate_count) {
  const CoalitionList list = collect_coalitions(rankings, weights, candidate_count);
  return Refinement(list, candidate_count).run(passes);
}

std::vector<std::string> solid_coalition_refinement(const ModelInstance& instance) {
  check_unit_weights(instance);
  const auto candidate_count = static_cast<std::uint32_t>(instance.candidate_names.size());
  const std::vector<Ranking> rankings = strict_rankings(instance.utilities, candidate_count);
  const std::vector<std::uint32_t> committee = refine_committee(
      rankings, instance.voter_weights, pass_count(instance.committee_size), candidate_count);
  return detail::names_of(instance, committee);
}

}  // namespace quorix

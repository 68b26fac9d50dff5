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
#include <span>
#include <stdexcept>

#include "rules/committee.hpp"

namespace quorix {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Every distinct set standing at the top of some voter's ranking, once, in order of
// its lowest-numbered supporter and then of size, with the weight of all its
// supporters added in voter order. A set of size m > 1 extends its parent, the top
// m - 1 of the voter that first ranked it, by one candidate; the parents form a
// forest whose paths from the sets {c} reach every set, each through subsets of it.
struct PrefixSets {
  std::vector<double> weight;
  std::vector<std::size_t> first;  // the members of set x: members[first[x], first[x + 1])
  std::vector<std::uint32_t> members;
  std::vector<std::uint32_t> parent;
  std::vector<std::uint32_t> added;  // the member that set x adds to its parent
  std::vector<std::uint32_t> root;   // per candidate c: the set {c}, or kNone

  std::uint32_t count() const { return static_cast<std::uint32_t>(weight.size()); }
  std::span<const std::uint32_t> members_of(std::uint32_t x) const {
    return {members.data() + first[x], first[x + 1] - first[x]};
  }
};

// Each voter's prefixes are hashed incrementally (a sum of per-candidate hashes),
// and a set found under the same hash is confirmed member by member against the
// candidates the voter has ranked so far.
PrefixSets prefix_sets(const std::vector<Ranking>& rankings, const std::vector<double>& weights,
                       std::uint32_t candidate_count) {
  std::size_t total = 0;
  for (const Ranking& ranking : rankings) total += ranking.size();
  if (total >= kNone) throw std::length_error("too many ranked candidates");

  PrefixSets sets;
  sets.first.push_back(0);
  sets.root.assign(candidate_count, kNone);
  std::vector<std::uint64_t> hash;
  const std::size_t capacity = std::bit_ceil(total + total / 2 + 1);
  std::vector<std::uint32_t> slots(capacity, kNone);
  std::vector<std::uint32_t> ranked_by(candidate_count, kNone);

  for (std::uint32_t v = 0; v < rankings.size(); ++v) {
    const Ranking& ranking = rankings[v];
    std::uint64_t h = 0;
    std::uint32_t previous = kNone;
    for (std::size_t m = 1; m <= ranking.size(); ++m) {
      const std::uint32_t c = ranking[m - 1];
      ranked_by[c] = v;
      h += mix(c);
      std::size_t slot = mix(h) & (capacity - 1);
      std::uint32_t found = kNone;
      for (; slots[slot] != kNone; slot = (slot + 1) & (capacity - 1)) {
        const std::uint32_t x = slots[slot];
        if (hash[x] != h) continue;
        const std::span<const std::uint32_t> set = sets.members_of(x);
        if (set.size() == m && std::all_of(set.begin(), set.end(), [&](std::uint32_t d) { return ranked_by[d] == v; })) {
          found = x;
          break;
        }
      }
      if (found == kNone) {
        found = sets.count();
        slots[slot] = found;
        hash.push_back(h);
        sets.weight.push_back(0.0);
        sets.parent.push_back(previous);
        sets.added.push_back(c);
        if (previous == kNone) sets.root[c] = found;
        // The parent's members with c put in its place, ascending.
        std::size_t i = previous == kNone ? 0 : sets.first[previous];
        const std::size_t end = previous == kNone ? 0 : sets.first[previous + 1];
        for (; i < end && sets.members[i] < c; ++i) {
          const std::uint32_t d = sets.members[i];
          sets.members.push_back(d);
        }
        sets.members.push_back(c);
        for (; i < end; ++i) {
          const std::uint32_t d = sets.members[i];
          sets.members.push_back(d);
        }
        sets.first.push_back(sets.members.size());
      }
      sets.weight[found] += weights[v];
      previous = found;
    }
  }
  return sets;
}

class Refinement {
 public:
  Refinement(const PrefixSets& sets, std::uint32_t candidate_count)
      : sets_(sets), candidate_count_(candidate_count), elected_(candidate_count, 0), in_set_(candidate_count, 0) {
    children_at_.assign(sets.count() + std::size_t{1}, 0);
    for (std::uint32_t x = 0; x < sets.count(); ++x) {
      if (sets.parent[x] != kNone) ++children_at_[sets.parent[x] + std::size_t{1}];
    }
    for (std::size_t x = 0; x < sets.count(); ++x) children_at_[x + 1] += children_at_[x];
    children_.resize(children_at_.back());
    std::vector<std::size_t> next(children_at_.begin(), children_at_.end() - 1);
    for (std::uint32_t x = 0; x < sets.count(); ++x) {
      if (sets.parent[x] != kNone) children_[next[sets.parent[x]]++] = x;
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
      if (current == kNone) break;
      for (;;) {
        const std::span<const std::uint32_t> set = sets_.members_of(current);
        if (set.size() - elected_among(set) <= 1) {
          for (std::uint32_t c : set) {
            if (!elected_[c]) elect(c);
          }
          break;
        }
        current = best_within(set);
        if (current == kNone) return std::move(committee_);
      }
    }
    return std::move(committee_);
  }

 private:
  struct Scored {
    double score;
    std::uint32_t set;
    std::uint32_t elected;  // elected members when the score was taken
  };

  // Higher score first; on equal scores the set earlier in the list.
  static bool heap_below(const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score < b.score;
    return a.set > b.set;
  }

  static double score_of(double weight, std::uint32_t elected) {
    return weight / static_cast<double>(std::uint64_t{elected} + 1);
  }

  void elect(std::uint32_t c) {
    elected_[c] = 1;
    committee_.push_back(c);
  }

  std::uint32_t elected_among(std::span<const std::uint32_t> set) const {
    std::uint32_t t = 0;
    for (std::uint32_t c : set) t += elected_[c];
    return t;
  }

  // The best coalition smaller than the whole candidate list. Scores only fall as
  // candidates are elected, so a heap keyed by scores taken earlier is an upper
  // bound: a top whose score is current is the best, the others are rescored lazily.
  std::uint32_t best_of_all() {
    if (!heap_built_) {
      for (std::uint32_t x = 0; x < sets_.count(); ++x) {
        const std::span<const std::uint32_t> set = sets_.members_of(x);
        if (!(sets_.weight[x] > 0) || set.size() >= candidate_count_) continue;
        const std::uint32_t t = elected_among(set);
        if (t < set.size()) heap_.push_back({score_of(sets_.weight[x], t), x, t});
      }
      std::make_heap(heap_.begin(), heap_.end(), heap_below);
      heap_built_ = true;
    }
    while (!heap_.empty()) {
      const Scored top = heap_.front();
      const std::span<const std::uint32_t> set = sets_.members_of(top.set);
      const std::uint32_t t = elected_among(set);
      if (t == top.elected) return top.score > 0 ? top.set : kNone;
      std::pop_heap(heap_.begin(), heap_.end(), heap_below);
      if (t == set.size()) {
        heap_.pop_back();
      } else {
        heap_.back() = {score_of(sets_.weight[top.set], t), top.set, t};
        std::push_heap(heap_.begin(), heap_.end(), heap_below);
      }
    }
    return kNone;
  }

  // The best coalition strictly inside `set`: the sets below it are exactly those
  // reached from its members' singletons through children adding a member.
  std::uint32_t best_within(std::span<const std::uint32_t> set) {
    ++epoch_;
    for (std::uint32_t c : set) in_set_[c] = epoch_;
    stack_.clear();
    for (std::uint32_t c : set) {
      if (sets_.root[c] != kNone) stack_.push_back({sets_.root[c], elected_[c]});
    }
    std::uint32_t best = kNone;
    double best_score = 0;
    while (!stack_.empty()) {
      const auto [x, t] = stack_.back();
      stack_.pop_back();
      const std::size_t size = sets_.first[x + 1] - sets_.first[x];
      if (sets_.weight[x] > 0 && t < size) {
        const double score = score_of(sets_.weight[x], t);
        // Equal scores go to the coalition earlier in the list.
        if (score > best_score || (best != kNone && score == best_score && x < best)) {
          best = x;
          best_score = score;
        }
      }
      if (size + 1 >= set.size()) continue;
      for (std::size_t i = children_at_[x]; i < children_at_[x + 1]; ++i) {
        const std::uint32_t y = children_[i];
        const std::uint32_t c = sets_.added[y];
        if (in_set_[c] == epoch_) stack_.push_back({y, t + elected_[c]});
      }
    }
    return best;
  }

  struct Visit {
    std::uint32_t set;
    std::uint32_t elected;
  };

  const PrefixSets& sets_;
  const std::uint32_t candidate_count_;
  std::vector<std::uint8_t> elected_;
  std::vector<std::uint32_t> committee_;
  std::vector<std::size_t> children_at_;
  std::vector<std::uint32_t> children_;
  std::vector<Scored> heap_;
  bool heap_built_ = false;
  std::vector<std::uint64_t> in_set_;
  std::uint64_t epoch_ = 0;
  std::vector<Visit> stack_;
};

// The number of passes: the committee size truncated toward zero; none for a
// negative or NaN size, and sizes beyond the range saturate.
std::uint64_t pass_count(double committee_size) {
  if (!(committee_size >= 1)) return 0;
  if (committee_size >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(committee_size);
}

}  // namespace

std::vector<Coalition> collect_coalitions(const std::vector<Ranking>& rankings, const std::vector<double>& weights) {
  std::uint64_t candidate_count = 0;
  for (const Ranking& ranking : rankings) {
    for (std::uint32_t c : ranking) candidate_count = std::max(candidate_count, std::uint64_t{c} + 1);
  }
  const PrefixSets sets = prefix_sets(rankings, weights, static_cast<std::uint32_t>(candidate_count));
  std::vector<Coalition> coalitions;
  for (std::uint32_t x = 0; x < sets.count(); ++x) {
    if (sets.weight[x] > 0) {
      const std::span<const std::uint32_t> set = sets.members_of(x);
      coalitions.push_back({sets.weight[x], {set.begin(), set.end()}});
    }
  }
  return coalitions;
}

std::vector<std::uint32_t> refine_committee(const std::vector<Ranking>& rankings, const std::vector<double>& weights,
                                            std::uint64_t passes, std::uint32_t candidate_count) {
  const PrefixSets sets = prefix_sets(rankings, weights, candidate_count);
  return Refinement(sets, candidate_count).run(passes);
}

std::vector<std::string> solid_coalition_refinement(const ModelInstance& instance) {
  check_unit_weights(instance);
  const auto candidate_count = static_cast<std::uint32_t>(instance.candidate_names.size());
  const std::vector<Ranking> rankings = strict_rankings(instance.utilities, candidate_count);
  const std::vector<std::uint32_t> committee =
      refine_committee(rankings, instance.voter_weights, pass_count(instance.committee_size), candidate_count);
  return detail::names_of(instance, committee);
}

}  // namespace quorix

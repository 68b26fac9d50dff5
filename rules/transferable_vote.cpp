// Single transferable vote with weighted voters and the Hare quota W / k (Hare,
// "Treatise on the Election of Representatives", 1859; Tideman, "The single
// transferable vote", Journal of Economic Perspectives 1995). Every voter counts for
// its most preferred candidate still in the count. A candidate that reaches the
// quota is elected and the voters who joined it last pay the quota; the rest carry
// their weight to their next preference. With nobody waiting, the candidate with
// the smallest tally is eliminated and its voters move on with their full weight.
#include "rules/transferable_vote.hpp"

#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include "rules/committee.hpp"

namespace quorix {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

class TransferableCount {
 public:
  TransferableCount(const std::vector<Ranking>& rankings, const std::vector<double>& weights,
                    double quota, std::uint32_t candidate_count)
      : rankings_(rankings),
        quota_(quota),
        remaining_(weights),
        top_(rankings.size(), 0),
        tally_(candidate_count, 0.0),
        piles_(candidate_count),
        hopeful_(candidate_count, true) {}

  std::vector<std::uint32_t> run() {
    for (std::size_t v = 0; v < rankings_.size(); ++v) assign(static_cast<std::uint32_t>(v));
    // Every stage elects or eliminates one hopeful candidate, until none is left.
    for (;;) {
      // A candidate pushed twice (weights below 0 can take a tally back under the
      // quota) has already left when its second entry comes up.
      while (!pending_.empty() && !hopeful_[pending_.back()]) pending_.pop_back();
      if (!pending_.empty()) {
        const std::uint32_t c = pending_.back();
        pending_.pop_back();
        elect(c);
      } else if (const std::optional<std::uint32_t> c = lowest_tally()) {
        eliminate(*c);
      } else {
        return std::move(committee_);
      }
    }
  }

 private:
  void assign(std::uint32_t v) {
    const Ranking& ballot = rankings_[v];
    std::size_t& top = top_[v];
    while (top < ballot.size() && !hopeful_[ballot[top]]) ++top;
    if (top == ballot.size()) return;
    const std::uint32_t c = ballot[top];
    if (tally_[c] < quota_ && quota_ <= tally_[c] + remaining_[v]) pending_.push_back(c);
    tally_[c] += remaining_[v];
    piles_[c].push_back(v);
  }

  void leave(std::uint32_t c) {
    hopeful_[c] = false;
    tally_[c] = kInf;
  }

  void transfer(std::uint32_t c) {
    const std::vector<std::uint32_t> pile = std::exchange(piles_[c], {});
    for (std::uint32_t v : pile) assign(v);
  }

  void elect(std::uint32_t c) {
    committee_.push_back(c);
    leave(c);
    std::vector<std::uint32_t>& pile = piles_[c];
    double due = quota_;
    // The latest arrivals pay first; the payment also ends with the pile.
    while (due > 0 && !pile.empty()) {
      double& weight = remaining_[pile.back()];
      if (weight > due) {
        weight -= due;
        break;
      }
      due -= weight;
      weight = 0;
      pile.pop_back();
    }
    transfer(c);
  }

  void eliminate(std::uint32_t c) {
    leave(c);
    transfer(c);
  }

  // The first hopeful candidate with the smallest tally; none when no candidate is
  // hopeful.
  std::optional<std::uint32_t> lowest_tally() const {
    std::optional<std::uint32_t> best;
    for (std::uint32_t c = 0; c < tally_.size(); ++c) {
      if (hopeful_[c] && (!best || tally_[c] < tally_[*best])) best = c;
    }
    return best;
  }

  const std::vector<Ranking>& rankings_;
  const double quota_;
  std::vector<double> remaining_;
  // Index of each voter's current preference in its ranking: dropping it is one step on.
  std::vector<std::size_t> top_;
  std::vector<double> tally_;
  std::vector<std::vector<std::uint32_t>> piles_;
  std::vector<bool> hopeful_;
  std::vector<std::uint32_t> pending_;
  std::vector<std::uint32_t> committee_;
};

}  // namespace

std::vector<std::uint32_t> count_transferable_votes(const std::vector<Ranking>& rankings,
                                                    const std::vector<double>& weights,
                                                    double quota, std::uint32_t candidate_count) {
  return TransferableCount(rankings, weights, quota, candidate_count).run();
}

std::vector<std::string> single_transferable_vote(const ModelInstance& instance) {
  check_unit_weights(instance);
  const double total = detail::total_weight(instance.voter_weights);
  const auto candidate_count = static_cast<std::uint32_t>(instance.candidate_names.size());
  const std::vector<Ranking> rankings = strict_rankings(instance.utilities, candidate_count);
  // No seats, no committee, also when W / 0 is not +inf (a negative or infinite W).
  if (instance.committee_size == 0) return {};
  const double quota = total / instance.committee_size;
  return detail::names_of(
      instance, count_transferable_votes(rankings, instance.voter_weights, quota, candidate_count));
}

}  // namespace quorix

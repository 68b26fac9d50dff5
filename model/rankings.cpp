#include "model/rankings.hpp"

#include <algorithm>
#include <cstddef>
#include <format>
#include <stdexcept>

namespace quorix {

void check_unit_weights(const ModelInstance& instance) {
  for (std::size_t c = 0; c < instance.candidate_weights.size(); ++c) {
    const double weight = instance.candidate_weights[c];
    if (!(weight == 1.0)) {
      throw std::invalid_argument(std::format("All candidates are expected to have weight 1, but candidate {} has {}",
                                              instance.candidate_names[c], weight));
    }
  }
}

std::vector<Ranking> strict_rankings(const UtilityTable& utilities, std::uint32_t candidate_count) {
  std::vector<Ranking> rankings(utilities.voters);
  for (std::size_t voter = 0; voter < utilities.voters; ++voter) {
    const std::span<const double> u = utilities[voter];
    Ranking& ranking = rankings[voter];
    ranking.reserve(static_cast<std::size_t>(std::count_if(u.begin(), u.end(), [](double x) { return x > 0; })));
    for (std::uint32_t c = 0; c < candidate_count; ++c) {
      if (u[c] > 0) ranking.push_back(c);
    }
    // Stable: equal utilities stay in index order, so a tie names the lower index first.
    std::stable_sort(ranking.begin(), ranking.end(), [&](std::uint32_t a, std::uint32_t b) { return u[a] > u[b]; });
    for (std::size_t p = 0; p + 1 < ranking.size(); ++p) {
      if (!(u[ranking[p]] > u[ranking[p + 1]])) {
        throw std::invalid_argument(
            std::format("Objective {} does not create a strict ranking (candidates {} and {} are tied with utility {})",
                        voter, ranking[p], ranking[p + 1], u[ranking[p]]));
      }
    }
  }
  return rankings;
}

}  // namespace quorix

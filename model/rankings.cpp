#include "model/rankings.hpp"

#include <algorithm>
#include <cstddef>
#include <format>
#include <stdexcept>

namespace quorix {
namespace {

constexpr std::size_t kShortRanking = 32;

}  // namespace

void check_unit_weights(const ModelInstance& instance) {
  for (std::size_t c = 0; c < instance.candidate_weights.size(); ++c) {
    const double weight = instance.candidate_weights[c];
    if (!(weight == 1.0)) {
      throw std::invalid_argument(
          std::format("All candidates are expected to have weight 1, but candidate {} has {}",
                      instance.candidate_names[c], weight));
    }
  }
}

std::vector<Ranking> strict_rankings(const UtilityTable& utilities, std::uint32_t candidate_count) {
  std::vector<Ranking> rankings(utilities.voters);
  std::vector<std::uint32_t> positive(candidate_count + std::size_t{1});
  for (std::size_t voter = 0; voter < utilities.voters; ++voter) {
    const std::span<const double> u = utilities[voter];
    // Branch-free: every candidate is written, and kept when its utility is above 0.
    std::size_t n = 0;
    for (std::uint32_t c = 0; c < candidate_count; ++c) {
      positive[n] = c;
      n += u[c] > 0;
    }
    Ranking& ranking = rankings[voter];
    ranking.resize(n);
    // A stable sort by decreasing utility, so equal utilities stay in index order
    // and a tie names the lower index first. A short ranking places each candidate
    // at its count of those before it in that order.
    if (n > kShortRanking) {
      std::copy_n(positive.begin(), n, ranking.begin());
      std::stable_sort(ranking.begin(), ranking.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return u[a] > u[b]; });
    } else {
      double value[kShortRanking];
      for (std::size_t i = 0; i < n; ++i) value[i] = u[positive[i]];
      for (std::size_t i = 0; i < n; ++i) {
        std::size_t at = 0;
        for (std::size_t j = 0; j < i; ++j) at += value[j] >= value[i];
        for (std::size_t j = i + 1; j < n; ++j) at += value[j] > value[i];
        ranking[at] = positive[i];
      }
    }
    for (std::size_t p = 0; p + 1 < ranking.size(); ++p) {
      if (!(u[ranking[p]] > u[ranking[p + 1]])) {
        throw std::invalid_argument(
            std::format("Objective {} does not create a strict ranking (candidates {} and {} are "
                        "tied with utility {})",
                        voter, ranking[p], ranking[p + 1], u[ranking[p]]));
      }
    }
  }
  return rankings;
}

}  // namespace quorix

// Dinic's maximum flow: breadth-first levels from the source, then blocking flows
// along edges that climb one level, until the sink is out of reach.
#include "equal_shares/max_flow.hpp"

#include <algorithm>
#include <deque>

namespace quorix::detail {

// Levels start at -1, so reachable() is false for every node until flow() has run.
MaxFlow::MaxFlow(std::uint32_t nodes) : out_(nodes), level_(nodes, -1), next_(nodes, 0) {}

// Edges are stored in pairs, 0 with 1, 2 with 3, so e ^ 1 finds the reverse; adding a single edge
// would break this.
void MaxFlow::add_edge(std::uint32_t from, std::uint32_t to, int128 capacity) {
  out_[from].push_back(static_cast<std::uint32_t>(edges_.size()));
  edges_.push_back({to, capacity});
  out_[to].push_back(static_cast<std::uint32_t>(edges_.size()));
  edges_.push_back({from, 0});
}

// The search does not stop at the sink: its last, failing pass must label every node still
// reached, which reachable() reads.
bool MaxFlow::levels(std::uint32_t source, std::uint32_t sink) {
  std::fill(level_.begin(), level_.end(), -1);
  std::deque<std::uint32_t> queue{source};
  level_[source] = 0;
  while (!queue.empty()) {
    const std::uint32_t v = queue.front();
    queue.pop_front();
    for (std::uint32_t e : out_[v])
      if (edges_[e].capacity > 0 && level_[edges_[e].to] < 0) {
        level_[edges_[e].to] = level_[v] + 1;
        queue.push_back(edges_[e].to);
      }
  }
  return level_[sink] >= 0;
}

int128 MaxFlow::push(std::uint32_t node, std::uint32_t sink, int128 limit) {
  if (node == sink) return limit;
  // `i` is a reference, so edges found useless stay skipped for the rest of the phase. A
  // successful push returns without advancing, as the edge may have capacity left.
  for (std::size_t& i = next_[node]; i < out_[node].size(); ++i) {
    const std::uint32_t e = out_[node][i];
    Edge& edge = edges_[e];
    if (edge.capacity <= 0 || level_[edge.to] != level_[node] + 1) continue;
    const int128 pushed = push(edge.to, sink, std::min(limit, edge.capacity));
    if (pushed > 0) {
      edge.capacity -= pushed;
      edges_[e ^ 1].capacity += pushed;
      return pushed;
    }
  }
  return 0;
}

int128 MaxFlow::flow(std::uint32_t source, std::uint32_t sink) {
  int128 total = 0;
  while (levels(source, sink)) {
    std::fill(next_.begin(), next_.end(), 0);
    while (const int128 pushed = push(source, sink, static_cast<int128>(1) << 120)) total += pushed;
  }
  return total;
}

}  // namespace quorix::detail

#pragma once

#include <cstdint>
#include <vector>

#include "equal_shares/rational.hpp"

namespace quorix::detail {

// A maximum flow on integer capacities (Dinic's blocking flows), exact in 128 bits;
// after flow(), reachable() tells which nodes the source still reaches: the source's
// side of a minimum cut.
class MaxFlow {
 public:
  explicit MaxFlow(std::uint32_t nodes);
  void add_edge(std::uint32_t from, std::uint32_t to, int128 capacity);
  int128 flow(std::uint32_t source, std::uint32_t sink);
  bool reachable(std::uint32_t node) const { return level_[node] >= 0; }

 private:
  struct Edge {
    std::uint32_t to;
    int128 capacity;
  };
  bool levels(std::uint32_t source, std::uint32_t sink);
  int128 push(std::uint32_t node, std::uint32_t sink, int128 limit);

  std::vector<Edge> edges_;  // each edge beside its reverse: e ^ 1
  std::vector<std::vector<std::uint32_t>> out_;
  std::vector<std::int32_t> level_;
  std::vector<std::size_t> next_;
};

}  // namespace quorix::detail

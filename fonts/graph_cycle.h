// Whether a graph holds a cycle, as composite glyphs that contain
// themselves, directly or through others, make one: a walk with an explicit
// stack (no recursion however deep the nesting), linear in the nodes and
// edges. The nodes are 0 to nodes - 1; count(n) gives how many edges leave
// node n and edge(n, i) the node its i-th edge leads to, or a negative value
// for an edge that leads out of the graph (to a glyph that is not composite).
#pragma once

#include <utility>
#include <vector>

#include "common/vl_types.h"

template <class Count, class Edge>
bool GraphHasCycle(size_t nodes, Count count, Edge edge) {
  enum : u8 { kNew, kOnPath, kDone };
  std::vector<u8> state(nodes, kNew);
  std::vector<std::pair<size_t, u32>> path;  // node, next edge
  for (size_t root = 0; root < nodes; ++root) {
    if (state[root] != kNew) continue;
    state[root] = kOnPath;
    path.push_back({root, 0});
    while (!path.empty()) {
      auto& [node, next] = path.back();
      if (next == count(node)) {
        state[node] = kDone;
        path.pop_back();
        continue;
      }
      const i64 to = edge(node, next++);
      if (to < 0) continue;
      if (state[static_cast<size_t>(to)] == kOnPath) return true;
      if (state[static_cast<size_t>(to)] == kNew) {
        state[static_cast<size_t>(to)] = kOnPath;
        path.push_back({static_cast<size_t>(to), 0});
      }
    }
  }
  return false;
}

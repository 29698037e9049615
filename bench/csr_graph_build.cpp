// Times CsrGraph::build on a random multigraph of 10,000,000 edges over
// 1,000,000 nodes (seeded), from widened edges and straight from an edge
// store's 32-bit records, and the count-only first pass alone as a floor.
//
// usage: bench_csr_graph_build [NODES EDGES]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/csr_graph.hpp"
#include "core/edge_store.hpp"
#include "utils/chacha.hpp"

#include "random_edges.hpp"
#include "timing.hpp"

namespace {

using namespace kavrel;

constexpr int kRepeats = 7;


}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t n = argc > 2 ? std::stoull(argv[1]) : 1'000'000;
  const std::uint64_t count = argc > 2 ? std::stoull(argv[2]) : 10'000'000;
  const std::vector<Edge> edges = bench::random_edges(n, count, 20240612);
  const EdgeStore store = EdgeStore::create(n, edges);
  std::printf("%llu nodes, %llu edges\n", static_cast<unsigned long long>(n),
              static_cast<unsigned long long>(count));

  volatile std::uint64_t sink = 0;
  bench::time_it("row counting pass only (floor)", kRepeats, [&] {
    std::vector<std::uint64_t> counts(n + 1, 0);
    for (const Edge& e : edges) {
      ++counts[e.source + 1];
      if (e.target != e.source) ++counts[e.target + 1];
    }
    sink = sink + counts[n];
  });
  bench::time_it("CsrGraph::build (widened edges)", kRepeats, [&] {
    const CsrGraph g = CsrGraph::build(n, edges, true, true);
    sink = sink + g.adjacency().size();
  });
  bench::time_it("EdgeStore::graph (32-bit records)", kRepeats, [&] {
    const CsrGraph g = store.graph(true, true);
    sink = sink + g.adjacency().size();
  });
  bench::time_it("EdgeStore::edges + CsrGraph::build", kRepeats, [&] {
    const CsrGraph g = CsrGraph::build(n, store.edges(), true, true);
    sink = sink + g.adjacency().size();
  });
  return 0;
}

// Times find_connected_components and partition_dataset on a random graph of
// 1,000,000 nodes and 10,000,000 edges (seeded, so every run sees the same
// graph). With --dump PATH the edge list is also written for
// components_scipy_peer.py: u64 node count, u64 edge count, then the sources
// and the targets as u32 arrays (little-endian).
//
// usage: bench_components_partition [--dump PATH] [NODES EDGES]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/connected_components.hpp"
#include "core/partition.hpp"
#include "utils/chacha.hpp"

#include "timing.hpp"
#include "random_edges.hpp"

namespace {

using namespace kavrel;

constexpr int kRepeats = 7;



void dump(const std::string& path, std::uint64_t n, const std::vector<Edge>& edges) {
  std::vector<std::uint32_t> sources, targets;
  for (const Edge& e : edges) {
    sources.push_back(static_cast<std::uint32_t>(e.source));
    targets.push_back(static_cast<std::uint32_t>(e.target));
  }
  const std::uint64_t m = edges.size();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&n), 8);
  out.write(reinterpret_cast<const char*>(&m), 8);
  out.write(reinterpret_cast<const char*>(sources.data()), static_cast<std::streamsize>(m * 4));
  out.write(reinterpret_cast<const char*>(targets.data()), static_cast<std::streamsize>(m * 4));
  std::printf("edge list written to %s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string dump_path;
  std::vector<std::uint64_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
      dump_path = argv[++i];
    } else {
      sizes.push_back(std::stoull(argv[i]));
    }
  }
  const std::uint64_t n = sizes.size() > 0 ? sizes[0] : 1'000'000;
  const std::uint64_t m = sizes.size() > 1 ? sizes[1] : 10'000'000;

  const std::vector<Edge> edges = bench::random_edges(n, m, 20240601);
  if (!dump_path.empty()) dump(dump_path, n, edges);
  std::printf("random graph: %llu nodes, %llu edges\n", static_cast<unsigned long long>(n),
              static_cast<unsigned long long>(m));

  CsrGraph graph;
  bench::time_it("CsrGraph::build (for reference)", kRepeats, [&] { graph = CsrGraph::build(n, edges, true, true); });

  std::vector<std::uint64_t> components;
  bench::time_it("find_connected_components", kRepeats, [&] { components = find_connected_components(graph); });
  const ClusterSize largest = largest_cluster(components);
  std::printf("  %llu components, largest %llu nodes\n",
              static_cast<unsigned long long>(*std::max_element(components.begin(), components.end()) + 1),
              static_cast<unsigned long long>(largest.size));
  bench::time_it("largest_cluster", kRepeats, [&] { (void)largest_cluster(components); });

  Split split;
  bench::time_it("partition_dataset (components, ratio 0.2)", kRepeats, [&] {
    split = *partition_dataset(components, graph, 7, false, 0.2f);
  });
  std::printf("  train %zu, test %zu\n", split.train.size(), split.test.size());

  // Community-like ids: 100,000 groups of ten consecutive nodes, so most rows
  // reach into a test group and post-filtering has work to do.
  std::vector<std::uint64_t> groups(n);
  for (std::uint64_t v = 0; v < n; ++v) groups[v] = v / 10;
  for (const bool post_filtering : {false, true}) {
    bench::time_it(post_filtering ? "partition_dataset (groups of 10, filtered)"
                                  : "partition_dataset (groups of 10)",
                   kRepeats,
                   [&] { split = *partition_dataset(groups, graph, 7, post_filtering, 0.2f); });
    std::printf("  train %zu, test %zu\n", split.train.size(), split.test.size());
  }
  return 0;
}

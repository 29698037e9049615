// The longest stretch between two interruption checks on the calling thread:
// the worst Ctrl-C latency a call can have, whatever the moment of the
// signal (bench/interrupt_latency.py samples the same from Python). An
// installed poll records the time between consecutive checks and says go on.
// Measured on a graph of NODES nodes and EDGES edges, nine in ten inside
// planted groups of 1,000 nodes (seeded): CsrGraph::build, CsrGraph::copy and
// find_communities with the Python defaults (2 passes, Modularity, gamma 1,
// beta 0.01). For each, the number of checks, the longest gap and the gap
// between the last check and the return.
//
// usage: bench_interrupt_gaps [NODES EDGES]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/csr_graph.hpp"
#include "core/leiden/leiden.hpp"
#include "utils/chacha.hpp"
#include "utils/interrupt.hpp"

namespace {

using namespace kavrel;
using Clock = std::chrono::steady_clock;

Clock::time_point g_last;
double g_longest = 0.0;
std::uint64_t g_checks = 0;

bool record_gap() noexcept {
  const Clock::time_point now = Clock::now();
  g_longest = std::max(g_longest, std::chrono::duration<double>(now - g_last).count());
  g_last = now;
  ++g_checks;
  return false;
}

template <class Call>
void measure(const char* name, Call&& call) {
  g_checks = 0;
  g_longest = 0.0;
  const Clock::time_point start = Clock::now();
  g_last = start;
  call();
  const Clock::time_point end = Clock::now();
  const double tail = std::chrono::duration<double>(end - g_last).count();
  std::printf("%-18s %8.3f s %9llu checks, longest gap %.3f s, last gap %.3f s\n", name,
              std::chrono::duration<double>(end - start).count(), static_cast<unsigned long long>(g_checks),
              std::max(g_longest, tail), tail);
}

std::vector<Edge> planted_edges(std::uint64_t n, std::uint64_t count) {
  ChaCha12Rng rng = ChaCha12Rng::from_seed(7);
  std::vector<Edge> edges(count);
  for (Edge& e : edges) {
    e.source = rng.below(n);
    e.target = rng.below(10) != 0 ? std::min(n - 1, e.source / 1000 * 1000 + rng.below(1000)) : rng.below(n);
    e.weight = static_cast<float>(rng.next_u32() >> 8) / 16777216.0f * 0.5f;
  }
  return edges;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t n = argc > 2 ? std::stoull(argv[1]) : 1'000'000;
  const std::uint64_t count = argc > 2 ? std::stoull(argv[2]) : 5'000'000;
  const std::vector<Edge> edges = planted_edges(n, count);
  std::printf("%llu nodes, %llu edges\n", static_cast<unsigned long long>(n),
              static_cast<unsigned long long>(count));
  interrupt::set_poll(&record_gap);
  CsrGraph graph = CsrGraph::build(0, {}, true, true);
  measure("CsrGraph::build", [&] { graph = CsrGraph::build(n, edges, true, true); });
  CsrGraph copy = graph;
  measure("CsrGraph::copy", [&] { copy = graph.copy(); });
  measure("find_communities", [&] {
    find_communities(std::move(copy), 2, LeidenObjective::Modularity, 1.0f, 0.01);
  });
  interrupt::set_poll(nullptr);
}

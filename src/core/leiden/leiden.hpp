// Community detection by the Leiden method.
//
// A run owns a LeidenState: its copy of the input graph (only read, with
// 32-bit neighbour ids where the node count allows), the node weights of the
// chosen quality function and the membership that becomes the result. Each pass rebuilds its levels from the membership:
// local moving, then refinement and aggregation into a smaller graph, until
// local moving leaves every node of a level alone. Single-threaded; the
// randomness comes from the calling thread's generator, keyed from the
// operating system's entropy on first use.
#pragma once

#include <cstdint>
#include <vector>

#include "core/csr_graph.hpp"
#include "utils/enum_list.hpp"

namespace kavrel {

/// The quality function: modularity (node weights are strengths, the
/// resolution is scaled by their total) or the constant Potts model (node
/// weights 1, the resolution as given).
#define KAVREL_LEIDEN_OBJECTIVES(X) X(Modularity, 0) X(CPM, 1)
enum class LeidenObjective : std::uint8_t { KAVREL_LEIDEN_OBJECTIVES(KAVREL_ENUMERATOR) };

/// Community id of every node of `graph`, dense in 0 .. count - 1. At most
/// `n_iterations` passes run (0: until a pass moves no node). `gamma` is the
/// resolution (divided by the total node weight under Modularity) and `beta`
/// the randomness of refinement (0: always the best sub-community). Edge
/// weights are non-negative similarities: a negative weight or a negative
/// gamma is a fault, raised before the run.
std::vector<std::uint64_t> find_communities(CsrGraph graph, std::uint64_t n_iterations,
                                            LeidenObjective objective, float gamma, double beta);

/// The number of passes that the last find_communities call on the calling
/// thread completed (0 before the first), to measure how long a run to
/// convergence takes.
std::uint64_t leiden_passes_of_last_run() noexcept;

}  // namespace kavrel

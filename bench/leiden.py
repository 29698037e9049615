"""find_communities next to igraph's community_leiden and leidenalg, on the same
graphs with the same weights.

Graphs:
- molecules: bit-Tanimoto edges of molecules_large.smi (Morgan radius 2, 2048 bits)
  at distance < 0.5: 40,494 nodes, 695,348 edges;
- planted:   1,000,000 nodes and 10,000,000 edges (seeded): hidden groups of random
  size on shuffled node ids, 90 % of the edges inside a group, distances uniform
  in [0, 0.5);
- proteins:  the demo's protein graph (the first 1,000 sequences of
  mmseqs2-examples, local alignment, identity of at least 30 %: the demo's
  threshold keep_at_least(0.3), a distance just above 0.7).
Every graph is a kavrel CsrGraph with distance weights, so each edge weighs
1 / (1 + d). The peers get those stored weights: read back through
CsrGraph.neighbors for the molecule and protein graphs, and for the planted graph
computed with NumPy in f32 the way CsrGraph computes them and checked against
neighbors() on a sample of nodes (reading 20M entries back through Python would
take longer than every run together).

Per graph, all single-threaded and with the same n_iterations (default 2, the
default of all three; 0 runs kavrel until a pass moves no node and the peers
with -1, until stable), in rounds of one run of every tool in turn (default 5):
wall time and its ratio to igraph's run of the same round, modularity of the
membership by igraph's Graph.modularity with the same weights (one function
for every result), number of communities and size of the largest, as median
[min-max]; and the passes each kavrel run took, round by round (read after
each call from a C symbol the module exports for this). Every round also
goes to stderr as it ends. Graph construction is excluded on every side;
kavrel's time includes copying the graph, which find_communities does on
every call.

Installs the peers (python3-igraph, python3-leidenalg) and the demo data through
scripts/setup, which also builds the module.

usage: /usr/bin/python3 bench/leiden.py [--repeats N] [--n-iterations N]
                                        [--nodes N --edges M] [--skip GRAPH ...]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

from common import BUILD, ROOT, morgan, planted_edges, read_smiles, write_edge_store

PEERS = ["python3-igraph", "python3-leidenalg", "mmseqs2-examples"]


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--n-iterations", type=int, default=2,
                        help="passes of every tool (0: kavrel until stable, -1 for the peers)")
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--edges", type=int, default=10_000_000)
    parser.add_argument("--skip", nargs="*", default=[], choices=["molecules", "planted", "proteins"])
    return parser.parse_args()


# ---- graphs: (kavrel CsrGraph, igraph Graph with a "weight" attribute) ----------------

def igraph_from_rows(graph):
    """The peers' graph from the stored rows: each edge once (from its lower
    end; rows hold both ends), with its stored weight."""
    import igraph as ig
    sources, targets, weights = [], [], []
    for v in range(graph.n):
        for u, w in graph.neighbors(v):
            if u >= v:
                sources.append(v)
                targets.append(u)
                weights.append(w)
    peer = ig.Graph(n=graph.n, edges=np.column_stack([sources, targets]))
    peer.es["weight"] = weights
    return peer


def molecule_graph():
    from kavrel.core import exact_edges
    from kavrel.kernels import KernelVariant
    items = morgan(read_smiles("molecules_large.smi"), "bit")
    graph = exact_edges(KernelVariant.TanimotoBit, items, 0.5, progress=False).graph()
    return graph, igraph_from_rows(graph)


def protein_graph():
    from kavrel.core import exact_edges
    from kavrel.kernels import KernelVariant
    sys.path.insert(0, os.path.join(ROOT, "examples"))
    import demo
    with tempfile.TemporaryDirectory() as workdir:
        records = demo.read_proteins(demo.packaged_file("mmseqs2-examples", "example-data/DB.fasta.gz"),
                                     workdir)
    sequences = [sequence for _, sequence in records[:demo.PROTEIN_COUNT]]
    threshold = demo.keep_at_least(demo.PROTEIN_IDENTITY)
    graph = exact_edges(KernelVariant.ProteinLocal, sequences, threshold, progress=False).graph()
    return graph, igraph_from_rows(graph)


def planted_graph(n, m):
    import igraph as ig
    from kavrel.core import EdgeStore
    sources, targets, distances = planted_edges(n, m)
    with tempfile.TemporaryDirectory() as workdir:
        path = os.path.join(workdir, "planted.edgestr")
        write_edge_store(path, n, sources, targets, distances)
        graph = EdgeStore.load(path).graph()
    weights = np.float32(1) / (distances + np.float32(1))
    check_weights(graph, sources, targets, weights)
    peer = ig.Graph(n=n, edges=np.column_stack([sources, targets]))
    peer.es["weight"] = weights.tolist()
    return graph, peer


def check_weights(graph, sources, targets, weights, sample=1000):
    """The NumPy weights are the ones the graph stores, on a sample of rows."""
    rng = np.random.default_rng(1)
    nodes = set(rng.integers(0, graph.n, size=sample).tolist())
    expected = {v: [] for v in nodes}
    for u, v, w in zip(sources.tolist(), targets.tolist(), weights.tolist()):
        if u in expected:
            expected[u].append((v, w))
        if v in expected:
            expected[v].append((u, w))
    for v in nodes:
        assert sorted(graph.neighbors(v)) == sorted(expected[v]), f"row {v} differs"


# ---- runs -------------------------------------------------------------------------------

def passes_of_last_run():
    """The passes of this thread's last find_communities call, which the module
    exports for this bench (a C symbol, not part of the Python interface)."""
    import ctypes
    import importlib.util
    library = ctypes.CDLL(importlib.util.find_spec("kavrel").origin)
    passes = library.kavrel_leiden_passes_of_last_run
    passes.restype = ctypes.c_uint64
    return passes


def tools(n_iterations):
    """(name, run) per tool; a run returns the membership and, for kavrel, the
    passes it took."""
    import igraph  # noqa: F401  (fail before any timing when a peer is missing)
    import leidenalg
    from kavrel.core import find_communities
    passes = passes_of_last_run()
    peer_iterations = n_iterations if n_iterations > 0 else -1

    def kavrel_run(graph, peer):
        return find_communities(graph, n_iterations=max(n_iterations, 0)), passes()

    return [
        ("kavrel find_communities", kavrel_run),
        ("igraph community_leiden",
         lambda graph, peer: (peer.community_leiden(objective_function="modularity",
                                                    weights="weight",
                                                    n_iterations=peer_iterations).membership,
                              None)),
        ("leidenalg Modularity",
         lambda graph, peer: (leidenalg.find_partition(peer, leidenalg.ModularityVertexPartition,
                                                       weights="weight",
                                                       n_iterations=peer_iterations).membership,
                              None)),
    ]


def measure(name, graph, peer, runs, repeats):
    """Rounds of one run of every tool in turn; per tool the samples
    (seconds, modularity, communities, largest, passes) in round order."""
    samples = {tool: [] for tool, _ in runs}
    for round_ in range(repeats):
        for tool, run in runs:
            start = time.perf_counter()
            membership, passes = run(graph, peer)
            seconds = time.perf_counter() - start
            sizes = np.bincount(np.asarray(membership, dtype=np.int64))
            modularity = peer.modularity(membership, weights="weight")
            samples[tool].append((seconds, modularity, int((sizes > 0).sum()),
                                  int(sizes.max(initial=0)), passes))
            took = f", {passes} passes" if passes is not None else ""
            print(f"# {name} round {round_ + 1} {tool}: {seconds:.4g} s, "
                  f"modularity {modularity:.4f}{took}", file=sys.stderr, flush=True)
    return name, samples


def spread(values, fmt):
    """median [min-max] of `values`, each written by `fmt`."""
    return f"{fmt(statistics.median(values))} [{fmt(min(values))}-{fmt(max(values))}]"


def print_table(results, n_iterations):
    print(f"\nLeiden, modularity, n_iterations={n_iterations}, single-threaded, "
          "interleaved rounds: median [min-max]")
    header = ("graph", "tool", "time s", "vs igraph (per round)", "modularity", "- igraph",
              "communities", "largest")
    lines = [header]
    for name, samples in results:
        reference = next(s for tool, s in samples.items() if tool.startswith("igraph"))
        reference_q = statistics.median(r[1] for r in reference)
        for tool, rows in samples.items():
            ratios = [row[0] / ref[0] for row, ref in zip(rows, reference)]
            lines.append((name, tool,
                          spread([r[0] for r in rows], lambda x: f"{x:.4g}"),
                          spread(ratios, lambda x: f"{x:.2f}x"),
                          spread([r[1] for r in rows], lambda x: f"{x:.4f}"),
                          f"{statistics.median(r[1] for r in rows) - reference_q:+.4f}",
                          f"{statistics.median(r[2] for r in rows):.0f}",
                          f"{statistics.median(r[3] for r in rows):.0f}"))
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    for line in lines:
        print("  ".join(cell.ljust(w) for cell, w in zip(line, widths)).rstrip())
    for name, samples in results:
        for tool, rows in samples.items():
            if rows and rows[0][4] is not None:
                print(f"{name}: {tool} passes per round: {' '.join(str(r[4]) for r in rows)}")
    print("targets: kavrel time <= igraph's (ratio <= 1.00x), modularity >= igraph's - 0.005")


def main():
    args = arguments()
    subprocess.run([os.path.join(ROOT, "scripts", "setup"), *PEERS], check=True,
                   stdout=subprocess.DEVNULL)
    sys.path.insert(0, BUILD)
    runs = tools(args.n_iterations)
    graphs = [("molecules", molecule_graph), ("planted", lambda: planted_graph(args.nodes, args.edges)),
              ("proteins", protein_graph)]
    results = []
    for name, make in graphs:
        if name in args.skip:
            continue
        graph, peer = make()
        print(f"# {name}: {graph.n} nodes, {peer.ecount()} edges", file=sys.stderr, flush=True)
        results.append(measure(name, graph, peer, runs, args.repeats))
        del graph, peer
    print_table(results, args.n_iterations)


if __name__ == "__main__":
    main()

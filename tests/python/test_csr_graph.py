"""CsrGraph from Python, built by its constructor and by EdgeStore.graph."""
import math
import random
import struct

import numpy as np
import pytest

from conftest import internal_fault
from kavrel.core import CsrGraph, EdgeStore


def by_constructor(store, use_weight=True, is_weight_distance=True):
    return CsrGraph(store, use_weight, is_weight_distance)


def by_keywords(store, use_weight=True, is_weight_distance=True):
    return CsrGraph(edges=store, is_weight_distance=is_weight_distance, use_weight=use_weight)


def by_store(store, use_weight=True, is_weight_distance=True):
    return store.graph(weighted=use_weight, is_weight_distance=is_weight_distance)


BUILDERS = pytest.mark.parametrize("build", [by_constructor, by_keywords, by_store])


def path_store():
    return EdgeStore(4, [(0, 1, 0.9), (1, 2, 0.8), (2, 3, 0.6)])


def is_negative_zero(x):
    return x == 0.0 and math.copysign(1.0, x) < 0


# ---- the documented numbers ------------------------------------------------


@BUILDERS
def test_raw_weights(build):
    graph = build(path_store(), use_weight=True, is_weight_distance=False)
    assert graph.n == 4
    assert graph.m == 2.3000001907348633
    assert graph.neighbors(1) == [(0, 0.8999999761581421), (2, 0.800000011920929)]
    assert graph.strength(1) == 1.7000000476837158


@BUILDERS
def test_distances_become_similarities(build):
    graph = build(path_store())
    assert graph.neighbors(1) == [(0, 0.5263158082962036), (2, 0.5555555820465088)]
    assert graph.strength(1) == 1.0818713903427124
    assert graph.m == 2.3000001907348633


@BUILDERS
@pytest.mark.parametrize("is_weight_distance", [True, False])
def test_unweighted_graph_counts_entries_but_m_sums_raw_weights(build, is_weight_distance):
    store = EdgeStore(4, [(0, 1, 0.9), (1, 2, 0.8), (2, 3, 0.6), (1, 1, 7.0)])
    graph = build(store, use_weight=False, is_weight_distance=is_weight_distance)
    assert graph.neighbors(1) == [(0, 1.0), (2, 1.0), (1, 1.0)]
    assert [graph.strength(v) for v in range(4)] == [1.0, 3.0, 2.0, 1.0]
    assert graph.m == 9.300000190734863


@BUILDERS
@pytest.mark.parametrize("node_count", [0, 3])
def test_graph_without_edges(build, node_count):
    graph = build(EdgeStore(node_count, []))
    assert graph.n == node_count
    assert is_negative_zero(graph.m)
    for v in range(node_count):
        assert graph.neighbors(v) == []
        assert is_negative_zero(graph.strength(v))


@BUILDERS
@pytest.mark.parametrize(
    "edges, rows",
    [
        ([(2, 2, 0.5)], [[], [], [(2, 0.5)]]),
        ([(0, 1, 0.5), (0, 1, 0.5)], [[(1, 0.5), (1, 0.5)], [(0, 0.5), (0, 0.5)], []]),
        ([(0, 1, 0.5), (1, 0, 0.25)], [[(1, 0.5), (1, 0.25)], [(0, 0.5), (0, 0.25)], []]),
        ([(1, 0, 0.3), (0, 2, 0.4)],
         [[(1, 0.30000001192092896), (2, 0.4000000059604645)],
          [(0, 0.30000001192092896)], [(0, 0.4000000059604645)]]),
    ],
)
def test_rows_keep_edge_order_duplicates_and_self_loops_once(build, edges, rows):
    graph = build(EdgeStore(3, edges), is_weight_distance=False)
    assert [graph.neighbors(v) for v in range(3)] == rows


@BUILDERS
@pytest.mark.parametrize(
    "weight, similarity",
    [(0.0, 1.0), (-0.0, 1.0), (1.0, 0.5), (-1.0, math.inf), (math.inf, 0.0), (math.nan, math.nan)],
)
def test_weight_transform_checks_nothing(build, weight, similarity):
    graph = build(EdgeStore(2, [(0, 1, weight)]))
    (_, got), = graph.neighbors(0)
    assert got == similarity or (math.isnan(got) and math.isnan(similarity))


# ---- against a graph built in Python ---------------------------------------


def expected_rows(n, edges, use_weight, is_weight_distance):
    rows = [[] for _ in range(n)]
    for u, v, w in edges:
        w = np.float32(w)
        if not use_weight:
            w = np.float32(1.0)
        elif is_weight_distance:
            w = np.float32(1.0) / (w + np.float32(1.0))
        rows[u].append((v, float(w)))
        if u != v:
            rows[v].append((u, float(w)))
    return rows


def f32_sum(values):
    total = np.float32(-0.0)
    for value in values:
        total = np.float32(total + np.float32(value))
    return float(total)


@pytest.mark.parametrize("use_weight, is_weight_distance",
                         [(True, True), (True, False), (False, True)])
def test_graph_matches_a_reference_build(tmp_path, use_weight, is_weight_distance):
    rng = random.Random(5101)
    n = 40
    edges = [(rng.randrange(n), rng.randrange(n), rng.random() * 3) for _ in range(300)]
    edges += [(7, 7, 0.125), (3, 9, 0.5), (3, 9, 0.5)]
    store = EdgeStore(n, edges)
    # The same edges in a store that keeps 64-bit ids.
    path = tmp_path / "wide.edgestr"
    path.write_bytes(bytes([1]) + struct.pack("<QQ", n, len(edges)) + b"".join(
        struct.pack("<QQf", u, v, w) for u, v, w in edges))
    wide = EdgeStore.load(str(path))
    rows = expected_rows(n, edges, use_weight, is_weight_distance)
    for source in (store, wide):
        for graph in (source.graph(use_weight, is_weight_distance),
                      CsrGraph(source, use_weight, is_weight_distance)):
            assert graph.n == n
            assert graph.m == f32_sum(w for _, _, w in edges)
            assert [graph.neighbors(v) for v in range(n)] == rows
            assert [graph.strength(v) for v in range(n)] == [
                f32_sum(w for _, w in row) for row in rows]


def test_graph_is_independent_of_its_store():
    store = path_store()
    graph = CsrGraph(store)
    del store
    assert graph.neighbors(3) == [(2, 0.625)]


# ---- faults and argument errors --------------------------------------------


@BUILDERS
@pytest.mark.parametrize("edges", [[(0, 5, 0.1)], [(5, 0, 0.1)], [(0, 1, 0.1), (3, 3, 0.1)],
                                   [(0, 2**32, 0.1)]])
def test_edge_id_not_below_node_count_faults_at_construction(build, edges):
    store = EdgeStore(3, edges)
    internal_fault(build, store)
    assert store.edges() == EdgeStore(3, edges).edges()


@pytest.mark.parametrize("method", ["neighbors", "strength"])
@pytest.mark.parametrize("node_count, v", [(3, 3), (3, 2**64 - 1), (0, 0)])
def test_node_not_below_n_faults(method, node_count, v):
    graph = CsrGraph(EdgeStore(node_count, []))
    internal_fault(getattr(graph, method), v)


@pytest.mark.parametrize("method", ["neighbors", "strength"])
def test_fault_report_names_the_method_not_its_helper(method, capfd):
    internal_fault(getattr(CsrGraph(EdgeStore(3, [])), method), 3)
    report = capfd.readouterr().err
    assert report.startswith("kavrel: internal fault at "), report
    assert f"CsrGraph::{method}" in report, report
    assert "fault_node_out_of_range" not in report, report


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: CsrGraph([]), "argument 'edges': 'list' object is not an instance of 'EdgeStore'"),
        (lambda s: CsrGraph(None), "argument 'edges': 'None' is not an instance of 'EdgeStore'"),
        (lambda s: CsrGraph(s, 1),
         "argument 'use_weight': 'int' object is not an instance of 'bool'"),
        (lambda s: CsrGraph(s, is_weight_distance="yes"),
         "argument 'is_weight_distance': 'str' object is not an instance of 'bool'"),
        (lambda s: s.graph(weighted=0),
         "argument 'weighted': 'int' object is not an instance of 'bool'"),
        (lambda s: s.graph(True, None),
         "argument 'is_weight_distance': 'None' is not an instance of 'bool'"),
        (lambda s: CsrGraph(s).neighbors(1.0),
         "argument 'v': 'float' object cannot be interpreted as an integer"),
        (lambda s: CsrGraph(s).strength("1"),
         "argument 'v': 'str' object cannot be interpreted as an integer"),
        (lambda s: CsrGraph(s, use_weight=True, weighted=True),
         "CsrGraph.__new__() got an unexpected keyword argument 'weighted'"),
        (lambda s: CsrGraph(),
         "CsrGraph.__new__() missing 1 required positional argument: 'edges'"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call(path_store())
    assert str(info.value) == message


@pytest.mark.parametrize("method", ["neighbors", "strength"])
def test_negative_node_is_an_overflow_error(method):
    with pytest.raises(OverflowError) as info:
        getattr(CsrGraph(path_store()), method)(-1)
    assert "argument" not in str(info.value)


def test_numpy_bools_and_ints_are_accepted():
    graph = CsrGraph(path_store(), np.bool_(True), is_weight_distance=np.bool_(False))
    assert graph.neighbors(np.uint64(1)) == [(0, 0.8999999761581421), (2, 0.800000011920929)]


def test_graph_is_read_only_and_has_no_container_protocol():
    graph = CsrGraph(path_store())
    with pytest.raises(AttributeError):
        graph.n = 5
    with pytest.raises(AttributeError):
        graph.extra = 1
    with pytest.raises(TypeError):
        len(graph)
    with pytest.raises(TypeError):
        iter(graph)
    assert graph.n == 4

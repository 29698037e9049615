import random
import sys
from collections import deque

import numpy as np
import pytest

from conftest import internal_fault
from kavrel.core import CsrGraph, EdgeStore, find_components, partition
from kavrel.utils import largest_cluster


def graph_of(n, edges):
    return EdgeStore(n, [(u, v, 0.5) for u, v in edges]).graph()


def random_edges(rng, n, count):
    return [(rng.randrange(n), rng.randrange(n)) for _ in range(count)]


def bfs_components(n, edges):
    """Component ids numbered by lowest node, found by breadth-first search."""
    adjacent = [[] for _ in range(n)]
    for u, v in edges:
        adjacent[u].append(v)
        adjacent[v].append(u)
    ids = [None] * n
    next_id = 0
    for start in range(n):
        if ids[start] is not None:
            continue
        ids[start] = next_id
        queue = deque([start])
        while queue:
            for w in adjacent[queue.popleft()]:
                if ids[w] is None:
                    ids[w] = next_id
                    queue.append(w)
        next_id += 1
    return ids


def f32_test_count(ratio, n_ids):
    product = np.float32(ratio) * np.float32(n_ids)
    return int(product) if product > 0 else 0


# ---- find_components ---------------------------------------------------------

@pytest.mark.parametrize("n,edges,expected", [
    (6, [(0, 1), (1, 2), (3, 4), (4, 5)], [0, 0, 0, 1, 1, 1]),
    (5, [(3, 0)], [0, 1, 2, 0, 3]),
    (0, [], []),
    (4, [], [0, 1, 2, 3]),
    (3, [(0, 0), (1, 1), (2, 2)], [0, 1, 2]),
    (4, [(2, 3), (3, 2), (2, 3), (1, 1)], [0, 1, 2, 2]),
    # The lowest node numbers a component even when its edges come late.
    (5, [(4, 3), (2, 4), (0, 1)], [0, 0, 1, 1, 1]),
])
def test_components_of_small_graphs(n, edges, expected):
    assert find_components(graph_of(n, edges)) == expected


def test_weights_play_no_part_in_components():
    store = EdgeStore(4, [(0, 1, float("nan")), (2, 3, 0.0), (1, 2, float("inf"))])
    for graph in (store.graph(), store.graph(False), store.graph(True, False)):
        assert find_components(graph) == [0, 0, 0, 0]


@pytest.mark.parametrize("seed,n,count", [(1, 50, 20), (2, 200, 150), (3, 300, 600), (4, 1, 3)])
def test_components_match_breadth_first_search(seed, n, count):
    edges = random_edges(random.Random(seed), n, count)
    assert find_components(graph_of(n, edges)) == bfs_components(n, edges)


def test_find_components_needs_a_graph():
    with pytest.raises(TypeError, match=r"^argument 'graph': 'EdgeStore' object is not an "
                                        r"instance of 'CsrGraph'$"):
        find_components(EdgeStore(1, []))


# ---- largest_cluster ---------------------------------------------------------

@pytest.mark.parametrize("clusters,expected", [
    ([], (0, 0)),
    ([2, 2, 5], (2, 2)),
    ([7], (7, 1)),
    ([5, 5, 3, 3, 9], (3, 2)),           # a tie goes to the smallest id
    ([2**64 - 1, 4, 2**64 - 1], (2**64 - 1, 2)),  # ids far above the list length
    ([2**40, 1, 1, 2**40], (1, 2)),
    ([1, 0, 1, 0], (0, 2)),
    ((0, 1, 1), (1, 2)),
    (np.array([4, 4, 0], dtype=np.uint64), (4, 2)),
])
def test_largest_cluster(clusters, expected):
    result = largest_cluster(clusters)
    assert type(result) is tuple and result == expected


@pytest.mark.parametrize("clusters,error,message", [
    ("012", TypeError, r"^argument 'clusters': a 'str' cannot be converted to a list"),
    ({1, 2}, TypeError, r"^argument 'clusters': 'set' object is not an instance of 'Sequence'$"),
    ([1, 1.5], TypeError, r"^argument 'clusters': "),
    ([0, -1], OverflowError, r"^(?!argument)"),
    ([2**64], OverflowError, r"^(?!argument)"),
])
def test_largest_cluster_refuses_bad_lists(clusters, error, message):
    with pytest.raises(error, match=message):
        largest_cluster(clusters)


# ---- partition: fixed cases ------------------------------------------------------

def test_empty_cluster_list_is_a_value_error():
    with pytest.raises(ValueError) as info:
        partition([], graph_of(0, []))
    assert info.value.args == ("Found no clusters because the vector is empty",)


def test_one_cluster_goes_wholly_to_one_side():
    graph = graph_of(3, [(0, 1), (1, 2)])
    assert partition([0, 0, 0], graph, seed=1) == ([0, 1, 2], [])
    assert partition([0, 0, 0], graph, test_ratio=1.0, seed=1) == ([], [0, 1, 2])


def test_two_triangles_split_whole_at_half_ratio():
    graph = graph_of(6, [(0, 1), (1, 2), (2, 0), (3, 4), (4, 5), (5, 3)])
    clusters = find_components(graph)
    assert partition(clusters, graph, seed=3) == ([0, 1, 2, 3, 4, 5], [])  # 0.2 * 2 = 0.4
    tests = set()
    for seed in range(20):
        train, test = partition(clusters, graph, test_ratio=0.5, seed=seed)
        assert (train, test) in (([0, 1, 2], [3, 4, 5]), ([3, 4, 5], [0, 1, 2]))
        tests.add(tuple(test))
    assert len(tests) == 2


@pytest.mark.parametrize("n_ids,ratio", [
    (5, 0.2), (4, 0.2), (10, 0.2), (10, 1.0), (7, 0.5), (3, 0.0),
    # f32(0.29999999) * f32(10) cuts to 3 where the f64 product cuts to 2.
    (10, 0.29999999),
    (10, -0.5), (10, float("nan")), (10, float("-inf")),
])
def test_test_count_is_f32_ratio_times_id_count(n_ids, ratio):
    graph = graph_of(n_ids, [])
    train, test = partition(list(range(n_ids)), graph, test_ratio=ratio, seed=11)
    assert len(test) == f32_test_count(ratio, n_ids)
    assert sorted(train + test) == list(range(n_ids))


def test_ids_without_nodes_count_but_move_nothing():
    # N = 8 ids, one drawn: id 0 moves node 0, id 7 nodes 1 and 2, ids 1-6 nothing.
    graph = graph_of(3, [(1, 2)])
    seen = {tuple(partition([0, 7, 7], graph, test_ratio=0.125, seed=s)[1]) for s in range(64)}
    assert seen == {(), (0,), (1, 2)}


def test_post_filtering_drops_train_nodes_next_to_a_test_cluster():
    # Path 0-1-2-3 with clusters {0, 1} and {2, 3}: when {2, 3} is drawn, 1 touches it.
    graph = graph_of(4, [(0, 1), (1, 2), (2, 3)])
    outcomes = set()
    for seed in range(20):
        filtered = partition([0, 0, 1, 1], graph, test_ratio=0.5, seed=seed, post_filtering=True)
        plain = partition([0, 0, 1, 1], graph, test_ratio=0.5, seed=seed)
        assert filtered[1] == plain[1]
        outcomes.add((tuple(filtered[0]), tuple(filtered[1])))
    assert outcomes == {((0,), (2, 3)), ((3,), (0, 1))}


def test_same_seed_same_split_and_seeds_differ():
    rng = random.Random(5)
    graph = graph_of(400, random_edges(rng, 400, 250))
    clusters = find_components(graph)
    first = partition(clusters, graph, seed=2**64 - 1)
    assert partition(clusters, graph, seed=2**64 - 1) == first
    tests = {tuple(partition(clusters, graph, seed=s)[1]) for s in range(8)}
    assert len(tests) > 1


def test_split_for_a_fixed_seed_never_changes():
    # Pins the generator's stream and key derivation: splits published with a
    # seed must come out the same in every later version.
    graph = graph_of(20, [])
    assert partition(list(range(20)), graph, test_ratio=0.25, seed=42) == (
        [0, 1, 2, 4, 5, 7, 8, 9, 10, 12, 13, 14, 16, 17, 18], [3, 6, 11, 15, 19])


def test_without_seed_a_split_is_still_whole_clusters():
    graph = graph_of(6, [(0, 1), (2, 3), (4, 5)])
    train, test = partition([0, 0, 1, 1, 2, 2], graph, test_ratio=0.7)
    assert len(test) == 4 and sorted(train + test) == list(range(6))
    assert {n // 2 for n in test}.isdisjoint({n // 2 for n in train})


# ---- partition: the property on random graphs -----------------------------------

def random_case(seed):
    rng = random.Random(seed)
    n = rng.randrange(1, 300)
    edges = random_edges(rng, n, rng.randrange(0, 2 * n))
    graph = graph_of(n, edges)
    if seed % 2:
        clusters = find_components(graph)
    else:
        # Labels that ignore the edges, like communities: edges cross clusters.
        clusters = [rng.randrange(max(1, n // 4)) for _ in range(n)]
    ratio = rng.choice([0.1, 0.2, 0.5, 0.9, 1.0])
    return graph, clusters, ratio


@pytest.mark.parametrize("seed", range(24))
def test_partition_never_splits_a_cluster(seed):
    graph, clusters, ratio = random_case(seed)
    n = len(clusters)
    train, test = partition(clusters, graph, test_ratio=ratio, seed=seed)
    f_train, f_test = partition(clusters, graph, test_ratio=ratio, seed=seed, post_filtering=True)

    assert train == sorted(set(train)) and test == sorted(set(test))
    assert sorted(train + test) == list(range(n))
    test_ids = {clusters[t] for t in test}
    assert test_ids.isdisjoint(clusters[t] for t in train)
    if set(clusters) == set(range(max(clusters) + 1)):
        # Every drawn id carries nodes, so the test ids show the drawn count.
        assert len(test_ids) == f32_test_count(ratio, max(clusters) + 1)

    assert f_test == test
    touching = {t for t in train
                if any(clusters[v] in test_ids for v, _ in graph.neighbors(t))}
    assert f_train == [t for t in train if t not in touching]
    if seed % 2:
        assert not touching  # no edge leaves a component


# ---- partition: argument errors and internal faults -------------------------------

GRAPH3 = graph_of(3, [(0, 1)])


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(clusters="012"), TypeError, r"^argument 'clusters': a 'str' cannot be converted"),
    (dict(clusters=iter([0])), TypeError, r"^argument 'clusters': .* 'Sequence'$"),
    (dict(clusters=[0, -1, 0]), OverflowError, r"^(?!argument)"),
    (dict(graph=EdgeStore(3, [])), TypeError,
     r"^argument 'graph': 'EdgeStore' object is not an instance of 'CsrGraph'$"),
    (dict(graph=None), TypeError, r"^argument 'graph': 'None' is not an instance of 'CsrGraph'$"),
    (dict(test_ratio="0.5"), TypeError, r"^argument 'test_ratio': "),
    (dict(seed=-1), OverflowError, r"^(?!argument)"),
    (dict(seed=1.0), TypeError, r"^argument 'seed': "),
    (dict(post_filtering=1), TypeError, r"^argument 'post_filtering': .*'bool'$"),
])
def test_partition_argument_errors(kwargs, error, message):
    call = dict(clusters=[0, 1, 1], graph=GRAPH3, seed=0) | kwargs
    with pytest.raises(error, match=message):
        partition(**call)


def test_partition_accepts_numpy_inputs():
    train, test = partition(np.array([0, 1, 1]), GRAPH3, test_ratio=np.float64(1.0),
                            seed=np.uint64(3), post_filtering=np.bool_(True))
    assert (train, test) == ([], [0, 1, 2])


def test_ratio_above_one_asking_for_too_many_ids_is_an_internal_fault():
    graph = graph_of(10, [])
    error = internal_fault(partition, list(range(10)), graph, 1.5, 0)
    assert "15" in str(error) and "10" in str(error)
    # Above 1 but still within the id count after the f32 cut: no fault.
    assert len(partition(list(range(10)), graph, 1.05, 0)[1]) == 10


@pytest.mark.parametrize("clusters,n,edges", [
    ([0, 1, 1, 1], 3, []),        # node 3 has an id but no row in the graph
    ([1, 1], 3, [(1, 2)]),        # neighbour 2 of node 1 has no id
])
def test_cluster_list_the_graph_does_not_cover_is_an_internal_fault(clusters, n, edges):
    internal_fault(partition, clusters, graph_of(n, edges), test_ratio=0.0, seed=0)


@pytest.mark.parametrize("largest_id,error", [
    (2**64 - 1, ValueError),  # the id count itself does not fit 64 bits
    (2**62, MemoryError),     # the id list would not fit any memory
])
def test_ids_too_large_to_count_are_refused(largest_id, error):
    with pytest.raises(error):
        partition([0, largest_id], graph_of(2, []), seed=0)


def test_cluster_list_shorter_than_graph_passes_when_no_row_reaches_past_it():
    assert partition([0, 0], graph_of(4, [(0, 1), (2, 3)]), test_ratio=0.0) == ([0, 1], [])


def test_inputs_keep_their_reference_counts():
    clusters = [0, 1, 1]
    before = sys.getrefcount(clusters), sys.getrefcount(GRAPH3)
    for _ in range(3):
        partition(clusters, GRAPH3, seed=0)
        find_components(GRAPH3)
        largest_cluster(clusters)
    assert (sys.getrefcount(clusters), sys.getrefcount(GRAPH3)) == before

"""find_communities and LeidenObjective: documented cases, quality against a
modularity computed here, recovery of planted communities, connected
communities, argument errors and refused input."""
import math
import random
import re

import pytest

from conftest import internal_fault
from kavrel.core import CsrGraph, EdgeStore, LeidenObjective, find_communities, find_components

Modularity, CPM = LeidenObjective.Modularity, LeidenObjective.CPM
NAN, INF = float("nan"), float("inf")

TRIANGLES = [(0, 1, 1.0), (1, 2, 1.0), (0, 2, 1.0), (3, 4, 1.0), (4, 5, 1.0), (3, 5, 1.0)]
PATH = [(0, 1, 0.9), (1, 2, 0.8), (2, 3, 0.6)]
ZERO_TRIANGLE = [(0, 1, 0.0), (1, 2, 0.0), (0, 2, 0.0)]
SINGLETONS = [0, 1, 2, 3, 4, 5]
TWO = [0, 0, 0, 1, 1, 1]


def similarity_graph(n, edges):
    """The edge weights used as similarities, as given."""
    return EdgeStore(n, edges).graph(is_weight_distance=False)


def rows(graph):
    return [graph.neighbors(v) for v in range(graph.n)]


# ---- documented results ---------------------------------------------------------

@pytest.mark.parametrize("n,edges,kwargs,expected", [
    pytest.param(0, [], {}, [], id="empty graph"),
    pytest.param(4, [], {}, [0, 1, 2, 3], id="no edges, modularity"),
    pytest.param(4, [], {"objective": CPM}, [0, 1, 2, 3], id="no edges, CPM"),
    pytest.param(6, TRIANGLES, {}, TWO, id="two triangles"),
    pytest.param(6, TRIANGLES, {"n_iterations": 1}, TWO, id="two triangles, one pass"),
    pytest.param(6, TRIANGLES, {"n_iterations": 0}, TWO, id="two triangles, until stable"),
    pytest.param(4, PATH, {"n_iterations": 20}, [0, 0, 1, 1], id="weighted path"),
    # Joining a one-node neighbour scores 1 - 1 * 1 * 1 = 0, no better than 0.
    pytest.param(6, TRIANGLES, {"objective": CPM}, SINGLETONS, id="CPM singletons"),
    pytest.param(6, TRIANGLES, {"objective": CPM, "gamma": 0.5}, TWO, id="CPM below one"),
    # A total strength of zero makes the resolution NaN: nothing beats staying.
    pytest.param(3, ZERO_TRIANGLE, {}, [0, 1, 2], id="zero weights, modularity"),
    pytest.param(3, ZERO_TRIANGLE, {"n_iterations": 0}, [0, 1, 2], id="zero weights, until stable"),
    pytest.param(3, ZERO_TRIANGLE, {"objective": CPM, "gamma": 0.0}, [0, 1, 2],
                 id="zero weights, CPM gamma 0"),
    pytest.param(6, TRIANGLES, {"gamma": NAN}, SINGLETONS, id="gamma NaN"),
    pytest.param(6, TRIANGLES, {"gamma": INF, "n_iterations": 0}, SINGLETONS, id="gamma inf"),
    pytest.param(6, TRIANGLES, {"gamma": NAN, "objective": CPM}, SINGLETONS, id="CPM gamma NaN"),
    pytest.param(6, TRIANGLES, {"gamma": INF, "objective": CPM}, SINGLETONS, id="CPM gamma inf"),
    pytest.param(6, TRIANGLES, {"gamma": 1e-30, "objective": CPM}, TWO, id="CPM gamma tiny"),
    pytest.param(6, TRIANGLES, {"beta": 0.0, "n_iterations": 0}, TWO, id="beta 0"),
    pytest.param(6, TRIANGLES, {"beta": INF}, TWO, id="beta inf"),
    pytest.param(6, TRIANGLES, {"beta": NAN}, TWO, id="beta NaN"),
    pytest.param(6, TRIANGLES, {"beta": -1.0}, TWO, id="beta negative"),
])
def test_documented_results(n, edges, kwargs, expected):
    assert find_communities(similarity_graph(n, edges), **kwargs) == expected


def test_arguments_by_position_and_keyword():
    graph = similarity_graph(6, TRIANGLES)
    assert find_communities(graph, 0.5, 0.0, 3, CPM) == TWO
    assert find_communities(graph=graph, objective=CPM, n_iterations=3, beta=0.0, gamma=0.5) == TWO


def test_callers_graph_is_unchanged():
    graph = EdgeStore(5, [(0, 1, 0.2), (1, 2, 0.1), (3, 4, 0.3), (2, 2, 0.5), (4, 0, 0.9)]).graph()
    before = (graph.n, graph.m, rows(graph), [graph.strength(v) for v in range(graph.n)])
    for objective in (Modularity, CPM):
        find_communities(graph, objective=objective, n_iterations=0)
    assert (graph.n, graph.m, rows(graph), [graph.strength(v) for v in range(graph.n)]) == before


# ---- quality and recovery on planted communities ----------------------------------

def planted_graph(seed, sizes, p_in, p_out):
    """Groups of the given sizes on shuffled node ids, edges drawn with
    probability p_in inside a group and p_out between groups, distances
    uniform in [0, 0.5). Returns (graph, edges, group of every node)."""
    rng = random.Random(seed)
    n = sum(sizes)
    order = list(range(n))
    rng.shuffle(order)
    group = [0] * n
    start = 0
    for g, size in enumerate(sizes):
        for i in range(start, start + size):
            group[order[i]] = g
        start += size
    edges = [(u, v, rng.random() / 2) for u in range(n) for v in range(u + 1, n)
             if rng.random() < (p_in if group[u] == group[v] else p_out)]
    return EdgeStore(n, edges).graph(), edges, group


def quality(graph, membership, objective, gamma):
    """Modularity (gamma / 2m penalty on strengths) or CPM (gamma penalty on
    node counts) of a membership, in doubles from the graph's stored rows:
    the summed weight inside communities (each edge from both ends, a
    self-loop once) halved, minus the penalty on the community totals."""
    inside, totals = 0.0, {}
    for v in range(graph.n):
        row = graph.neighbors(v)
        inside += sum(w for u, w in row if membership[u] == membership[v])
        k = sum(w for _, w in row) if objective == Modularity else 1.0
        totals[membership[v]] = totals.get(membership[v], 0.0) + k
    if objective == Modularity:
        two_m = sum(totals.values())
        return inside / two_m - gamma * sum(t * t for t in totals.values()) / two_m ** 2
    return inside / 2 - gamma * sum(t * t for t in totals.values()) / 2


def same_partition(a, b):
    groups = lambda labels: {frozenset(i for i, x in enumerate(labels) if x == c) for c in set(labels)}
    return groups(a) == groups(b)


@pytest.mark.parametrize("objective,gamma", [(Modularity, 1.0), (CPM, 0.1)])
@pytest.mark.parametrize("seed", range(4))
def test_planted_communities_are_recovered_and_quality_rises(objective, gamma, seed):
    sizes = [12, 30, 18, 25, 40, 15][: 3 + seed]
    graph, _, planted = planted_graph(seed, sizes, p_in=0.5, p_out=0.003)
    found = find_communities(graph, gamma=gamma, objective=objective)
    assert sorted(set(found)) == list(range(len(sizes)))  # dense ids
    assert same_partition(found, planted)
    start = quality(graph, list(range(graph.n)), objective, gamma)
    assert quality(graph, found, objective, gamma) > start


@pytest.mark.parametrize("objective,gamma", [(Modularity, 1.0), (Modularity, 2.5), (CPM, 0.05)])
def test_quality_never_falls_below_the_singleton_start(objective, gamma):
    rng = random.Random(11)
    for _ in range(30):
        n = rng.randrange(2, 60)
        edges = [(rng.randrange(n), rng.randrange(n), rng.random()) for _ in range(rng.randrange(1, 3 * n))]
        graph = EdgeStore(n, edges).graph()
        found = find_communities(graph, gamma=gamma, objective=objective,
                                 n_iterations=rng.choice([0, 1, 2]))
        assert sorted(set(found)) == list(range(max(found) + 1))
        start = quality(graph, list(range(n)), objective, gamma)
        assert quality(graph, found, objective, gamma) >= start - 1e-6


def induced_components(edges, members):
    """Component ids of the subgraph that `members` induce."""
    index = {v: i for i, v in enumerate(members)}
    inside = [(index[u], index[v], w) for u, v, w in edges if u in index and v in index]
    return find_components(EdgeStore(len(members), inside).graph())


@pytest.mark.parametrize("objective,gamma", [(Modularity, 1.0), (Modularity, 3.0), (CPM, 0.2)])
def test_every_community_is_connected(objective, gamma):
    rng = random.Random(23)
    for _ in range(40):
        n = rng.randrange(5, 80)
        edges = [(rng.randrange(n), rng.randrange(n), rng.choice([0.1, 0.4, 0.9]))
                 for _ in range(rng.randrange(n // 2, 3 * n))]
        found = find_communities(EdgeStore(n, edges).graph(), gamma=gamma, objective=objective,
                                 n_iterations=rng.choice([0, 1, 2]))
        for c in set(found):
            members = [v for v in range(n) if found[v] == c]
            assert set(induced_components(edges, members)) == {0}, (n, edges, members)


# ---- refused input ----------------------------------------------------------------

@pytest.mark.parametrize("n,edges,kwargs,message", [
    # Node 1 hangs on by a negative edge.
    (6, [(5, 1, -1.0), (4, 2, 0.5), (4, 0, 2.0), (5, 0, 1.0)], {},
     "edge weights must not be negative, got -1 between nodes 1 and 5"),
    (3, [(0, 1, 0.5), (1, 2, -0.0), (2, 2, -2.5)], {"objective": CPM},
     "edge weights must not be negative, got -2.5 between nodes 2 and 2"),
    (6, TRIANGLES, {"gamma": -0.5}, "gamma must not be negative, got -0.5"),
    (6, TRIANGLES, {"gamma": -INF, "objective": CPM}, "gamma must not be negative, got -inf"),
    (0, [], {"gamma": -1.0}, "gamma must not be negative, got -1"),
])
def test_negative_weights_or_gamma_are_internal_faults(n, edges, kwargs, message):
    error = internal_fault(find_communities, similarity_graph(n, edges), **kwargs)
    assert str(error) == message


def test_distance_weights_below_minus_one_become_negative_similarities():
    graph = EdgeStore(2, [(0, 1, -3.0)]).graph()  # 1 / (1 - 3) = -0.5
    assert "got -0.5" in str(internal_fault(find_communities, graph))


@pytest.mark.parametrize("weight", [INF, NAN, 1e30, 1e-30])
def test_extreme_weights_end(weight):
    edges = TRIANGLES + [(2, 3, weight), (0, 5, 1.0)]
    for objective in (Modularity, CPM):
        found = find_communities(similarity_graph(6, edges), objective=objective, n_iterations=0)
        assert len(found) == 6 and sorted(set(found)) == list(range(max(found) + 1))


G = similarity_graph(2, [(0, 1, 1.0)])


@pytest.mark.parametrize("args,kwargs,error,message", [
    ((), {}, TypeError, "find_communities() missing 1 required positional argument: 'graph'"),
    ((G, 1.0, 0.01, 2, CPM, 0), {}, TypeError,
     "find_communities() takes from 1 to 5 positional arguments but 6 were given"),
    ((G,), {"seed": 1}, TypeError, "find_communities() got an unexpected keyword argument 'seed'"),
    ((G, 1.0), {"gamma": 1.0}, TypeError,
     "find_communities() got multiple values for argument 'gamma'"),
    ((None,), {}, TypeError, "argument 'graph': 'None' is not an instance of 'CsrGraph'"),
    ((EdgeStore(2, []),), {}, TypeError,
     "argument 'graph': 'EdgeStore' object is not an instance of 'CsrGraph'"),
    ((G, "1"), {}, TypeError, "argument 'gamma': "),
    ((G,), {"beta": None}, TypeError, "argument 'beta': "),
    ((G,), {"n_iterations": 2.0}, TypeError, "argument 'n_iterations': "),
    ((G,), {"n_iterations": -1}, OverflowError, ""),
    ((G,), {"n_iterations": 2**64}, OverflowError, ""),
    ((G,), {"objective": 1}, TypeError,
     "argument 'objective': 'int' object is not an instance of 'LeidenObjective'"),
    # Parameters are converted in order: graph, gamma, beta, n_iterations, objective.
    ((None, "x", "x", -1, 0), {}, TypeError, "argument 'graph': "),
    ((G, "x", "x", -1, 0), {}, TypeError, "argument 'gamma': "),
    ((G, 1.0, "x", -1, 0), {}, TypeError, "argument 'beta': "),
    ((G, 1.0, 0.1, -1, 0), {}, OverflowError, ""),
    ((G, 1.0, 0.1, 1.5, 0), {}, TypeError, "argument 'n_iterations': "),
    ((G, 1.0, 0.1, 2, 0), {}, TypeError, "argument 'objective': "),
])
def test_argument_errors(args, kwargs, error, message):
    with pytest.raises(error, match="^" + re.escape(message)) as info:
        find_communities(*args, **kwargs)
    if error is OverflowError:
        assert "n_iterations" not in str(info.value)


# ---- the enumeration and the registration ---------------------------------------

def test_objective_members():
    assert int(CPM) == 1 and int(Modularity) == 0
    assert Modularity == 0 and CPM == 1 and Modularity != CPM
    assert repr(Modularity) == str(Modularity) == "LeidenObjective.Modularity"
    assert repr(CPM) == "LeidenObjective.CPM"
    assert LeidenObjective.CPM is CPM
    assert LeidenObjective.__module__ == "kavrel.core"
    assert "Modularity" in LeidenObjective.__doc__ and "CPM" in LeidenObjective.__doc__
    with pytest.raises(TypeError):
        hash(CPM)
    with pytest.raises(TypeError):
        LeidenObjective()


def test_registered_after_csr_graph():
    import kavrel.core
    names = kavrel.core.__all__
    at = names.index("CsrGraph")
    assert names[at:at + 3] == ["CsrGraph", "LeidenObjective", "find_communities"]
    assert find_communities.__module__ == "kavrel.core"

"""Conventions shared by every Python-facing callable and class: argument
binding messages, argument conversion, class objects, docstrings, internal
faults and reference counting."""
import inspect
import math
import os
import re
import sys
import weakref

import numpy as np
import pytest

import kavrel
import kavrel.core
import kavrel.kernels
import kavrel.kernels.molecules
import kavrel.kernels.protein.sequence
import kavrel.utils
from conftest import UNDER_ASAN, internal_fault
from kavrel.core import (CsrGraph, EdgeStore, EdgeStoreIter, LeidenObjective, exact_edges,
                         exact_nearest_neighbors, find_communities, partition)
from kavrel.kernels import KernelVariant
from kavrel.kernels.molecules import TanimotoBit, TanimotoReal
from stand_ins import Clearing, Index, Real
from kavrel.kernels.protein.sequence import (CoverageMode, DatatypeWidth, GlobalAligner,
                                             LocalAligner, ScoringMatrix)
from kavrel.utils import BitFingerprint, RealFingerprint

FLT_MAX = float(np.finfo(np.float32).max)
BIT = BitFingerprint.from_list([True, False])
REAL = RealFingerprint.from_list([1.0])


def raised(call):
    with pytest.raises(Exception) as info:
        call()
    return info.value


# ---- binding call arguments to parameters ------------------------------------

BINDING_ERRORS = [
    # surplus positional arguments: the noun stays plural, "was" only for one
    (lambda: EdgeStore.load("a.edgelist", "b"),
     "EdgeStore.load() takes 1 positional arguments but 2 were given"),
    (lambda: TanimotoBit(5), "TanimotoBit.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: TanimotoBit()(BIT, BIT, BIT),
     "TanimotoBit.__call__() takes 2 positional arguments but 3 were given"),
    (lambda: EdgeStore(1, [], None),
     "EdgeStore.__new__() takes 2 positional arguments but 3 were given"),
    (lambda: GlobalAligner(11, 1, None, None, None, None, None),
     "GlobalAligner.__new__() takes from 0 to 6 positional arguments but 7 were given"),
    (lambda: CsrGraph(1, 2, 3, 4),
     "CsrGraph.__new__() takes from 1 to 3 positional arguments but 4 were given"),
    # a keyword for a parameter already filled, also where **kwargs exists
    (lambda: GlobalAligner(12, gap_open=11),
     "GlobalAligner.__new__() got multiple values for argument 'gap_open'"),
    (lambda: exact_edges(KernelVariant.TanimotoBit, [], data=[]),
     "exact_edges() got multiple values for argument 'data'"),
    # unknown keywords: only the first is reported (dict and vectorcall paths)
    (lambda: TanimotoBit()(a=BIT, b=BIT, c=1, d=2),
     "TanimotoBit.__call__() got an unexpected keyword argument 'c'"),
    (lambda: EdgeStore.load(path="x.edgelist", mode=1, other=2),
     "EdgeStore.load() got an unexpected keyword argument 'mode'"),
    # missing required arguments, with the three list forms
    (lambda: TanimotoBit().call(BIT),
     "TanimotoBit.call() missing 1 required positional argument: 'b'"),
    (lambda: exact_edges(), "exact_edges() missing 2 required positional arguments: 'variant' and 'data'"),
    (lambda: exact_nearest_neighbors(KernelVariant.TanimotoBit),
     "exact_nearest_neighbors() missing 3 required positional arguments: "
     "'queries', 'references', and 'k'"),
    (lambda: exact_nearest_neighbors(),
     "exact_nearest_neighbors() missing 4 required positional arguments: "
     "'variant', 'queries', 'references', and 'k'"),
    (lambda: exact_nearest_neighbors(k=1, variant=KernelVariant.TanimotoBit),
     "exact_nearest_neighbors() missing 2 required positional arguments: 'queries' and 'references'"),
    # the steps run in order: surplus positionals, then keywords, then missing
    (lambda: EdgeStore.load("a", "b", mode=1),
     "EdgeStore.load() takes 1 positional arguments but 2 were given"),
    (lambda: TanimotoBit()(c=1), "TanimotoBit.__call__() got an unexpected keyword argument 'c'"),
    # binding comes before any conversion
    (lambda: TanimotoBit().call(None, None, None),
     "TanimotoBit.call() takes 2 positional arguments but 3 were given"),
]


@pytest.mark.parametrize("call,message", BINDING_ERRORS)
def test_binding_errors_have_the_fixed_messages(call, message):
    error = raised(call)
    assert type(error) is TypeError
    assert error.args == (message,)
    assert error.__cause__ is None


# ---- conversion errors --------------------------------------------------------

WRAPPED_TYPE_ERRORS = [
    (lambda: exact_edges(KernelVariant.TanimotoBit, [], threads=1.5), "threads",
     "'float' object cannot be interpreted as an integer"),
    (lambda: exact_edges(KernelVariant.TanimotoBit, [], 0.5, "1"), "threads",
     "'str' object cannot be interpreted as an integer"),
    (lambda: exact_edges(KernelVariant.TanimotoBit, [], proximity_threshold="x"),
     "proximity_threshold", "must be real number, not str"),
    (lambda: exact_edges(KernelVariant.TanimotoBit, [], progress=1), "progress",
     "'int' object is not an instance of 'bool'"),
    (lambda: exact_edges(0, []), "variant", "'int' object is not an instance of 'KernelVariant'"),
    (lambda: exact_edges(None, []), "variant", "'None' is not an instance of 'KernelVariant'"),
    (lambda: exact_edges(CoverageMode.Target, []), "variant",
     "'CoverageMode' object is not an instance of 'KernelVariant'"),
    (lambda: GlobalAligner(gap_open=1.0), "gap_open",
     "'float' object cannot be interpreted as an integer"),
    (lambda: GlobalAligner(width=8), "width", "'int' object is not an instance of 'DatatypeWidth'"),
    (lambda: EdgeStore.load(b"x.edgelist"), "path", "'bytes' object is not an instance of 'str'"),
    (lambda: TanimotoBit().call(None, BIT), "a", "'None' is not an instance of 'BitFingerprint'"),
    (lambda: TanimotoBit().call(BIT, REAL), "b",
     "'RealFingerprint' object is not an instance of 'BitFingerprint'"),
    (lambda: CsrGraph(None), "edges", "'None' is not an instance of 'EdgeStore'"),
    (lambda: GlobalAligner()(b"MK", "MK"), "ref_sample", "'bytes' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("call,name,message", WRAPPED_TYPE_ERRORS)
def test_type_errors_of_a_conversion_name_the_argument_and_keep_the_cause(call, name, message):
    error = raised(call)
    assert type(error) is TypeError
    assert error.args == (f"argument '{name}': {message}",)
    assert type(error.__cause__) is TypeError
    assert str(error.__cause__) == message


OVERFLOWS = [
    (lambda: exact_edges(KernelVariant.TanimotoBit, [], threads=-1), "threads"),
    (lambda: exact_edges(KernelVariant.TanimotoBit, [], threads=2**64), "threads"),
    (lambda: exact_nearest_neighbors(KernelVariant.TanimotoBit, [], [], -1), "k"),
    (lambda: GlobalAligner(gap_open=2**31), "gap_open"),
    (lambda: GlobalAligner(gap_extend=-2**31 - 1), "gap_extend"),
    (lambda: GlobalAligner(gap_open=2**63), "gap_open"),
    (lambda: EdgeStore(2, [(0, -1, 0.5)]), "edges"),
]


@pytest.mark.parametrize("call,name", OVERFLOWS)
def test_overflow_errors_are_raised_unwrapped(call, name):
    error = raised(call)
    assert type(error) is OverflowError
    assert name not in str(error)
    assert error.__cause__ is None


def test_gap_penalties_convert_as_32_bit_ints():
    # fits a C long but not 32 bits: the binding's own text
    assert str(raised(lambda: GlobalAligner(gap_open=2**31))) == \
        "out of range integral type conversion attempted"
    # beyond a C long: the host's text
    assert str(raised(lambda: GlobalAligner(gap_open=2**63))) == \
        "Python int too large to convert to C long"
    # the 32-bit range itself converts; the aligner then checks the sign
    assert isinstance(GlobalAligner(gap_open=2**31 - 1, gap_extend=Index(1)), GlobalAligner)
    fault = internal_fault(GlobalAligner, gap_open=-2**31)
    assert "Gap open must be greater than zero" in str(fault)


@pytest.mark.parametrize("k,expected", [
    (Index(2), 2), (np.uint64(2**64 - 1), 3), (2**64 - 1, 3), (True, 1), (np.int8(0), 0),
])
def test_unsigned_parameters_take_ints_and_index_objects(k, expected):
    result = exact_nearest_neighbors(KernelVariant.TanimotoBit, [[True]],
                                     [[True], [False], [True, True]], k, progress=False)
    assert len(result[0]) == expected


@pytest.mark.parametrize("k", [2.0, np.float64(2.0), "2", None])
def test_unsigned_parameters_refuse_other_numbers(k):
    error = raised(lambda: exact_nearest_neighbors(KernelVariant.TanimotoBit, [], [], k))
    assert type(error) is TypeError and str(error).startswith("argument 'k': ")


@pytest.mark.parametrize("value,expected", [
    (0.1, float(np.float32(0.1))),
    (1, 1.0),
    (True, 1.0),
    (2**24 + 1, 16777216.0),
    (Real(0.5), 0.5),
    (Index(3), 3.0),
    (1e39, math.inf),
    (-1e39, -math.inf),
    (1e-46, 0.0),
    # the largest f32, and the two doubles around its rounding boundary
    (FLT_MAX, FLT_MAX),
    (FLT_MAX + 2.0**103, math.inf),
    (np.nextafter(FLT_MAX + 2.0**103, 0.0), FLT_MAX),
])
def test_f32_parameters_round_to_nearest(value, expected):
    # an edge weight is an f32 parameter; it comes back widened exactly
    [(_, _, weight)] = EdgeStore(2, [(0, 1, value)]).edges()
    assert weight == expected


def test_f32_nan_passes_through():
    [(_, _, weight)] = EdgeStore(2, [(0, 1, math.nan)]).edges()
    assert math.isnan(weight)


@pytest.mark.parametrize("flag,weight", [
    (True, 0.5), (False, 1.0), (np.bool_(True), 0.5), (np.bool_(False), 1.0),
])
def test_bool_parameters_take_bools_and_numpy_bools(flag, weight):
    graph = EdgeStore(2, [(0, 1, 0.5)]).graph(weighted=flag, is_weight_distance=False)
    assert graph.neighbors(0) == [(1, weight)]


@pytest.mark.parametrize("flag,message", [
    (1, "'int' object is not an instance of 'bool'"),
    (0, "'int' object is not an instance of 'bool'"),
    (1.0, "'float' object is not an instance of 'bool'"),
    (np.int8(1), "'int8' object is not an instance of 'bool'"),
    ("True", "'str' object is not an instance of 'bool'"),
    (None, "'None' is not an instance of 'bool'"),
])
def test_bool_parameters_refuse_everything_else(flag, message):
    error = raised(lambda: EdgeStore(2, []).graph(weighted=flag))
    assert str(error) == f"argument 'weighted': {message}"


def test_str_parameters_take_subclasses_and_refuse_unencodable_text(tmp_path):
    class Path(str):
        pass

    missing = Path(str(tmp_path / "missing.edgelist"))
    with pytest.raises(OSError, match=r"No such file or directory \(os error 2\)"):
        EdgeStore.load(missing)
    # a lone surrogate is the host's encoding error, not an argument error
    for call in (lambda: EdgeStore.load("\ud800.edgelist"), lambda: GlobalAligner()("\ud800", "MK")):
        error = raised(call)
        assert type(error) is UnicodeEncodeError
        assert "argument" not in str(error)


@pytest.mark.parametrize("edges,message", [
    ("", "a 'str' cannot be converted to a list; pass a list of items"),
    ("(0, 1, 0.5)", "a 'str' cannot be converted to a list; pass a list of items"),
    ({(0, 1, 0.5)}, "'set' object is not an instance of 'Sequence'"),
    ({0: (0, 1, 0.5)}, "'dict' object is not an instance of 'Sequence'"),
    ((e for e in [(0, 1, 0.5)]), "'generator' object is not an instance of 'Sequence'"),
    (5, "'int' object is not an instance of 'Sequence'"),
    ([[0, 1, 0.5]], "'list' object is not an instance of 'tuple'"),
    ([(0, 1)], "expected tuple of length 3, but got tuple of length 2"),
    ([(0, 1, 0.5, 1)], "expected tuple of length 3, but got tuple of length 4"),
    # the first failing item ends the conversion with its own error
    ([(0, 1, 0.5), (0, 1, "x"), (0, 1)], "must be real number, not str"),
])
def test_list_parameters(edges, message):
    error = raised(lambda: EdgeStore(2, edges))
    assert type(error) is TypeError
    assert str(error) == f"argument 'edges': {message}"


def test_list_parameters_take_any_sequence():
    assert EdgeStore(2, ((0, 1, 0.5),)).edges() == [(0, 1, 0.5)]
    assert EdgeStore(2, []).edges() == []


def test_list_conversion_is_safe_when_an_item_changes_the_list():
    # the items are those of the list when the call started
    values = [Clearing(1)] + [0.5 + i for i in range(1000)]
    values[0].owner = values
    assert RealFingerprint.from_list(values).to_list() == [1.0] + [0.5 + i for i in range(1000)]
    edges = [(0, Clearing(1), 0.5)] + [(1, 0, 0.25 + i) for i in range(1000)]
    edges[0][1].owner = edges
    store = EdgeStore(2, edges)
    assert len(store) == 1001 and store[1000] == (1, 0, 999.25)


def test_signed_index_parameter():
    store = EdgeStore(2, [(0, 1, 0.5), (1, 0, 0.25)])
    assert store[Index(1)] == (1, 0, 0.25)
    for key in (slice(0, 1), 0.0, "0"):
        with pytest.raises(TypeError):
            store[key]
    with pytest.raises(OverflowError):
        store[2**63]


# ---- class objects ------------------------------------------------------------

def all_classes():
    modules = [kavrel.core, kavrel.utils, kavrel.kernels, kavrel.kernels.molecules,
               kavrel.kernels.protein.sequence]
    return [getattr(m, name) for m in modules for name in m.__all__
            if isinstance(getattr(m, name), type)]


INSTANCES = {
    "EdgeStore": lambda: EdgeStore(2, [(0, 1, 0.5)]),
    "EdgeStoreIter": lambda: iter(EdgeStore(2, [(0, 1, 0.5)])),
    "CsrGraph": lambda: CsrGraph(EdgeStore(2, [(0, 1, 0.5)])),
    "BitFingerprint": lambda: BitFingerprint.from_list([True]),
    "RealFingerprint": lambda: RealFingerprint.from_list([1.0]),
    "TanimotoBit": TanimotoBit,
    "TanimotoReal": TanimotoReal,
    "GlobalAligner": GlobalAligner,
    "LocalAligner": LocalAligner,
    "HNSWConfig": lambda: kavrel.core.HNSWConfig(),
    "HNSWState": lambda: kavrel.core.HNSWState(KernelVariant.TanimotoBit, [[True]]),
    "HNSWIndex": lambda: kavrel.core.HNSWState(KernelVariant.TanimotoBit, [[True]]).index,
}


def instance_of(cls):
    if cls.__name__ in INSTANCES:
        return INSTANCES[cls.__name__]()
    members = [v for v in vars(cls).values() if isinstance(v, cls)]  # an enumeration
    if not members:
        pytest.fail(f"add a way to make a {cls.__name__} to INSTANCES")
    return members[0]


@pytest.mark.parametrize("cls", all_classes(), ids=lambda c: c.__name__)
def test_classes_are_final_and_instances_take_no_attributes(cls):
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (cls,), {})
    obj = instance_of(cls)
    assert type(obj) is cls
    with pytest.raises(AttributeError):
        obj.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)


@pytest.mark.parametrize("cls", [EdgeStoreIter, kavrel.core.HNSWIndex, KernelVariant, ScoringMatrix,
                                 DatatypeWidth],
                         ids=lambda c: c.__name__)
def test_classes_without_constructor_cannot_be_instantiated(cls):
    with pytest.raises(TypeError, match="cannot create"):
        cls()


# ---- text signatures and docstrings --------------------------------------------

@pytest.mark.parametrize("obj,signature", [
    (EdgeStore, "(node_count, edges)"),
    (CsrGraph, "(edges, use_weight=True, is_weight_distance=True)"),
    (TanimotoBit, "()"),
    (TanimotoReal, "()"),
    (BitFingerprint, "(fp)"),
    (RealFingerprint, "(fp)"),
    (exact_edges, "(variant, data, proximity_threshold=0.5, threads=0, progress=True, *args, **kwargs)"),
    (exact_nearest_neighbors,
     "(variant, queries, references, k, threads=0, progress=True, *args, **kwargs)"),
    (find_communities, "(graph, gamma=1.0, beta=0.01, n_iterations=2, objective=...)"),
    (EdgeStore.load, "(path)"),
    (EdgeStore.save, "($self, path)"),
    (EdgeStore.graph, "($self, weighted=True, is_weight_distance=True)"),
    (TanimotoBit.call, "($self, a, b)"),
    (TanimotoReal.call, "($self, a, b)"),
    (BitFingerprint.from_list, "(values)"),
    (RealFingerprint.from_np, "(arr)"),
    (BitFingerprint.to_np, "($self)"),
    (RealFingerprint.norm_sq, "($self)"),
])
def test_text_signatures(obj, signature):
    assert obj.__text_signature__ == signature
    assert obj.__doc__ and not obj.__doc__.startswith("\n")
    inspect.signature(obj)  # parsable by the host


def test_every_function_and_method_has_a_signature_and_a_docstring():
    modules = [kavrel.core, kavrel.utils]
    callables = [getattr(m, n) for m in modules for n in m.__all__
                 if not isinstance(getattr(m, n), type)]
    for cls in all_classes():
        for name, member in vars(cls).items():
            if name.startswith("_"):
                continue
            if isinstance(member, staticmethod):
                member = getattr(cls, name)
                assert not member.__text_signature__.startswith("($self")
            elif callable(member):
                assert member.__text_signature__.startswith("($self"), (cls, name)
            else:
                continue
            callables.append(member)
    for member in callables:
        assert member.__text_signature__ is not None, member
        assert member.__doc__, member


@pytest.mark.parametrize("cls", [KernelVariant, EdgeStoreIter, ScoringMatrix],
                         ids=lambda c: c.__name__)
def test_classes_without_docstring(cls):
    assert cls.__doc__ is None


@pytest.mark.parametrize("cls", [CoverageMode, DatatypeWidth, LeidenObjective],
                         ids=lambda c: c.__name__)
def test_other_enumerations_have_a_docstring_without_signature(cls):
    assert cls.__doc__ and cls.__text_signature__ is None


# ---- internal faults ----------------------------------------------------------

def test_internal_fault_on_a_worker_thread(capfd):
    proteins = ["MKVLAAGIV", "MKTAYIAKQR", "", "MKVLAAGIA"] * 8
    caught_as_exception, fault = False, None
    try:
        exact_edges(KernelVariant.ProteinGlobal, proteins, 0.5, 4, False)
    except Exception:
        caught_as_exception = True
    except BaseException as error:
        fault = error
    assert not caught_as_exception and fault is not None
    assert type(fault).__bases__ == (BaseException,)
    assert str(fault)  # the fault's own text
    reports = [line for line in capfd.readouterr().err.splitlines() if line.startswith("kavrel:")]
    assert len(reports) == 1
    assert str(fault) in reports[0] and ".cpp:" in reports[0]
    # the package keeps working
    assert len(exact_edges(KernelVariant.ProteinGlobal, proteins[:2], 0.5, 4, False)) == 0


REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_fault_reports_and_the_module_name_sources_from_the_repository_root(capfd):
    internal_fault(partition, [0, 1], CsrGraph(EdgeStore(2, [])), test_ratio=1.5)
    report = capfd.readouterr().err
    assert re.match(r"kavrel: internal fault at src/core/partition\.cpp:\d+ in ", report), report
    # Nothing in the built module names the folder it was built from, but
    # for the sanitizers' own records of source places, which the compiler
    # does not remap (a sanitizer build is never shipped).
    if not UNDER_ASAN:
        with open(kavrel.__file__, "rb") as module:
            assert REPOSITORY.encode() + b"/" not in module.read()


# ---- reference counts ---------------------------------------------------------

def refcounts(objects):
    return [sys.getrefcount(o) for o in objects]


def repeat(call, times=50, error=None):
    for _ in range(times):
        if error is None:
            call()
        else:
            with pytest.raises(error):
                call()


def test_exact_edges_keeps_reference_counts():
    proteins = ["MKVLAAGIV" + str(i) for i in range(4)]
    gap_open = Index(5)
    watched = [proteins, *proteins, gap_open, GlobalAligner, KernelVariant.ProteinGlobal]
    before = refcounts(watched)
    repeat(lambda: exact_edges(KernelVariant.ProteinGlobal, proteins, 0.5, 1, False, gap_open,
                               gap_extend=Index(1)))
    # a failing conversion of the last item
    repeat(lambda: exact_edges(KernelVariant.ProteinGlobal, proteins + [1], 0.5, 1, False,
                               gap_open), error=TypeError)
    # a failing kernel constructor
    repeat(lambda: exact_edges(KernelVariant.ProteinGlobal, proteins, 0.5, 1, False,
                               gap_open, foo=1), error=TypeError)
    assert refcounts(watched) == before


def test_edge_store_keeps_reference_counts():
    edges = [(10**20 % 7, 1, 0.5 + i) for i in range(5)]
    weights = [e[2] for e in edges]
    watched = [edges, *edges, *weights]
    before = refcounts(watched)
    repeat(lambda: EdgeStore(2, edges))
    repeat(lambda: EdgeStore(2, edges + [(0, 1)]), error=TypeError)
    repeat(lambda: EdgeStore(2, edges + [(0, 1, "x")]), error=TypeError)
    assert refcounts(watched) == before


def test_from_list_keeps_reference_counts():
    bools = [np.bool_(True), np.bool_(False)]
    reals = [0.5 + i for i in range(4)]
    watched = [bools, *bools, reals, *reals]
    before = refcounts(watched)
    repeat(lambda: BitFingerprint.from_list(bools))
    repeat(lambda: BitFingerprint.from_list(bools + [1]), error=TypeError)
    repeat(lambda: RealFingerprint.from_list(reals))
    repeat(lambda: RealFingerprint.from_list(reals + [None]), error=TypeError)
    assert refcounts(watched) == before


def test_dataset_conversion_keeps_reference_counts(morgan):
    bit_items = [BIT, [True, False], np.array([True, False]), morgan.bits[0]]
    real_items = [REAL, [1.5], np.array([1.0]), morgan.counts[0]]
    watched = [bit_items, *bit_items, real_items, *real_items, TanimotoBit, TanimotoReal]
    before = refcounts(watched)
    repeat(lambda: exact_nearest_neighbors(KernelVariant.TanimotoBit, bit_items, bit_items, 1,
                                           progress=False))
    repeat(lambda: exact_nearest_neighbors(KernelVariant.TanimotoReal, real_items, real_items, 1,
                                           progress=False))
    repeat(lambda: exact_edges(KernelVariant.TanimotoBit, bit_items + ["10"], progress=False),
           error=TypeError)
    repeat(lambda: exact_edges(KernelVariant.TanimotoReal, real_items + [[None]], progress=False),
           error=TypeError)
    assert refcounts(watched) == before

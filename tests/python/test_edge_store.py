"""EdgeStore and EdgeStoreIter from Python: construction, item access,
iteration, text forms, and the .edgestr / .edgelist files."""
import gc
import math
import pathlib
import random
import struct
import sys

import numpy as np
import pytest

from kavrel.core import EdgeStore, EdgeStoreIter

INF = float("inf")
NAN = float("nan")


def f32(x):
    """The float that an f32 weight of value x comes back as."""
    with np.errstate(over="ignore"):  # beyond the f32 range is meant to give inf
        return float(np.float32(x))


def f32_bits(x):
    return struct.pack("<f", x)


def binary_file(flag, node_count, records, count=None):
    """Hand-made .edgestr bytes: header, then (source, target, weight)
    records of the flag's layout."""
    ids = "<II" if flag == 0 else "<QQ"
    body = b"".join(struct.pack(ids, s, t) + struct.pack("<f", w) for s, t, w in records)
    count = len(records) if count is None else count
    return bytes([flag]) + struct.pack("<QQ", node_count, count) + body


# ---- construction ----------------------------------------------------------


def test_construction_keeps_edges_in_order_with_duplicates_and_self_loops():
    edges = [(2, 1, 0.5), (0, 0, 0.25), (2, 1, 0.5), (1, 2, 0.75), (7, 9, 1.0)]
    store = EdgeStore(3, edges)
    assert store.edges() == edges
    assert store.node_count() == 3
    assert len(store) == 5


def test_construction_by_keyword_and_from_any_sequence():
    store = EdgeStore(edges=((0, 1, 1), (1, 2, 2.5)), node_count=5)
    assert store.edges() == [(0, 1, 1.0), (1, 2, 2.5)]
    assert isinstance(store[0][2], float)
    assert store.node_count() == 5


@pytest.mark.parametrize(
    "given",
    [0.9, 0.1, 1e-7, 2.0**-149, 1e-46, 3.4028235e38, 1e40, -1e40, -0.0, 16777217, 3],
)
def test_weights_come_back_as_the_exact_f32(given):
    store = EdgeStore(2, [(0, 1, given)])
    weight = store[0][2]
    assert f32_bits(weight) == f32_bits(f32(given))
    assert weight == f32(given)


def test_weight_0_9_is_the_f32_value():
    assert EdgeStore(2, [(0, 1, 0.9)])[0] == (0, 1, 0.8999999761581421)


@pytest.mark.parametrize(
    "node_count, edges, message",
    [
        ("3", [], "argument 'node_count': 'str' object cannot be interpreted as an integer"),
        (3.0, [], "argument 'node_count': 'float' object cannot be interpreted as an integer"),
        (3, [[0, 1, 0.5]], "argument 'edges': 'list' object is not an instance of 'tuple'"),
        (3, [(0, 1)], "argument 'edges': expected tuple of length 3, but got tuple of length 2"),
        (3, [(0, 1, 0.5, 0)],
         "argument 'edges': expected tuple of length 3, but got tuple of length 4"),
        (3, {(0, 1, 0.5)}, "argument 'edges': 'set' object is not an instance of 'Sequence'"),
        (3, None, "argument 'edges': 'None' is not an instance of 'Sequence'"),
        (3, [(0, 1, 0.5), (0.0, 1, 0.5)],
         "argument 'edges': 'float' object cannot be interpreted as an integer"),
        (3, [(0, 1, "0.5")], "argument 'edges': must be real number, not str"),
    ],
)
def test_constructor_type_errors_name_the_argument(node_count, edges, message):
    with pytest.raises(TypeError) as info:
        EdgeStore(node_count, edges)
    assert str(info.value) == message
    assert isinstance(info.value.__cause__, TypeError)


@pytest.mark.parametrize("text", ["abc", "", "0 1 0.5"])
def test_str_is_refused_as_edges(text):
    with pytest.raises(TypeError, match=r"^argument 'edges': .*str"):
        EdgeStore(3, text)


@pytest.mark.parametrize(
    "node_count, edges",
    [(-1, []), (2**64, []), (3, [(-1, 1, 0.5)]), (3, [(0, -1, 0.5)]), (3, [(0, 2**64, 0.5)])],
)
def test_out_of_range_ids_are_overflow_errors_without_the_argument_name(node_count, edges):
    with pytest.raises(OverflowError) as info:
        EdgeStore(node_count, edges)
    assert "argument" not in str(info.value)


def test_binding_errors_of_the_constructor():
    with pytest.raises(TypeError) as info:
        EdgeStore(3)
    assert str(info.value) == (
        "EdgeStore.__new__() missing 1 required positional argument: 'edges'")
    with pytest.raises(TypeError) as info:
        EdgeStore(3, [], node_count=3)
    assert str(info.value) == "EdgeStore.__new__() got multiple values for argument 'node_count'"


def test_reference_counts_unchanged_by_construction():
    weight = float("0.625")  # a fresh object, not a shared constant
    edge = (0, 1, weight)
    edges = [edge] * 50
    before = (sys.getrefcount(weight), sys.getrefcount(edge), sys.getrefcount(edges))
    for _ in range(3):
        EdgeStore(3, edges)
    with pytest.raises(TypeError):
        EdgeStore(3, edges + [(0, 1, "bad")])
    with pytest.raises(OverflowError):
        EdgeStore(3, edges + [(0, -1, weight)])
    assert (sys.getrefcount(weight), sys.getrefcount(edge), sys.getrefcount(edges)) == before


# ---- item access -----------------------------------------------------------

THREE = [(0, 1, 0.5), (1, 2, 0.25), (2, 0, 0.125)]


@pytest.mark.parametrize("idx, expected", [(0, 0), (2, 2), (-1, 2), (-3, 0), (np.int64(1), 1)])
def test_getitem_with_positive_and_negative_indices(idx, expected):
    assert EdgeStore(3, THREE)[idx] == THREE[expected]


@pytest.mark.parametrize(
    "edges, idx",
    [([], 0), ([], -1), (THREE, 3), (THREE, -4), (THREE, 2**63 - 1), (THREE, -(2**63))],
)
def test_getitem_out_of_range_names_the_index_as_given(edges, idx):
    store = EdgeStore(3, edges)
    with pytest.raises(IndexError) as info:
        store[idx]
    assert info.value.args == (
        f"index {idx} out of range for EdgeStore of length {len(edges)}",)
    assert store.edges() == edges


@pytest.mark.parametrize("idx", [slice(0, 1), 1.0, "0", None])
def test_getitem_refuses_non_integers_naming_idx(idx):
    with pytest.raises(TypeError, match=r"^argument 'idx': "):
        EdgeStore(3, THREE)[idx]


def test_getitem_beyond_signed_64_bits_is_an_overflow_error():
    with pytest.raises(OverflowError):
        EdgeStore(3, THREE)[2**63]


# ---- iteration -------------------------------------------------------------


def test_iteration_yields_the_edges_in_order():
    store = EdgeStore(3, THREE)
    assert list(store) == THREE
    assert [store[i] for i in range(len(store))] == THREE
    assert list(EdgeStore(0, [])) == []


def test_iterator_outlives_its_store_and_keeps_ending():
    store = EdgeStore(3, THREE)
    it = iter(store)
    assert type(it) is EdgeStoreIter
    assert iter(it) is it
    assert next(it) == THREE[0]
    del store
    gc.collect()
    assert list(it) == THREE[1:]
    for _ in range(2):
        with pytest.raises(StopIteration) as info:
            next(it)
        assert info.value.args == ()


def test_iterators_are_independent():
    store = EdgeStore(3, THREE)
    first, second = iter(store), iter(store)
    assert next(first) == THREE[0]
    assert next(first) == THREE[1]
    assert next(second) == THREE[0]


def test_iterator_class_cannot_be_instantiated_and_has_no_doc():
    with pytest.raises(TypeError):
        EdgeStoreIter()
    assert EdgeStoreIter.__doc__ is None


def test_store_class_is_closed():
    with pytest.raises(TypeError):
        type("Sub", (EdgeStore,), {})
    store = EdgeStore(3, THREE)
    with pytest.raises(AttributeError):
        store.extra = 1


# ---- text forms ------------------------------------------------------------


@pytest.mark.parametrize(
    "node_count, edges, text",
    [(0, [], "EdgeStore(n=0)"), (3, THREE[:2], "EdgeStore(n=2)"), (100, THREE, "EdgeStore(n=3)")],
)
def test_str_counts_edges_not_nodes(node_count, edges, text):
    assert str(EdgeStore(node_count, edges)) == text


REPR_CASES = [
    ([], "[\n]"),
    ([(0, 1, 0.9), (1, 2, 0.7)], "[ 0, 1, 0.9,\n  1, 2, 0.7,\n]"),
    (
        [(0, 1, 1.0), (1, 2, NAN), (2, 3, -0.0), (3, 4, 1e-7), (4, 5, 0.5),
         (5, 6, INF), (6, 7, -INF), (7, 8, 2.5), (8, 9, 100.0), (9, 4294967295, 0.9)],
        "[ 0, 1, 1,\n  1, 2, NaN,\n  2, 3, -0,\n  3, 4, 0.0000001,\n  4, 5, 0.5,\n"
        "  5, 6, inf,\n  6, 7, -inf,\n  7, 8, 2.5,\n  8, 9, 100,\n  9, 4294967295, 0.9,\n]",
    ),
    (
        [(i, i + 1, float(i)) for i in range(11)],
        "[ 0, 1, 0,\n  1, 2, 1,\n  2, 3, 2,\n  3, 4, 3,\n  4, 5, 4,\n   ...\n"
        "  6, 7, 6,\n  7, 8, 7,\n  8, 9, 8,\n  9, 10, 9,\n  10, 11, 10,\n]",
    ),
    (
        [(i, 2 * i, 0.25) for i in range(1000)],
        "[ 0, 0, 0.25,\n  1, 2, 0.25,\n  2, 4, 0.25,\n  3, 6, 0.25,\n  4, 8, 0.25,\n   ...\n"
        "  995, 1990, 0.25,\n  996, 1992, 0.25,\n  997, 1994, 0.25,\n  998, 1996, 0.25,\n"
        "  999, 1998, 0.25,\n]",
    ),
]


@pytest.mark.parametrize("edges, text", REPR_CASES)
def test_repr_layout(edges, text):
    assert repr(EdgeStore(5000, edges)) == text


def test_repr_of_wide_ids():
    store = EdgeStore(2**64 - 1, [(2**64 - 1, 2**32, 0.5)])
    assert repr(store) == "[ 18446744073709551615, 4294967296, 0.5,\n]"


# ---- id width, seen through the binary file --------------------------------


@pytest.mark.parametrize(
    "node_count, edges, flag",
    [
        (4294967295, [(4294967294, 0, 0.5)], 0),
        (4294967296, [(4294967295, 0, 0.5)], 1),
        (2**64 - 1, [(2**64 - 1, 0, 0.5)], 1),
        # A small node count with an id that needs 64 bits keeps the id whole.
        (3, [(0, 1, 0.5), (0, 4294967296, 0.25)], 1),
    ],
)
def test_width_follows_node_count_and_never_truncates_ids(tmp_path, node_count, edges, flag):
    path = tmp_path / "w.edgestr"
    EdgeStore(node_count, edges).save(str(path))
    data = path.read_bytes()
    record = 12 if flag == 0 else 20
    assert data[0] == flag
    assert struct.unpack_from("<QQ", data, 1) == (node_count, len(edges))
    assert len(data) == 17 + record * len(edges)
    assert data == binary_file(flag, node_count, edges)
    loaded = EdgeStore.load(str(path))
    assert loaded.edges() == EdgeStore(node_count, edges).edges()
    assert loaded.node_count() == node_count


# ---- files: exact contents and round trips ---------------------------------

EXAMPLE_BYTES = bytes.fromhex(
    "00" "0300000000000000" "0100000000000000" "00000000" "01000000" "0000003f")


@pytest.mark.parametrize(
    "node_count, edges, name, content",
    [
        (3, [(0, 1, 0.5)], "e.edgestr", EXAMPLE_BYTES),
        (3, [(0, 1, 0.5)], "e.edgelist", b"# n = 3\n0 1 0.5\n"),
        (0, [], "e.edgestr", bytes(17)),
        (0, [], "e.edgelist", b"# n = 0\n"),
        (9, [(8, 0, -0.0), (1, 2, 1e-7), (3, 4, NAN), (5, 6, -INF), (7, 7, 1.0)], "e.edgelist",
         b"# n = 9\n8 0 -0\n1 2 0.0000001\n3 4 NaN\n5 6 -inf\n7 7 1\n"),
        # Large integral weights: the shortest digits that read back, not the exact expansion.
        (2, [(0, 1, 3.4028235e38), (1, 0, 123456789.0)], "e.edgelist",
         b"# n = 2\n0 1 340282350000000000000000000000000000000\n1 0 123456790\n"),
    ],
)
def test_saved_file_contents(tmp_path, node_count, edges, name, content):
    path = tmp_path / name
    assert EdgeStore(node_count, edges).save(str(path)) is None
    assert path.read_bytes() == content


def test_save_overwrites_an_existing_longer_file(tmp_path):
    path = tmp_path / "e.edgestr"
    path.write_bytes(b"x" * 1000)
    EdgeStore(3, [(0, 1, 0.5)]).save(str(path))
    assert path.read_bytes() == EXAMPLE_BYTES


@pytest.mark.parametrize("node_count", [1000, 2**40])
def test_binary_round_trip_is_byte_exact(tmp_path, node_count):
    rng = random.Random(6)
    edges = [(rng.randrange(1000), rng.randrange(1000), rng.random()) for _ in range(5000)]
    first, second = tmp_path / "a.edgestr", tmp_path / "b.edgestr"
    EdgeStore(node_count, edges).save(str(first))
    loaded = EdgeStore.load(str(first))
    assert loaded.node_count() == node_count
    assert loaded.edges() == EdgeStore(node_count, edges).edges()
    loaded.save(str(second))
    assert second.read_bytes() == first.read_bytes()


def special_weights():
    return [
        0.0, -0.0, INF, -INF, 2.0**-149, -(2.0**-149), 2.0**-126 - 2.0**-149, 2.0**-126,
        3.4028234663852886e38, -3.4028234663852886e38, 1e-7, 0.1, 1.0, 16777216.0,
    ]


def random_f32(rng):
    while True:
        (value,) = struct.unpack("<f", struct.pack("<I", rng.getrandbits(32)))
        if not math.isnan(value):
            return value


@pytest.mark.parametrize("node_count", [50, 2**64 - 1])
def test_text_round_trip_reproduces_every_weight_bit_for_bit(tmp_path, node_count):
    rng = random.Random(2024)
    weights = special_weights() + [random_f32(rng) for _ in range(3000)]
    top = node_count - 1
    edges = [(rng.randrange(50), top if i % 7 == 0 else rng.randrange(50), w)
             for i, w in enumerate(weights)]
    path = tmp_path / "r.edgelist"
    EdgeStore(node_count, edges).save(str(path))
    loaded = EdgeStore.load(str(path))
    assert loaded.node_count() == node_count
    got = loaded.edges()
    assert [(s, t) for s, t, _ in got] == [(s, t) for s, t, _ in edges]
    assert [f32_bits(w) for _, _, w in got] == [f32_bits(w) for _, _, w in edges]
    assert b"e" not in path.read_bytes()  # positional notation, never an exponent


def test_text_round_trip_of_nan_keeps_nan(tmp_path):
    path = tmp_path / "n.edgelist"
    EdgeStore(2, [(0, 1, NAN), (1, 0, -NAN)]).save(str(path))
    assert all(math.isnan(w) for _, _, w in EdgeStore.load(str(path)))


def test_binary_flag_is_kept_on_load_and_trailing_bytes_are_ignored(tmp_path):
    # Flag 1 with a node count that would select 32-bit ids.
    content = binary_file(1, 3, [(0, 1, 0.5), (2, 2, -0.0)])
    path = tmp_path / "wide.edgestr"
    path.write_bytes(content + b"trailing junk")
    loaded = EdgeStore.load(str(path))
    assert loaded.node_count() == 3
    assert [f32_bits(w) for _, _, w in loaded] == [f32_bits(0.5), f32_bits(-0.0)]
    assert loaded.edges() == [(0, 1, 0.5), (2, 2, -0.0)]
    again = tmp_path / "again.edgestr"
    loaded.save(str(again))
    assert again.read_bytes() == content


@pytest.mark.parametrize(
    "content, node_count, edges",
    [
        (b"# n = 3\r\n0 1 0.5\r\n", 3, [(0, 1, 0.5)]),
        (b"# n =  12  \n0\t1  0.5 extra\n", 12, [(0, 1, 0.5)]),
        (b"# n = +007\n0 1 1e-3\n2 1 NaN", 7, [(0, 1, f32(1e-3)), (2, 1, NAN)]),
        (b"# n = 3", 3, []),
        (b"# n = 18446744073709551615\n18446744073709551615 0 -INF\n",
         2**64 - 1, [(2**64 - 1, 0, -INF)]),
    ],
)
def test_text_load_accepts_lenient_forms(tmp_path, content, node_count, edges):
    path = tmp_path / "t.edgelist"
    path.write_bytes(content)
    loaded = EdgeStore.load(str(path))
    assert loaded.node_count() == node_count
    got = loaded.edges()
    assert len(got) == len(edges)
    for (s, t, w), (es, et, ew) in zip(got, edges):
        assert (s, t) == (es, et)
        assert f32_bits(w) == f32_bits(ew) or (math.isnan(w) and math.isnan(ew))


# ---- file errors -----------------------------------------------------------

LOAD_ERRORS = [
    ("e.edgestr", b"", "failed to fill whole buffer"),
    ("e.edgestr", EXAMPLE_BYTES[:16], "failed to fill whole buffer"),
    ("e.edgestr", EXAMPLE_BYTES[:22], "failed to fill whole buffer"),
    ("e.edgestr", EXAMPLE_BYTES[:28], "failed to fill whole buffer"),
    ("e.edgestr", binary_file(0, 3, [], count=2**63), "failed to fill whole buffer"),
    ("e.edgestr", binary_file(1, 3, [(0, 1, 0.5)], count=2**64 - 1),
     "failed to fill whole buffer"),
    ("e.edgestr", b"\x07" + EXAMPLE_BYTES[1:], "unknown store-width flag: 0x07"),
    ("e.edgestr", b"\xff" + bytes(16), "unknown store-width flag: 0xFF"),
    ("e.edgelist", b"", "file is empty"),
    ("e.edgelist", b"# n =3\n0 1 0.5\n", 'malformed header: "# n =3"'),
    ("e.edgelist", b'#\tn = "3"\n', 'malformed header: "#\\tn = \\"3\\""'),
    ("e.edgelist", b"# n = 12 nodes\n", "invalid digit found in string"),
    ("e.edgelist", b"# n = \n", "cannot parse integer from empty string"),
    ("e.edgelist", b"# n = 18446744073709551616\n", "number too large to fit in target type"),
    ("e.edgelist", b"# n = 3\n0 1\n", "line 2: missing w"),
    ("e.edgelist", b"# n = 3\n\n0 1 0.5\n", "line 2: missing u"),
    ("e.edgelist", b"# n = 3\n0 1 0.5\n  1\n", "line 3: missing v"),
    ("e.edgelist", b"# n = 3\n0 -1 0.5\n", "invalid digit found in string"),
    ("e.edgelist", b"# n = 3\n0 1 abc\n", "invalid float literal"),
    ("e.edgelist", b"# n = 3\n0 1 0.5\n\xff 1 0.5\n", "stream did not contain valid UTF-8"),
]


@pytest.mark.parametrize("name, content, message", LOAD_ERRORS)
def test_load_errors_are_oserrors_carrying_only_the_message(tmp_path, name, content, message):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(OSError) as info:
        EdgeStore.load(str(path))
    assert type(info.value) is OSError
    assert info.value.args == (message,)
    assert info.value.errno is None


@pytest.mark.parametrize(
    "name, message",
    [
        ("edges.txt", "unknown extension '.txt': expected .edgelist or .edgestr"),
        ("E.EDGESTR", "unknown extension '.EDGESTR': expected .edgelist or .edgestr"),
        ("edges.", "unknown extension '.': expected .edgelist or .edgestr"),
        ("edges", "cannot determine extension of '{path}'"),
        (".edgestr", "cannot determine extension of '{path}'"),
    ],
)
@pytest.mark.parametrize("operation", ["save", "load"])
def test_extension_rule_refuses_before_touching_files(tmp_path, name, message, operation):
    path = str(tmp_path / name)
    store = EdgeStore(3, [(0, 1, 0.5)])
    with pytest.raises(OSError) as info:
        store.save(path) if operation == "save" else EdgeStore.load(path)
    assert info.value.args == (message.format(path=path),)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("name", ["x.tar.edgestr", "dir.d/x.edgelist"])
def test_extension_is_taken_from_the_last_component(tmp_path, name):
    (tmp_path / "dir.d").mkdir()
    store = EdgeStore(3, [(0, 1, 0.5)])
    path = str(tmp_path / name)
    store.save(path)
    assert EdgeStore.load(path).edges() == store.edges()


@pytest.mark.parametrize(
    "operation, name, message",
    [
        ("load", "missing.edgestr", "No such file or directory (os error 2)"),
        ("load", "missing.edgelist", "No such file or directory (os error 2)"),
        ("save", "no/such/dir.edgestr", "No such file or directory (os error 2)"),
        ("load", "adir.edgestr", "Is a directory (os error 21)"),
        ("save", "adir.edgelist", "Is a directory (os error 21)"),
    ],
)
def test_os_failures_carry_the_os_error_text(tmp_path, operation, name, message):
    (tmp_path / "adir.edgestr").mkdir()
    (tmp_path / "adir.edgelist").mkdir()
    path = str(tmp_path / name)
    with pytest.raises(OSError) as info:
        EdgeStore(3, []).save(path) if operation == "save" else EdgeStore.load(path)
    assert info.value.args == (message,)


@pytest.mark.parametrize("operation", ["save", "load"])
def test_path_with_nul_byte_is_refused_without_touching_files(tmp_path, operation):
    path = str(tmp_path / "a\0b.edgestr")
    with pytest.raises(OSError) as info:
        EdgeStore(3, []).save(path) if operation == "save" else EdgeStore.load(path)
    assert len(info.value.args) == 1
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("path", [pathlib.Path("e.edgestr"), b"e.edgestr", None])
def test_path_must_be_a_str(path):
    kind = "'None'" if path is None else f"'{type(path).__name__}' object"
    message = f"argument 'path': {kind} is not an instance of 'str'"
    with pytest.raises(TypeError) as info:
        EdgeStore(3, []).save(path)
    assert str(info.value) == message
    with pytest.raises(TypeError) as info:
        EdgeStore.load(path)
    assert str(info.value) == message


def test_load_is_static_and_binds_one_argument(tmp_path):
    with pytest.raises(TypeError) as info:
        EdgeStore.load("a.edgestr", "b.edgestr")
    assert str(info.value) == "EdgeStore.load() takes 1 positional arguments but 2 were given"
    path = tmp_path / "e.edgestr"
    path.write_bytes(EXAMPLE_BYTES)
    assert EdgeStore(0, []).load(path=str(path)).edges() == [(0, 1, 0.5)]

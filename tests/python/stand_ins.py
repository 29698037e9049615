"""Objects that stand in for numbers, strings, containers and RDKit vectors in
the tests: the odd cases real objects cannot produce (indices out of range,
huge lengths, wrong result types, conversions that change their container,
lookups that fail in unusual ways)."""


class Index:
    """Not an int, but usable as one through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Real:
    """Not a float, but usable as one through __float__."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class Text(str):
    """A str subclass, which str parameters accept."""


class Clearing:
    """An item whose conversion empties the list it came from (set `owner`)."""

    def __init__(self, value):
        self.value, self.owner = value, None

    def __index__(self):
        self.owner.clear()
        return self.value

    def __float__(self):
        self.owner.clear()
        return float(self.value)


class ToList:
    """Answers tolist() with a given result, as a NumPy array would."""

    def __init__(self, result):
        self.result = result

    def tolist(self):
        return self.result


class FailingProbe:
    """An object whose attribute lookup fails with something other than
    AttributeError."""

    def __init__(self, name, error):
        self.name, self.error = name, error

    def __getattr__(self, name):
        if name == self.name:
            raise self.error
        raise AttributeError(name)


class BitVector:
    """Answers the bit-vector calls the way an RDKit bit vector does."""

    def __init__(self, n, on_bits):
        self.n, self.on_bits = n, on_bits

    def GetNumBits(self):
        return self.n

    def GetOnBits(self):
        return self.on_bits


class SparseBitVect(BitVector):
    """Named like RDKit's sparse bit vector, which is refused by its type name;
    `calls` records the vector calls it received."""

    def __init__(self, n, on_bits):
        super().__init__(n, on_bits)
        self.calls = []

    def GetNumBits(self):
        self.calls.append("GetNumBits")
        return super().GetNumBits()

    def GetOnBits(self):
        self.calls.append("GetOnBits")
        return super().GetOnBits()


class CountVector:
    """Answers the count-vector calls the way an RDKit count vector does."""

    def __init__(self, n, elements):
        self.n, self.elements = n, elements

    def GetLength(self):
        return self.n

    def GetNonzeroElements(self):
        return self.elements


class SparseIntVect:
    """Stands in for RDKit's count vector class: records every vector made
    (in `made`) and the items set on it."""
    made = []

    def __init__(self, n):
        self.n, self.items = n, []
        SparseIntVect.made.append(self)

    def __setitem__(self, index, count):
        self.items.append((index, count))

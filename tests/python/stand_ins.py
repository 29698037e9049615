"""Objects that answer the RDKit vector calls the package uses, for the odd
cases real RDKit vectors cannot produce (indices out of range, huge lengths,
wrong result types)."""


class BitVector:
    """Answers the bit-vector calls the way an RDKit bit vector does."""

    def __init__(self, n, on_bits):
        self.n, self.on_bits = n, on_bits

    def GetNumBits(self):
        return self.n

    def GetOnBits(self):
        return self.on_bits


class CountVector:
    """Answers the count-vector calls the way an RDKit count vector does."""

    def __init__(self, n, elements):
        self.n, self.elements = n, elements

    def GetLength(self):
        return self.n

    def GetNonzeroElements(self):
        return self.elements

"""The kernel of a run as it travels to the workers: the variant and the
caller's extra arguments, from which each task builds the kernel object by
calling kavrel's own class, exactly as kavrel's dispatch does.

kavrel's enumeration members (a ScoringMatrix, a CoverageMode, ...) cannot
be pickled, so each travels as the name of its class and member and is
looked up again on the worker."""
import importlib

from kavrel.kernels import KernelVariant
from kavrel.kernels.molecules import TanimotoBit, TanimotoReal
from kavrel.kernels.protein.sequence import GlobalAligner, LocalAligner

# The kernel class of each variant, as kavrel's dispatch chooses it.
KERNEL_CLASSES = {
    int(KernelVariant.ProteinGlobal): GlobalAligner,
    int(KernelVariant.ProteinLocal): LocalAligner,
    int(KernelVariant.TanimotoBit): TanimotoBit,
    int(KernelVariant.TanimotoReal): TanimotoReal,
}


class _Member:
    """A kavrel enumeration member by module, class and member name."""

    def __init__(self, module, cls, name):
        self.module, self.cls, self.name = module, cls, name

    def resolve(self):
        return getattr(getattr(importlib.import_module(self.module), self.cls), self.name)


def _portable(value):
    """`value`, or a _Member standing for it when it is an enumeration
    member of kavrel (its class holds the member itself as an attribute)."""
    cls = type(value)
    if not cls.__module__.startswith("kavrel"):
        return value
    for name in dir(cls):
        if not name.startswith("_") and getattr(cls, name) is value:
            return _Member(cls.__module__, cls.__name__, name)
    return value


def _local(value):
    return value.resolve() if isinstance(value, _Member) else value


class KernelSpec:
    """The variant and the extra arguments, in a form that pickles."""

    def __init__(self, variant, args, kwargs):
        self.variant = int(variant)
        self.args = tuple(_portable(a) for a in args)
        self.kwargs = {k: _portable(v) for k, v in kwargs.items()}

    def build(self):
        """kavrel's kernel object: its class called with the arguments."""
        args = [_local(a) for a in self.args]
        kwargs = {k: _local(v) for k, v in self.kwargs.items()}
        return KERNEL_CLASSES[self.variant](*args, **kwargs)

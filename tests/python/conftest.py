import os
import pathlib

import pytest

# Under AddressSanitizer (scripts/test --sanitize) operator new aborts on an
# allocation it cannot make instead of throwing, so the tests that request
# one on purpose (marked huge_allocation) skip there.
UNDER_ASAN = "libasan" in pathlib.Path("/proc/self/maps").read_text()


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "huge_allocation: requests an allocation no machine can make; "
                   "skipped under AddressSanitizer")


def pytest_collection_modifyitems(config, items):
    if not UNDER_ASAN:
        return
    skip = pytest.mark.skip(reason="AddressSanitizer aborts on a huge allocation")
    for item in items:
        if "huge_allocation" in item.keywords:
            item.add_marker(skip)


def child_env(**overrides):
    """The environment for a child interpreter that imports kavrel from the
    same build; the rest is kept (the sanitizer preload included)."""
    import kavrel

    env = dict(os.environ, **overrides)
    package_dir = os.path.dirname(os.path.abspath(kavrel.__file__))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_dir, env.get("PYTHONPATH")]))
    return env


def raises_exactly(error_type, callable_, *args, **kwargs):
    """Runs a call that must raise exactly `error_type` (not a subclass) and
    returns the exception."""
    with pytest.raises(error_type) as info:
        callable_(*args, **kwargs)
    assert type(info.value) is error_type, f"expected {error_type.__name__}, got {info.value!r}"
    return info.value


def internal_fault(callable_, *args, **kwargs):
    """Runs a call that must end in the package's internal-fault exception
    and returns that exception."""
    with pytest.raises(BaseException) as info:
        callable_(*args, **kwargs)
    error = info.value
    assert not isinstance(error, Exception), f"expected an internal fault, got {error!r}"
    assert type(error).__bases__ == (BaseException,)
    return error


# Real molecules (common medicines, metabolites and simple aromatics and
# chains): varied sizes, and repeated atom environments so that the count
# fingerprints hold values above 1.
SMILES = [
    "CC(=O)Oc1ccccc1C(=O)O",
    "CN1C=NC2=C1C(=O)N(C(=O)N2C)C",
    "CC(C)Cc1ccc(cc1)C(C)C(=O)O",
    "CC(=O)Nc1ccc(O)cc1",
    "CN1CCC[C@H]1c1cccnc1",
    "OC[C@H]1OC(O)[C@H](O)[C@@H](O)[C@@H]1O",
    "CCCCCCCCCCCCCCCC(=O)O",
    "CCCCCCCC/C=C\\CCCCCCCC(=O)O",
    "c1ccc2cc3ccccc3cc2c1",
    "CC(C)NCC(O)COc1cccc2ccccc12",
    "CN(C)CCCN1c2ccccc2CCc2ccccc21",
    "Clc1ccc(cc1)C(c1ccc(Cl)cc1)C(Cl)(Cl)Cl",
    "CC1(C)S[C@@H]2[C@H](NC(=O)Cc3ccccc3)C(=O)N2[C@H]1C(=O)O",
    "COc1ccc2[nH]cc(CCNC(C)=O)c2c1",
    "NCCc1ccc(O)c(O)c1",
    "C[C@]12CC[C@H]3[C@@H](CCc4cc(O)ccc34)[C@@H]1CC[C@@H]2O",
    "OC(=O)CCCCCCCCC(=O)O",
    "c1ccc(cc1)-c1ccccc1",
    "FC(F)(F)c1ccc(Oc2ccccc2)cc1",
    "CCN(CC)CC(=O)Nc1c(C)cccc1C",
    "O=C(O)c1ccccc1O",
    "CC(C)(C)NCC(O)c1ccc(O)c(CO)c1",
    "Nc1ncnc2n(cnc12)[C@@H]1O[C@H](CO)[C@@H](O)[C@H]1O",
    "CCOC(=O)C1=C(C)NC(C)=C(C1c1ccccc1[N+](=O)[O-])C(=O)OC",
    "CSCC[C@H](N)C(=O)O",
    "C1CCCCCCCCCCC1",
    "CC12CCC3C(CCC4=CC(=O)CCC34C)C1CCC2O",
    "OCC(O)CO",
]


class MorganFingerprints:
    """RDKit Morgan fingerprints (radius 2) of SMILES: `bits` holds the
    ExplicitBitVect and `counts` the UIntSparseIntVect of each molecule."""

    def __init__(self, fp_size):
        from rdkit import Chem
        from rdkit.Chem import rdFingerprintGenerator

        generator = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=fp_size)
        molecules = [Chem.MolFromSmiles(smiles) for smiles in SMILES]
        self.bits = [generator.GetFingerprint(m) for m in molecules]
        self.counts = [generator.GetCountFingerprint(m) for m in molecules]


@pytest.fixture(scope="session")
def morgan():
    """2048-bit Morgan fingerprints of the real molecules above."""
    return MorganFingerprints(2048)

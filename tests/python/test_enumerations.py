import pytest

from kavrel.kernels import KernelVariant


@pytest.mark.parametrize("member,value", [
    (KernelVariant.ProteinGlobal, 0), (KernelVariant.ProteinLocal, 1),
    (KernelVariant.TanimotoBit, 2), (KernelVariant.TanimotoReal, 3),
])
def test_members_convert_to_their_values_and_compare_with_ints(member, value):
    assert int(member) == value
    assert member == value and value == member
    assert not (member != value)
    assert member is getattr(KernelVariant, repr(member).split(".")[1])


def test_repr_and_str_name_the_enumeration_and_member():
    assert repr(KernelVariant.ProteinGlobal) == "KernelVariant.ProteinGlobal"
    assert str(KernelVariant.TanimotoBit) == "KernelVariant.TanimotoBit"


@pytest.mark.parametrize("other", [2.0, "2", None, object(), 2**70])
def test_anything_but_members_and_ints_is_unequal(other):
    assert KernelVariant.TanimotoBit != other
    assert not (KernelVariant.TanimotoBit == other)


def test_bools_count_as_ints():
    assert KernelVariant.ProteinLocal == True  # noqa: E712
    assert KernelVariant.ProteinGlobal == False  # noqa: E712


def test_members_of_one_enumeration_compare_by_value():
    assert KernelVariant.TanimotoBit == KernelVariant.TanimotoBit
    assert KernelVariant.TanimotoBit != KernelVariant.TanimotoReal


@pytest.mark.parametrize("compare", [
    lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b, lambda a, b: a >= b,
])
def test_ordering_is_refused(compare):
    with pytest.raises(TypeError):
        compare(KernelVariant.ProteinGlobal, KernelVariant.ProteinLocal)
    with pytest.raises(TypeError):
        compare(KernelVariant.ProteinGlobal, 1)


def test_members_are_unhashable_and_the_class_cannot_be_called_or_subclassed():
    with pytest.raises(TypeError):
        hash(KernelVariant.TanimotoBit)
    with pytest.raises(TypeError):
        {KernelVariant.TanimotoBit}
    with pytest.raises(TypeError):
        KernelVariant()
    with pytest.raises(TypeError):
        type("Sub", (KernelVariant,), {})
    with pytest.raises(AttributeError):
        KernelVariant.TanimotoBit.extra = 1

import pytest


def internal_fault(callable_, *args, **kwargs):
    """Runs a call that must end in the package's internal-fault exception
    and returns that exception."""
    with pytest.raises(BaseException) as info:
        callable_(*args, **kwargs)
    error = info.value
    assert not isinstance(error, Exception), f"expected an internal fault, got {error!r}"
    assert type(error).__bases__ == (BaseException,)
    return error

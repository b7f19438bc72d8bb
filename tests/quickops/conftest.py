"""Fixtures of the duvadera._quickops suites."""
import pytest

from tarvtest import python_ok


@pytest.fixture(scope="session")
def q():
    from duvadera import _quickops
    return _quickops


@pytest.fixture(scope="session")
def probe():
    import quickops_probe
    return quickops_probe


@pytest.fixture(scope="session")
def run_optimized():
    """Runs code under `python -O` and returns its stdout; fails on errors."""
    return lambda code: python_ok(code, "-O")

"""Fixtures of the duvadera._quickops suites."""
import os
import subprocess
import sys
import textwrap

import pytest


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
    def run(code):
        proc = subprocess.run(
            [sys.executable, "-O", "-c", textwrap.dedent(code)],
            capture_output=True, text=True, env=os.environ, timeout=120)
        assert proc.returncode == 0, proc.stderr
        return proc.stdout
    return run

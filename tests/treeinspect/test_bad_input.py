"""Hostile input never crashes the module: a seeded fuzz of every Python
form in a child interpreter (with and without assertions)."""
import os

import pytest

from tarvtest import assert_exit, run_script

FUZZ = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz.py")
ROUNDS = int(os.environ.get("TREEINSPECT_FUZZ_ROUNDS", "20000"))


@pytest.mark.native
@pytest.mark.parametrize("seed, flags", [(1, ()), (2, ("-O",)), (3, ())])
def test_fuzz_every_python_form(seed, flags):
    out = assert_exit(run_script(FUZZ, str(seed), str(ROUNDS), flags=flags, timeout=300))
    assert out.endswith("ok\n")

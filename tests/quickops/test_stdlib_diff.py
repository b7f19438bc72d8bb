"""Tokenize against the interpreter's tokenize module over its standard library."""
import glob
import os
import sys

import pytest

import quickops_tokdiff

pytestmark = pytest.mark.corpus

STDLIB = "/usr/lib/python3.11"


@pytest.mark.skipif(not os.path.isdir(STDLIB), reason="no standard library at " + STDLIB)
def test_stdlib_agrees_with_tokenize(q, capsys):
    paths = sorted(glob.glob(os.path.join(STDLIB, "**", "*.py"), recursive=True))
    assert len(paths) > 100
    tallies = quickops_tokdiff.run(paths)
    with capsys.disabled():
        for tally in tallies:
            sys.stdout.write("\n" + tally.report() + "\n")
    for tally in tallies:
        assert tally.files == len(paths)
        assert not tally.disagreements, tally.report()
        assert tally.agreed == tally.reference > 0

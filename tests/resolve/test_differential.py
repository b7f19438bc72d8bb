"""The differential against jedi over standard-library files and their
typeshed stubs, run once (corpus): the bench's harness with its targets as
assertions. Lookup: our definition's module agrees with goto's at 95% of the
positions with one answer; resolution: agree at least 55%, differ at most
10% (positions whose leftmost name is a parameter are counted apart: jedi
infers them from call sites)."""
import importlib.util
import os

import pytest

pytestmark = pytest.mark.corpus

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench", "lookup", "bench_lookup.py")


def test_against_jedi(tmp_path):
    if not os.path.isdir("/usr/lib/python3/dist-packages/mypy/typeshed/stdlib"):
        pytest.skip("python3-mypy's typeshed stubs are not installed")
    spec = importlib.util.spec_from_file_location("bench_lookup", BENCH)
    bench = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(bench)
    results = bench.main(str(tmp_path))
    agree, counted = results["lookup"]
    assert counted > 1000 and agree >= 0.95 * counted
    agree, differ, miss = results["resolve"]["other"]
    total = agree + differ + miss
    assert total > 500 and agree >= 0.55 * total and differ <= 0.10 * total

"""The bench's call expressions through our resolution, run once (corpus):
every row that needs only subsystems 21 to 29 agrees with the names a type
checker reads from the stubs (jedi is left to the bench)."""
import importlib.util
import os

import pytest

import duvadera.symboldata as sd

pytestmark = pytest.mark.corpus

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "..", "bench", "calls", "bench_calls.py")


def test_core_rows_agree_with_the_stubs(tmp_path):
    spec = importlib.util.spec_from_file_location("bench_calls", BENCH)
    bench = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(bench)
    env, mod, _, rows = bench.build_world(str(tmp_path))
    try:
        answers = [env.core.Resolve(sd.FullyScopedName(mod, scope, expr), env.core.NewContext())
                   for _, _, scope, expr, _, _ in rows]
        agree, core_rows, waiting, lines, _ = bench.differential(rows, answers)
        assert core_rows >= 300 and waiting > 0
        assert agree == core_rows, "\n".join(ln for ln in lines if "DIFFERS" in ln)
    finally:
        env.core.destroy()
        env.mgr.fLocCache.destroy()

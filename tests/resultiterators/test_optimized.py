"""The checks written as assertions, with assertions disabled as the IDE
runs (-O): what follows instead of the AssertionError."""
import os

from tarvtest import run_python

HERE = os.path.dirname(os.path.abspath(__file__))


def test_assertions_disabled(tmp_path):
    proc = run_python("""
        import sys
        sys.path.insert(0, %r)
        from conftest import Env, record
        import duvadera.resultiterators as ri
        env = Env(%r)
        try:
            ri.InfoBytesIter("text", None, None, None, None)
        except TypeError as exc:
            print("TypeError", exc)
        it = ri.ScopeRecordIter(None, None, env.core, env.ctx, False, False)
        print(it._AddImportStarInfoToExtraList(record(env.loc("proj/app.py"), "")),
              it._fPendingNextInfoList)
        env.cache.destroy()
        import singleton
        singleton.GetSingletons().fAnalysisMgr = None
    """ % (HERE, str(tmp_path)), "-O")
    assert proc.stdout.splitlines() == [
        "TypeError Expected bytes, got str", "None None"], proc.stdout + proc.stderr
    assert proc.stderr == ""

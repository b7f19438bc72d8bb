"""End to end over three standard-library packages: whole-file scans through
the stand-ins into a fresh SQLite database with the real record cache; a new
process reopens it and compares every record with ast and symtable."""
import json
import os

import pytest

import singleton
import tarvtest
import primaryscanworld as W
from duvadera import scopesweeper as ss

# (file, difference) -> why it differs. None today: the two known
# differences of the whole standard library (`a @= b`, which the tokenizer
# does not make, in operator.py, and a lambda's string body taken for a
# stringified hint, now mended) lie outside these packages.
KNOWN = {}


@pytest.mark.corpus
def test_json_email_asyncio(tmp_path):
    reg = singleton.GetSingletons()
    saved = reg.fAnalysisMgr, reg.fCacheMgr, reg.fSavableMgr
    db = str(tmp_path / "records.sqlite")
    files = W.Files("json", "email", "asyncio")
    assert len(files) > 60
    try:
        mgr = W.Registry(db)
        for path in files:
            state, _ = W.ScanFile(path)
            assert state is ss.kFinishedScanning, path
        mgr.fInfoCache.destroy()
        mgr.fAnalysisDb.destroy()
    finally:
        reg.fAnalysisMgr, reg.fCacheMgr, reg.fSavableMgr = saved
    here = os.path.dirname(os.path.abspath(__file__))
    out = tarvtest.run_python("""
        import json, sys
        sys.path.insert(0, sys.argv[1])
        import primaryscanworld as W
        print(json.dumps(W.Compare(W.Files("json", "email", "asyncio"), sys.argv[2])))
        """, args=(here, db), timeout=300)
    assert out.returncode == 0, out.stderr
    diffs = {tuple(d) for d in json.loads(out.stdout)}
    assert diffs == set(KNOWN)


def test_hundred_thousand_statements_in_one_scope(world, tmp_path):
    # Plain run only (the sanitizer rerun has the 20,000-statement case).
    n = 100000
    ana = world.Open(str(tmp_path / "many.py"),
                     "def f():\n" + "".join("    v%d = %d\n" % (i, i) for i in range(n)))
    from primaryscanhelp import Run
    assert Run(world.WholeFile(ana.fLocation))[0] is ss.kFinishedScanning
    te = world.cache.records["f|0|"].type_equivs
    assert len(te) == n and te["v99999"] == b":tint|0|: 99999;:n99999"

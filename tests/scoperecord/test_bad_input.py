"""Hostile input: corrupt blobs for both readers and wrong arguments for every
Python form (in a child interpreter), and inputs large enough to show a
recursion or a quadratic step."""
import os
import sys

import pytest

pytestmark = pytest.mark.native

import duvadera.scoperecord as sr
import oracle
from conftest import key, new_loc, record
from tarvtest import run_python

HERE = os.path.dirname(os.path.abspath(__file__))
ROUNDS = int(os.environ.get("SCOPERECORD_FUZZ_ROUNDS", "40"))


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_seeded_fuzz_in_a_child(seed):
    proc = run_python("import sys; sys.path[:0] = [%r, %r]; import fuzz; fuzz.main(%d, %d)"
                      % (HERE, os.path.dirname(HERE), ROUNDS, seed), timeout=600)
    assert proc.returncode == 0 and proc.stdout.rstrip().endswith("done"), (
        proc.stdout[-2000:] + proc.stderr[-2000:])


def test_a_record_of_100k_names_round_trips():
    ser = sr.CScopeRecordSerializer()
    k = key(new_loc(), "")
    r = record(k)
    r.type_equivs = {"n%d.x(y)" % i: b":n%d;:cA.B" % i for i in range(100000)}
    blob = ser.WriteScopeRecord(r)
    import scoperecord_probe as probe
    back = probe.read_scope_record(ser, k, 5.0, False, blob)
    assert back.type_equivs == r.type_equivs


def test_a_large_cache_empties_in_one_invalidation():
    """Walks are iterative: 200k keys (a million in bench/, where the time per
    key is compared across sizes)."""
    c = sr.CScopeDependantCache("big", -1, False)
    loc = new_loc()
    for i in range(200000):
        c.AddToCache(i, None, ((loc, "s%d" % (i % 1000)),))
    dropped = set()
    c.InvalidateScopes(loc, {"*"}, dropped)
    assert len(dropped) == 200000 and len(c._fCache) == 0


@pytest.mark.parametrize("name", ["q'uote", "50%", "*", "nul\0", "\u00e9"])
def test_odd_scope_names_and_urls_are_data(name, tmp_path):
    from duvadera import analysisdb
    from tarvbase import location
    loc = location.CreateFromUrl("file:/odd/%s.py" % name)
    db = analysisdb.CAnalysisDb(str(tmp_path / "odd.db"))
    t = (loc, name, ":p", loc, name, {(loc, name): 2.0}, b"", b"", b"x", -1)
    db.SaveDataForFile(loc, [t], name, 2.0)
    (back,) = db.ReadScopeDataRecords(loc, [":p"], [name], 2.0)
    assert back[:5] == t[:5] and back[5] == {(loc, "*"): 2.0}
    assert db.ReadScopeNames(loc, ":p", 2.0) == [name] and db.GetScansDone({loc: 2.0})[loc] == name
    db.destroy()

"""Hostile input: seeded calls of every Python-callable form in a child interpreter
(see fuzz.py), and records made to hold themselves."""
import os
import subprocess
import sys

import pytest

import duvadera.symboldata as sd
from tarvbase.location import CResourceLocation

HERE = os.path.dirname(os.path.abspath(__file__))
ROUNDS = int(os.environ.get("SYMBOLDATA_FUZZ_ROUNDS", "25"))


# Four children run side by side; two without assertions, where the checks of
# preconditions are skipped and more of the code meets the hostile values.
RUNS = [(11, []), (12, []), (13, ["-O"]), (14, ["-O"])]


def test_every_form_gives_a_result_or_an_exception(tmp_path):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([HERE, env.get("PYTHONPATH", "")])
    procs = []
    for seed, flags in RUNS:
        with open(tmp_path / ("out%d" % seed), "w") as out, open(tmp_path / ("err%d" % seed), "w") as err:
            procs.append(subprocess.Popen([sys.executable, *flags, os.path.join(HERE, "fuzz.py"), str(seed),
                                           str(ROUNDS)], stdout=out, stderr=err, env=env))
    for (seed, flags), proc in zip(RUNS, procs):
        rc = proc.wait(timeout=900)
        out = (tmp_path / ("out%d" % seed)).read_text()
        tail = "\n".join(out.splitlines()[-4:])[-3000:]
        assert rc == 0, "seed %d %s: exit %d after:\n%s\n%s" % (
            seed, flags, rc, tail, (tmp_path / ("err%d" % seed)).read_text()[-3000:])
        assert "FAULTS 0" in out, tail


@pytest.mark.parametrize("make", [
    lambda: sd.SingleResolvedInfo(b":cA", CResourceLocation("file:/p/m.py"), "", None),
    lambda: sd.FullyScopedName(None, "S", "n"),
])
def test_a_record_that_holds_itself_refuses_to_hash(make):
    rec = make()
    state = rec.__reduce__()[-1]
    loc_at = 3 if isinstance(rec, sd.CSingleResolvedInfo) else 0
    rec.__setstate__(state[:loc_at] + (rec,) + state[loc_at + 1:])
    with pytest.raises(RecursionError):
        hash(rec)
    with pytest.raises(RecursionError):
        repr(rec)


@pytest.mark.parametrize("call", [
    lambda big: sd.NonNestedSplit(b"a," * big, b","),
    lambda big: sd.SplitScopeNames("a." * big),
    lambda big: sd.PopLeadingPrefixes(b":B" * big + b":yx"),
    lambda big: sd.JoinInfoBytes(b"x" * big, b":ca" * big),
    lambda big: sd.SplitTrailers("f" + "(x)" * big),
    lambda big: sd.SubstituteTypeHints("T," * big, {"T": "int"}),
    lambda big: sd.SplitUnionTypeHint("a|0|" * big),
    lambda big: sd.EncodeUrl("é/" * big),
    lambda big: sd.GetFirstArgList(b"f(" + b"a," * big + b")"),
])
def test_megabyte_texts(call):
    assert call(1 << 19) is not None

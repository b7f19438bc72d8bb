"""Checks that are assertions: each case is evaluated in a fresh interpreter
with and without -O, and both answers are compared."""
import pytest

from tarvtest import run_python

DRIVER = r'''
import sys
import duvadera.scoperecord as sr
from tarvbase.location import CreateFromUrl
L = CreateFromUrl("file:/o/m.py")
K = sr.CScopeRecordKey(L, "C", ":p", L, "C")
R = sr.CScopeRecord(K, b"", 5.0, False)
S = sr._CSerializedRecordStore(None, 10, 5)
I = sr._CKeyedUsageDictByLocScope()
C = sr.CScopeDependantCache("c", 10, False)
C._fEnableValidityChecks = True
C.AddToCache("k", 1, [(L, "s")])
C._fCacheKeysForLoc.clear()
for line in sys.argv[1].split("\n"):
    try:
        r = repr(eval(line))
    except Exception as e:
        r = "%s: %s" % (type(e).__name__, e)
    print(r)
'''

AE = "AssertionError: "
CASES = [
    ("sr.CScopeRecordKey('loc', '', None, None, None).for_loc", AE, "'loc'"),
    ("sr.CScopeRecordKey(L, ':x', None, None, None).for_scope", AE, "':x'"),
    ("sr.CScopeRecordKey(L, 'x', 'scan', None, None).scan_name", AE, "'scan'"),
    ("sr.CScopeRecord(K, 'text', 5.0, False).scope_kind", AE,
     "TypeError: Expected bytes, got str"),
    ("sr.CScopeRecordSerializer().WriteScopeRecord(3)", AE,
     "AttributeError: 'int' object has no attribute 'scope_ibytes'"),
    ("sr.MergeScopeRecordSeq(R, [None], []) is R", AE, "True"),
    ("S.StoreSerializedRecord(None)", AE,
     "AttributeError: 'NoneType' object has no attribute 'key'"),
    ("I.SetValue(K, None)", AE, "None"),
    ("C.AddToCache('j', 1, [])", "AssertionError: c cache -- no loc_dict: None", "None"),
]


@pytest.mark.parametrize("flags, column", [((), 1), (("-O",), 2)])
def test_assertions_follow_the_interpreter_flag(flags, column):
    proc = run_python(DRIVER, *flags, args=("\n".join(c[0] for c in CASES),))
    assert proc.returncode == 0, proc.stderr
    got = proc.stdout.splitlines()
    want = [c[column] for c in CASES]
    want[-1] = want[-1].replace("None", "CResourceLocation('file:/o/m.py')") if column == 1 else want[-1]
    assert got == want

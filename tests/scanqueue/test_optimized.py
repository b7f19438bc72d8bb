"""What follows the interpreter's optimisation flag: the "Scan without order"
line and the consistency checks. Each case runs in a fresh interpreter with
and without -O, and both answers are compared."""
import pytest

from tarvtest import run_python

DRIVER = r'''
import sys
import duvadera.scanscheduler as sch
from duvadera.manager import CAnalysisManager
from tarvbase.location import CreateFromUrl
M = CAnalysisManager()
C = M.fLocationDataCache
Q = sch._CScanQueue(C)
M.SetScanOrders(Q)
A, R = CreateFromUrl("file:/o/a.py"), CreateFromUrl("ssh://h/o/r.py")
def first_after_unindexed_listing():
    C.fReadyBranches.add(R)
    Q.AddScanPairs([(R, "x")], "primary", 1)
    Q.AddScanPairs([(A, "s")], "primary", 2)
    Q._RemoveScanFromPerLocationMap(R, "x", "primary", 1)
    C.fReadyBranches.clear()
    return Q.First()
for line in sys.argv[1].split("\n"):
    try:
        r = repr(eval(line))
    except Exception as e:
        r = "%s: %s" % (type(e).__name__, e)
    print(r)
Q.destroy()
C.destroy()
'''

AE = "AssertionError: "
CASES = [
    ("Q._GetSingleQueue('other', 3).fOrder", "Scan without order: other", "0"),
    ("Q._GetSingleQueue(b'bytes', 1).fOrder", "Scan without order: bytes", "0"),
    ("Q._GetSingleQueue('other', 3).fOrder", "Scan without order: other", "0"),
    ("Q._GetSingleQueue('primary', 2).fOrder", "0", "0"),
    ("Q._AddScanToPerLocationMap(A, 's', 'primary', 2)", "None", "None"),
    ("Q._AddScanToPerLocationMap(A, 's', 'primary', 2)", AE, "None"),
    ("Q._fPerScanNameCounts.pop('primary')", "(1, 1)", "(2, 1)"),  # counted twice
    ("Q._RemoveScanFromPerLocationMap(A, 's', 'primary', 2)", AE, "True"),
    ("Q._SetWholeFileCheckWaitingForInspect(R, None)", "None", "None"),
    ("Q._FindScanPriority(R, 'x', 'primary')", AE + "should not be reached", "None"),
    ("Q.RemoveAllForLocations([A, R])", "None", "None"),
    ("Q._MoveScansBetweenQueues(A, None, Q._GetSingleQueue('primary', 2), "
     "Q._GetSingleQueue('derived', 1))", AE, "None"),
    ("first_after_unindexed_listing()", AE,
     "CScanItem(loc=CResourceLocation('file:/o/a.py'), scope_name='s', scan_name='primary', "
     "priority=2)"),
]


@pytest.mark.parametrize("flags, column", [((), 1), (("-O",), 2)])
def test_follows_the_interpreter_flag(flags, column):
    proc = run_python(DRIVER, *flags, args=("\n".join(c[0] for c in CASES),))
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    got = [line for line in proc.stdout.splitlines()]
    want = []
    for case in CASES:
        answer = case[column]
        if answer.startswith("Scan without order"):
            want += [answer, "0"]
        else:
            want.append(answer)
    assert got == want

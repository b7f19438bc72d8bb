"""Exit while daemon threads are inside the maker's and the finder's native
code calling back into Python (core overrides, finder overrides)."""

SCRIPT = """
import threading
import duvadera.completionsmaker as cm
import duvadera.inferencecore as ic
import duvadera.scoperecord as sr
from tarvbase import location

class Core(ic.CInferenceCore):
    def ReduceResolved(self, resolved, keep_hints=False, keep_any=False, ctx=None):
        sum(range(20))
        return set()

class Finder(cm.CSingleScopeNameFinder):
    def _MaybeAddSingleName(self, info, name, compound_ibytes, scope, ctx):
        sum(range(20))

def Loop(i):
    core = Core()
    maker = cm.CCompletionsMaker(core)
    finder = Finder(core)
    loc = location.CreateFromName("/nonexistent/mod.py")
    key = sr.CScopeRecordKey(loc, "", ":p", loc, "")
    record = sr.CScopeRecord(key, b"", 5.0, False, False)
    record._SetInfoBytes("x", b":n1")
    while True:
        maker._AddAllNamesFromResolved({1}, 0, None) if i % 2 else finder.Find(record, False, None)

for i in range(4):
    threading.Thread(target=Loop, args=(i,), daemon=True).start()
"""


def test_exit_with_daemon_threads_in_callbacks(exits_cleanly):
    exits_cleanly(SCRIPT)

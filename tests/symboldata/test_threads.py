"""Threads: the location cache answering while its factory's answers run Python and
another thread clears it; exit while daemon threads are inside calls back into Python."""
import sys
import threading

import duvadera.symboldata as sd
from duvadera.manager import CAnalysisManager, CBuiltinModRecord, CPyConfig
from tarvbase.disposable import CDisposable
from tarvbase.location import CResourceLocation, CreateFromUrl

LOCS = [CreateFromUrl("file:/std/m%d.py" % i) for i in range(40)]


class SlowFactory(CDisposable):
    """Answers from the URL, running some Python first so that threads switch mid-question."""

    def __init__(self):
        super().__init__(("import-resolution-changed",))
        self.fPyConfig = CPyConfig((3, 11, 0))

    @staticmethod
    def _index(loc):
        sum(range(50))
        return int(loc.fUrl[len("file:/std/m"):-len(".py")])

    def FindBuiltinMod(self):
        return CBuiltinModRecord(CreateFromUrl("file:/std/builtins.pyi"), "builtins")

    def GetAllLocsForName(self, name, relative_to, include_dirs):
        return [CreateFromUrl("file:/std/%s.py" % name)]

    def GetTypingLocations(self):
        return [CreateFromUrl("file:/std/typing.py"), CreateFromUrl("file:/std/typing.pyi")]

    def IsStdlibModule(self, loc):
        return self._index(loc) % 2 == 0

    def IsSitePackagesModule(self, loc):
        return self._index(loc) % 3 == 0

    def GetImportNameForLocation(self, loc):
        return "m%d" % self._index(loc)

    def GetPrimaryLocation(self, loc):
        return LOCS[self._index(loc) // 2 * 2]

    def GetSecondaryLocations(self, loc):
        return [loc]


def test_answers_stay_right_while_another_thread_clears_the_cache():
    factory = SlowFactory()
    cache = sd.CLocationCache(CAnalysisManager(factory))
    errors = []
    stop = threading.Event()

    def ask():
        try:
            ask_all()
        except Exception as e:  # noqa: BLE001 - reported by the main thread
            errors.append(e)

    def ask_all():
        for _ in range(300):
            for i, loc in enumerate(LOCS):
                got = (cache.IsStdlibModule(loc), cache.IsSitePackagesModule(loc), cache.GetImportNameForLoc(loc),
                       cache.GetPrimaryLocation(loc), cache.GetSecondaryLocations(loc), cache.IsTypingLoc(loc))
                want = (i % 2 == 0, i % 3 == 0, "m%d" % i, LOCS[i // 2 * 2], [loc], False)
                if got != want:
                    errors.append((i, got))
                # a group location fetched just before a clear reads as unknown (None) until asked again
                record = cache.GetBuiltinTypeInstanceSingleResolved("int")
                if record is not None and record.ibytes != b":tint|0|:":
                    errors.append((i, record))

    def clear():
        while not stop.is_set():
            factory.emit("import-resolution-changed")

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        clearer = threading.Thread(target=clear)
        clearer.start()
        askers = [threading.Thread(target=ask) for _ in range(3)]
        for t in askers:
            t.start()
        for t in askers:
            t.join()
        stop.set()
        clearer.join()
    finally:
        sys.setswitchinterval(old)
        cache.destroy()
    assert errors == []


_EXIT_WHILE_CALLING_BACK = """
import io, sys, threading, time
import duvadera.symboldata as sd
import singleton
from duvadera.manager import CAnalysisManager, CAnalysisFactory
from tarvbase.location import CResourceLocation

sys.stdout = io.StringIO()  # the scope-name split prints its complaint
factory = CAnalysisFactory(["/nonexistent/proj"], ["/nonexistent/std"])
mgr = CAnalysisManager(factory)
mgr.fLocCache = cache = sd.CLocationCache(mgr)
singleton.GetSingletons().fAnalysisMgr = mgr

class Builder(sd.CInfoBytesBuilder):
    def SetInfo(self, index):
        return b"X"

def loop(n):
    i = 0
    builder = Builder()
    while True:
        i += 1
        loc = CResourceLocation("file:/nonexistent/std/m%d_%d.py" % (n, i))
        cache.IsStdlibModule(loc)                 # asks the factory
        cache.GetPrimaryLocation(loc)
        sd.UnwrapTermAndPopPrefixes(sd.FullyScopedName(None, "C", ":T:y().X"))  # reads the registry
        sd.SplitScopeNameFromSuffixes("a|x|")     # prints
        sd.ObjectForStringLiteral("'a' 'b'")      # parses
        sd.SingleResolvedInfo(b":cA", loc, "S", None)  # asks the scope check
        if i % 50 == 0:
            factory.NotifyImportResolutionChanged()  # clears through the signal

for n in range(4):
    threading.Thread(target=loop, args=(n,), daemon=True).start()
time.sleep(0.3)
"""


def test_exit_while_daemon_threads_call_back_into_python(run_py):
    for _ in range(12):
        proc = run_py(_EXIT_WHILE_CALLING_BACK, expect_ok=False)
        assert proc.returncode == 0, (proc.returncode, proc.stderr[-2000:])

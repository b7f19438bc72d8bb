"""Exit while daemon threads are inside native finder and scanner slots that
call Python overrides and signal handlers."""

SCRIPT = """
import threading
import duvadera.scopesweeper as ss
from duvadera import logicalstmt, scopetextcache

text = "class C:\\n    def m(self):\\n        x = 1\\n\\n    # c\\n" * 50
stmts = logicalstmt.LogicalsForText(text, 1)
scopetextcache.CChangeFinder(stmts).FindChanges(list(stmts), [])

class Finder(ss._CScopeBodyFinder):
    def _MaybeStartNestedScope(self, current, logical):
        sum(range(20))
        return super()._MaybeStartNestedScope(current, logical)

class Scanner(ss._CScannerBase):
    def Scan(self, end_time):
        return ss.kTimedOut

def Walk():
    while True:
        f = Finder(stmts, -1, False)
        f.ProcessUntilEnd()
        while f.PopCompletedScopeBody() is not None:
            pass
        f.destroy()

def Announce():
    scanner = Scanner(None, "*", None, None)
    scanner.connect("scan-state-changed", lambda s: sum(range(20)))
    states = [ss.kWaitingForData, ss.kReadyToScan]
    while True:
        for state in states:
            scanner._SetScanState(state)

for target in (Walk, Walk, Announce, Announce):
    threading.Thread(target=target, daemon=True).start()
"""


def test_exit_with_daemon_threads_in_overrides(exits_cleanly):
    exits_cleanly(SCRIPT)

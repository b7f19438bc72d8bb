"""Exit while daemon threads are inside FindChanges and GetBodyOfScope,
whose statements call back into Python."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

SCRIPT = """
import sys, threading, time
sys.path.insert(0, %r)
from conftest import Duck, Stmt
from duvadera.scopetextcache import CChangeFinder, CScopeTextCache

class Slow(Stmt):
    def SetScopeName(self, name):
        time.sleep(0)
        super().SetScopeName(name)

def Work():
    text = "class A:\\n    def f(self):\\n        x = 1\\n" * 200
    while True:
        stmts = [Slow(s.fType, s.fIndentLevel, s.fFirstLine, s.fLocalScopeName)
                 for s in Duck(text)]
        CChangeFinder(stmts).FindChanges(list(stmts), [])
        CScopeTextCache(stmts).GetBodyOfScope("A|7|.f|0|")

for _ in range(4):
    threading.Thread(target=Work, daemon=True).start()
time.sleep(0.2)
""" % HERE


def test_exit_with_daemon_threads_inside_calls(exits_cleanly):
  exits_cleanly(SCRIPT)

"""The process exits with the main thread's status while daemon threads run
native code of duvadera._quickops that calls back into Python.

Shutdown ends such threads with a forced unwind wherever they wait for the
interpreter lock, which may be inside a call back from the module (a Python
file object's write, a tokenizer override, a statement's attribute).
"""
import textwrap

import pytest

_PRELUDE = """
import threading, time
from duvadera import _quickops as q

def start(loop, *args):
    for _ in range(4):
        threading.Thread(target=loop, args=args, daemon=True).start()
"""

_LOOPS = {
    # A logger writing to a Python file object, through a level method and a call.
    "logger": """
class Out:
    def write(self, text):
        self.last = text.upper()

def loop():
    log = q.CLogger("t")
    log.SetOutputFile(Out())
    while True:
        log.Log1("line %d", (1,))
        log("direct %s", "call")
start(loop)
""",
    # The method table of a tokenizer whose CurrTokAsStr is Python code.
    "tokenizer override": """
import quickops_probe

class Upper(q.CStringTokenizer):
    def CurrTokAsStr(self):
        return super().CurrTokAsStr().upper()

def loop():
    while True:
        quickops_probe.WalkBySlots(Upper(None), "a = f(b, [c])", False)
start(loop)
""",
    # Statement lookups reading attributes that Python code computes.
    "statement lookup": """
class Stmt:
    def __init__(self, first):
        self.first = first
    @property
    def fFirstLine(self):
        return self.first
    fLineCount = 1

stmts = [Stmt(i) for i in range(50)]
def loop():
    while True:
        q.IndexForLineno(stmts, 25)
        q.FindIndexOfLogical(stmts, stmts[30])
start(loop)
""",
}


@pytest.mark.native
@pytest.mark.parametrize("case", sorted(_LOOPS))
def test_exit_while_daemon_threads_call_back(case, exits_cleanly):
    # An empty stderr also shows the loops ran rather than died on an error of their own.
    exits_cleanly(_PRELUDE + textwrap.dedent(_LOOPS[case]) + "time.sleep(0.3)\n")

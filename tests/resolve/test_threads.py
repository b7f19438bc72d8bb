"""Requests from several threads over the scanned world: interleaved
resolutions and completion builds, caches cleared meanwhile, and interpreter
exit while daemon threads are inside them."""
import os

import pytest

from tarvtest import exits_with_daemon_threads, python_ok

HERE = os.path.dirname(os.path.abspath(__file__))

WORLD = """
import os, sys, tempfile
sys.path[:0] = [%r, %r]
import duvadera.completionsmaker as cm
from lookupenv import Env, fsn
import resolveworld

env = Env(tempfile.mkdtemp())
env.scan("std/builtins.pyi", resolveworld.BUILTINS)
os.makedirs(env.path("proj/pkg"), exist_ok=True)
env.scan("proj/pkg/__init__.py", "from .sub import Thing\\n")
env.scan("proj/pkg/sub.py", "class Thing:\\n    size = 1\\n")
env.scan("proj/pkg/star.py", "starred = 1\\n_hidden = 2\\n")
env.scan("proj/sibling.py", "def helper() -> int:\\n    return 1\\n")
env.mod = env.scan("proj/mod.py", resolveworld.MOD)
core = env.core
# Calls build overload groups, whose cache ClearAllCaches leaves alone.
TERMS = [fsn(env.mod, "", e) for e in ("c.m()", "f()", "c.me().m()", "g(c).m()")]

def ClearAll():
    core.ClearAllCaches()
    core._fCallableSupport._fOverloadGroupCache.Clear()
""" % (os.path.join(HERE, "..", "lookup"), HERE)


@pytest.mark.native
def test_exit_with_daemon_threads_resolving_and_clearing():
    exits_with_daemon_threads(WORLD + """
def Loop(n, running):
    i = 0
    while True:
        try:
            core.Resolve(TERMS[i % len(TERMS)], core.NewContext())
        except AttributeError:  # an exit handler has emptied the registry
            pass
        if i % 3 == n % 3:
            ClearAll()
        i += 1
        if i == 1:
            running()
""", threads=3, exits=100)


INTERLEAVED = WORLD + """
import threading

def Answer(term):
    ctx = core.NewContext()
    resolved = core.Resolve(term, ctx)
    maker = cm.CCompletionsMaker(core)
    maker.Build(resolved, ctx)
    return sorted(map(str, resolved)), sorted(maker.GetCompletionsDict())

SERIAL = [Answer(t) for t in TERMS]
done = threading.Event()
wrong = []

def Ask(n):
    for i in range(60):
        k = (i + n) %% len(TERMS)
        if Answer(TERMS[k]) != SERIAL[k]:
            wrong.append(k)

def Clear():
    while not done.is_set():
        ClearAll()

askers = [threading.Thread(target=Ask, args=(n,)) for n in range(3)]
clearer = threading.Thread(target=Clear) if %r else None
sys.setswitchinterval(1e-5)
for t in askers + [clearer] * (clearer is not None):
    t.start()
for t in askers:
    t.join()
done.set()
if clearer is not None:
    clearer.join()
ClearAll()
print(len(wrong), [Answer(t) for t in TERMS] == SERIAL)
"""


@pytest.mark.parametrize("clearing", [False, True])
def test_interleaved_requests_answer_as_serial_ones(clearing):
    assert python_ok(INTERLEAVED % clearing).split() == ["0", "True"]


UNFINISHED = """
import sys, tempfile, threading
sys.path[:0] = [%r, %r]
import duvadera.completionsmaker as cm
from lookupenv import Env, fsn
import resolveworld

env = Env(tempfile.mkdtemp())
env.scan("std/builtins.pyi", resolveworld.BUILTINS)
mod = env.scan("proj/mod.py", "class Top:\\n    t = 1\\nclass Base(Top):\\n    b = 1\\n"
                              "class Derived(Base):\\n    d = 1\\nx = Derived()\\n")
core = env.core

def Names():
    ctx = core.NewContext()
    maker = cm.CCompletionsMaker(core)
    maker.Build(core.Resolve(fsn(mod, "", "x"), ctx), ctx)
    return "".join(sorted(n for n in maker.GetCompletionsDict() if n in "tbd"))

# At the k-th record the first request fetches, a second thread runs a whole
# request.
first = threading.Thread(target=Names)
answers = []
fetch = type(env.cache).GetScopeRecord
fetches = iter(range(int(sys.argv[1]), -1, -1))

def GetScopeRecord(self, *args, **kw):
    if threading.current_thread() is first and next(fetches, None) == 0:
        other = threading.Thread(target=lambda: answers.append(Names()))
        other.start()
        other.join()
    return fetch(self, *args, **kw)

type(env.cache).GetScopeRecord = GetScopeRecord
first.start()
first.join()
print(*answers, Names())
""" % (os.path.join(HERE, "..", "lookup"), HERE)


def test_a_request_meeting_another_threads_unfinished_class_details_builds_its_own():
    """Wherever the second request runs, the first one's build among them,
    both answer as a serial request does."""
    runs = [python_ok(UNFINISHED, args=[str(k)]).split() for k in range(20)]
    assert runs[-1] == ["bdt"]  # the first request fetches fewer records
    assert {tuple(r) for r in runs} == {("bdt", "bdt"), ("bdt",)}

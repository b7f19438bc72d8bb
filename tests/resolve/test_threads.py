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

"""Exit while daemon threads are inside calls that call back into Python.

The main thread exits only once every thread is past its first-use work (the
lazy imports of the cache's constructor, its idle trim and its log): a daemon
thread still waiting for the import lock when shutdown frees it crashes in
the interpreter, not in our code."""

SCRIPT = r"""
import threading
import duvadera.scoperecord as sr
from tarvbase.location import CreateFromUrl

L = CreateFromUrl("file:/t/m.py")
ready = threading.Semaphore(0)


class Slow(str):
    def __lt__(self, other):
        sum(range(200))
        return str(self) < str(other)


def writer():
    ser = sr.CScopeRecordSerializer()
    r = sr.CScopeRecord(sr.CScopeRecordKey(L, "", ":p", L, ""), b"", 5.0, False)
    r.type_equivs = {Slow("n%d" % i): b"x" for i in range(200)}
    ser.WriteScopeRecord(r)
    ready.release()
    while True:
        ser.WriteScopeRecord(r)


def cache():
    c = sr.CScopeDependantCache("t", 50, False)
    i = 0
    while True:
        c.AddToCache(i, i, {(L, Slow("s%d" % (i % 7))): 1})
        c.InvalidateScopes(L, {"s3"}, set())
        i += 1
        if i == 150:  # past the first trim and the first oversize log
            ready.release()


for target in (writer, writer, cache, cache):
    threading.Thread(target=target, daemon=True).start()
for _ in range(4):
    ready.acquire()
"""


def test_exit_with_daemon_threads_in_native_calls(exits_cleanly):
    exits_cleanly(SCRIPT)

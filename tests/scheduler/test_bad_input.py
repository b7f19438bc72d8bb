"""Bad input: wrong argument counts and types, short and long triples and
pairs, hostile locations and handlers; always an exception and consistent
sets, never a crash."""
import os
import random

import pytest

import duvadera.scanscheduler as sch
import tarvtest
from scheduler_env import D, P, FakeScanner

pytestmark = pytest.mark.native


@pytest.mark.parametrize("name, args, message", [
    ("GetStatus", (1,), "GetStatus() takes exactly 0 positional arguments (1 given)"),
    ("QueuesEmpty", (1, 2), "QueuesEmpty() takes at most 1 positional argument (2 given)"),
    ("TryToScanNow", (1, 2, 3), "TryToScanNow() takes at least 4 positional arguments (3 given)"),
    ("AddPairsToPrimaryQueue", (), "AddPairsToPrimaryQueue() takes at least 1 positional "
     "argument (0 given)"),
    ("_CScanScheduler__DoScans", ("soon",), "must be real number, not str"),
    ("_CScanScheduler__GetModtimes", ([],), "_CScanScheduler__GetModtimes() takes at least 2 "
     "positional arguments (1 given)"),
    ("ClearLastScanInfo", (), "ClearLastScanInfo() takes exactly 1 positional argument "
     "(0 given)"),
    ("_WaitForScannerToBeReady", (1,), "_WaitForScannerToBeReady() takes exactly 2 positional "
     "arguments (1 given)"),
])
def test_argument_errors(env, name, args, message):
    with pytest.raises(TypeError) as caught:
        getattr(env.sched, name)(*args)
    assert str(caught.value) == message


def test_closures_check_their_arguments(env):
    s = env.sched
    a = env.loc("a.py")
    FakeScanner.scripts[(a, "*")] = ["kWaitingForData"]
    s._DoSingleScan(sch.CScanItem(a, "*", P, 1), 1e12)
    [handler] = FakeScanner.made[0].handlers
    with pytest.raises(TypeError, match=r"cb_state_change\(\) takes exactly 1 positional "
                                        r"argument \(0 given\)"):
        handler()


@pytest.mark.parametrize("bad", [[("a", "f")], [("a", "f", P, 1)], [3]])
def test_short_and_long_triples(env, bad):
    bad = [tuple(env.loc("a.py") if x == "a" else x for x in t) if isinstance(t, tuple) else t
           for t in bad]
    for call in (lambda: env.sched.AddNeedsScanSetToQueues(bad),
                 lambda: env.sched._CB_NeedsScanAdded(env.cache, bad, None),
                 lambda: env.sched.TryToScanDictNow(None, None, bad, 1e12)):
        with pytest.raises((ValueError, TypeError)):
            call()
    assert env.sched._fActiveScanNowTriples == set() == env.sched._fPendingScanNowTriples


def test_short_pairs_on_the_helper_path(env):
    env.mgr.fHelperProcessProxy = object()
    with pytest.raises(ValueError):
        env.sched.AddPairsToPrimaryQueue([(env.loc("a.py"), "*", "x")])


class Hostile:
    """A location whose comparison or hash raises when armed."""
    armed = False
    fUrl = "file:/hostile.py"

    def __eq__(self, other):
        if Hostile.armed:
            raise RuntimeError("eq")
        return self is other

    def __hash__(self):
        if Hostile.armed:
            raise RuntimeError("hash")
        return 7

    def GetParentDir(self):
        return self

    def IsLocalFile(self):
        return True


def test_hostile_locations(env):
    s = env.sched
    loc = Hostile()
    Hostile.armed = True
    try:
        for call in (lambda: s.AddPairsToPrimaryQueue([(loc, "f")]),
                     lambda: s.AddNeedsScanSetToQueues([(loc, "f", P)]),
                     lambda: s.TryToScanDictNow(loc, "f", [(loc, "f", P)], 1e12),
                     lambda: s.LocationInScanQueues(loc),
                     lambda: s.RemoveLocationsFromQueue([loc]),
                     lambda: s.ClearLastScanInfo([loc])):
            with pytest.raises(RuntimeError):
                call()
    finally:
        Hostile.armed = False
    assert s._fActiveScanNowTriples == set() == s._fPendingScanNowTriples


def test_raising_managers_and_handlers(env):
    s = env.sched
    a = env.loc("a.py")

    def boom(*args):
        raise KeyError("handler")

    s.connect("scheduled", boom)
    s.AddPairsToPrimaryQueue([(a, "f")])  # the signal machinery deals with it
    env.cache_mgr.DoesCacheBufferExist = boom
    with pytest.raises(KeyError):
        s.AddNeedsScanSetToQueues([(a, "g", P)])
    env.mgr.fPyConfig = None
    s._CancelIdle()
    with pytest.raises(AttributeError):
        s._ScheduleIdle()
    FakeScanner.scripts[(a, "f")] = [lambda sc: boom()]
    with pytest.raises(KeyError):
        s.TryToScanDictNow(a, "f", {(a, "f", P)}, 1e12)
    assert s._fActiveScanNowTriples == set() == s._fPendingScanNowTriples


def test_fuzz_python_forms(env):
    rng = random.Random(int(os.environ.get("SCHEDULER_FUZZ_SEED", "7")))
    a = env.loc("a.py")
    values = [None, 0, -1, 2 ** 40, 1.5, "", "*", P, D, b"x", (), [], {}, set(), a, (a, "f"),
              [(a, "f")], {(a, "f", P)}, [(a,)], object(), sch.CScanItem(a, "*", P, 1)]
    names = [n for n in dir(env.sched) if callable(getattr(env.sched, n))
             and not n.startswith("__") and n not in ("destroy", "Quitting", "_destroy_impl",
                                                      "FlushQueue", "connect", "emit")]
    for _ in range(int(os.environ.get("SCHEDULER_FUZZ_ROUNDS", "300"))):
        fn = getattr(env.sched, rng.choice(names))
        args = [rng.choice(values) for _ in range(rng.randrange(5))]
        tarvtest.fuzz_call(fn, *args, expect=(TypeError, ValueError, AttributeError,
                                               OverflowError, AssertionError, KeyError))

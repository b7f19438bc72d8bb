"""Construction, the idle callback and its lifecycle, status and queue
queries, on the pumped toolkit with fake scanners."""
import collections

import pytest

import duvadera.scanscheduler as sch
from scheduler_env import D, OPTIMIZED, P, Env, FakeScanner, pump
from guiutils import tgtk
from tarvutils import reflect

pytestmark = pytest.mark.native


def test_fields_after_construction(env):
    s = env.sched
    assert (s.fAnaMgr, s._fInfoCache, s.fCacheMgr, s.fSingletons) == (
        env.mgr, env.cache, env.cache_mgr, env.registry)
    assert s.fPrefMgr == {} and s._fInferenceCore is env.core
    assert type(s._fScanQueue) is sch._CScanQueue and s.fIdlePriority == 200
    assert isinstance(s._fIncompleteScansByLoc, collections.defaultdict)
    assert s._fIncompleteScansByLoc.default_factory is set
    assert s._fScanTripleCompletedCount.default_factory is int
    for name in ("ActivePrimaryWholeFileScanners", "ActivePrimarySingleScopeSweepers",
                 "ActiveSecondaryWholeFileScanners", "ActiveSecondarySingleScopeSweepers"):
        assert getattr(s, "_CScanScheduler__f" + name) == {}
    assert (s._CScanScheduler__fActiveLoc, s._CScanScheduler__fStatusTimeout, s._fIdleProcId,
            s.fActiveScanItem, s._fIdleToWriteToDatabase, s._fHelperCallbackObjConnected) == (
        None,) * 6
    assert (s._CScanScheduler__fQuitting, s._fAllBasicModuleQueued, s._fAnalyzeFoundImports,
            s.fWaitingForRemote) == (False, False, True, False)
    assert (s._fActiveIdleStart, s._fLastLogQueue, s._fIdleScanSuspendCount) == (-1.0, -1.0, 0)
    assert s.fLog.fName == "IdleAnalysis" and env.events == [] and tgtk.calls == []
    assert s._fLocsQueuedInHelper == set() and s._CScanScheduler__fCompletedLocs == set()


def test_writable_field_and_readonly_ones(env):
    s = env.sched
    for value, stored in ((0, False), ("", False), (None, False), ([1], True)):
        s._fAnalyzeFoundImports = value
        assert s._fAnalyzeFoundImports is stored
    with pytest.raises(NotImplementedError, match="__del__"):
        del s._fAnalyzeFoundImports
    with pytest.raises(AttributeError):
        s.fIdlePriority = 3


@pytest.mark.parametrize("args, kwargs, error", [
    ((1,), {}, "__init__() takes exactly 2 positional arguments (1 given)"),
    ((1, 2, 3), {}, "__init__() takes exactly 2 positional arguments (3 given)"),
])
def test_constructor_argument_errors(args, kwargs, error):
    with pytest.raises(TypeError) as caught:
        sch.CScanScheduler(*args, **kwargs)
    assert str(caught.value) == error


def test_constructor_forms_and_priority_range(tmp_path, monkeypatch):
    e = Env(tmp_path, monkeypatch, idle_priority=1)
    try:
        again = sch.CScanScheduler(ana_mgr=e.mgr, idle_priority=2.9)
        assert again.fIdlePriority == 2
        again.destroy()
        with pytest.raises(OverflowError, match="value too large to convert to int"):
            sch.CScanScheduler(2 ** 31, e.mgr)
        with pytest.raises(Exception):
            sch.CScanScheduler(e.mgr, 1)
        e.sched.AddPairsToPrimaryQueue([(e.loc("a.py"), "*")])
        assert tgtk.calls[-1] == ("idle_add", tgtk.calls[-1][1], 1)
    finally:
        e.close()


def test_info_cache_of_another_class(env):
    with pytest.raises(TypeError, match="an integer is required"):
        sch.CScanScheduler("x", env.mgr)
    env.mgr.fInfoCache = object()
    with pytest.raises(TypeError, match="Cannot convert object to duvadera.scoperecord.CInfoCache"):
        sch.CScanScheduler(1, env.mgr)


def test_failed_and_bare_schedulers_destroy_safely(env):
    env.mgr.fPyConfig = None
    bare = sch.CScanScheduler.__new__(sch.CScanScheduler)
    bare.destroy()
    del bare
    # The priority fails after the queue exists (steps 1 to 10 ran).
    env.mgr.fPyConfig = type("C", (), {"python_path_locs": [1]})()
    s = sch.CScanScheduler.__new__(sch.CScanScheduler)
    with pytest.raises(OverflowError):
        s.__init__(2 ** 31, env.mgr)
    assert type(s._fScanQueue) is sch._CScanQueue and s.fLog is None
    s.destroy()
    assert s._fScanQueue.destroyed()


def test_pumped_run_of_queued_files(env):
    locs = [env.loc("m%d.py" % i, "x = %d\n" % i) for i in range(3)]
    statuses = []
    env.sched.connect("scan-status-update", lambda s, st: statuses.append((s, st)))
    # What is still marked when the scheduler ends has no scan left to run.
    env.sched.connect("end", lambda: env.cache.marked.add((locs[0], "f", D)))
    env.sched.AddParseablesToQueue(locs + [env.loc("notes.txt", "")] + locs[:1])
    assert env.names() == ["scheduled"]
    assert env.sched.LocationInPrimaryScanQueue(locs[0])
    assert not env.sched.LocationInPrimaryScanQueue(env.loc("notes.txt"))
    assert env.sched.GetStatus() == sch.CScanStatus([sch.CSingleQueueStatus(P, 2, 3)], 0)
    pump()
    tgtk.advance(1000)
    tgtk.advance(1000)
    assert env.names().count("end") == 1 and env.names()[0] == "scheduled"
    assert [f.loc for f in FakeScanner.made if f.kind == "primary-file"] == locs[::-1] or \
        sorted(f.loc.fUrl for f in FakeScanner.made if f.kind == "primary-file") == sorted(
            l.fUrl for l in locs)
    assert env.cache.calls_of("WriteToDatabase") == [()]
    assert env.cache.calls_of("ClearNeedsScanMarks") == [()] and env.cache.marked == set()
    assert statuses and statuses[-1] == (env.sched, sch.CScanStatus([], 0))
    assert env.sched._CScanScheduler__fStatusTimeout is None
    done = env.cache.calls_of("FinishedWithScans")
    assert {(l, "*", P) for l in locs} <= set(done) and {(l, "*", D) for l in locs} <= set(done)
    assert env.sched._fActiveIdleStart == -1.0 and env.sched.QueuesEmpty()
    assert env.sched._CScanScheduler__fCompletedLocs == set(locs)
    assert all(env.sched._fScanTripleCompletedCount[(l, "*", P)] == 1 for l in locs)


def test_schedule_suspend_resume_and_cancel(env):
    s = env.sched
    loc = env.loc("a.py")
    env.mgr.fPyConfig.python_path_locs = []
    s.AddPairsToPrimaryQueue([(loc, "*")])
    assert s._fIdleProcId is None and env.events == []
    env.mgr.fPyConfig.python_path_locs = [env.dir()]
    s.SuspendIdleScans()
    s.SuspendIdleScans()
    s._ScheduleIdle()
    s.ResumeIdleScans()
    assert s._fIdleProcId is None and s._fIdleScanSuspendCount == 1
    s.ResumeIdleScans()
    assert s._fIdleProcId is not None and env.names() == ["scheduled"]
    s._CancelIdle()
    s._CancelIdle()
    assert env.names() == ["scheduled", "end"] and s._fIdleProcId is None
    s.ResumeIdleScans()
    assert s._fIdleScanSuspendCount == -1
    s._ScheduleIdle()
    assert s._fIdleProcId is None
    s.SuspendIdleScans()
    assert s._fIdleScanSuspendCount == 0 and s._fIdleProcId is None


def test_quitting_slice(env):
    env.sched.AddPairsToPrimaryQueue([(env.loc("a.py"), "*")])
    env.sched.Quitting()
    assert env.sched._CB_DoIdleAnalysis() is False
    assert FakeScanner.made == [] and env.sched._CScanScheduler__fStatusTimeout is None
    assert env.sched._fIdleProcId is not None


def test_flush_queue(env):
    s = env.sched
    loc = env.loc("a.py")
    s.AddPairsToPrimaryQueue([(loc, "*")])
    s._fLastScanCompleted[loc] = {}
    calls = []
    env.mgr.fHelperProcessProxy = type("Proxy", (), {
        "FlushQueue": lambda self, **kw: calls.append(kw),
        "AddPairsToPrimaryQueue": lambda self, *a, **kw: None})()
    s.FlushQueue()
    assert env.names() == ["scheduled", "end"] and s.QueuesEmpty()
    assert s._fLastScanCompleted == {} and calls == [{"callback": None}]
    assert env.cache_mgr.fEOLClears == 1
    s.FlushQueue()
    assert env.names() == ["scheduled", "end"]


@pytest.mark.parametrize("optimized", [OPTIMIZED])
def test_exception_in_slice(env, optimized):
    env.sched.AddPairsToPrimaryQueue([(env.loc("a.py"), "*")])
    env.cache.Trim = lambda: 1 / 0
    if optimized:
        assert env.sched._CB_DoIdleAnalysis() is None
    else:
        with pytest.raises(ZeroDivisionError):
            env.sched._CB_DoIdleAnalysis()
    assert env.sched._fIdleProcId is None
    assert isinstance(reflect.gReported[-1], ZeroDivisionError)


def test_only_parked_entries_left(env):
    loc = env.loc("a.py")
    FakeScanner.scripts[(loc, "*")] = ["kWaitingForData"]
    env.sched.AddPairsToPrimaryQueue([(loc, "*")])
    while env.sched._fIdleProcId is not None:
        tgtk.run_idle(1)
    assert "end" not in env.names() and env.sched._fActiveIdleStart >= 0
    assert env.sched.QueuesEmpty(False) and not env.sched.QueuesEmpty()
    assert env.sched.GetStatus() == sch.CScanStatus([], 1)
    assert env.sched._fIdleToWriteToDatabase is not None
    # The scanner's next state change puts the item back and reschedules.
    scanner = FakeScanner.made[0].scanner
    scanner.SetState("ready")
    assert env.sched._fIdleProcId is not None and not env.sched.QueuesEmpty(False)
    scanner.SetState("again")  # the handler disconnected itself
    pump()
    assert FakeScanner.made[0].scans == 2 and env.names().count("end") == 1


def test_destroyed_scheduler_does_nothing(env):
    s = env.sched
    s.AddPairsToPrimaryQueue([(env.loc("a.py"), "*")])
    s._CB_DoIdleAnalysis()
    s.destroy()
    assert s._fScanQueue.destroyed() and "timeout_remove" in [c[0] for c in tgtk.calls]
    assert s._CScanScheduler__fStatusTimeout is not None
    s._ScheduleIdle()
    env.savable.NotifyExternalChanges({env.loc("a.py"): 1})
    env.factory.NotifyImportResolutionChanged()
    env.cache.emit("needs-scan-added", env.cache, [(env.loc("b.py"), "f", P)], None)
    assert s._fIdleProcId is None and not s._fScanQueue.LocationInQueue(env.loc("b.py"))


def test_queries_and_removal(env):
    s = env.sched
    a, b = env.loc("a.py"), env.loc("b.py")
    s.AddPairsToSecondaryQueue([(b, "*")])
    assert not s.LocationInPrimaryScanQueue(b) and s.LocationInSecondaryScanQueue(b)
    assert s.LocationInScanQueues(b)
    s.AddPairsToPrimaryQueue([(a, "f")], priority=0)
    for seq in ([], iter([a]), (b,), {a, b}):
        assert s.RemoveLocationsFromQueue(seq) is None
    assert s.QueuesEmpty() and s.GetStatus() == sch.CScanStatus([], 0)
    s._fLocsQueuedInHelper.add(a)
    assert not s.QueuesEmpty() and not s.QueuesEmpty(False)
    with pytest.raises(TypeError):
        s.RemoveLocationsFromQueue(3)


def test_status_timeout_and_database_write(env):
    from scheduler_env import InfoCache
    s = env.sched
    a, b = env.loc("a.py"), env.loc("b.py")
    FakeScanner.scripts[(a, "*")] = ["kTimedOut", "kTimedOut"]
    s.AddPairsToPrimaryQueue([(a, "*"), (b, "f")])
    assert s._CB_DoIdleAnalysis() is True and s._CB_DoIdleAnalysis() is True
    assert [c[2] for c in tgtk.calls if c[0] == "timeout_add"] == [1000]
    assert s._CB_UpdateStatus() is True
    # Two empty slices before the write: one write callback, one write, and
    # it goes to the manager's current record cache.
    s._ScheduleWriteToDatabaseIdle()
    s._ScheduleWriteToDatabaseIdle()
    env.mgr.fInfoCache = current = InfoCache()
    pump()
    assert current.calls_of("WriteToDatabase") == [()]
    assert env.cache.calls_of("WriteToDatabase") == []
    assert s._CB_UpdateStatus() is False and s._CScanScheduler__fStatusTimeout is None

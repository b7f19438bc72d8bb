"""Queuing scan requests: priorities, needs-scan reports, the helper
process's share, basic modules, parseable files, edit-line requeues, the
change hooks and the helper-process tracking."""
import types

import pytest

import duvadera.scanscheduler as sch
from cache.textcache import CEditorBuffer
from scheduler_env import D, P
from tarvbase import location
from tarvbase.disposable import CDisposable

pytestmark = pytest.mark.native


def queued(env):
    """{(loc, scope, scan name): priority} of everything queued."""
    return {(loc, scope, name): prio
            for loc, entry in env.sched._fScanQueue._fPerLocationInfo.items()
            for (scope, name), prio in entry[1].items()}


def item(loc, scope, scan, prio):
    return sch.CScanItem(loc, scope, scan, prio)


@pytest.mark.parametrize("active, priority, first, expected", [
    (None, None, True, 1), (None, None, False, 2), (None, 0, False, 0), (2, None, True, 2),
    (2, 1, True, 1)])
def test_priority_rule(env, active, priority, first, expected):
    a = env.loc("a.py")
    s = env.sched
    if active is not None:
        def during(scanner):
            s.AddPairsToPrimaryQueue([(a, "f")], first, priority)
            s.AddPairsToSecondaryQueue([(a, "g")], first, priority)
            return "kFinishedScanning"
        from scheduler_env import FakeScanner
        b = env.loc("b.py")
        FakeScanner.scripts[(b, "*")] = [during]
        s._DoSingleScan(item(b, "*", P, active), 1e12)
    else:
        s.AddPairsToPrimaryQueue([(a, "f")], first, priority)
        s.AddPairsToSecondaryQueue([(a, "g")], first, priority)
    q = queued(env)
    assert q[(a, "f", P)] == expected and q[(a, "g", D)] == expected


def test_needs_scan_added_handler(env):
    a, b, std = env.loc("a.py"), env.loc("b.py"), env.loc("std.py")
    env.cache.fLocCache.unwanted.add(std)
    env.cache.emit("needs-scan-added", env.cache, [(a, "f", P), (b, "g", D), (std, "h", D),
                                                    (std, "k", P)], None)
    assert queued(env) == {(a, "f", P): 1, (b, "g", D): 1, (std, "k", P): 1}
    assert env.names() == ["scheduled"]
    env.sched.FlushQueue()
    env.sched._CB_NeedsScanAdded(env.cache, [(a, "f", P)], 0)
    assert queued(env) == {(a, "f", P): 0}
    with pytest.raises(ValueError):
        env.sched._CB_NeedsScanAdded(env.cache, [(a, "f")], None)


def takes_own_file(loc, taken):
    """A walk's FilterNeedsScan for `loc`: keeps its file's triples in `taken`."""
    def filter_needs(triples):
        taken.extend(t for t in triples if t[0] == loc)
        return [t for t in triples if t[0] != loc]
    return filter_needs


def test_needs_scan_taken_by_the_running_derived_scan(env):
    a, b = env.loc("a.py"), env.loc("b.py")
    s = env.sched
    taken = []

    def during(scanner):
        scanner.FilterNeedsScan = takes_own_file(a, taken)
        s._CB_NeedsScanAdded(env.cache, [(a, "f", D), (b, "g", D)], None)
        return "kFinishedScanning"

    from scheduler_env import FakeScanner
    FakeScanner.scripts[(a, "*")] = [during]
    assert s._DoSingleScan(item(a, "*", D, 2), 1e12) is False
    assert taken == [(a, "f", D)] and queued(env) == {(b, "g", D): 2}


def test_needs_scan_taken_by_a_paused_derived_walk(env):
    """A file's whole-file derived walk that the slice's end paused takes its
    file's requests while another file's scan runs: queued, they would count
    as covered by the walk's item, and the walk, past them, would skip them."""
    a, b = env.loc("a.py"), env.loc("b.py")
    s = env.sched
    taken = []

    def pause(scanner):
        scanner.FilterNeedsScan = takes_own_file(a, taken)
        return "kTimedOut"

    def during(scanner):
        s._CB_NeedsScanAdded(env.cache, [(a, "f", D), (b, "g", D)], None)
        return "kFinishedScanning"

    from scheduler_env import FakeScanner
    FakeScanner.scripts[(a, "*")] = [pause]
    FakeScanner.scripts[(b, "*")] = [during]
    assert s._DoSingleScan(item(a, "*", D, 2), 1e12) is True
    assert s._DoSingleScan(item(b, "*", P, 2), 1e12) is False
    assert taken == [(a, "f", D)] and not [t for t in queued(env) if t[0] == a]


def test_needs_scan_set_to_queues(env):
    a, b = env.loc("a.py"), env.loc("b.py")
    env.cache_mgr.fBuffers[b] = CEditorBuffer("")
    env.sched.AddNeedsScanSetToQueues([(a, "C.m", P), (b, "C.m", P), (a, "g", D), (a, "x", ":o")])
    assert queued(env) == {(a, "*", P): 1, (b, "C.m", P): 1, (a, "g", D): 1}
    assert env.sched._fScanQueue._fWholeFilesToCheck.keys() >= {a, b}


class Proxy:
    def __init__(self, fail=False):
        self.calls, self.fail = [], fail

    def AddPairsToPrimaryQueue(self, pairs, first, callback="unset"):
        self.calls.append((list(pairs), first, callback))
        if self.fail:
            raise OSError("helper gone")

    def FlushQueue(self, callback="unset"):
        pass


def test_helper_process_takes_whole_local_files(env):
    a, b = env.loc("a.py"), env.loc("b.py")
    remote = location.CreateFromUrl("ssh://h/c.py")
    env.cache_mgr.fBuffers[b] = CEditorBuffer("")
    env.mgr.fHelperProcessProxy = proxy = Proxy()
    env.sched.AddPairsToPrimaryQueue([(a, "*"), (a, "C"), (b, "*"), (remote, "*")], False)
    assert proxy.calls == [([(a, "*")], False, None)]
    assert env.sched._fLocsQueuedInHelper == {a}
    assert set(queued(env)) == {(a, "C", P), (b, "*", P)}
    assert env.sched._fScanQueue.GetWaitingCount() == 1  # the remote file waits
    env.sched.FlushQueue()
    env.events.clear()
    env.sched.AddPairsToPrimaryQueue([(a, "*")])
    assert env.events == [] and queued(env) == {} and not env.sched.QueuesEmpty()


def test_update_for_helper_process(env):
    s = env.sched
    a, b, c = env.loc("a.py"), env.loc("b.py"), env.loc("c.py")
    s._fLocsQueuedInHelper.update({a, b})
    s._UpdateForHelperProcess()
    assert queued(env) == {(a, "*", P): 2, (b, "*", P): 2} and s._fLocsQueuedInHelper == set()

    class Callbacks(CDisposable):
        def __init__(self):
            super().__init__(("scan-queue-locs-added", "scan-queue-locs-removed"))

    cb_obj = Callbacks()
    env.mgr._fHelperProcessSupport = types.SimpleNamespace(fHelperCallbackObj=cb_obj)
    env.mgr.fHelperProcessProxy = proxy = Proxy()
    s.AddPairsToPrimaryQueue([(c, "f")])
    s._UpdateForHelperProcess()
    assert [p for call in proxy.calls for p in call[0]] == [(a, "*"), (b, "*")] or \
        sorted(p[0].fUrl for call in proxy.calls for p in call[0]) == [a.fUrl, b.fUrl]
    assert set(queued(env)) == {(c, "f", P)} and s._fLocsQueuedInHelper == {a, b}
    assert s._fHelperCallbackObjConnected is cb_obj
    cb_obj.emit("scan-queue-locs-removed", cb_obj, [a, c])
    cb_obj.emit("scan-queue-locs-added", cb_obj, [c])
    assert s._fLocsQueuedInHelper == {b, c}
    with pytest.raises(TypeError, match=r"takes exactly 0 positional arguments \(1 given\)"):
        s._UpdateForHelperProcess(1)


def test_failed_hand_off_puts_the_scans_back(env):
    s = env.sched
    a, b = env.loc("a.py"), env.loc("b.py")
    s.AddPairsToPrimaryQueue([(a, "*"), (b, "*")], priority=0)
    env.mgr.fHelperProcessProxy = Proxy(fail=True)
    env.mgr._fHelperProcessSupport = types.SimpleNamespace(fHelperCallbackObj=object())
    with pytest.raises(OSError, match="helper gone"):
        s._UpdateForHelperProcess()
    assert queued(env) == {(a, "*", P): 0, (b, "*", P): 0}
    assert s._fLocsQueuedInHelper == set() and s._fHelperCallbackObjConnected is None


def test_basic_modules(env):
    s = env.sched
    assert s._QueueBasicModules(0) is False and not s._fAllBasicModuleQueued
    builtins, typing_ = env.loc("builtins.pyi", ""), env.loc("typing.pyi", "")
    assert s._QueueBasicModules(0) is False and s._fAllBasicModuleQueued
    assert queued(env) == {(builtins, "*", P): 0, (typing_, "*", P): 0}
    s.FlushQueue()
    env.factory.fTypingName = "nothing"
    s._QueueBasicModules(0)
    assert queued(env) == {(builtins, "*", P): 0}


def test_parseables(env):
    a = env.loc("a.py")
    env.sched.AddParseablesToQueue([env.loc("n.txt")], priority=0)
    assert queued(env) == {} and env.events == []
    env.sched.AddParseablesToQueue([a, a, env.loc("s.pyi")])
    assert queued(env) == {(a, "*", P): 2, (env.loc("s.pyi"), "*", P): 2}


def test_edit_line_requeues_incomplete_scopes(env):
    from duvadera.analysis import CDuVaderaAnalysis
    a = env.loc("a.py")
    ana = CDuVaderaAnalysis(a)
    ana.SetText("def f():\n    x = 1\n\ndef g():\n    y = 2\n")
    ana.SetActiveEditLineno(2)
    assert queued(env) == {}
    s = env.sched
    s._fIncompleteScansByLoc[a] = {"f|0|", "g|0|"}
    s._fLastScanCompleted[a] = {}
    ana.SetActiveEditLineno(5)
    assert queued(env) == {(a, "f|0|", P): 1} and a not in s._fLastScanCompleted
    s.FlushQueue()
    s._fIncompleteScansByLoc[a] = {"g|0|"}
    s._fLastScanCompleted[a] = {}
    ana.SetActiveEditLineno(4)
    assert queued(env) == {} and a in s._fLastScanCompleted
    ana.SetActiveEditLineno(-1)
    assert queued(env) == {(a, "g|0|", P): 1}


def test_change_hooks(env):
    from cache.textcache import CTextCache
    from duvadera.analysis import CDuVaderaAnalysis
    s = env.sched
    a, b = env.loc("a.py"), env.loc("b.py")

    def fill():
        for loc in (a, b):
            s._fLastScanCompleted[loc] = {("*", P): 1.0}
            s._fMTimeAtLastWholeFileCheck[loc] = 1.0

    fill()
    CDuVaderaAnalysis(a).NotifyModified()
    assert a not in s._fLastScanCompleted and a not in s._fMTimeAtLastWholeFileCheck
    fill()
    CTextCache(a).NotifyTextModified(1, 2)
    env.savable.NotifyExternalChanges({b: 0, env.loc("c.py"): 0})
    assert s._fLastScanCompleted == {} and set(s._fMTimeAtLastWholeFileCheck) == {a, b}
    s.ClearLastScanInfo(iter([a, a, env.loc("c.py")]))
    assert set(s._fMTimeAtLastWholeFileCheck) == {b}
    cache = env.factory.GetModFileCache()
    cache.emit("suspend", 1)
    cache.emit("suspend")
    cache.emit("unsuspend")
    assert s.fWaitingForRemote is False
    cache.emit("suspend")
    assert s.fWaitingForRemote is True
    s._CScanScheduler__DoScans(1e12)  # scans nothing while waiting
    assert not s._fAllBasicModuleQueued


def test_import_resolution_changes(env):
    s = env.sched
    s.AddPairsToPrimaryQueue([(env.loc("a.py"), "*")])
    env.mgr.fPyConfig.python_path_locs = []
    env.factory.NotifyImportResolutionChanged()
    env.factory.NotifyImportResolutionChanged()
    assert env.names() == ["scheduled", "end"] and s._fIdleProcId is None
    env.mgr.fPyConfig.python_path_locs = [env.dir()]
    s.SuspendIdleScans()
    env.factory.NotifyImportResolutionChanged()
    assert s._fIdleProcId is None
    s.ResumeIdleScans()
    assert env.names() == ["scheduled", "end", "scheduled"]


def test_server_stopped_with_remote_support(tmp_path, monkeypatch):
    import config
    from scheduler_env import Env
    from tarvbase.containers import CContainerInspectorManager
    from tarvbase.remoteclient import CRemoteServerManager
    monkeypatch.setattr(config, "kAvailRemoteSupport", True)
    e = Env(tmp_path, monkeypatch)
    try:
        for cls in (CRemoteServerManager, CContainerInspectorManager):
            e.sched._fRemoteLocationsReady.add(e.loc("r.py"))
            server = cls()
            server.emit("server-stopped", server)
            assert e.sched._fRemoteLocationsReady == set()
    finally:
        e.close()
    # Without remote support nothing listens.
    monkeypatch.setattr(config, "kAvailRemoteSupport", False)
    e = Env(tmp_path, monkeypatch)
    try:
        e.sched._fRemoteLocationsReady.add(e.loc("r.py"))
        server = CRemoteServerManager()
        server.emit("server-stopped", server)
        assert len(e.sched._fRemoteLocationsReady) == 1
    finally:
        e.close()

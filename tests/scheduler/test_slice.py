"""One idle slice: the scan loop, the four scan kinds with their live
scanners and follow-up work, the whole-file checks and found imports."""
import time
import types

import pytest

import duvadera.scanscheduler as sch
from cache.textcache import CEditorBuffer
from scheduler_env import D, P, FakeScanner
from tarvbase import location

pytestmark = pytest.mark.native

SOON = 1e12


def queued(env):
    return {(loc, scope, name): prio
            for loc, entry in env.sched._fScanQueue._fPerLocationInfo.items()
            for (scope, name), prio in entry[1].items()}


def item(loc, scope, scan, prio=2):
    return sch.CScanItem(loc, scope, scan, prio)


def test_recent_triple_ends_the_slice(env):
    a, b = env.loc("a.py"), env.loc("b.py")
    s = env.sched
    s._fScanQueue.AddScanPairs([(a, "f"), (b, "g")], P, 1)
    # Well inside the five seconds: a stalled process must not age it past them.
    s._fLastScanCompleted[a] = {("f", P): time.time() - 3}
    s._CScanScheduler__DoScans(SOON)
    assert FakeScanner.made == [] and set(queued(env)) == {(b, "g", P)}
    s._fLastScanCompleted[b] = {("g", P): time.time() - 5.1}
    before = time.time()
    s._CScanScheduler__DoScans(SOON)
    assert [r.scope for r in FakeScanner.made] == ["g"] and queued(env) == {}
    assert before <= s._fLastScanCompleted[b][("g", P)] <= time.time()
    # Records of the scan marked since it ran: it runs again, however recent.
    s._fScanQueue.AddScanPairs([(a, "f")], P, 1)
    s._fLastScanCompleted[a] = {("f", P): time.time()}
    env.cache.marked = {(a, "f", P)}
    s._CScanScheduler__DoScans(SOON)
    assert [r.scope for r in FakeScanner.made] == ["g", "f"] and queued(env) == {}
    assert env.cache.marked == set()



def test_a_scan_asked_again_while_it_ran_runs_again(env):
    """A derived scan whose own records changed what it read is asked again
    while its item is still queued: the asking finds the item there, and the
    scan's completion must not take the asking away with the item."""
    a = env.loc("a.py")
    s = env.sched
    env.cache.records[(a, "f")] = types.SimpleNamespace(loc=a, scope="f")
    # The record cache keeps a scan asked again stale until the scan starts.
    env.cache.FinishedWithScans = lambda loc, scope, scan: None
    asked = []

    def run(scanner):
        env.cache.marked.discard((a, "f", D))
        if not asked:
            asked.append(scanner)
            env.cache.marked.add((a, "f", D))
            s._CB_NeedsScanAdded(env.cache, {(a, "f", D)}, 3)
        return "kFinishedScanning"

    FakeScanner.scripts[(a, "f")] = [run]
    s._CB_NeedsScanAdded(env.cache, {(a, "f", D)}, 3)
    s._CScanScheduler__DoScans(SOON)
    assert [(r.scope, r.kind) for r in FakeScanner.made] == [("f", "secondary-scope")] * 2
    assert queued(env) == {} and env.cache.marked == set()

def test_rescans_asked_by_rescans_wait_for_the_queue_to_drain(env):
    """What a rescan asks again waits until the rescans queued before it have
    run, in every file: each scan asked by several of them then runs once,
    with every change they made, not once per change. A scan still queued
    runs where it stands, and a rescan asked by a first scan is queued at
    once."""
    a, b = env.loc("a.py"), env.loc("b.py")
    s = env.sched
    for loc, scope in [(a, "e"), (a, "f"), (a, "g"), (b, "h"), (b, "k"), (b, "m")]:
        env.cache.records[(loc, scope)] = types.SimpleNamespace(loc=loc, scope=scope)

    held = []

    def asks(*triples):
        def run(scanner):
            s._CB_NeedsScanAdded(env.cache, set(triples), 3)
            held.append({loc: set(scopes) for loc, scopes in s._fDeferredRescans.items()})
            return "kFinishedScanning"
        return [run]

    FakeScanner.scripts = {(a, "f"): asks((a, "e", D), (a, "g", D), (b, "k", D)),
                           (a, "g"): asks((a, "e", D)), (b, "h"): asks((b, "k", D)),
                           (b, "m"): asks((a, "e", D))}
    s._CB_NeedsScanAdded(env.cache, {(a, "f", D), (a, "g", D)}, 3)
    s._CB_NeedsScanAdded(env.cache, {(b, "h", D)}, 3)
    s._CScanScheduler__DoScans(SOON)
    made = [(r.loc, r.scope) for r in FakeScanner.made]
    assert made[:3] == [(a, "f"), (a, "g"), (b, "h")]
    assert sorted(made[3:], key=str) == [(a, "e"), (b, "k")]
    assert held[:3] == [{a: {"e"}, b: {"k"}}, {a: {"e"}, b: {"k"}}, {a: {"e"}, b: {"k"}}]
    assert queued(env) == {} and s._fDeferredRescans == {}
    # Asked from a scan of another priority, a rescan goes to the queue.
    del FakeScanner.made[:]
    s._fScanQueue.AddScanPairs([(b, "m")], D, 1)
    s._fLastScanCompleted.clear()
    s._CScanScheduler__DoScans(SOON)
    assert [(r.loc, r.scope) for r in FakeScanner.made] == [(b, "m"), (a, "e")]
    assert held[-1] == {}


def test_files_that_are_not_python(env):
    s = env.sched
    txt, shebang, upper = env.loc("n.txt", "x"), env.loc("tool", "#!/usr/bin/python3\n"), \
        env.loc("M.PY", "")
    s._fScanQueue.AddScanPairs([(txt, "*"), (shebang, "*"), (upper, "*")], P, 1)
    s._CScanScheduler__DoScans(SOON)
    assert [(r.loc, r.kind) for r in FakeScanner.made] == [(shebang, "primary-file"),
                                                           (shebang, "secondary-file")]
    assert queued(env) == {} and s._CScanScheduler__fActiveLoc is None
    assert (txt, "*", P) not in s._fScanTripleCompletedCount
    s.AddPairsToPrimaryQueue([(upper, "*")])
    from duvadera.analysis import CDuVaderaAnalysis
    env.cache_mgr.fAnalyses[upper] = CDuVaderaAnalysis(upper)
    s._CScanScheduler__DoScans(SOON)
    assert FakeScanner.made[-2].loc is upper


def test_stopped_item_resumes_its_scanner(env):
    a = env.loc("a.py")
    s = env.sched
    FakeScanner.scripts[(a, "*")] = ["kTimedOut"] * 3
    s._fScanQueue.AddScanPairs([(a, "*")], P, 1)
    for _ in range(3):
        s._CScanScheduler__DoScans(SOON)
        assert s._CScanScheduler__fActiveLoc is a
        assert s._CScanScheduler__fActivePrimaryWholeFileScanners[a] is FakeScanner.made[0].scanner
    s._CScanScheduler__DoScans(SOON)
    assert [r.kind for r in FakeScanner.made] == ["primary-file", "secondary-file"]
    assert FakeScanner.made[0].scans == 4
    assert s._CScanScheduler__fActivePrimaryWholeFileScanners == {}
    assert s._fScanTripleCompletedCount[(a, "*", P)] == 1


@pytest.mark.parametrize("scope,scan", [("*", P), ("f", D)])
def test_stopped_item_resumes_however_recently_it_ran(env, scope, scan):
    """A scan asked again right after it ran, and stopped by its slice's end,
    goes on in the next slice: that is no new run, and the skip of a
    recently completed triple would drop it half done."""
    a = env.loc("a.py")
    s = env.sched
    env.cache.records[(a, scope)] = types.SimpleNamespace(loc=a, scope=scope)

    def started(scanner):
        # The record cache's mark of an asked scan lasts until it starts.
        env.cache.marked.discard((a, scope, scan))
        return "kTimedOut"

    FakeScanner.scripts[(a, scope)] = [started]
    s._fScanQueue.AddScanPairs([(a, scope)], scan, 1)
    s._fLastScanCompleted[a] = {(scope, scan): time.time()}
    env.cache.marked = {(a, scope, scan)}
    s._CScanScheduler__DoScans(SOON)
    s._CScanScheduler__DoScans(SOON)
    assert FakeScanner.made[0].scans == 2 and (a, scope, scan) not in queued(env)
    assert s._fScanTripleCompletedCount[(a, scope, scan)] == 1


def test_secondary_item_without_builtin_location(env):
    a = env.loc("a.py")
    s = env.sched
    env.cache.fLocCache.builtin = None
    assert s._DoSingleScan(item(a, "*", D), SOON) is False
    assert FakeScanner.made == [] and env.cache.calls_of("FinishedWithScans") == []
    assert s.fActiveScanItem is None and s._fScanTripleCompletedCount == {}


def test_single_scope_follow_up(env):
    from duvadera import logicalstmt
    a = env.loc("pkg/a.py")
    s = env.sched
    env.cache.records[(a, "C")] = None

    class Stmt:
        fType = logicalstmt.kClassDef

    def changed_class(scanner):
        scanner.fScopeDef = Stmt()
        scanner.fInfo = type("R", (), {"type_equivs": {"os": b":pos;:v", "x": b":fos path"}})()
        return "kFinishedScanning"

    FakeScanner.scripts[(a, "C")] = [changed_class]
    found = []
    env.factory._FindPrimaryLocsForNames = lambda names, d, f: found.append(set(names)) or []
    assert s._DoSingleScan(item(a, "C", P, 2), SOON) is False
    assert found == [{"os", "os.path"}]
    assert queued(env) == {(a, "C", D): 2, (a, "C:", P): 2}
    s.FlushQueue()
    # An unchanged record queues nothing; an instance item builds from the cache.
    FakeScanner.scripts[(a, "C.m")] = []

    def unchanged(scanner):
        scanner.changed = False
        return "kFinishedScanning"

    FakeScanner.scripts[(a, "C.m")] = [unchanged]
    assert s._DoSingleScan(item(a, "C.m", P), SOON) is False and queued(env) == {}
    assert s._DoSingleScan(item(a, "C:", P), SOON) is False
    assert [r.scope for r in FakeScanner.made] == ["C", "C.m"]


def test_whole_file_follow_up(env):
    a, b = env.loc("a.py"), env.loc("b.py")
    s = env.sched
    env.factory.secondary[a] = [b]
    env.cache.imports[a] = [b":pjson"]
    s._fIncompleteScansByLoc[a]  # an empty entry goes when the scan finishes
    found = []
    env.factory._FindPrimaryLocsForNames = lambda names, d, f: found.append(set(names)) or []
    assert s._DoSingleScan(item(a, "*", P, 0), SOON) is False
    assert found == [{"json"}] and a not in s._fIncompleteScansByLoc
    assert queued(env) == {(b, "*", P): 0, (a, "*", D): 0}
    FakeScanner.scripts[(b, "*")] = ["kScanAbandoned"]
    s.FlushQueue()
    assert s._DoSingleScan(item(b, "*", P), SOON) is False and queued(env) == {}


def test_whole_file_follow_up_waits_for_the_next_slice(env):
    """A whole-file scan that finishes past its slice's end leaves what
    follows it (the imports, read back for all of the file's records) to
    the next slice, where the same scanner, finished, is taken up again."""
    a = env.loc("a.py")
    s = env.sched
    env.cache.imports[a] = [b":pjson"]
    found = []
    env.factory._FindPrimaryLocsForNames = lambda names, d, f: found.append(set(names)) or []
    assert s._DoSingleScan(item(a, "*", P, 0), 0) is True
    assert found == [] and env.cache.calls_of("FinishedWithScans") == []
    assert s._DoSingleScan(item(a, "*", P, 0), SOON) is False
    assert found == [{"json"}] and len(FakeScanner.made) == 1
    assert env.cache.calls_of("FinishedWithScans") == [(a, "*", P)]
    assert s._CScanScheduler__fActivePrimaryWholeFileScanners == {}


def test_secondary_scans(env):
    a, std = env.loc("a.py"), env.loc("std.py")
    s = env.sched
    env.cache.fLocCache.unwanted.add(std)
    assert s._CScanScheduler__DoSecondaryWholeFileScan(item(std, "*", D), SOON) is False
    assert s._CScanScheduler__DoSecondarySingleScopeScan(a, "f", SOON) is False  # no record
    assert FakeScanner.made == []
    FakeScanner.scripts[(a, "*")] = ["kWaitingForData"]
    assert s._CScanScheduler__DoSecondaryWholeFileScan(item(a, "*", D), SOON) is True
    assert s._fScanQueue.GetWaitingCount() == 0  # not parked
    assert s._CScanScheduler__DoSecondaryWholeFileScan(item(a, "*", D), SOON) is False
    assert FakeScanner.made[0].scans == 2 and s._CScanScheduler__fActiveSecondaryWholeFileScanners == {}
    s._CScanScheduler__fActiveSecondaryWholeFileScanners[a] = object()
    with pytest.raises(TypeError, match="Cannot convert object to"):
        s._CScanScheduler__DoSecondaryWholeFileScan(item(a, "*", D), SOON)


def test_whole_file_check(env):
    s = env.sched
    done, fresh, gone, edited, full = (env.loc(n + ".py", "")
                                       for n in ("done", "fresh", "gone", "ed", "full"))
    for loc in (done, fresh, gone, edited, full):
        env.cache.mtimes[loc] = 5.0
    env.cache.mtimes[gone] = 0
    env.cache.done[done] = (5.0, P)
    env.cache.done[edited] = env.cache.done[full] = (5.0, P + D)
    env.cache_mgr.fBuffers[edited] = CEditorBuffer("", modified=True)
    env.cache.imports[done] = [b":pjson"]
    found = []
    env.factory._FindPrimaryLocsForNames = lambda names, d, f: found.append(set(names)) or []
    # A done file keeps the scans whose records are marked as needing them,
    # queued or not, and loses the others.
    s.AddPairsToSecondaryQueue([(full, "f"), (full, "g")], priority=1)
    env.cache.marked = {(full, "f", D), (done, "C:", P), (fresh, "h", D)}
    s.AddPairsToPrimaryQueue([(loc, "*") for loc in (done, fresh, gone, edited, full)],
                             priority=1)
    assert s._CScanScheduler__CheckWholeFiles(SOON) is False
    assert queued(env) == {(fresh, "*", P): 1, (edited, "*", P): 1, (done, "*", D): 1,
                           (full, "f", D): 1, (done, "C:", P): 1}
    assert s._fScanQueue._fWholeFilesToCheck == {}
    assert s._fMTimeAtLastWholeFileCheck == {done: 5.0, fresh: 5.0, gone: 0, edited: -2,
                                             full: 5.0}
    assert found == [{"json"}] and env.names().count("modtimes-updated") == 2
    assert s._CScanScheduler__CheckWholeFiles(SOON) is False  # nothing waits
    s.AddPairsToPrimaryQueue([(env.loc("new.py"), "*")])
    assert s._CScanScheduler__CheckWholeFiles(0) is True  # one batch, then out of time


def test_found_imports(env):
    s = env.sched
    d = env.dir()
    mods = {name: env.loc(name + ".py", "") for name in ("a", "b", "c")}
    env.factory._FindPrimaryLocsForNames = lambda names, dirloc, f: [
        mods.get(n) for n in sorted(names)]
    s._CScanScheduler__AddImportEquivsToQueue([b":pa;:pb", b":f. x", b":fc *", b":v"], d, 2)
    assert queued(env) == {(mods["a"], "*", P): 2, (mods["b"], "*", P): 2,
                           (mods["c"], "*", P): 2}
    s.FlushQueue()
    s._fMTimeAtLastWholeFileCheck[mods["a"]] = 1000.0  # its time has been checked
    s.AddPairsToPrimaryQueue([(mods["b"], "*")], priority=1)
    s._CScanScheduler__AddImportEquivsToQueue([b":pa", b":pb"], d, 2)
    assert queued(env) == {(mods["b"], "*", P): 1}
    s._CScanScheduler__AddImportEquivsToQueue([b":pb"], d, 0)
    assert queued(env) == {(mods["b"], "*", P): 0}
    s._fAnalyzeFoundImports = False
    env.factory._FindPrimaryLocsForNames = None
    s._CScanScheduler__AddImportEquivsToQueue([b":pc"], d, 0)
    assert (mods["c"], "*", P) not in queued(env)


def test_modtimes_after_inspection(env, capsys, monkeypatch):
    from guiutils import tgtk
    s = env.sched
    a = env.loc("a.py")
    got = []
    s._CScanScheduler__GetModtimes([a], got.append)
    tgtk.run_idle()
    assert got == [{a: 1000.0}]
    fn = []
    with monkeypatch.context() as m:
        m.setattr(location, "_WaitForInspectMultiple", lambda seq, cb, force: fn.append(cb))
        s._CScanScheduler__GetModtimes([a], got.append, True)
    fn[0](True)
    assert "Skipping modtime processing due to remote agent abort: " in capsys.readouterr().out
    assert len(got) == 1

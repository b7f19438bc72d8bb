"""On-demand scans within an inference request's end time, and instance
scopes built from cached records."""
import time

import pytest

import duvadera.scoperecord as sr
from scheduler_env import D, OPTIMIZED, P, FakeScanner, record

pytestmark = pytest.mark.native

SOON = 1e12  # an end time that never passes


def queued(env):
    """{(loc, scope, scan name)} queued, whatever the priority."""
    return {(loc, scope, name) for loc, entry in env.sched._fScanQueue._fPerLocationInfo.items()
            for (scope, name) in entry[1]}


def test_dict_scan_of_nothing_or_of_derived_triples(env):
    a = env.loc("a.py")
    assert env.sched.TryToScanDictNow(a, "", set(), SOON) is False
    assert env.sched.TryToScanDictNow(a, "", {(a, "f", D), (a, "g", D)}, SOON) is False
    assert queued(env) == {(a, "f", D), (a, "g", D)} and FakeScanner.made == []


def test_dict_scan_runs_primary_scans(env):
    a = env.loc("a.py")
    assert env.sched.TryToScanDictNow(a, "f", [(a, "f", P), [a, "g", P]], SOON) is True
    assert sorted((r.scope, r.kind) for r in FakeScanner.made) == [
        ("f", "primary-scope"), ("g", "primary-scope")]
    assert queued(env) == set()
    assert env.sched._fActiveScanNowTriples == set() == env.sched._fPendingScanNowTriples


def test_active_triple_is_skipped(env):
    a = env.loc("a.py")
    env.sched._fActiveScanNowTriples.add((a, "f", P))
    assert env.sched.TryToScanDictNow(a, "f", {(a, "f", P)}, SOON) is False
    assert FakeScanner.made == [] and queued(env) == set()


def test_past_end_time_scans_one_and_queues_the_rest(env):
    a = env.loc("a.py")
    triples = [(a, "f", P), (a, "g", P)]
    assert env.sched.TryToScanDictNow(a, "f", triples, time.time() - 1) is False
    assert len(FakeScanner.made) == 1
    # Without an editor buffer a primary request becomes the whole file.
    assert queued(env) == {(a, "*", P)}
    assert env.sched._fActiveScanNowTriples == set() == env.sched._fPendingScanNowTriples


def test_nested_scan_takes_over_an_outer_triple(env):
    a = env.loc("a.py")
    s = env.sched

    def nested(scanner):
        assert s.TryToScanDictNow(a, "g", {(a, "g", P), (a, "f", P)}, SOON) is True
        return "kFinishedScanning"

    FakeScanner.scripts[(a, "f")] = [nested]
    assert s.TryToScanDictNow(a, "f", [(a, "f", P), (a, "g", P)], SOON) is True
    # g was scanned once, by the nested call; the outer call queues it again.
    assert [r.scope for r in FakeScanner.made] == ["f", "g"]
    assert queued(env) == {(a, "*", P)}
    assert s._fActiveScanNowTriples == set() == s._fPendingScanNowTriples


def test_deep_chain_ends_in_recursion_error(env):
    a = env.loc("a.py")
    s = env.sched
    depth = [0]

    def deeper(scanner):
        depth[0] += 1
        s.TryToScanDictNow(a, "", {(a, "f%d" % depth[0], P)}, SOON)
        return "kFinishedScanning"

    FakeScanner.scripts = type("All", (dict,), {"get": lambda self, k, d=None: [deeper]})()
    with pytest.raises(RecursionError):
        s.TryToScanDictNow(a, "", {(a, "f0", P)}, SOON)
    assert s._fActiveScanNowTriples == set() == s._fPendingScanNowTriples
    assert depth[0] > 10


def test_scan_now_results(env):
    a, b, c = env.loc("a.py"), env.loc("b.py"), env.loc("c.py")
    s = env.sched
    FakeScanner.scripts[(a, "f")] = [lambda sc: setattr(sc, "fFileDoesntExist", True)
                                     or "kFinishedScanning"]
    s.AddPairsToPrimaryQueue([(a, "f")])
    assert s.TryToScanNow(a, "f", None, SOON) == (False, None, None)
    assert queued(env) == set() and [r.kind for r in FakeScanner.made] == ["primary-scope"]
    FakeScanner.scripts[(b, "f")] = ["kWaitingForData"]
    assert s.TryToScanNow(b, "f", None, SOON, do_secondary=False) == (True, None, None)
    assert queued(env) == {(b, "f", P)}
    env.cache.records[(c, "f")] = record(c, "f")
    s.AddPairsToSecondaryQueue([(c, "f")])
    assert s.TryToScanNow(c, "f", [D], SOON, False) is None
    assert FakeScanner.made[-1].kind == "secondary-scope" and (c, "f", D) not in queued(env)
    assert all(not r.scanner.__dict__ for r in FakeScanner.made if r.kind == "primary-scope")


def test_instance_scope_now(env):
    a = env.loc("a.py")
    env.cache.records[(a, "C")] = record(a, "C", {"m": b":mC.m(self);:mC.x(self)", "n": b":mC.n(self)", "x": b":v"})
    env.cache.records[(a, "C.m")] = record(a, "C.m")
    built = env.sched.TryToScanNow(a, "C:", None, SOON)
    assert built.cls is env.cache.records[(a, "C")] and [m.scope for m in built.methods] == ["C.m"]
    assert env.cache.calls_of("AddScopeRecord") == [(built,)]
    assert env.sched._TryToScanInstanceScopeNow(a, "D:", SOON) is None
    env.core.late_after = 1
    partial = env.sched._TryToScanInstanceScopeNow(a, "C:", SOON)
    assert partial.methods == [env.cache.records[(a, "C.m")]]
    assert len(env.cache.calls_of("AddScopeRecord")) == 1  # not stored
    if not OPTIMIZED:
        with pytest.raises(AssertionError):
            env.sched._TryToScanInstanceScopeNow(a, "C", SOON)


def test_instance_scope_without_scanning(env):
    a = env.loc("a.py")
    s = env.sched
    env.cache.records[(a, "C")] = record(a, "C", {"m": b":mC.m(self)", "n": b":UC.n(self)"})
    env.cache.records[(a, "C.m")] = record(a, "C.m")
    assert s.BuildInstanceScopeNoScanning(a, "C:", 0) is None
    assert queued(env) == {(a, "C.n", P)} and env.cache.calls_of("AddScopeRecord") == []
    env.cache.records[(a, "C.n")] = record(a, "C.n")
    built = s.BuildInstanceScopeNoScanning(a, "C:", 0)
    assert [m.scope for m in built.methods] == ["C.m", "C.n"] and built.scan_name == P
    assert env.cache.calls_of("AddScopeRecord") == [(built,)]


def test_instance_scope_of_a_missing_class(env):
    a = env.loc("a.py")
    s = env.sched
    assert s.BuildInstanceScopeNoScanning(a, "K|1|:", 0) is None
    assert queued(env) == {(a, "", P)}
    env.cache.records[(a, "")] = record(a, "", {"K": b":cK"}, mtime=9.0)
    assert s.BuildInstanceScopeNoScanning(a, "K|1|:", 0) is None
    assert (a, "K|1|", P) in queued(env)
    env.cache.records[(a, "")] = record(a, "", {"K": b":v"}, mtime=9.0)
    inst = s.BuildInstanceScopeNoScanning(a, "K|1|:", 0)
    stored = [c[0] for c in env.cache.calls_of("AddScopeRecord")]
    assert stored[-1] is inst and len(stored) == 2
    assert all(isinstance(r, sr.CScopeRecord) and r.does_not_exist and r.disk_mtime == 9.0
               and r.scope_ibytes == b"" for r in stored)
    assert [r.key.for_scope for r in stored] == ["K|1|", "K|1|:"]

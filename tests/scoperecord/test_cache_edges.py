"""The record cache's edge cases, by concern: lookups, file times and entries,
adding records and their signals, dependent scans, idle work, outside changes,
clearing and discarding, and the Python surface's binding errors."""
import pytest

import duvadera.scoperecord as sr
import duvadera.symboldata as sd
import scoperecord_probe as probe
from conftest import ASSERTS, Buffer, assertion_check, key, new_loc, record
from guiutils import tgtk
from tarvbase import location
from tarvutils.savable import CSavable
from test_cacheimpl import db_ops, listen, store_waiting, stored


# ---------------------------------------------------------------------------
# Lookups

def test_module_scope_missing_although_its_scan_is_done(impl, capsys, tmp_path):
    path = tmp_path / "m.py"
    path.write_text("")
    loc = location.CreateFromName(str(path))  # on disk: it can be scanned
    impl.ChangeScansDone(loc, ":p", True)
    needs = set()
    assert impl.GetScopeRecord(loc, "", False, needs) is None
    assert needs == {(loc, "", ":p")}
    out = capsys.readouterr().out.splitlines()
    assert out == ["GetScopeRecord(%r, ''): top level module scope not read when primary scan "
                   "is done" % loc, "  scans_done = ':p'", "  all_db_scope_names = set()"]


def test_a_file_modified_in_memory_is_scannable_without_asking_the_disk(impl, managers):
    loc = location.CreateFromUrl("file:/nowhere/at/all.py")  # no such file on disk
    managers.fCacheMgr.buffers[loc] = Buffer(True, 9.0)
    needs = set()
    assert impl.GetScopeRecord(loc, "f", False, needs) is None and needs == {(loc, "f", ":p")}


def test_a_scan_asked_for_a_secondary_file_is_a_scope_the_merged_record_depends_on(
        impl, managers):
    """The merged record is cached until a scope it saw changes: the scope of
    every scan it asks for is among them (without assertions the record
    would stay cached, still asking, after that scan ran)."""
    loc, sec = new_loc(), new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    stored(impl, record(key(loc, "f"), {"a": b"1"}))
    impl._CInfoCacheImpl__fSecondaryFiles[loc] = (sec,)
    managers.fCacheMgr.buffers[sec] = Buffer(True, 9.0)  # scannable, never scanned
    needs = set()
    merged = impl.GetScopeRecord(loc, "f", True, needs)
    assert needs == {(sec, "f", ":p")} and merged.GetInfoBytes("a") == b"1"
    assert impl.GetScopeRecord(loc, "f") is merged
    impl._fMergedInfoCache.InvalidateScopesInChangedDict({sec: {"f"}}, None)
    assert impl.GetScopeRecord(loc, "f") is not merged


@pytest.mark.parametrize("kind", ["secondary only", "primary does not exist"])
def test_no_primary_record_gives_none(impl, kind):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    if kind == "secondary only":
        stored(impl, record(key(loc, "f", ":s", new_loc(), "g"), {"b": b"2"}))
    else:
        stored(impl, sr.CScopeRecord(key(loc, "f"), b"", 5.0, False, True))
    assert impl.GetScopeRecord(loc, "f", False) is None


def test_a_secondary_files_primary_record_is_the_base_without_one_of_its_own(impl):
    loc, sec = new_loc(), new_loc()
    impl._CInfoCacheImpl__fSecondaryFiles[loc] = (sec,)
    for f in (loc, sec):
        impl.ChangeScansDone(f, ":p", True)
    stored(impl, record(key(loc, "f", ":s", new_loc(), "g"), {"own": b"1"}))
    stored(impl, record(key(sec, "f"), {"base": b"2"}))
    merged = impl.GetScopeRecord(loc, "f")
    assert merged.loc is sec and merged.GetInfoBytes("base") is not None
    assert merged.GetInfoBytes("own") is None


def test_a_stale_serialized_record_is_dropped_marked_and_asked_for(impl, managers):
    loc, seen_loc = new_loc(), new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    impl._GetPerFile(seen_loc, True)
    rec = record(key(loc, "f", ":s", loc, "g"), {"a": b"1"},
                 scope_seen_dict={(seen_loc, "x"): 4.0})  # the file is at 5.0 now
    stored(impl, record(key(loc, "f"), {"p": b"0"}))
    impl._GetPerFile(loc, False).StoreScopeRecord(rec)
    impl._fCrossFileData.Clear()
    needs = set()
    merged = impl.GetScopeRecord(loc, "f", False, needs)
    assert merged.GetInfoBytes("a") is None and needs == {(loc, "g", ":s")}
    assert impl._fSerializedStore.LookupSerializedRecord(rec.key, False, True) is None
    assert rec.key in impl._fCrossFileData._fAllNeedsScanInfoKeys


def test_hits_refresh_the_time_and_misses_keep_the_records(impl, managers):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    stored(impl, record(key(loc, "f"), {"a": b"1"}, mtime=5.0))
    merged = impl.GetScopeRecord(loc, "f", False)
    assert merged.disk_mtime == 5.0
    probe.set_entry(impl._GetPerFile(loc, False), "disk_mtime", 6.0)
    assert impl.GetScopeRecord(loc, "f", False) is merged and merged.disk_mtime == 6.0


def test_an_instance_scope_depends_on_its_class(impl):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    inst = record(key(loc, "A:"), {"x": b"1"}, scope_ibytes=b"")
    stored(impl, inst)
    merged = impl.GetScopeRecord(loc, "A:", False)
    if merged.scope_kind != ord("i"):
        pytest.skip("the record's kind letter is not the instance letter")
    impl._fMergedInfoCache.InvalidateScopesInChangedDict({loc: {"A"}}, None)
    assert impl.GetScopeRecord(loc, "A:", False) is not merged


def test_get_multiple_scope_records_with_a_one_shot_iterator(impl, recording_db):
    """The names are read once, so an iterator is answered as a list is (not
    with an empty list, as reading it a second time would give)."""
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    stored(impl, record(key(loc, "f"), {"a": b"1"}))
    for names in (iter(["f", "g"]), ["f", "g"]):
        got = impl.GetMultipleScopeRecords(loc, names)
        assert [r and r.GetInfoBytes("a") for r in got] == [b"1", None]


def test_before_scan_names_are_set_the_primary_is_unset(recording_db, managers):
    from duvadera.manager import CAnalysisFactory, CAnalysisManager
    ana_mgr = CAnalysisManager(CAnalysisFactory())
    ana_mgr.fAnalysisDb = recording_db
    c = sr.CInfoCacheImpl(ana_mgr, None)
    loc = new_loc()
    assert c._IsPrimaryKey(key(loc, "f", ":unset")) and not c._IsPrimaryKey(key(loc, "f", ":p"))
    c.destroy()


# ---------------------------------------------------------------------------
# File times and per-file entries

def test_remote_files_before_inspection_and_missing_files(impl, managers, recording_db):
    remote = location.CreateFromUrl("sftp://h/edge.py")
    remote.fInspectTime = 0
    managers.fSavableMgr.times[remote] = 7.0
    assert impl._GetPerFile(remote, True).disk_mtime == 1.0 and recording_db.calls == []
    missing = new_loc()
    managers.fSavableMgr.times[missing] = 0
    assert impl._GetPerFile(missing, True).disk_mtime == 0.0
    assert [c[0] for c in recording_db.calls] == ["ReadScopeNames"]  # no names: no scans done


def test_no_scope_names_in_the_database_empties_scans_done(impl, recording_db):
    loc = new_loc()
    recording_db.results["ReadScopeNames"] = []
    recording_db.results["GetScansDone"] = {loc: ":p"}
    assert impl._GetPerFile(loc, True).fScansDone == ""


def test_scope_names_of_secondary_files_go_one_level_deep(impl, recording_db, managers):
    loc, sec, sec2 = new_loc(), new_loc(), new_loc()
    impl._CInfoCacheImpl__fSecondaryFiles.update({loc: (sec,), sec: (sec2,)})
    names = {loc: ["", "A"], sec: ["", "S", "S:"], sec2: ["", "T"]}
    recording_db.ReadScopeNames = lambda l, scan, t: names[l]
    recording_db.results["GetScansDone"] = {}
    # A secondary file's names are its own lookup's, without instance scopes.
    assert impl.GetAllScopeNames(loc, False, True) == {"", "A", "S"}
    assert impl.GetAllScopeNames(loc, True, True) == {"", "A", "S"}


# ---------------------------------------------------------------------------
# Adding records and their signals

def test_an_unchanged_record_signals_nothing_and_schedules_nothing(impl):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    impl.AddScopeRecord(record(key(loc, "f"), {"a": b"1"}))
    tgtk.run_idle()
    tgtk.calls.clear()
    got = listen(impl, "scopes-modified") + listen(impl, "needs-scan-added")
    assert impl.AddScopeRecord(record(key(loc, "f"), {"a": b"1"})) is False
    assert got == [] and tgtk.calls == []


def test_a_record_without_a_time_skips_the_time_check(impl, managers):
    """No file time to compare: the entry keeps its own and no whole-file scan
    is asked for; storing then tests the record's transience, which needs a
    time (TypeError from the record)."""
    loc = new_loc()
    managers.fSavableMgr.times[loc] = 7.0
    needs = listen(impl, "needs-scan-added")
    with pytest.raises(TypeError):
        impl.AddScopeRecord(record(key(loc, "f"), {"a": b"1"}, mtime=None))
    assert impl._GetPerFile(loc, False).disk_mtime == 7.0 and needs == []


def test_a_modified_buffers_record_is_taken_at_minus_one(impl, managers):
    loc = new_loc()
    impl._GetPerFile(loc, True)
    managers.fCacheMgr.buffers[loc] = Buffer(True, 9.0)
    assert impl.AddScopeRecord(record(key(loc, "f"), {"a": b"1"}, mtime=-1.0)) is True
    assert impl._GetPerFile(loc, False).disk_mtime == -1.0


def test_only_the_incomplete_flag_changed(impl):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    impl.AddScopeRecord(record(key(loc, "f"), {"a": b"1"}))
    got = listen(impl, "scopes-modified")
    needs = listen(impl, "needs-scan-added")
    assert impl.AddScopeRecord(record(key(loc, "f"), {"a": b"1"}, incomplete=True)) is True
    assert got == [({}, {loc: {"f"}})] and needs == []


def test_a_secondary_files_change_is_reported_under_its_primary(impl):
    loc, sec = new_loc(), new_loc()
    impl._fReverseSecondaryFiles[sec].add(loc)
    got = listen(impl, "scopes-modified")
    impl.AddScopeRecord(record(key(sec, "f"), {"a": b"1"}))
    assert got == [({sec: {"f"}, loc: {"f"}}, {})]


@pytest.mark.parametrize("again", [[], "same"])
def test_a_single_scans_list_replaces_the_scan(impl, again):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    first = [record(key(loc, "f", ":s", loc, ""), {"a": b"1"})]
    impl.AddScopeRecordListForSingleScan(loc, "", ":s", first)
    impl.GetScopeRecord(loc, "f", False)  # live as well as stored
    tgtk.run_idle()
    got = listen(impl, "scopes-modified")
    batch = [] if again == [] else [record(key(loc, "f", ":s", loc, ""), {"a": b"1"})]
    tgtk.calls.clear()
    assert impl.AddScopeRecordListForSingleScan(loc, "", ":s", batch) is True
    assert got == ([({loc: {"f"}}, {})] if again == [] else [])
    assert [c for c in tgtk.calls if c[0] == "idle_add" and c[2] == tgtk.PRIORITY_LOW_IDLE]


def test_finished_with_scans(impl):
    unknown = new_loc()
    impl.FinishedWithScans(unknown, "*", ":s")
    assert impl._GetPerFile(unknown, False) is None
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    keys = {stored(impl, record(key(loc, s, ":s", loc, s), {"a": b"1"}, mtime=-1.0)).key
            for s in ("f", "g")}
    impl._AddDepKeysToNeedsScan(keys, None, None, False)  # marked: not produced again
    got = listen(impl, "scopes-modified")
    impl.FinishedWithScans(loc, "*", ":s")
    assert got == [({loc: {"f", "g"}}, {})] and not keys & impl._fCrossFileData._fAllInfoKeys


# ---------------------------------------------------------------------------
# Dependent scans and secondary files

def test_dependent_scan_corner_cases(impl):
    loc = new_loc()
    rec = record(key(loc, "f"))
    needs = set()
    got = listen(impl, "needs-scan-added")
    impl._MaybeInvalidateDependantScans(rec, {rec.key}, needs)
    assert needs == set() and got == []
    impl._AddDepKeysToNeedsScan(set(), None, None, True)
    assert got == [(set(), None)]
    impl._fMergedInfoCache.AddToCache("m", 1, {(loc, "f"): 1})
    impl._CInfoCacheImpl__CB_NeedsScanKeysUpdated(impl._fCrossFileData, None, None)
    assert impl._fMergedInfoCache.LookupInCache("m")[0] == 1


def test_a_scan_that_made_nothing_is_asked_again_when_what_it_read_changes(impl):
    """What a scan read is kept whether or not it made records: a change of
    a scope it read asks for it again (the scan that made the change too,
    when it read the scope: its record feeds its own input), and it stays due
    until it starts, however recently it ran."""
    lib, user = new_loc(), new_loc()
    impl.ChangeScansDone(lib, ":p", True)
    impl.AddScopeRecord(record(key(lib, "f"), {"a": b"1"}))
    impl.ScanStarted(user, "g", ":s")
    impl.NoteScanReads(user, "g", ":s", {(lib, "f"), (user, "g")})
    impl.NoteScanReads(lib, "h", ":s", {(lib, "f")})
    got = listen(impl, "needs-scan-added")
    made = [record(key(lib, "f", ":s", lib, "h"), {"b": b"2"})]
    impl.AddScopeRecordListForSingleScan(lib, "h", ":s", made)
    impl.GetScopeRecord(lib, "f", False)  # live as well as stored
    both = {(user, "g", ":s"), (lib, "h", ":s")}
    assert got == [(both, 3)]
    assert impl.GetNeedsScanTriples(user) == {(user, "g", ":s")}
    assert impl.GetNeedsScanTriples(lib) == {(lib, "h", ":s")}
    impl.ScanStarted(user, "g", ":s")
    impl.ScanStarted(lib, "h", ":s")
    assert impl.GetNeedsScanTriples(user) == set()
    assert impl.GetNeedsScanTriples(lib) == set()
    # Made again as it was: nothing to ask.
    impl.AddScopeRecordListForSingleScan(lib, "h", ":s", made)
    assert len(got) == 1
    # Made no more: what read it is asked again, and stays due until the end.
    impl.AddScopeRecordListForSingleScan(lib, "h", ":s", [])
    assert got[1:] == [(both, 3)]
    impl.ClearNeedsScanMarks()
    assert impl.GetNeedsScanTriples(user) == set()
    # Cleared with the records: nothing read is known any more.
    impl.Clear()
    impl.AddScopeRecordListForSingleScan(lib, "h", ":s", made)
    assert len(got) == 2


def test_reruns_asked_by_growth_are_not_limited_and_those_asked_by_loss_are(impl):
    """A reader is asked again at every change that only adds to what it
    read, however many come (such changes end by themselves); changes that
    take something away ask it a limited number of times in one analysis."""
    lib, user = new_loc(), new_loc()
    impl.ChangeScansDone(lib, ":p", True)
    impl.AddScopeRecord(record(key(lib, "f"), {"a": b"1"}))
    got = listen(impl, "needs-scan-added")
    reader = (user, "g", ":s")

    def made(words):
        impl.ScanStarted(*reader)
        impl.NoteScanReads(*reader, {(lib, "f")})
        impl.AddScopeRecordListForSingleScan(
            lib, "h", ":s", [record(key(lib, "f", ":s", lib, "h"), {"b": b";".join(words)})])
        return sum(reader in asked for asked, _ in got)

    grown = [b"w%d" % i for i in range(40)]
    assert [made(grown[:n]) for n in range(1, 41)] == list(range(1, 41))
    asked = [made([b"x%d" % (i % 2)]) for i in range(40)]
    assert 40 < asked[-1] < 80 and asked[-1] == asked[-2]


def test_a_scan_noted_again_is_asked_for_what_it_read_last(impl):
    """The readers of a scope are the scans whose last note holds it: a
    scope a scan no longer reads asks it no more, and a location equal to
    the one it read (not the same object) asks it as that one does."""
    lib, user = new_loc(), new_loc()
    impl.ChangeScansDone(lib, ":p", True)
    for scope in ("f", "k"):
        impl.AddScopeRecord(record(key(lib, scope), {"a": b"1"}))
    impl.NoteScanReads(user, "g", ":s", {(lib, "f"), (lib, "k")})
    impl.NoteScanReads(user, "g", ":s", [(type(lib)(lib.fUrl), "k"), (lib, "k")])
    got = listen(impl, "needs-scan-added")
    impl.AddScopeRecordListForSingleScan(
        lib, "h", ":s", [record(key(lib, "f", ":s", lib, "h"), {"b": b"2"})])
    assert got == []
    impl.AddScopeRecordListForSingleScan(
        lib, "j", ":s", [record(key(lib, "k", ":s", lib, "j"), {"b": b"2"})])
    assert got == [({(user, "g", ":s")}, 3)]


def test_a_changed_record_asks_its_readers_only_when_the_merged_scope_changes(impl):
    """A scan reads a scope as its records merge: a record of another scan
    that changes but leaves the merge as it was (a value another record
    gives already) asks nobody again; one that adds to the merge does."""
    lib, user = new_loc(), new_loc()
    impl.ChangeScansDone(lib, ":p", True)
    impl.AddScopeRecord(record(key(lib, "f"), {"a": b"1"}))
    impl.NoteScanReads(lib, "h", ":s", {(lib, "f")})
    impl.AddScopeRecordListForSingleScan(
        lib, "h", ":s", [record(key(lib, "f", ":s", lib, "h"), {"b": b"2"})])
    impl.ScanStarted(user, "g", ":s")
    impl.NoteScanReads(user, "g", ":s", {(lib, "f")})
    got = listen(impl, "needs-scan-added")
    merged = impl.GetScopeRecord(lib, "f", True).type_equivs
    # The second scan's first record gives only what the first one gave.
    same = [record(key(lib, "f", ":s", lib, "k"), {"b": b"2"})]
    impl.AddScopeRecordListForSingleScan(lib, "k", ":s", same)
    assert impl.GetScopeRecord(lib, "f", True).type_equivs == merged
    assert got == []
    assert impl.GetNeedsScanTriples(user) == set()
    more = [record(key(lib, "f", ":s", lib, "k"), {"b": b"2", "c": b"3"})]
    impl.AddScopeRecordListForSingleScan(lib, "k", ":s", more)
    assert got == [({(user, "g", ":s"), (lib, "h", ":s")}, 3)]
    assert impl.GetNeedsScanTriples(user) == {(user, "g", ":s")}



# (what the second scan's record changes in the merge, the scans asked again)
ARG_ENTRY_CHANGES = [
    ({":a0": b":tint|0|:"}, {"h", "r", "f.n"}),                     # the entry h looked up
    ({":a1": b":tint|0|:"}, {"r", "f.n"}),                          # one nobody looked up
    ({":a0": b":tint|0|:", "c": b"3"}, {"g", "h", "r", "f.n", "fx"}),  # a plain name too
    ({"c": b"3"}, {"g", "h", "r", "f.n", "fx"}),
]


@pytest.mark.parametrize("made, asked", ARG_ENTRY_CHANGES)
def test_a_change_of_argument_entries_alone_asks_the_scans_it_may_reach(impl, made, asked):
    """The values passed to a scope at one position are read by the scans
    that looked them up (noted as that argument entry of the scope), by
    those that read what a call of it gives (r), and by the scopes nested in
    it (f.n), which read its parameters as names of their own; a scan that
    read the scope's other names (g, and fx, which only shares a prefix of
    its name) is not asked when only argument entries change."""
    lib, user = new_loc(), new_loc()
    impl.ChangeScansDone(lib, ":p", True)
    impl.AddScopeRecord(record(key(lib, "f"), {"a": b"1"}))
    impl.NoteScanReads(user, "g", ":s", {(lib, "f")})
    impl.NoteScanReads(user, "h", ":s", {(lib, "f"), (lib, sd.ArgEntryRead("f", ":a0"))})
    impl.NoteScanReads(user, "r", ":s", {(lib, "f"), (lib, sd.ReturnRead("f"))})
    impl.NoteScanReads(lib, "f.n", ":s", {(lib, "f")})
    impl.NoteScanReads(lib, "fx", ":s", {(lib, "f")})
    got = listen(impl, "needs-scan-added")
    impl.AddScopeRecordListForSingleScan(
        lib, "k", ":s", [record(key(lib, "f", ":s", lib, "k"), made)])
    where = {"f.n": lib, "fx": lib}
    assert got == ([({(where.get(scan, user), scan, ":s") for scan in asked}, 3)]
                   if asked else [])


# (what the second scan's record changes in the merge, whose records are marked)
ARG_ENTRY_MARKS = [
    ({":a0": b":tint|0|:"}, {"h", "r", "f.n", "q"}),
    ({":a1": b":tint|0|:"}, {"r", "f.n", "q"}),
    ({"c": b"3"}, {"g", "h", "r", "f.n", "q"}),
]


@pytest.mark.parametrize("made, marked", ARG_ENTRY_MARKS)
def test_a_change_of_argument_entries_alone_marks_the_records_it_may_reach(impl, made, marked):
    """A record made from the scope is marked, and its scan run again, as
    the scans that read the scope are asked: on a change of argument entries
    alone only when its scan looked one of them up, read what a call gives,
    is nested in the scope, or was not noted at all (q: the notes cannot
    tell what it read)."""
    lib, user = new_loc(), new_loc()
    impl.ChangeScansDone(lib, ":p", True)
    impl.ChangeScansDone(user, ":p", True)
    impl.AddScopeRecord(record(key(lib, "f"), {"a": b"1"}))
    reads = {"g": set(), "h": {sd.ArgEntryRead("f", ":a0")}, "r": {sd.ReturnRead("f")},
             "f.n": set(), "q": None}
    where = {"f.n": lib}
    for scan, extra in reads.items():
        at = where.get(scan, user)
        if extra is not None:
            impl.NoteScanReads(at, scan, ":s", {(lib, "f")} | {(lib, read) for read in extra})
        impl.AddScopeRecordListForSingleScan(at, scan, ":s", [record(
            key(user, "t" + scan, ":s", at, scan), {"x": b"1"},
            scope_seen_dict={(lib, "f"): 5.0})])
    got = listen(impl, "needs-scan-added")
    impl.AddScopeRecordListForSingleScan(
        lib, "k", ":s", [record(key(lib, "f", ":s", lib, "k"), made)])
    assert {scan for triples, _ in got for (_, scan, _) in triples} == marked
    assert {scan for at in (lib, user) for (_, scan, _) in impl.GetNeedsScanTriples(at)
            if scan != "k"} == marked


@pytest.mark.parametrize("adder", ["single scan's list", "one record"])
def test_a_record_left_unmarked_asks_its_scan_as_a_reader(impl, adder):
    """A change does not mark the record of a scan whose scope the changing
    record read (b's, read by k's): that scan is asked again as a reader of
    the scope all the same: else b keeps its old outcome, and a fresh
    analysis follows the order its scans ran in."""
    lib, user = new_loc(), new_loc()
    impl.ChangeScansDone(lib, ":p", True)
    impl.ChangeScansDone(user, ":p", True)
    impl.AddScopeRecord(record(key(lib, "f"), {"a": b"1"}))
    impl.NoteScanReads(user, "b", ":s", {(lib, "f")})
    impl.AddScopeRecordListForSingleScan(user, "b", ":s", [record(
        key(lib, "f", ":s", user, "b"), {"b": b"2"}, scope_seen_dict={(lib, "f"): 5.0})])
    impl.ScanStarted(user, "b", ":s")
    got = listen(impl, "needs-scan-added")
    made = record(key(lib, "f", ":s", lib, "k"), {"c": b"3"},
                  scope_seen_dict={(user, "b"): 5.0})
    if adder == "one record":
        impl.AddScopeRecord(made)
    else:
        impl.AddScopeRecordListForSingleScan(lib, "k", ":s", [made])
    assert got == [({(user, "b", ":s")}, 3)]
    assert impl.GetNeedsScanTriples(user) == {(user, "b", ":s")}


def test_secondary_files_are_asked_once_and_mapped_back(impl, managers):
    asked = []
    p1, p2, sec = new_loc(), new_loc(), new_loc()

    class Factory:
        def GetSecondaryLocations(self, primary):
            asked.append(primary)
            return [sec] if primary in (p1, p2) else []

    managers.fAnalysisMgr.fAnalysisFactory = Factory()
    lone = new_loc()
    assert impl._GetSecondaryFiles(lone) == () and impl._GetSecondaryFiles(lone) == ()
    impl._GetSecondaryFiles(p1), impl._GetSecondaryFiles(p2)
    assert asked == [lone, p1, p2] and impl._fReverseSecondaryFiles[sec] == {p1, p2}


# ---------------------------------------------------------------------------
# The idle pass and the write timeout

def test_many_stores_ask_for_one_idle_callback_and_the_next_after_it_ran(impl):
    loc = new_loc()
    for i in range(5):
        impl.AddScopeRecord(record(key(loc, "s%d" % i), {"a": b"1"}))
    assert [c[0] for c in tgtk.calls] == ["idle_add"]
    tgtk.run_idle()
    impl.AddScopeRecord(record(key(loc, "t"), {"a": b"1"}))
    assert [c[0] for c in tgtk.calls].count("idle_add") == 2


def test_idle_passes_with_a_pending_timeout(impl, recording_db):
    loc = new_loc()
    store_waiting(impl, loc, 3)
    impl._DoIdle()
    tag = impl._fTimeoutForWriteToDatabase
    impl._DoIdle()
    assert impl._fTimeoutForWriteToDatabase == tag
    store_waiting(impl, new_loc(), 60)
    impl._DoIdle()
    assert impl._fTimeoutForWriteToDatabase is None and ("timeout_remove", tag, None) in tgtk.calls
    recording_db.calls.clear()
    impl._ScheduleWriteToDatabaseTimeout()
    tgtk.advance(500)
    assert db_ops(recording_db, "SaveDataForFile") == []


def test_an_idle_pass_without_waiting_records_still_trims(impl):
    class Small(sr.CInfoCacheImpl):
        kCrossDataScopeTrimCount = 4

    c = Small(impl._fAnaMgr, None)
    c.SetScanNames([":p", ":s"])
    loc = new_loc()
    for i in range(4):
        stored(c, record(key(loc, "s%d" % i), {"a": b"1"}, mtime=-1.0))  # live, never written
    live = c._fCrossFileData._fInfoDictByScope._fRecencyDict
    assert len(live) == 4 and c._fSerializedStore.GetToWriteCount() == 0
    c._DoIdle()
    assert len(live) == 3 and c._fTimeoutForWriteToDatabase is None
    c.destroy()


def test_a_store_allowed_to_write_runs_the_pass_at_once(impl, recording_db):
    loc = new_loc()
    impl.AddScopeRecord(record(key(loc, "a"), {"a": b"1"}))
    pending = impl._CInfoCacheImpl__fIdleCallbackTag
    store_waiting(impl, loc, 55)
    impl.AddScopeRecord(record(key(loc, "b"), {"a": b"1"}), True)
    assert db_ops(recording_db, "SaveDataForFile")
    assert impl._CInfoCacheImpl__fIdleCallbackTag is pending is not None
    assert [c[0] for c in tgtk.calls].count("idle_add") == 1


# ---------------------------------------------------------------------------
# Outside changes: saves, file times and the database

def test_turning_modified_reads_the_unread_records_first(impl, managers, recording_db):
    loc = new_loc()
    e = impl._GetPerFile(loc, True)
    probe.set_entry(e, "all_db_scope_names", {"", "f"})
    s = CSavable(loc)
    s.fInitialReadCompleted = True
    recording_db.calls.clear()
    s.NotifySavePoint(False)
    assert e.disk_mtime == -1.0 and db_ops(recording_db, "ReadScopeDataRecords")
    s.destroy()


def test_a_negative_reported_time_counts_as_missing(impl, managers):
    loc = new_loc()
    managers.fSavableMgr.times[loc] = 0
    e = impl._GetPerFile(loc, True)
    impl.ChangeScansDone(loc, ":p", True)
    got = listen(impl, "needs-scan-added")
    managers.fSavableMgr.emit("external-files-changed", managers.fSavableMgr, {loc: (0, -5)})
    # Already at 0.0: the entry's own update finds nothing to change, and the
    # file is still asked for as a whole.
    assert e.disk_mtime == 0.0 and e.fScansDone == ":p" and not e.clear_db
    assert got == [({(loc, "*", ":p"), (loc, "*", ":s")}, 2)]
    managers.fSavableMgr.emit("external-files-changed", managers.fSavableMgr, {loc: (0, 8)})
    assert e.disk_mtime == 8.0 and e.fScansDone == "" and e.clear_db


def test_outside_database_changes(impl, managers, recording_db):
    got = listen(impl, "scopes-modified")
    impl._CB_ExternalDatabaseChanged(recording_db, [])
    impl._CB_ExternalDatabaseChanged(recording_db, [new_loc()])
    assert got == []
    loc, primary = new_loc(), new_loc()
    impl._fReverseSecondaryFiles[loc].add(primary)
    store_waiting(impl, loc, 3)
    total = impl._fSerializedStore.GetToWriteCount()
    impl._CB_ExternalDatabaseChanged(recording_db, [loc, loc])
    assert impl._fSerializedStore.GetToWriteCount() == total - 3
    assert got == [({loc: {"*"}, primary: {"*"}}, {})]


# ---------------------------------------------------------------------------
# Accumulators and entries

def test_accumulator_corner_cases():
    loc = new_loc()
    needs, seen = {(loc, "C", ":p")}, set()
    sr._AddToNeedsScan(needs, loc, "C", ":p", seen)
    assert seen == {(loc, "C")}
    needs = set()
    with pytest.raises(AttributeError):
        sr._AddToNeedsScan(needs, loc, "C", ":p", None)
    assert needs == {(loc, "C", ":p")}  # the triple went in first
    changed = {}
    with assertion_check():
        sr._AddToChangedDict(changed, loc, 3)
    if not ASSERTS:
        assert changed == {loc: {3}}
    for call, message in [
            (lambda: sr._AddToChangedDict([], loc, "C"),
             "Argument 'changed_dict' has incorrect type (expected dict, got list)"),
            (lambda: sr._AddToNeedsScan(frozenset(), loc, "C", ":p", set()),
             "Argument 'needs_scan_set' has incorrect type (expected set, got frozenset)"),
            (lambda: sr._AddToNeedsScan(set(), loc, "C", ":p", []),
             "Argument 'all_scopes_seen' has incorrect type (expected set, got list)"),
            (lambda: sr._AddToChangedDict({}, loc),
             "_AddToChangedDict() takes exactly 3 positional arguments (2 given)")]:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message


def test_an_entry_outlives_its_last_live_record_while_it_must_clear(impl):
    loc = new_loc()
    e = impl._GetPerFile(loc, True)
    probe.set_entry(e, "clear_db", True)
    r = stored(impl, record(key(loc, "f"), mtime=-1.0))  # live only
    probe.cross_call(impl._fCrossFileData, "RemoveInfoKey", (r.key,))
    assert impl._GetPerFile(loc, False) is e
    probe.set_entry(e, "clear_db", False)
    stored(impl, record(key(loc, "g"), mtime=-1.0))
    impl._fCrossFileData.Trim(0)  # evicting the file's last live group may drop its entry
    e = impl._GetPerFile(loc, True)
    assert impl._fCrossFileData.PopTrimmedTransientInfoDictForScope(loc, "g") is not None
    assert impl._GetPerFile(loc, False) is e  # taking the set-aside group emits nothing


# ---------------------------------------------------------------------------
# Clearing and discarding

def test_clear_on_an_empty_cache(impl):
    got = listen(impl, "scopes-modified")
    impl.Clear()
    assert got == [({}, {})] and impl._DbgGetPerFileDict() == {}


def test_discarding_some_scopes_takes_their_instance_scopes_too(impl):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    for scope in ("A", "A:", "A.f", "A.f:", "B"):
        stored(impl, record(key(loc, scope), {"a": b"1"}, mtime=-1.0))
    e = impl._GetPerFile(loc, False)
    impl._CInfoCacheImpl__DiscardScopeRecord(e, ["A.f"], False, True)
    assert impl._GetPerFile(loc, False) is e
    assert impl._fCrossFileData.GetScopesWithExistingInfo(loc) == {"A", "B"}


@pytest.mark.parametrize("waiting, scans_pending, dropped", [
    (0, False, True), (1, False, False), (0, True, False)])
def test_discarding_every_scope_drops_the_entry_only_when_nothing_is_pending(
        impl, waiting, scans_pending, dropped):
    loc = new_loc()
    e = impl._GetPerFile(loc, True)
    stored(impl, record(key(loc, "f"), {"a": b"1"}))  # serialized only
    impl.WriteToDatabase([loc])
    if waiting:
        store_waiting(impl, loc, 1)
    probe.set_entry(e, "fScansDoneNeedsToBeWritten", scans_pending)
    names = sorted(e.GetScopeNamesInMemory())
    impl._CInfoCacheImpl__DiscardScopeRecord(e, names, False, True)
    assert (impl._GetPerFile(loc, False) is None) == dropped


def test_discarding_an_entry_to_clear_keeps_it(impl):
    loc = new_loc()
    e = impl._GetPerFile(loc, True)
    probe.set_entry(e, "clear_db", True)
    probe.set_entry(e, "fScansDoneNeedsToBeWritten", False)
    impl._CInfoCacheImpl__DiscardScopeRecord(e, ["*"], False, True)
    assert impl._GetPerFile(loc, False) is e


# ---------------------------------------------------------------------------
# The Python surface

@pytest.mark.parametrize("call, error", [
    (lambda c, l: c.GetScopeRecord(l),
     "GetScopeRecord() takes at least 2 positional arguments (1 given)"),
    (lambda c, l: c.GetScopeRecord(l, "f", True, None, 5),
     "GetScopeRecord() takes at most 4 positional arguments (5 given)"),
    (lambda c, l: c.GetScopeRecord(l, "f", loc=l),
     "GetScopeRecord() got multiple values for keyword argument 'loc'"),
    (lambda c, l: c.GetScopeRecord(l, "f", True, frozenset()),
     "Argument 'needs_scan_set' has incorrect type (expected set, got frozenset)"),
    (lambda c, l: c.GetScopeRecord(l, "f", True, type("S", (set,), {})()),
     "Argument 'needs_scan_set' has incorrect type (expected set, got S)"),
    (lambda c, l: c.Trim(1), "Trim() takes exactly 0 positional arguments (1 given)"),
    (lambda c, l: c.Trim(x=1), "Trim() got an unexpected keyword argument 'x'"),
    (lambda c, l: c.WriteToDatabase(1, 2),
     "WriteToDatabase() takes at most 1 positional argument (2 given)"),
    (lambda c, l: c._IsPrimaryKey(), "_IsPrimaryKey() takes exactly 1 positional argument "
     "(0 given)"),
    (lambda c, l: c.ClearFiles([l]), "ClearFiles() takes exactly 2 positional arguments "
     "(1 given)"),
])
def test_binding_errors(impl, call, error):
    with pytest.raises(TypeError) as info:
        call(impl, new_loc())
    assert str(info.value) == error


def test_binding_by_keyword_and_flag_truth(impl):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    stored(impl, record(key(loc, "f"), {"a": b"1"}))
    merged = impl.GetScopeRecord(scope_name="f", loc=loc)
    for false in (0, "", None):
        assert impl.GetScopeRecord(loc, "f", false) is impl.GetScopeRecord(loc, "f", False)

    class Bad:
        def __bool__(self):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        impl.GetScopeRecord(loc, "f", Bad(), frozenset())
    assert merged is not None


def test_class_private_names_only_in_their_long_form(impl):
    assert callable(impl._CInfoCacheImpl__CB_ScopesChanged)
    assert not hasattr(impl, "__CB_ScopesChanged")


def test_add_scope_record_of_none_and_of_a_record_subclass(impl):
    with pytest.raises(AttributeError, match="key"):
        impl.AddScopeRecord(None)

    class Sub(sr.CScopeRecord):
        pass

    loc = new_loc()
    assert impl.AddScopeRecord(Sub(key(loc, "f"), b"", 5.0, False)) is True
    assert impl.GetAllScopeNames(loc) >= {"f"}


# ---------------------------------------------------------------------------
# Classes and imports across files

def test_imports_of_set_aside_records_and_of_live_records(impl, recording_db):
    loc = new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    impl.AddScopeRecord(record(key(loc, ""), {"os": b":pos"}))
    impl.AddScopeRecord(record(key(loc, "f"), {"n": b"1"}))  # no import column
    impl._fSerializedStore.Trim(0)  # waiting records are set aside
    recording_db.calls.clear()
    assert impl.GetAllImports([loc]) == [(loc, "", b":pos")] and recording_db.calls == []


@pytest.mark.parametrize("outside_memory", [False, True])
def test_classes_through_parent_bindings_and_the_merge_of_database_items(
        impl, recording_db, outside_memory):
    loc, far = new_loc(), new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    impl.AddScopeRecord(record(key(loc, ""), {"C": b":cC;:cD[x;y]", "a": b":cA"}))
    # A class scope known only by a key that waits for its scan: its parent's
    # binding of the leaf name, without the scope index, answers.
    probe.cross_call(impl._fCrossFileData, "AddInfoKey", (key(loc, "C|0|"),))
    e = impl._GetPerFile(loc, False)
    if outside_memory:
        probe.set_entry(e, "all_db_scope_names", {"", "Z"})
    recording_db.results["GetAllClasses"] = [(far, b":cF"), (loc, b":cC")]
    got = impl.GetAllClasses([loc, far])
    mine = [(loc, b":cC"), (loc, b":cD[x;y]")]
    if outside_memory:
        assert got == sorted(set(mine + [(far, b":cF")]))
    else:
        assert got == mine + [(far, b":cF"), (loc, b":cC")]


def test_a_write_of_every_file_writes_each_that_has_something_waiting(impl, recording_db):
    """The write of all files passes over those with nothing to write: one
    whose only data waiting is a miss, a return read, a record, its scans
    done or its database copy to clear is still written."""
    locs = {what: new_loc() for what in ("miss", "return", "record", "scans", "clear", "nothing")}
    for loc in locs.values():
        impl.ChangeScansDone(loc, ":p", True)
    impl.WriteToDatabase(None)
    recording_db.calls.clear()
    lib = new_loc()
    impl.NoteScanMisses(locs["miss"], "", ":s", {(lib, "", "g")})
    impl.NoteReturnReads(locs["return"], "", ":s", {(lib, "k|0|", (b"1", None))})
    impl.AddScopeRecord(record(key(locs["record"], ""), {"a": b":cA"}))
    impl.ChangeScansDone(locs["scans"], ":s", True)
    probe.set_entry(impl._GetPerFile(locs["clear"], False), "clear_db", True)
    impl.WriteToDatabase(None)
    saved = {c[1] for c in recording_db.calls if c[0] == "SaveDataForFile"}
    assert saved == {locs[w] for w in ("miss", "return", "record", "scans")}
    cleared = [c[1] for c in recording_db.calls if c[0] == "ClearInfoForFiles"]
    assert cleared == [[locs["clear"]]]


def test_misses_and_return_reads_go_with_their_files_records(impl, recording_db):
    """Each has a note of its own; both wait for the file's next write,
    and a scan's later read of a return stands for its earlier one."""
    loc, lib = new_loc(), new_loc()
    impl.ChangeScansDone(loc, ":p", True)
    impl.NoteScanMisses(loc, "", ":s", {(lib, "", "g"), (None, "", ".m")})
    impl.NoteReturnReads(loc, "", ":s", {(lib, "k|0|", (b"1", None))})
    impl.NoteReturnReads(loc, "", ":s", {(lib, "k|0|", (b"2", None, "x", (b"2",)))})
    impl.WriteToDatabase(None)
    saved = [c for c in recording_db.calls if c[0] == "SaveDataForFile"]
    assert len(saved) == 1 and saved[0][1] == loc
    assert sorted(saved[0][5], key=repr) == sorted([(":s", lib, "", "g"), (":s", None, "", ".m")],
                                                   key=repr)
    assert saved[0][6] == [(":s", lib, "k|0|", (b"2", None, "x", (b"2",)))]
    recording_db.calls.clear()
    impl.WriteToDatabase(None)  # taken by the write
    assert [c for c in recording_db.calls if c[0] == "SaveDataForFile"] == []

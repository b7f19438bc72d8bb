"""The analysis database stand-in on SQLite and its recording form."""
import sqlite3

import pytest

from conftest import key, new_loc
from duvadera import analysisdb, dbrecording
from duvadera.dbschema import ModuleNameDigest, NameReadDigest, ReturnDigest, ReturnNamesRead
from tarvbase import location


@pytest.fixture
def db():
    d = analysisdb.CAnalysisDb(":memory:")
    yield d
    d.destroy()


def row(loc, scope, scan=":p", scanned_loc="same", scanned_scope="same", seen=None,
        classes=b"", imports=b"", data=b"blob"):
    return (loc, scope, scan, loc if scanned_loc == "same" else scanned_loc,
            scope if scanned_scope == "same" else scanned_scope, seen, classes, imports, data, -1)


def test_save_and_read_back(db):
    loc, other = new_loc(), location.CreateFromUrl("file:/q'uote %s *\0.py")
    rows = [row(loc, "", seen={(other, "f"): 3.0, (loc, "C"): 7.0}),
            row(loc, "C", scan=":s", scanned_loc=other, scanned_scope="D"),
            row(loc, "M", scan=None, scanned_loc=None, scanned_scope=None),
            row(loc, "N", scan=":p", scanned_loc=loc, scanned_scope="")]
    assert db.SaveDataForFile(loc, rows, ":p", 7.0) is True
    got = db.ReadScopeDataRecords(loc, [":p", ":s", ""], ["*"], 7.0)
    assert got[0][0] is loc and got[1][3] is other
    assert got[0][5] == {(other, "*"): 3.0, (loc, "*"): 7.0}
    expected = [rows[0][:5] + ({(other, "*"): 3.0, (loc, "*"): 7.0},) + rows[0][6:],
                rows[1], rows[3]]
    assert got == expected  # the None scan name is not among the scans asked for
    assert db.ReadScopeDataRecords(loc, [""], ["M"], 7.0) == []
    assert db.ReadScopeDataRecords(loc, [":p"], ["N"], 7.0) == [rows[3]]
    assert db.ReadScopeDataRecords(loc, [":p"], ["*"], 7.5) == []  # times compared exactly
    assert db.ReadScopeNames(loc, ":p", 7.0) == ["", "N"]
    assert db.GetScansDone({loc: 7.0, other: 7.0}) == {loc: ":p", other: ""}
    merged = db._fConn.execute("SELECT COUNT(*) FROM records").fetchone()[0]
    assert merged == 4


def test_record_counts_follow_each_write(db):
    # The counts of a file's rows are kept up to date write by write: new
    # keys add, keys written again (also twice in one write) do not, and a
    # row written again moves to the end of the file's order, as a replace.
    loc = new_loc()

    def Stored():
        conn = db._fConn
        counted = dict(conn.execute("SELECT scan_name, count(*) FROM records "
                                    "GROUP BY scan_name"))
        text = conn.execute("SELECT record_counts FROM scans_done").fetchone()[0]
        return analysisdb._Counts(text), counted

    db.SaveDataForFile(loc, [row(loc, "A"), row(loc, "B"), row(loc, "S", scan=":s")], ":p", 1.0)
    db.SaveDataForFile(loc, [row(loc, "A", data=b"a2"), row(loc, "C"), row(loc, "C", data=b"c2"),
                             row(loc, "M", scan=None, scanned_loc=None)], ":p,:s", 1.0)
    counts, counted = Stored()
    assert counts == counted == {":p": 3, ":s": 1, "": 1}
    got = db.ReadScopeDataRecords(loc, [":p"], ["*"], 1.0)
    assert [(r[1], r[8]) for r in got] == [("B", b"blob"), ("A", b"a2"), ("C", b"c2")]
    assert db.GetScansDone({loc: 1.0}) == {loc: ":p,:s"}
    # Another time: the rows of the earlier one go, and so do their counts.
    db.SaveDataForFile(loc, [row(loc, "Z")], ":p", 2.0)
    assert Stored() == ({":p": 1}, {":p": 1})
    assert db._fConn.execute("SELECT count(*) FROM scans_done").fetchone()[0] == 1


def test_none_and_empty_text_stay_apart(db):
    loc = new_loc()
    rows = [row(loc, "X", scan=":p", scanned_loc=None, scanned_scope=None),
            row(loc, "X", scan=":p", scanned_loc=None, scanned_scope="", data=b"empty")]
    db.SaveDataForFile(loc, rows, "", float("nan"))
    assert db.ReadScopeDataRecords(loc, [":p"], ["X"], float("nan")) == rows


def test_classes_imports_and_clearing(db):
    a, b = new_loc(), new_loc()
    db.SaveDataForFile(a, [row(a, "", classes=b":cA;:cB", imports=b":pos"),
                           row(a, "C", imports=b"")], ":p", 2.0)
    db.SaveDataForFile(a, [row(a, "", classes=b":cZ", imports=b":pnew")], ":p", 3.0)
    assert db.GetAllImports([a, b], ":p") == [(a, "", b":pnew")]
    assert db.GetAllClasses([a], ":p") == [(a, b":cZ")]
    db.SaveDataForFile(b, [row(b, "", classes=b":cA(x;y);:cB")], ":p", 2.0)
    assert db.GetAllClasses([b], ":p") == [(b, b":cA(x;y)"), (b, b":cB")]
    assert db.ClearInfoForFiles([a]) is True
    assert db.ReadScopeNames(a, ":p", 3.0) == [] and db.GetScansDone({a: 3.0}) == {a: ""}
    assert db.GetAllImports([a], ":p") == []


@pytest.mark.parametrize("rows, error", [
    ([("x",)], TypeError),
    ([row("L", "")], ValueError),
    (None, TypeError),
])
def test_bad_items_are_refused(db, rows, error):
    loc = new_loc()
    bad = [tuple(loc if v == "L" else v for v in r) for r in rows] if rows else rows
    if error is ValueError:
        bad = [row(new_loc(), "")]
    with pytest.raises(error):
        db.SaveDataForFile(loc, bad, "", 1.0)


@pytest.mark.parametrize("index, value", [(1, b"s"), (2, 3), (3, "x"), (5, []), (6, "cls"),
                                          (8, None)])
def test_bad_tuple_items(db, index, value):
    loc = new_loc()
    t = list(row(loc, ""))
    t[index] = value
    with pytest.raises((TypeError, ValueError)):
        db.SaveDataForFile(loc, [tuple(t)], "", 1.0)
    assert db.ReadScopeNames(loc, ":p", 1.0) == []  # one transaction: nothing saved


def _Flip(data):
    """One byte changed, as on a disk that damaged it: still a blob."""
    return data[:1] + bytes([data[1] ^ 0x5D]) + data[2:]


@pytest.mark.parametrize("column, value", [
    ("data", "text"), ("for_scope", b"raw"), ("scopes_seen", b"\x40\x40"),
    ("scanned_file_id", 99), ("data", _Flip), ("classes", _Flip), ("nones", 2),
    ("for_scope", "CAST(X'ff41' AS TEXT)"), ("row_check", 0), ("data_check", b"x")])
def test_tampered_rows_are_damage_when_read(tmp_path, column, value):
    """A row that fails its check or does not decode is found when it is
    read: the read answers as if the file had no records, every later read
    and write does nothing, and fDamage says why."""
    path = str(tmp_path / "t.db")
    loc, other = new_loc(), new_loc()
    d = analysisdb.CAnalysisDb(path)
    d.SaveDataForFile(loc, [row(loc, "", scanned_loc=new_loc(), seen={(loc, ""): 2.0},
                                classes=b":cA", data=b"blob bytes")], ":p", 1.0)
    d.SaveDataForFile(other, [row(other, "")], ":p", 1.0)
    d.destroy()
    conn = sqlite3.connect(path)
    fid = "(SELECT id FROM files WHERE url = '%s')" % loc.fUrl
    if callable(value):
        old = conn.execute("SELECT %s FROM records WHERE file_id = %s" % (column, fid)).fetchone()
        conn.execute("UPDATE records SET %s = ? WHERE file_id = %s" % (column, fid),
                     (value(old[0]),))
    elif isinstance(value, str) and value.startswith("CAST"):
        conn.execute("UPDATE records SET %s = %s WHERE file_id = %s" % (column, value, fid))
    else:
        conn.execute("UPDATE records SET %s = ? WHERE file_id = %s" % (column, fid), (value,))
    conn.commit()
    conn.close()
    d = analysisdb.CAnalysisDb(path)
    # The tables read at every start are whole: the check at open passes.
    assert analysisdb.FirstBadRow(d._fConn) is None
    assert d.ReadScopeDataRecords(other, [":p"], ["*"], 1.0) != [] and d.fDamage is None
    read = (d.GetAllClasses([loc], ":p") if column == "classes"
            else d.ReadScopeDataRecords(loc, [":p"], ["*"], 1.0))
    assert read == [] and d.fDamage
    assert d.ReadScopeDataRecords(other, [":p"], ["*"], 1.0) == []
    assert d.GetScansDone({other: 1.0}) == {other: ""}
    assert d.SaveDataForFile(other, [row(other, "")], ":p", 1.0) is False
    assert d.fWriteError is None
    d.destroy()


# Rows put where they do not belong, or taken out: each statement runs on a
# file's records saved with those of another file (`other`) at the same time.
MISPLACED = [
    ("a row moved to another file", "UPDATE records SET file_id = {other} WHERE rowid = "
                                    "(SELECT max(rowid) FROM records WHERE file_id = {loc})"),
    ("rows swapped between files", "UPDATE records SET file_id = {loc} + {other} - file_id"),
    ("values swapped between scopes", "UPDATE records SET data = CASE for_scope WHEN 'A' THEN "
                                      "(SELECT data FROM records WHERE for_scope = 'B' AND "
                                      "file_id = {loc}) ELSE (SELECT data FROM records WHERE "
                                      "for_scope = 'A' AND file_id = {loc}) END "
                                      "WHERE file_id = {loc} AND for_scope IN ('A', 'B')"),
    ("imports moved to another scan", "UPDATE records SET scan_name = ':p' WHERE file_id = {loc}"
                                      " AND scan_name = ':s'"),
    ("a row moved to another time", "UPDATE records SET time = time + 1 WHERE rowid = "
                                    "(SELECT max(rowid) FROM records WHERE file_id = {loc})"),
    ("a row deleted", "DELETE FROM records WHERE rowid = (SELECT max(rowid) FROM records WHERE "
                      "file_id = {loc})"),
    ("scans done of another file", "UPDATE scans_done SET (scans_done, record_counts, checksum)"
                                   " = (SELECT scans_done, record_counts, checksum FROM "
                                   "scans_done WHERE file_id = {other}) WHERE file_id = {loc}"),
]


@pytest.mark.parametrize("label, statement", MISPLACED, ids=[m[0] for m in MISPLACED])
def test_rows_where_they_do_not_belong_are_damage(tmp_path, label, statement):
    """Equal times for both files, as after a checkout: only the file id
    and the count of a file's rows tell where a row belongs."""
    path = str(tmp_path / "t.db")
    loc, other = new_loc(), new_loc()
    d = analysisdb.CAnalysisDb(path)
    d.SaveDataForFile(loc, [row(loc, "A", data=b"a"), row(loc, "B", data=b"b"),
                            row(loc, "S", scan=":s", imports=b":ps")], ":p", 1.0)
    d.SaveDataForFile(loc, [row(loc, "C", data=b"c", imports=b":pc")], ":p", 1.0)
    d.SaveDataForFile(other, [row(other, "A", data=b"x"), row(other, "Z", data=b"z"),
                              row(other, "Y", scan=":s")], ":p", 1.0)
    d.destroy()
    conn = sqlite3.connect(path)
    ids = {name: conn.execute("SELECT id FROM files WHERE url = ?", (l.fUrl,)).fetchone()[0]
           for name, l in (("loc", loc), ("other", other))}
    assert conn.execute(statement.format(**ids)).rowcount > 0
    conn.commit()
    conn.close()
    d = analysisdb.CAnalysisDb(path)
    reads = [lambda: d.GetScansDone({loc: 1.0, other: 1.0}),
             lambda: d.GetAllImports([loc, other], ":p")] + [
        lambda l=l: d.ReadScopeDataRecords(l, [":p", ":s"], ["*"], 1.0) for l in (loc, other)]
    for read in reads:
        read()
    assert d.fDamage, label
    d.destroy()


def test_other_tables_are_checked_at_open_or_when_read(tmp_path):
    path = str(tmp_path / "t.db")
    loc = new_loc()
    d = analysisdb.CAnalysisDb(path)
    d.SaveDataForFile(loc, [row(loc, "")], ":p", 1.0)
    d.destroy()
    conn = sqlite3.connect(path)
    conn.execute("UPDATE scans_done SET scans_done = CAST(X'ff' AS TEXT)")
    conn.commit()
    assert analysisdb.FirstBadRow(conn) is None
    d = analysisdb.CAnalysisDb(path)
    assert d.GetScansDone({loc: 1.0}) == {loc: ""} and "decode" in d.fDamage
    d.destroy()
    conn.execute("UPDATE files SET latest_time = 'x'")
    assert "wrong values" in analysisdb.FirstBadRow(conn)
    conn.close()


def test_a_new_time_replaces_the_rows_of_earlier_ones(db):
    """A file's records and scans done of earlier times are never read
    again: saving at a new time removes them, so the database does not grow
    with every change of the file."""
    loc, other = new_loc(), new_loc()
    db.SaveDataForFile(other, [row(other, "")], ":p", 1.0)
    for t in (1.0, 2.0, 3.0):
        db.SaveDataForFile(loc, [row(loc, ""), row(loc, "C%d" % t)], ":p", t)
    db.SaveDataForFile(loc, [row(loc, "D")], ":p", 3.0)  # the same time adds to it
    assert db.ReadScopeNames(loc, ":p", 3.0) == ["", "C3", "D"]
    assert db.ReadScopeNames(loc, ":p", 2.0) == [] and db.GetScansDone({loc: 1.0}) == {loc: ""}
    assert db._fConn.execute("SELECT COUNT(*) FROM records").fetchone()[0] == 4
    assert db._fConn.execute("SELECT COUNT(*) FROM scans_done").fetchone()[0] == 2
    assert db.GetScansDone({other: 1.0}) == {other: ":p"}


def test_urls_that_are_no_text_are_kept_whole(tmp_path):
    """A file name with bytes that are not UTF-8 gives a URL with surrogates:
    stored as bytes, read back as the same location, apart from its
    look-alikes."""
    odd = location.CreateFromName("/p/bad\udcffname.py")
    near = location.CreateFromName("/p/bad\u00ffname.py")
    path = str(tmp_path / "odd.db")
    d = analysisdb.CAnalysisDb(path)
    d.SaveDataForFile(odd, [row(odd, "", scanned_loc=near, seen={(near, "f"): 2.0})], ":p", 1.0)
    d.SaveDataForFile(near, [row(near, "", data=b"near")], ":p", 1.0)
    d.destroy()
    d = analysisdb.CAnalysisDb(path)
    assert analysisdb.FirstBadRow(d._fConn) is None
    got = d.ReadScopeDataRecords(odd, [":p"], ["*"], 1.0)
    assert got[0][3] is near and got[0][5] == {(near, "*"): 2.0}
    assert d.GetScansDone({odd: 1.0, near: 1.0}) == {odd: ":p", near: ":p"}
    assert d.ReadScopeDataRecords(near, [":p"], ["*"], 1.0)[0][8] == b"near"
    d.ClearInfoForFiles([odd])
    assert d.GetScansDone({odd: 1.0, near: 1.0}) == {odd: "", near: ":p"}
    d.destroy()


def test_a_full_disk_ends_writing_to_the_file_not_caching(tmp_path):
    """The write that meets a full disk is rolled back in the file; it and
    every later write go to a copy in memory, which the reads answer from,
    so nothing of the run is lost for want of the disk."""
    path = str(tmp_path / "full.db")
    d = analysisdb.CAnalysisDb(path)
    a, b = new_loc(), new_loc()
    assert d.SaveDataForFile(a, [row(a, "")], ":p", 1.0) is True
    pages = d._fConn.execute("PRAGMA page_count").fetchone()[0]
    d._fConn.execute("PRAGMA max_page_count = %d" % pages)
    big = [row(b, "S%d" % i, data=bytes(4000)) for i in range(50)]
    assert d.SaveDataForFile(b, big, ":p", 1.0) is True
    assert "full" in d.fWriteError
    assert d.GetScansDone({a: 1.0, b: 1.0}) == {a: ":p", b: ":p"}
    assert len(d.ReadScopeDataRecords(b, [":p"], ["*"], 1.0)) == 50
    assert d.ClearInfoForFiles([a]) is True and d.GetScansDone({a: 1.0}) == {a: ""}
    d.destroy()
    # The file holds what was written before the disk was full.
    d = analysisdb.CAnalysisDb(path)
    assert d.GetScansDone({a: 1.0, b: 1.0}) == {a: ":p", b: ""} and d.fWriteError is None
    d.destroy()


def test_a_lock_held_past_the_wait_ends_writing_to_the_file(tmp_path):
    """Another connection holds the file with BEGIN EXCLUSIVE for longer
    than a write waits: the write is made in memory instead, once, and the
    file stays as the other connection leaves it."""
    path = str(tmp_path / "locked.db")
    d = analysisdb.CAnalysisDb(path)
    a, b = new_loc(), new_loc()
    d.SaveDataForFile(a, [row(a, "")], ":p", 1.0)
    d._fConn.execute("PRAGMA busy_timeout = 0")  # the wait does not matter, only its end
    other = sqlite3.connect(path, isolation_level=None)
    other.execute("BEGIN EXCLUSIVE")
    try:
        assert d.SaveDataForFile(b, [row(b, "")], ":p", 1.0) is True
        assert "locked" in d.fWriteError
        assert d.SaveContentKeys({b: (1.0, 3, b"key")}) is True
        assert d.GetScansDone({a: 1.0, b: 1.0}) == {a: ":p", b: ":p"}
        assert d.GetContentKeys([b]) == {b: (1.0, 3, b"key")}
    finally:
        other.execute("ROLLBACK")
        other.close()
    d.destroy()
    d = analysisdb.CAnalysisDb(path)
    assert d.GetScansDone({b: 1.0}) == {b: ""}
    d.destroy()


def test_content_keys_are_written_only_when_they_change(tmp_path):
    path = str(tmp_path / "keys.db")
    d = analysisdb.CAnalysisDb(path)
    a, b = new_loc(), new_loc()
    assert d.SaveContentKeys({a: (1.0, 3, b"k1"), b: (2.0, 4, b"k2")}) is True
    changes = d._fConn.total_changes
    assert d.SaveContentKeys({a: (1.0, 3, b"k1"), b: (2.0, 4, b"k2")}) is True
    assert d._fConn.total_changes == changes  # no write at all
    assert d.SaveContentKeys({a: (1.0, 3, b"k1"), b: (2.5, 4, b"k2")}) is True
    assert d._fConn.total_changes == changes + 1
    assert d.GetContentKeys([a, b]) == {a: (1.0, 3, b"k1"), b: (2.5, 4, b"k2")}
    d.destroy()


def test_external_changes_are_reported_once_and_not_our_own(tmp_path):
    path = str(tmp_path / "shared.db")
    mine, theirs = analysisdb.CAnalysisDb(path), analysisdb.CAnalysisDb(path)
    seen = []
    mine.connect("external-db-contents-changed", lambda d, locs: seen.append((d, locs)))
    a, b = new_loc(), new_loc()
    mine.SaveDataForFile(a, [row(a, "")], "", 1.0)
    assert mine.CheckForExternalChanges() == set() and seen == []
    theirs.SaveDataForFile(b, [row(b, "")], "", 1.0)
    theirs.ClearInfoForFiles([a])
    assert mine.CheckForExternalChanges() == {a, b} and seen == [(mine, {a, b})]
    assert mine.CheckForExternalChanges() == set() and len(seen) == 1
    mine.destroy()
    theirs.destroy()


def test_recording_database():
    rec = dbrecording.CRecordingAnalysisDb()
    loc = new_loc()
    names = [":p"]
    rec.results["ReadScopeNames"] = ["X"]
    assert rec.ReadScopeNames(loc, ":p", 1.0) == ["X"]
    rec.results["ClearInfoForFiles"] = RuntimeError("refused")
    with pytest.raises(RuntimeError):
        rec.ClearInfoForFiles([loc])
    rec.ReadScopeDataRecords(loc, names, ["*"], 1.0)
    names.append(":changed")
    assert rec.calls == [("ReadScopeNames", loc, ":p", 1.0), ("ClearInfoForFiles", [loc]),
                         ("ReadScopeDataRecords", loc, [":p"], ["*"], 1.0)]
    rec.destroy()


def test_debug_scope_names(db):
    loc = new_loc()
    db.SaveDataForFile(loc, [row(loc, "B", scan=":s"), row(loc, "A")], "", 4.0)
    assert analysisdb._DbgGetAllScopeNames(loc, 4.0, db) == ["A", "B"]
    assert analysisdb._DbgGetAllScopeNames(loc, 4.0) is None  # no analysis manager


def test_imports_that_are_no_text_are_damage(tmp_path):
    """Import infos name modules in UTF-8 text: bytes that do not decode,
    stored with check values that hold, are damage in either read."""
    path = str(tmp_path / "t.db")
    loc = new_loc()
    d = analysisdb.CAnalysisDb(path)
    d.SaveDataForFile(loc, [row(loc, "", imports=b":p\xc4s")], ":p", 1.0)
    d.destroy()
    for read in (lambda d: d.GetAllImports([loc], ":p"),
                 lambda d: d.ReadScopeDataRecords(loc, [":p"], ["*"], 1.0)):
        d = analysisdb.CAnalysisDb(path)
        assert read(d) == [] and d.fDamage == "stored imports that are no UTF-8 text"
        d.destroy()


# -- what records were made from ------------------------------------------------

def _caller_and_callee(d):
    """A callee's file with a record its caller's scan made and one its own
    derived scan made from it, and a user whose class record read it."""
    lib, caller, user = new_loc(), new_loc(), new_loc()
    d.SaveDataForFile(lib, [
        row(lib, ""),
        row(lib, "M.set", scan=":d", scanned_loc=caller, scanned_scope="f",
            seen={(caller, "f"): 2.0, (lib, "M"): 1.0}, data=b"call"),
        row(lib, "M.cs", scan=":d", scanned_loc=lib, scanned_scope="M.set",
            seen={(lib, "M.set"): 1.0})], ":d,:p", 1.0)
    d.SaveDataForFile(caller, [row(caller, "")], ":d,:p", 2.0)
    d.SaveDataForFile(user, [row(user, "App:", seen={(lib, "*"): 1.0})], ":p", 3.0)
    return lib, caller, user


def test_record_sources_find_readers_and_makers(db):
    lib, caller, user = _caller_and_callee(db)
    # What a file's own scans read of it is none of its sources.
    assert db.GetRecordReaders(lib, ["M.set"]) == {(user, ":p"): {"M.set"}}
    assert db.GetRecordReaders(lib, ["M"]) == {(caller, ":d"): {"M"}, (user, ":p"): {"M"}}
    assert db.GetRecordReaders(lib) == {(caller, ":d"): {"M"}, (user, ":p"): {"*"}}
    # The scope a caller's scan made a record from is one it read.
    assert db.GetRecordReaders(caller) == {(caller, ":d"): {"f"}}
    assert db.GetRecordMakers(lib) == {(caller, ":d")} and db.GetRecordMakers(user) == set()
    assert db.GetFilesMadeBy(caller) == {lib} and db.GetFilesMadeBy(lib) == set()
    # A file saved at a new time, or cleared, has its sources start again.
    db.SaveDataForFile(lib, [row(lib, "")], ":p", 5.0)
    assert db.GetRecordMakers(lib) == set() and db.GetRecordReaders(lib) == {
        (user, ":p"): {"*"}}
    db.ClearInfoForFiles([user])
    assert db.GetRecordReaders(lib) == {} and db.fDamage is None


def test_record_readers_by_the_file_keeping_their_records(db):
    lib, caller, user = _caller_and_callee(db)
    other = new_loc()
    db.SaveDataForFile(other, [row(other, "N", scan=":d", scanned_loc=caller, scanned_scope="f",
                                   seen={(lib, "g"): 1.0})], ":d,:p", 4.0)
    assert db.GetRecordReadersByHolder(lib, ["M"]) == {(caller, ":d"): {lib: {"M"}},
                                                       (user, ":p"): {user: {"M"}}}
    assert db.GetRecordReadersByHolder(lib, ["g"]) == {(caller, ":d"): {other: {"g"}},
                                                       (user, ":p"): {user: {"g"}}}
    # What lib's own scans read of it in lib is not told.
    assert db.GetRecordReadersByHolder(lib, ["M.set"]) == {(user, ":p"): {user: {"M.set"}}}
    assert db.GetRecordReadersByHolder(new_loc(), ["M"]) == {} and db.fDamage is None


def test_what_scans_missed_goes_with_their_records(db):
    """The names a file's scans looked for in other files and did not find
    are kept with its records, by the scope looked in, and go as its
    sources do (a new time, a clear) or with its scan's own records."""
    lib, caller, user = new_loc(), new_loc(), new_loc()

    def Save(loc, t, misses):
        assert db.SaveDataForFile(loc, [row(loc, "")], ":d,:p", t, misses) is True

    Save(caller, 1.0, [(":d", lib, "", "f"), (":d", lib, "K|0", "__init__"),
                       (":d", caller, "", "g"),  # its own file's: no input of its scans
                       (":d", None, "", "newmod")])  # a module not found
    Save(user, 2.0, [(":d", lib, "", "f")])
    assert db.GetMissReaders(lib, [""]) == {(caller, ":d"): {("", "f")}, (user, ":d"): {("", "f")}}
    assert db.GetModuleMissReaders() == {(caller, ":d"): {"newmod"}}
    assert db.GetMissReaders(lib, ["K|0", "M"]) == {(caller, ":d"): {("K|0", "__init__")}}
    assert db.GetMissReaders(caller, [""]) == {}
    Save(caller, 1.0, [(":d", lib, "", "h")])  # at the same time they add up
    assert db.GetMissReaders(lib, [""])[caller, ":d"] == {("", "f"), ("", "h")}
    for drop in (lambda: Save(caller, 3.0, ()),
                 lambda: db.ClearInfoForFiles([caller]),
                 lambda: db.DeleteRecordsMadeBy(caller, ":d", own=True, others=False)):
        Save(caller, 1.0, [(":d", lib, "", "f")])
        drop()
        assert set(db.GetMissReaders(lib, [""])) == {(user, ":d")}
        assert db.GetModuleMissReaders() == {}
    db.DeleteRecordsMadeBy(user, ":p", own=True)  # another scan's records
    assert set(db.GetMissReaders(lib, [""])) == {(user, ":d")} and db.fDamage is None


def test_a_return_digest_gives_back_the_module_names_it_covers():
    """A redo reads from the digest which module names a return read, each
    with its entry's digest (none where the module did not bind it), and
    takes a digest of no such shape for one that names none it can tell."""
    entry = (b":tint|0|:",)
    long = "n" * 70000
    seen = (b":tx|0|:", None, "x", entry, "\u00e9t\u00e9", None, long, (b"x", b"z"))
    assert ReturnNamesRead(ReturnDigest(seen)) == {
        "x": ModuleNameDigest(entry), "\u00e9t\u00e9": b"", long: ModuleNameDigest((b"x", b"z"))}
    assert ReturnNamesRead(ReturnDigest(seen[:2])) == {}
    assert ModuleNameDigest(entry) not in (ModuleNameDigest((b":tstr|0|:",)), b"")
    # The entry of a name is part of what the call gave.
    assert ReturnDigest(seen) != ReturnDigest(seen[:3] + ((b":tstr|0|:",),) + seen[4:])
    full = ReturnDigest(seen)
    # An earlier build's digest of it all, from which no name can be told.
    for damaged in (full[:10], full[:-1], full + b"\x00", full[:17] + b"\x00\x00\x00\x05\x00ab",
                    full[1:17]):
        assert ReturnNamesRead(damaged) is None, damaged


def test_what_scans_read_of_returns_goes_with_their_records(db):
    """What a file's scans read of the returns of other files' functions is
    kept with its records as a digest of what they read, by the function's
    scope, and goes as its misses do."""
    lib, caller, user = new_loc(), new_loc(), new_loc()
    ints, strs = (b":tint|0|:", None), (b":tstr|0|:", None)

    def Save(loc, t, returns):
        assert db.SaveDataForFile(loc, [row(loc, "")], ":d,:p", t, (), returns) is True

    Save(caller, 1.0, [(":d", lib, "k|0|", ints), (":d", caller, "j|0|", ints)])
    Save(user, 2.0, [(":d", lib, "k|0|", strs), (":d", lib, "K|0|.m|0|", ints)])
    assert db.GetReturnReaders(lib, ["k|0|"]) == {
        (caller, ":d"): {("k|0|", ReturnDigest(ints))},
        (user, ":d"): {("k|0|", ReturnDigest(strs))}}
    assert db.GetReturnReaders(lib, ["K|0|.m|0|"]) == {
        (user, ":d"): {("K|0|.m|0|", ReturnDigest(ints))}}
    assert db.GetReturnReaders(lib) == {  # of every function of the file
        (caller, ":d"): {("k|0|", ReturnDigest(ints))},
        (user, ":d"): {("k|0|", ReturnDigest(strs)), ("K|0|.m|0|", ReturnDigest(ints))}}
    assert ReturnDigest(ints) != ReturnDigest(strs) != ReturnDigest((None, None))
    assert db.GetReturnReaders(caller, ["j|0|"]) == {}  # its own file's: no input of its scans
    Save(user, 2.0, [(":d", lib, "k|0|", ints)])  # a later read stands for the earlier
    assert db.GetReturnReaders(lib, ["k|0|"])[user, ":d"] == {("k|0|", ReturnDigest(ints))}
    for drop in (lambda: Save(caller, 3.0, ()),
                 lambda: db.ClearInfoForFiles([caller]),
                 lambda: db.DeleteRecordsMadeBy(caller, ":d", own=True, others=False)):
        Save(caller, 1.0, [(":d", lib, "k|0|", ints)])
        drop()
        assert set(db.GetReturnReaders(lib, ["k|0|"])) == {(user, ":d")}
    assert db.GetMissReaders(lib, ["k|0|"]) == {} and db.fDamage is None


def test_what_scans_read_of_module_names_goes_with_their_records(db):
    """What a file's scans read of other files' module-level names passed
    on as arguments is kept with its records as a digest, by scope and
    name, and goes as what they read of returns does."""
    lib, caller, user = new_loc(), new_loc(), new_loc()
    ints, strs = ("y", (b"3",)), ("y", (b"'s'",))

    def Save(loc, t, names):
        assert db.SaveDataForFile(loc, [row(loc, "")], ":d,:p", t, (), (), names) is True

    Save(caller, 1.0, [(":d", lib, "", "y", ints), (":d", caller, "", "w", ints)])
    Save(user, 2.0, [(":d", lib, "", "y", strs), (":d", lib, "", "z", ints)])
    assert db.GetNameReaders(lib, [""]) == {
        (caller, ":d"): {("", "y", NameReadDigest(ints))},
        (user, ":d"): {("", "y", NameReadDigest(strs)), ("", "z", NameReadDigest(ints))}}
    assert db.GetNameReaders(lib, ["K|0|"]) == {}
    assert db.GetNameReaders(caller, [""]) == {}  # its own file's: no input of its scans
    for drop in (lambda: Save(caller, 3.0, ()),
                 lambda: db.ClearInfoForFiles([caller]),
                 lambda: db.DeleteRecordsMadeBy(caller, ":d", own=True, others=False)):
        Save(caller, 1.0, [(":d", lib, "", "y", ints)])
        drop()
        assert set(db.GetNameReaders(lib, [""])) == {(user, ":d")}
    assert db.GetReturnReaders(lib) == {} and db.fDamage is None


def test_records_made_by_a_files_scans(db):
    lib, caller, _ = _caller_and_callee(db)
    made = db.GetRecordsMadeBy(caller)
    assert set(made) == {(caller, "", ":p"), (lib, "M.set", ":d")}
    assert set(db.GetRecordsMadeBy(lib, ":d")) == {(lib, "M.cs", ":d")}
    db.SaveDataForFile(lib, [row(lib, "M.set", scan=":d", scanned_loc=caller,
                                 scanned_scope="f", seen={(caller, "f"): 2.0}, data=b"other")],
                       ":d,:p", 1.0)
    assert db.GetRecordsMadeBy(caller)[lib, "M.set", ":d"] != made[lib, "M.set", ":d"]
    # The empty record a scan that no longer makes one writes in its place,
    # without scopes seen, replaces it and reads as none.
    empty = analysisdb._EmptyRecordData()
    db.SaveDataForFile(lib, [row(lib, "M.set", scan=":d", scanned_loc=caller,
                                 scanned_scope="f", data=empty)], ":d,:p", 1.0)
    assert set(db.GetRecordsMadeBy(caller)) == {(caller, "", ":p")}
    assert len(db.ReadScopeDataRecords(lib, [":d"], ["M.set"], 1.0)) == 1


def test_the_journal_keeps_what_records_of_unplanned_scans_were_before_a_write(db):
    lib, caller, user = _caller_and_callee(db)
    made = db.GetRecordsMadeBy(caller)
    db.JournalRecords([lib])
    for data in (b"other", b"third"):  # the first write's before is kept
        db.SaveDataForFile(lib, [
            row(lib, "M.set", scan=":d", scanned_loc=caller, scanned_scope="f",
                seen={(caller, "f"): 2.0}, data=data),
            row(lib, "M.cs", scan=":d", scanned_loc=lib, scanned_scope="M.set", data=data)],
            ":d,:p", 1.0)
    db.SaveDataForFile(user, [row(user, "u", scan=":d", scanned_loc=caller, scanned_scope="f")],
                       ":p", 3.0)
    journal = db.TakeJournal()
    # lib's own scans were planned; a key first written has no digest before.
    assert journal == {caller: ({lib, user}, {(lib, "M.set", ":d"): made[lib, "M.set", ":d"]})}
    db.SaveDataForFile(lib, [row(lib, "M.set", scan=":d", scanned_loc=caller,
                                 scanned_scope="f", data=b"fourth")], ":d,:p", 1.0)
    assert db.TakeJournal() == {}  # taking it stops it


def test_what_the_records_a_scan_made_read(db):
    db.KeepOwnReads([":d"])
    lib, caller, _ = _caller_and_callee(db)
    # The scope a record was made from, and the files its scopes seen name.
    assert db.GetRecordReadsOf(caller, ":d") == {
        (lib, "M.set"): {(caller, "f"), (caller, "*"), (lib, "*")}}
    # Of its own file, a record made from one of its scopes names the scopes it read.
    assert db.GetRecordReadsOf(lib, ":d") == {(lib, "M.cs"): {(lib, "M.set")}}
    # The scopes each was made from alone.
    assert db.GetRecordOrigins(caller, ":d") == {(lib, "M.set"): {"f"}}
    assert db.GetRecordOrigins(lib, ":d") == {(lib, "M.cs"): {"M.set"}}
    assert db.fDamage is None


def test_what_a_files_own_records_read_of_it(db):
    """The scopes of its own file that the records a file's scan made from
    its scopes read, each record's (one made from its own scope too): they
    add up at one time, and start again at a new time and with the scan's
    own records. A record read back, whose scopes seen name its file alone,
    and one of a scan whose own reads are not kept, read all of it."""
    lib, caller, _ = _caller_and_callee(db)
    db.KeepOwnReads([":d"])

    def Save(t, scope, *seen, scan=":d", scanned="M.set"):
        db.SaveDataForFile(lib, [row(lib, scope, scan=scan, scanned_loc=lib,
                                     scanned_scope=scanned, seen=dict.fromkeys(seen, t))],
                           ":d,:p", t)

    def Reads(scan=":d"):
        return {scope: {s for l, s in read if l == lib}
                for (l, scope), read in db.GetRecordReadsOf(lib, scan).items() if l == lib}

    Save(1.0, "M.cs", (lib, "M.set"), (lib, "M"), (caller, "f"))
    Save(1.0, "M.cs", (lib, "M.set"), (lib, ""))
    Save(1.0, "M.cs", (lib, "M.cs"), (lib, "K"), scanned="M.cs")
    assert Reads() == {"M.cs": {"M.set", "M", "", "M.cs", "K"}}
    Save(1.0, "N", (lib, "*"))
    Save(1.0, "P", (lib, "P"), (lib, "M"), scan=":x", scanned="P")
    assert Reads()["N"] == {"M.set", "*"} and Reads(":x") == {"P": {"P", "*"}}
    Save(3.0, "M.cs", (lib, "M.set"))
    assert Reads() == {"M.cs": {"M.set"}}
    Save(3.0, "M.cs", (lib, "M.set"), (lib, "M"))
    db.DeleteRecordsMadeBy(lib, ":d", own=True, others=False)
    Save(3.0, "M.cs", (lib, "M.set"))
    assert Reads() == {"M.cs": {"M.set"}} and db.fDamage is None


def test_deleting_what_a_scan_made_in_some_scopes(db):
    lib, caller, _ = _caller_and_callee(db)
    db.SaveDataForFile(lib, [row(lib, "M.get", scan=":d", scanned_loc=caller, scanned_scope="f",
                                 seen={(caller, "f"): 2.0})], ":d,:p", 1.0)
    assert db.DeleteRecordsMadeBy(caller, ":d", scopes={lib: {"M.set"}, caller: {"f"}}) is True
    # The other scopes, the scan's own file and the other scans' records stay.
    assert set(db.GetRecordsMadeBy(caller)) == {(caller, "", ":p"), (lib, "M.get", ":d")}
    assert [r[1] for r in db.ReadScopeDataRecords(lib, [":p", ":d"], ["*"], 1.0)] == [
        "", "M.cs", "M.get"]
    assert db.fDamage is None


def test_deleting_what_a_scan_made_and_forgetting_a_scan(tmp_path):
    path = str(tmp_path / "a.db")
    d = analysisdb.CAnalysisDb(path)
    lib, caller, _ = _caller_and_callee(d)
    assert d.DeleteRecordsMadeBy(caller) is True
    assert [r[1] for r in d.ReadScopeDataRecords(lib, [":p", ":d"], ["*"], 1.0)] == ["", "M.cs"]
    assert d.ReadScopeNames(caller, ":p", 2.0) == [""]  # its own file's stay
    assert d.DeleteRecordsMadeBy(lib, ":d", own=True, others=False) is True
    assert [r[1] for r in d.ReadScopeDataRecords(lib, [":p", ":d"], ["*"], 1.0)] == [""]
    assert d.ForgetScanDone([lib, caller], [":d"]) is True
    assert d.GetScansDone({lib: 1.0, caller: 2.0}) == {lib: ":p", caller: ":p"}
    d.destroy()
    # The counts kept with the scans done still hold: no damage on a reopen.
    d = analysisdb.CAnalysisDb(path)
    assert len(d.ReadScopeDataRecords(lib, [":p", ":d"], ["*"], 1.0)) == 1
    assert d.fDamage is None
    d.destroy()


def test_a_restamp_moves_a_file_and_what_read_it(tmp_path):
    path = str(tmp_path / "a.db")
    d = analysisdb.CAnalysisDb(path)
    lib, caller, user = _caller_and_callee(d)
    d.SaveContentKeys({lib: (1.0, 5, b"digest")})
    assert d.Restamp(lib, 7.0, 9.0) is False  # not its time
    assert d.Restamp(lib, 1.0, 9.0) is True
    d.destroy()
    d = analysisdb.CAnalysisDb(path)
    got = d.ReadScopeDataRecords(lib, [":p", ":d"], ["*"], 9.0)
    assert [r[1] for r in got] == ["", "M.set", "M.cs"]
    assert got[1][5] == {(caller, "*"): 2.0, (lib, "*"): 9.0}
    assert d.ReadScopeDataRecords(lib, [":p"], ["*"], 1.0) == []
    assert d.GetScansDone({lib: 9.0}) == {lib: ":d,:p"}
    assert d.GetContentKeys([lib]) == {lib: (9.0, 5, b"digest")}
    assert d.ReadScopeDataRecords(user, [":p"], ["*"], 3.0)[0][5] == {(lib, "*"): 9.0}
    # What read the caller gives it its new time; the caller keeps its records.
    assert d.Restamp(caller, 2.0, 4.0, own=False) is True
    assert d.ReadScopeDataRecords(lib, [":d"], ["M.set"], 9.0)[0][5] == {
        (caller, "*"): 4.0, (lib, "*"): 9.0}
    assert d.GetScansDone({caller: 2.0}) == {caller: ":d,:p"} and d.fDamage is None
    d.destroy()


def test_record_sources_that_do_not_read_are_damage(tmp_path):
    path = str(tmp_path / "a.db")
    d = analysisdb.CAnalysisDb(path)
    lib, _, _ = _caller_and_callee(d)
    d.destroy()
    conn = sqlite3.connect(path)
    conn.execute("UPDATE record_sources SET scopes = 'M'")
    conn.commit()
    conn.close()
    d = analysisdb.CAnalysisDb(path)
    assert d.GetRecordReaders(lib) == {} and d.fDamage is not None
    d.destroy()

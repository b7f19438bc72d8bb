"""The analysis database stand-in on SQLite and its recording form."""
import sqlite3

import pytest

from conftest import key, new_loc
from duvadera import analysisdb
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


@pytest.mark.parametrize("column, value", [("data", "text"), ("for_scope", b"raw"),
                                           ("scopes_seen", b"\x40\x40"), ("scanned_file_id", 99)])
def test_tampered_files_are_refused(tmp_path, column, value):
    path = str(tmp_path / "t.db")
    loc = new_loc()
    d = analysisdb.CAnalysisDb(path)
    d.SaveDataForFile(loc, [row(loc, "", scanned_loc=new_loc(), seen={(loc, ""): 2.0})], "", 1.0)
    d.destroy()
    conn = sqlite3.connect(path)
    conn.execute("UPDATE records SET %s = ?" % column, (value,))
    conn.commit()
    conn.close()
    d = analysisdb.CAnalysisDb(path)
    with pytest.raises((TypeError, ValueError)):
        d.ReadScopeDataRecords(loc, [":p"], ["*"], 1.0)
    # The check a database gets before it is used finds the row.
    assert analysisdb.FirstBadRow(d._fConn) is not None
    d.destroy()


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


def test_a_full_disk_ends_writing_not_reading(tmp_path):
    """The write that meets a full disk is rolled back and answers false, and
    so does every later one; what was stored before stays readable."""
    path = str(tmp_path / "full.db")
    d = analysisdb.CAnalysisDb(path)
    a, b = new_loc(), new_loc()
    assert d.SaveDataForFile(a, [row(a, "")], ":p", 1.0) is True
    pages = d._fConn.execute("PRAGMA page_count").fetchone()[0]
    d._fConn.execute("PRAGMA max_page_count = %d" % pages)
    big = [row(b, "S%d" % i, data=bytes(4000)) for i in range(50)]
    assert d.SaveDataForFile(b, big, ":p", 1.0) is False
    assert "full" in d.fWriteError and not d._fConn.in_transaction
    d._fConn.execute("PRAGMA max_page_count = %d" % (pages * 100))
    assert d.SaveDataForFile(b, [row(b, "")], ":p", 1.0) is False
    assert d.ClearInfoForFiles([a]) is False
    assert d.GetScansDone({a: 1.0, b: 1.0}) == {a: ":p", b: ""}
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
    rec = analysisdb.CRecordingAnalysisDb()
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

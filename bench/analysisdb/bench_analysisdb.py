"""The analysis database at start-up against its size: opening it as the
driver does (the check of what every start reads, then the connection) and
reading the records of a fixed set of 20 files, on databases of 4 to 128
MB, doubling. Beside it, measured in the same run on the same files, the
check a start used to make before anything was read (SQLite's quick_check
and a pass over every record row), which grows with the database: about
2.0x per doubling. A start reads every record it needs and, of the rest,
one small row per file the database knows (its change counter and the
check of files and scans done), so here, where the files double with the
size, it grows by less than that, from a cost 10 to 50 times smaller.
Then one file saved at 200 successive times: the size of the database
after each 50.

Run with the staged tree on sys.path, e.g.
  PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/analysisdb/bench_analysisdb.py
"""
import os
import shutil
import sqlite3
import sys
import tempfile
import time

from analysisdriver import database
from duvadera import analysisdb
from tarvbase import location

kRecordsPerFile = 40
kBlob = 600  # bytes of data per record: about 1 KB a row with its key
kReadFiles = 20


def FileLoc(i):
    return location.CreateFromName("/bench/pkg%d/module%d.py" % (i // 100, i))


def Records(loc, i):
    return [(loc, "scope%d" % j, ":p", loc, "scope%d" % j, None, b"", b":pimp%d" % j,
             (b"%d:%d|" % (i, j)) * (kBlob // 8), -1) for j in range(kRecordsPerFile)]


def Fill(path, files, start):
    db = analysisdb.CAnalysisDb(path)
    for i in range(start, files):
        loc = FileLoc(i)
        db.SaveDataForFile(loc, Records(loc, i), ":p", 1000.0 + i)
    db.destroy()
    conn = sqlite3.connect(path)
    conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    conn.close()


def Start(path):
    """What a start does with the database: open it, then read what 20 files need."""
    db = database.OpenDb(path, False)[0]
    for i in range(kReadFiles):
        loc = FileLoc(i * 7)
        t = 1000.0 + i * 7
        assert db.GetScansDone({loc: t})[loc] == ":p"
        db.ReadScopeNames(loc, ":p", t)
        assert len(db.ReadScopeDataRecords(loc, [":p"], ["*"], t)) == kRecordsPerFile
    assert db.fDamage is None
    db.destroy()


def WholeCheck(path):
    """The check of everything a start used to make: every page, every row."""
    conn = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    assert conn.execute("PRAGMA quick_check").fetchone()[0] == "ok"
    conn.text_factory = bytes
    for row in conn.execute("SELECT * FROM records"):
        for value in row[:6]:
            if isinstance(value, bytes):
                value.decode("utf-8")
    conn.close()


def Best(func, path, repeat=5):
    best = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        func(path)
        spent = time.perf_counter() - t0
        best = spent if best is None else min(best, spent)
    return best


def main():
    tmp = tempfile.mkdtemp(prefix="bench_analysisdb")
    try:
        path = os.path.join(tmp, "analysis.db")
        print("%8s %8s %12s %8s %14s %8s" % ("MB", "files", "start ms", "growth",
                                            "check-all ms", "growth"))
        files, last = 0, None
        for size_mb in (4, 8, 16, 32, 64, 128):
            while (os.path.getsize(path) if files else 0) < size_mb * 1024 * 1024:
                Fill(path, files + 50, files)
                files += 50
            real = os.path.getsize(path) / (1024.0 * 1024.0)
            start, whole = Best(Start, path, 7), Best(WholeCheck, path, 3)
            growth = ("%7.2fx" % (start / last[0]), "%7.2fx" % (whole / last[1])) if last \
                else ("-", "-")
            print("%8.1f %8d %12.1f %8s %14.1f %8s" % (real, files, start * 1000.0, growth[0],
                                                      whole * 1000.0, growth[1]))
            sys.stdout.flush()
            last = (start, whole)

        print("\none file saved at 200 successive times (records of earlier times removed):")
        path = os.path.join(tmp, "one.db")
        db = analysisdb.CAnalysisDb(path)
        loc = FileLoc(0)
        for n in range(1, 201):
            db.SaveDataForFile(loc, Records(loc, n), ":p", 1000.0 + n)
            if n % 50 == 0:
                rows = db._fConn.execute("SELECT COUNT(*) FROM records").fetchone()[0]
                pages = db._fConn.execute("PRAGMA page_count").fetchone()[0]
                print("  after %3d saves: %5d record rows, %5d pages" % (n, rows, pages))
        db.destroy()
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()

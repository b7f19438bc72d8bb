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

Then the read of one value of every file's primary records (the imports,
as the scan scheduler asks for them) on a database of 574 files, each
record's check value verified, beside the same read without checks,
alternating, best of 15 (target: within 1.3x).

Last, a run on the 128 MB database (open it, read 20 files' records,
write 40 files') in its own process: unlocked, and with another connection
holding the database (BEGIN EXCLUSIVE) so that every write meets the lock
and the run goes on in memory; wall time and peak RSS of each, and of the
copy of the whole database into memory that the locked run once made
(target: locked within 1.5x of unlocked). The wait for the lock, the
connection's busy timeout (5 s), comes on top once a run and is left out
here.

Run with the staged tree on sys.path, e.g.
  PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/analysisdb/bench_analysisdb.py
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import zlib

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


def ImportsUnchecked(db, locs, floor=False):
    """GetAllImports's read without its checks: the same rows, the same
    values and their kinds; with `floor`, also each row's stored check
    fetched and compared with a CRC-32 of the value, what any check of a row
    read pays."""
    found = []
    conn, crc32 = db._fConn, zlib.crc32
    query = ("SELECT for_scope, imports%s FROM records WHERE file_id = ? AND time = ? AND "
             "scan_name = ? ORDER BY rowid" % (", imports_check" if floor else ""))
    for loc in locs:
        fid, latest = conn.execute("SELECT id, latest_time FROM files WHERE url = ?",
                                   (loc.fUrl,)).fetchone()
        for row in conn.execute(query, (fid, latest, ":p")):
            scope, imports = row[0], row[1]
            if not isinstance(imports, bytes) or not isinstance(scope, str):
                raise TypeError("stored imports must be bytes")
            if floor and crc32(imports, fid) == row[2]:
                raise ValueError("a check that holds by chance")
            if imports:
                found.append((loc, scope, imports))
    return found


def ReadRows(path):
    Fill(path, 574, 0)
    db = analysisdb.CAnalysisDb(path)
    locs = [FileLoc(i) for i in range(574)]
    rows = db._fConn.execute("SELECT COUNT(*) FROM records").fetchone()[0]
    reads = {
        "without checks": lambda: ImportsUnchecked(db, locs),
        "floor: a stored check a row": lambda: ImportsUnchecked(db, locs, floor=True),
        "each value and record count checked": lambda: db.GetAllImports(locs, ":p"),
    }
    assert len(set(repr(read()) for read in reads.values())) == 1 and db.fDamage is None
    best = dict.fromkeys(reads)
    for _ in range(15):
        for label, read in reads.items():
            db._fCounted.clear()  # each file's record count checked again
            t0 = time.perf_counter()
            read()
            spent = time.perf_counter() - t0
            best[label] = spent if best[label] is None else min(best[label], spent)
    db.destroy()
    print("\nthe imports of 574 files' primary records (%d rows), best of 15:" % rows)
    base = best["without checks"]
    for label, spent in best.items():
        print("  %-36s %8.1f ms  %.2fx%s" % (label, spent * 1000.0, spent / base,
                                             " (target 1.3x)" if "checked" in label else ""))


# One run on a database in its own process; argv: path, mode. Prints
# nothing: the parent reads its time and peak RSS.
kRun = """
import sqlite3, sys
sys.path.insert(0, %r)
import bench_analysisdb as b
from analysisdriver import database
path, mode = sys.argv[1:3]
if mode == "copy":
    conn = sqlite3.connect(path)
    mem = sqlite3.connect(":memory:")
    conn.backup(mem)
    sys.exit(0)
holder = None
if mode == "locked":
    holder = sqlite3.connect(path, isolation_level=None)
    holder.execute("BEGIN EXCLUSIVE")
db = database.OpenDb(path, False)[0]
db._fConn.execute("PRAGMA busy_timeout = 0")  # the wait is left out
for i in range(20):
    loc, t = b.FileLoc(i * 7), 1000.0 + i * 7
    assert len(db.ReadScopeDataRecords(loc, [":p"], ["*"], t)) == b.kRecordsPerFile
for i in range(40):
    loc = b.FileLoc(i * 3 if i < 20 else 100000 + i)
    assert db.SaveDataForFile(loc, b.Records(loc, i), ":p", 5000.0 + i)
assert (db.fWriteError is not None) == (mode == "locked") and db.fDamage is None
db.destroy()
"""


def Measured(path, mode):
    """(seconds, peak RSS in MB) of one run on a copy of the database."""
    run = path + "." + mode
    shutil.copy(path, run)
    t0 = time.perf_counter()
    proc = subprocess.Popen([sys.executable, "-O", "-c",
                             kRun % os.path.dirname(os.path.abspath(__file__)), run, mode])
    _, status, usage = os.wait4(proc.pid, 0)
    spent = time.perf_counter() - t0
    proc.returncode = os.waitstatus_to_exitcode(status)
    assert proc.returncode == 0, mode
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(run + suffix):
            os.remove(run + suffix)
    return spent, usage.ru_maxrss / 1024.0


def LockedRun(path):
    size = os.path.getsize(path) / (1024.0 * 1024.0)
    best = {}
    for _ in range(3):
        for mode in ("unlocked", "locked", "copy"):
            spent, rss = Measured(path, mode)
            old = best.get(mode, (spent, rss))
            best[mode] = (min(old[0], spent), min(old[1], rss))
    print("\na run on the %.0f MB database (20 files read, 40 written), best of 3:" % size)
    for mode, label in (("unlocked", "unlocked"), ("locked", "locked: writes in memory"),
                        ("copy", "the copy of it all a lock once took")):
        spent, rss = best[mode]
        print("  %-36s %8.0f ms %8.0f MB RSS  %.2fx / %.2fx" % (
            label, spent * 1000.0, rss, spent / best["unlocked"][0], rss / best["unlocked"][1]))
    print("  (target: locked within 1.5x of unlocked in time and RSS; the lock's wait of 5 s "
          "comes on top)")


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

        ReadRows(os.path.join(tmp, "reads.db"))
        LockedRun(path)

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

"""The analysis database file: where it lives, whether it is ours, damaged or
foreign, moving a damaged or foreign one aside (at open, or when a read
meets damage), and opening it; a database the user cannot write is refused
with a usage error."""
import hashlib
import os
import re
import sqlite3
import stat

from . import report
from .report import UsageError, Warn

# The tables and columns of the analysis database: anything else is foreign.
kDbColumns = {
    "files": ["id", "url", "change_counter", "latest_time"],
    "scans_done": ["file_id", "time", "scans_done", "record_counts", "checksum"],
    "records": ["file_id", "time", "for_scope", "scan_name", "scanned_file_id", "scanned_scope",
                "nones", "scopes_seen", "classes", "imports", "data", "row_check", "seen_check",
                "classes_check", "imports_check", "data_check"],
    "contents": ["file_id", "time", "size", "digest"],
}


def DefaultDbPath(project_dir):
    key = hashlib.sha1(project_dir.encode("utf-8", "surrogateescape")).hexdigest()[:16]
    name = re.sub(r"[^\w.-]", "_", os.path.basename(project_dir)) or "root"
    return os.path.join(os.path.expanduser("~"), ".cache", "tarv", "%s-%s.db" % (name, key))


# SQLite's answers (primary codes) that say the file may not be reached as
# asked, not that it is damaged: such a database is never moved aside or
# deleted, and the run ends with a usage error. A full disk or a lock is
# neither: the run goes on without writing to the file.
kCannotUse = {sqlite3.SQLITE_CANTOPEN, sqlite3.SQLITE_PERM, sqlite3.SQLITE_READONLY,
              sqlite3.SQLITE_AUTH, sqlite3.SQLITE_NOMEM}
# Earlier layouts of tables whose rows a format change left unreadable.
kEarlierColumns = {
    ("records", tuple(kDbColumns["records"][:11])): "records without check values",
    ("records", tuple(kDbColumns["records"][:11]) + ("checksum",)):
        "check values that miss where a row belongs",
    ("scans_done", ("file_id", "time", "scans_done")): "scans done without record counts",
}


def _CannotUse(path, exc):
    """The usage error for a database that cannot be opened as it is."""
    return UsageError("cannot use the database %s (%s); give a --db in a directory you can "
                      "write" % (report.Shown(path), exc))


# The database and the files SQLite keeps beside it: a write-ahead log and
# its index, or a rollback journal.
kSuffixes = ("", "-wal", "-shm", "-journal")


def _CheckWritable(path):
    """A usage error unless the database and the files SQLite keeps beside
    it can be made or written, and those there are regular files of the
    user's own."""
    directory = os.path.dirname(os.path.abspath(path))
    if not os.access(directory, os.W_OK | os.X_OK):
        raise UsageError("cannot write the database's directory %s; give a --db in a directory "
                         "you can write" % report.Shown(directory))
    for suffix in kSuffixes:
        name = path + suffix
        if not os.path.lexists(name):
            continue
        try:
            st = os.stat(name)
        except OSError as exc:
            raise UsageError("cannot use the database file %s: %s" % (report.Shown(name), exc.strerror))
        # Only a regular file of the user's own is written, moved aside or
        # deleted: a link may lead to someone else's.
        if not stat.S_ISREG(st.st_mode):
            raise UsageError("the database %s is no file" % report.Shown(name))
        if st.st_uid != os.geteuid():
            raise UsageError("the database file %s belongs to another user; give a --db of "
                             "your own" % report.Shown(name))
        if not os.access(name, os.R_OK | os.W_OK):
            raise UsageError("cannot write the database file %s; give a --db you can write"
                             % report.Shown(name))


def _DbState(path):
    """"ours" for an analysis database this driver wrote (or an empty one),
    "corrupt: why" for one with its tables whose content is damaged,
    "earlier: why" for one an earlier driver wrote, and
    "foreign: why" for any other file, also one whose schema holds what the
    driver does not make (a trigger, a view, an index), and "unreadable:
    why" for one that a lock keeps from being read. Only what a start
    reads anyway is checked here, the files and their scans done; records
    are checked as they are read, so a start does not grow with the
    database."""
    from duvadera import analysisdb
    has_tables = False
    try:
        conn = analysisdb.ReadOnlyConnection(path)
        try:
            objects = conn.execute("SELECT type, name FROM sqlite_master").fetchall()
            tables = {name for kind, name in objects if kind == "table"}
            if not objects:
                return "ours"
            if tables != set(kDbColumns):
                return "foreign: other tables"
            # Our tables' keys make only SQLite's own indexes.
            others = sorted(name for kind, name in objects
                            if kind != "table" and not name.startswith("sqlite_autoindex_"))
            if others:
                return "foreign: schema objects it did not make (%s)" % ", ".join(others)
            # The layouts that earlier drivers wrote, the records' said first.
            earlier = []
            for table in sorted(kDbColumns, key=lambda t: t != "records"):
                have = [row[1] for row in conn.execute("PRAGMA table_info(%s)" % table)]
                if have != kDbColumns[table]:
                    if (table, tuple(have)) not in kEarlierColumns:
                        return "foreign: other columns"
                    earlier.append(kEarlierColumns[table, tuple(have)])
            if earlier:
                return "earlier: %s" % earlier[0]
            has_tables = True
            bad = analysisdb.FirstBadRow(conn)
            return "corrupt: %s" % bad if bad else "ours"
        finally:
            conn.close()
    except sqlite3.Error as exc:
        code = analysisdb.ErrorCode(exc)
        if code in kCannotUse:
            raise _CannotUse(path, exc)
        if analysisdb.CannotWrite(exc):
            # A lock or a full disk: whether it is ours is not known, and it
            # is left as it is.
            return "unreadable: %s" % exc
        return "%s: %s" % ("corrupt" if has_tables else "foreign", exc)


def _MoveAside(path):
    """Moves the database (and the files SQLite keeps beside it) to the
    first free name of F.bad, F.bad.1, ...; the name taken."""
    aside, n = path + ".bad", 0
    while any(os.path.lexists(aside + s) for s in kSuffixes):
        n += 1
        aside = "%s.bad.%d" % (path, n)
    try:
        for suffix in kSuffixes:
            if os.path.exists(path + suffix):
                os.rename(path + suffix, aside + suffix)
    except OSError as exc:
        raise UsageError("cannot move the damaged database %s aside: %s"
                         % (report.Shown(path), exc.strerror))
    return aside


def _Remove(path):
    try:
        for suffix in kSuffixes:
            if os.path.exists(path + suffix):
                os.remove(path + suffix)
    except OSError as exc:
        raise UsageError("cannot delete the database %s: %s" % (report.Shown(path), exc.strerror))


def OpenDb(path, fresh):
    """The analysis database on `path` and whether it existed before."""
    from duvadera import analysisdb
    try:
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    except OSError as exc:
        raise UsageError("cannot make the database's directory: %s" % exc)
    if os.path.exists(path) and not os.path.isfile(path):
        # Only a file is ever deleted or moved aside.
        raise UsageError("the database %s is no file" % report.Shown(path))
    _CheckWritable(path)
    existed = os.path.exists(path) and os.path.getsize(path) > 0
    state = _DbState(path) if existed else "ours"
    if fresh and existed:
        if state.startswith(("foreign", "unreadable")):
            raise UsageError("%s is no analysis database we can read (%s); not deleted: give "
                             "another --db" % (report.Shown(path), state.partition(": ")[2]))
        _Remove(path)
        existed = False
    elif state.startswith("unreadable"):
        # Held by another connection past the wait (a rollback journal's
        # lock), so not even read: waiting again would find the same.
        Warn("cannot read the database %s (%s); this run is not cached"
             % (report.Shown(path), state.partition(": ")[2]))
        return analysisdb.CAnalysisDb(":memory:"), False
    elif state != "ours":
        _WarnMovedAside(path, state)
        existed = False
    try:
        return analysisdb.CAnalysisDb(path), existed
    except sqlite3.Error as exc:
        if analysisdb.ErrorCode(exc) in kCannotUse or not os.path.exists(path):
            raise _CannotUse(path, exc)
        Warn("cannot open %s (%s); moved aside to %s, analysing afresh"
             % (report.Shown(path), exc, _MoveAside(path)))
    try:
        return analysisdb.CAnalysisDb(path), False
    except sqlite3.Error as exc:
        raise _CannotUse(path, exc)


def _WarnMovedAside(path, state):
    kind, _, why = state.partition(": ")
    Warn("%s is %s (%s); moved aside to %s, analysing afresh"
         % (report.Shown(path), {"corrupt": "a damaged analysis database",
                          "earlier": "an analysis database of an earlier format"}.get(
                              kind, "no analysis database of ours"), why,
            report.Shown(_MoveAside(path))))


def Afresh(path, damage):
    """A new database on `path` in the place of the closed one whose reads
    met `damage`, which is moved aside."""
    _WarnMovedAside(path, "corrupt: %s" % damage)
    return OpenDb(path, False)[0]


def InMemory(path, damage):
    """A database in memory for the rest of the run, in the place of the
    closed one on `path` that this run made and whose reads met `damage`
    all the same: that is not the file's fault, and no other file is moved
    aside."""
    from duvadera import analysisdb
    Warn("the database %s that this run made met damage (%s); analysing again in memory, "
         "not cached" % (report.Shown(path), damage))
    return analysisdb.CAnalysisDb(":memory:")


# ---------------------------------------------------------------------------


def WarnIfNotCached(db):
    why = db.TakeWriteError()
    if why is not None:
        Warn("cannot write the database %s (%s); the rest of this run is not cached"
             % (report.Shown(db.fFilename), why))

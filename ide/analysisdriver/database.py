"""The analysis database file: where it lives, whether it is ours, damaged or
foreign, moving a damaged or foreign one aside (at open, or when a read
meets damage), and opening it; a database the user cannot write is refused
with a usage error."""
import hashlib
import os
import re
import sqlite3

from .report import UsageError, Warn

# The tables and columns of the analysis database: anything else is foreign.
kDbColumns = {
    "files": ["id", "url", "change_counter", "latest_time"],
    "scans_done": ["file_id", "time", "scans_done"],
    "records": ["file_id", "time", "for_scope", "scan_name", "scanned_file_id", "scanned_scope",
                "nones", "scopes_seen", "classes", "imports", "data", "checksum"],
    "contents": ["file_id", "time", "size", "digest"],
}


def DefaultDbPath(project_dir):
    key = hashlib.sha1(project_dir.encode("utf-8", "surrogateescape")).hexdigest()[:16]
    name = re.sub(r"[^\w.-]", "_", os.path.basename(project_dir)) or "root"
    return os.path.join(os.path.expanduser("~"), ".cache", "tarv", "%s-%s.db" % (name, key))


# SQLite's answers that say the file cannot be reached as asked, not that it
# is damaged: such a database is never moved aside or deleted.
kNotCorruption = {"SQLITE_CANTOPEN", "SQLITE_PERM", "SQLITE_READONLY", "SQLITE_AUTH",
                  "SQLITE_BUSY", "SQLITE_LOCKED", "SQLITE_IOERR", "SQLITE_FULL", "SQLITE_NOMEM"}


def _CannotUse(path, exc):
    """The usage error for a database that cannot be opened as it is."""
    return UsageError("cannot use the database %s (%s); give a --db in a directory you can "
                      "write" % (path, exc))


def _CheckWritable(path):
    """A usage error unless the database and its -wal and -shm files can be
    made or written: SQLite makes those beside the database."""
    directory = os.path.dirname(os.path.abspath(path))
    if not os.access(directory, os.W_OK | os.X_OK):
        raise UsageError("cannot write the database's directory %s; give a --db in a directory "
                         "you can write" % directory)
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix) and not os.access(path + suffix, os.R_OK | os.W_OK):
            raise UsageError("cannot write the database file %s; give a --db you can write"
                             % (path + suffix))


def _DbState(path):
    """"ours" for an analysis database this driver wrote (or an empty one),
    "corrupt: why" for one with its tables whose content is damaged,
    "earlier: why" for one an earlier driver wrote, and
    "foreign: why" for any other file, also one whose schema holds what the
    driver does not make (a trigger, a view, an index). Only what a start
    reads anyway is checked here, the files and their scans done; records
    are checked as they are read, so a start does not grow with the
    database."""
    from duvadera import analysisdb
    has_tables = False
    try:
        conn = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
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
            for table, columns in kDbColumns.items():
                have = [row[1] for row in conn.execute("PRAGMA table_info(%s)" % table)]
                if have != columns:
                    if table == "records" and have == columns[:-1]:
                        return "earlier: records without check values"
                    return "foreign: other columns"
            has_tables = True
            bad = analysisdb.FirstBadRow(conn)
            return "corrupt: %s" % bad if bad else "ours"
        finally:
            conn.close()
    except sqlite3.Error as exc:
        if getattr(exc, "sqlite_errorname", None) in kNotCorruption:
            raise _CannotUse(path, exc)
        return "%s: %s" % ("corrupt" if has_tables else "foreign", exc)


def _MoveAside(path):
    """Moves the database (and its -wal and -shm files) to the first free
    name of F.bad, F.bad.1, ...; the name taken."""
    aside, n = path + ".bad", 0
    while any(os.path.lexists(aside + s) for s in ("", "-wal", "-shm")):
        n += 1
        aside = "%s.bad.%d" % (path, n)
    try:
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(path + suffix):
                os.rename(path + suffix, aside + suffix)
    except OSError as exc:
        raise UsageError("cannot move the damaged database %s aside: %s" % (path, exc.strerror))
    return aside


def _Remove(path):
    try:
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(path + suffix):
                os.remove(path + suffix)
    except OSError as exc:
        raise UsageError("cannot delete the database %s: %s" % (path, exc.strerror))


def OpenDb(path, fresh):
    """The analysis database on `path` and whether it existed before."""
    from duvadera import analysisdb
    try:
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    except OSError as exc:
        raise UsageError("cannot make the database's directory: %s" % exc)
    if os.path.exists(path) and not os.path.isfile(path):
        # Only a file is ever deleted or moved aside.
        raise UsageError("the database %s is no file" % path)
    _CheckWritable(path)
    existed = os.path.exists(path) and os.path.getsize(path) > 0
    state = _DbState(path) if existed else "ours"
    if fresh and existed:
        if state.startswith("foreign"):
            raise UsageError("%s is no analysis database (%s); not deleted: give another --db"
                             % (path, state.partition(": ")[2]))
        _Remove(path)
        existed = False
    elif state != "ours":
        _WarnMovedAside(path, state)
        existed = False
    try:
        return analysisdb.CAnalysisDb(path), existed
    except sqlite3.Error as exc:
        if (getattr(exc, "sqlite_errorname", None) in kNotCorruption
                or not os.path.exists(path)):
            raise _CannotUse(path, exc)
        Warn("cannot open %s (%s); moved aside to %s, analysing afresh"
              % (path, exc, _MoveAside(path)))
    try:
        return analysisdb.CAnalysisDb(path), False
    except sqlite3.Error as exc:
        raise _CannotUse(path, exc)


def _WarnMovedAside(path, state):
    kind, _, why = state.partition(": ")
    Warn("%s is %s (%s); moved aside to %s, analysing afresh"
          % (path, {"corrupt": "a damaged analysis database",
                    "earlier": "an analysis database of an earlier format"}.get(
                        kind, "no analysis database of ours"), why, _MoveAside(path)))


def Afresh(path, damage):
    """A new database on `path` in the place of the closed one whose reads
    met `damage`, which is moved aside."""
    _WarnMovedAside(path, "corrupt: %s" % damage)
    return OpenDb(path, False)[0]


# ---------------------------------------------------------------------------


def WarnIfNotCached(db):
    if db.fWriteError is not None and not getattr(db, "_fWarned", False):
        db._fWarned = True
        Warn("cannot write the database %s (%s); the rest of this run is not cached"
              % (db.fFilename, db.fWriteError))

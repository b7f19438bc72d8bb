"""The analysis database file: where it lives, whether it is ours, damaged,
of another format or another program's, moving a damaged one of ours aside
(at open, or when a read meets damage), and opening it; a database the user
cannot write, and a file of another program's, are refused with a usage
error and left as they are."""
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
    # The key tells projects apart: the name, cut to leave room for the
    # files kept beside the database, only shows which it is.
    name = name.encode("utf-8", "surrogateescape")[:100].decode("utf-8", "ignore")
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
# The name a damaged database is moved aside to, and the default log's.
kAsideSuffix = ".bad"
kLogSuffix = ".log"


def CheckNameLength(path):
    """A usage error unless the file system takes the names of the database
    and of the files kept beside it: SQLite says only that it cannot open
    the file, after making it, when its journal's name is too long. Asked
    before anything is made: a directory still to be made is asked of the
    one it will be made in."""
    directory = os.path.dirname(os.path.abspath(path))
    while not os.path.isdir(directory) and os.path.dirname(directory) != directory:
        directory = os.path.dirname(directory)
    try:
        longest = os.pathconf(directory, "PC_NAME_MAX")
    except (OSError, ValueError):
        longest = 255
    name = len(os.fsencode(os.path.basename(path)))
    extra = len(kAsideSuffix) + max(len(s) for s in kSuffixes)
    if name + extra > longest:
        raise UsageError("the database's name is too long for the file system: %s has %d bytes, "
                         "the files kept beside it add %d, and a name there may have %d; give "
                         "a shorter --db" % (report.Shown(os.path.basename(path)), name, extra,
                                             longest))


def CheckOwnFile(name, what, follow=False):
    """A usage error unless `name`, when there, is a regular file of the
    user's own that the user can write (a link to one with `follow`, else
    no link): a file the driver may write, move aside or delete. A link
    may lead to someone else's."""
    try:
        st = os.stat(name) if follow else os.lstat(name)
    except FileNotFoundError:
        if not os.path.lexists(name):
            return
        raise UsageError("cannot use the %s %s: a link to nothing" % (what, report.Shown(name)))
    except OSError as exc:
        raise UsageError("cannot use the %s %s: %s" % (what, report.Shown(name), exc.strerror))
    if stat.S_ISLNK(st.st_mode):
        raise UsageError("the %s %s is a link; give a --db of your own"
                         % (what, report.Shown(name)))
    if not stat.S_ISREG(st.st_mode):
        raise UsageError("the %s %s is no file" % (what, report.Shown(name)))
    if st.st_uid != os.geteuid():
        raise UsageError("the %s %s belongs to another user; give a --db of your own"
                         % (what, report.Shown(name)))
    if not os.access(name, os.R_OK | os.W_OK):
        raise UsageError("cannot write the %s %s; give a --db you can write"
                         % (what, report.Shown(name)))


def _CheckWritable(path):
    """A usage error unless the database and the files SQLite keeps beside
    it can be made or written, and those there are regular files of the
    user's own."""
    directory = os.path.dirname(os.path.abspath(path))
    if not os.access(directory, os.W_OK | os.X_OK):
        raise UsageError("cannot write the database's directory %s; give a --db in a directory "
                         "you can write" % report.Shown(directory))
    for suffix in kSuffixes:
        CheckOwnFile(path + suffix, "database", follow=True)


# What a file at --db is (_DbState): an analysis database of ours, damaged,
# of an earlier or another format, held by another connection, another
# program's database, or a file no one can tell whose it is.
kOurs, kDamaged, kEarlier, kOtherFormat, kLocked, kForeign, kUnknown = (
    "ours", "damaged", "earlier", "other format", "locked", "foreign", "unknown")
# How the warning of a database moved aside names what it was.
kWhatMovedAside = {
    kDamaged: "a damaged analysis database",
    kEarlier: "an analysis database of an earlier format",
    kOtherFormat: "an analysis database of another format",
    kUnknown: "a damaged database",
}


def _DbState(path):
    """(kind, why) of the file: kOurs for an analysis database this driver
    wrote (or an empty one), kDamaged for one with its tables whose content
    is damaged, kEarlier for one an earlier driver wrote, kOtherFormat for
    one with its tables that holds what the driver does not make (other
    columns or tables, a trigger, a view, an index), kLocked for one that a
    lock keeps from being read, kForeign for a database of another
    program (one without the analysis tables), and kUnknown for a file
    that is no SQLite database or whose damage keeps its tables from being
    read. Only what a start reads anyway is checked here, the files and
    their scans done; records are checked as they are read, so a start does
    not grow with the database."""
    from duvadera import analysisdb
    if not any(os.path.lexists(path + suffix) for suffix in kSuffixes[1:]):
        # Nothing waits beside it to be merged: whose it is is read from the
        # file alone, so that another program's database gets no files
        # beside it (a reader makes them for a database in WAL mode).
        try:
            conn = analysisdb.Connect(path, "immutable=1")
            try:
                tables = {row[0] for row in conn.execute(
                    "SELECT name FROM sqlite_master WHERE type = 'table'")}
            finally:
                conn.close()
        except sqlite3.Error as exc:
            if analysisdb.ErrorCode(exc) in kCannotUse:
                raise _CannotUse(path, exc)
            if not analysisdb.CannotWrite(exc):
                return kUnknown, str(exc)
        else:
            if tables and not tables >= set(kDbColumns):
                return kForeign, "other tables"
    has_tables = False
    try:
        conn = analysisdb.ReadOnlyConnection(path)
        try:
            objects = conn.execute("SELECT type, name, sql FROM sqlite_master").fetchall()
            tables = {name for kind, name, _ in objects if kind == "table"}
            if not objects:
                return kOurs, None
            if not tables >= set(kDbColumns):
                return kForeign, "other tables"
            has_tables = True
            if tables != set(kDbColumns):
                return kOtherFormat, "tables it did not make (%s)" % ", ".join(
                    sorted(tables - set(kDbColumns)))
            # Our tables' keys make only SQLite's own indexes, which no
            # statement made (their sql is NULL).
            others = sorted(name for kind, name, sql in objects
                            if kind != "table" and sql is not None)
            if others:
                return kOtherFormat, "schema objects it did not make (%s)" % ", ".join(others)
            # The layouts that earlier drivers wrote, the records' said first.
            earlier = []
            for table in sorted(kDbColumns, key=lambda t: t != "records"):
                have = [row[1] for row in conn.execute("PRAGMA table_info(%s)" % table)]
                if have != kDbColumns[table]:
                    if (table, tuple(have)) not in kEarlierColumns:
                        return kOtherFormat, "columns it does not know"
                    earlier.append(kEarlierColumns[table, tuple(have)])
            if earlier:
                return kEarlier, earlier[0]
            bad = analysisdb.FirstBadRow(conn)
            return (kDamaged, bad) if bad else (kOurs, None)
        finally:
            conn.close()
    except sqlite3.Error as exc:
        code = analysisdb.ErrorCode(exc)
        if code in kCannotUse:
            raise _CannotUse(path, exc)
        if analysisdb.CannotWrite(exc):
            # A lock or a full disk: whether it is ours is not known, and it
            # is left as it is.
            return kLocked, str(exc)
        # No SQLite file, or one whose damage hides its tables: no one can
        # tell whose it is.
        return (kDamaged if has_tables else kUnknown), str(exc)


def _MoveAside(path):
    """Moves the database (and the files SQLite keeps beside it) to F.bad,
    in the place of the copy moved there before: one copy is kept, the
    newest. The name taken."""
    aside = path + kAsideSuffix
    for suffix in kSuffixes:
        CheckOwnFile(aside + suffix, "database moved aside")
    try:
        for suffix in kSuffixes:
            # What the copy before had beside it would not belong to this one.
            if os.path.lexists(aside + suffix) and not os.path.exists(path + suffix):
                os.remove(aside + suffix)
        for suffix in kSuffixes:
            if os.path.exists(path + suffix):
                os.replace(path + suffix, aside + suffix)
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


def OpenDb(path, fresh, default=False):
    """The analysis database on `path` and whether it existed before;
    `default` for the driver's own name for it under ~/.cache/tarv/, where
    a file that cannot be read is taken for a damaged database of ours."""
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
    kind, why = _DbState(path) if existed else (kOurs, None)
    if kind == kForeign or (kind == kUnknown and not default):
        raise UsageError("%s is no analysis database (%s); left as it is: give another --db"
                         % (report.Shown(path), why))
    if fresh and existed:
        if kind == kLocked:
            raise UsageError("cannot read the database %s (%s); not deleted: give another --db"
                             % (report.Shown(path), why))
        _Remove(path)
        existed = False
    elif kind == kLocked:
        # Held by another connection past the wait (a rollback journal's
        # lock), so not even read: waiting again would find the same.
        Warn("cannot read the database %s (%s); this run is not cached"
             % (report.Shown(path), why))
        return analysisdb.CAnalysisDb(":memory:"), False
    elif kind != kOurs:
        _WarnMovedAside(path, kind, why)
        existed = False
    try:
        return analysisdb.CAnalysisDb(path), existed
    except sqlite3.Error as exc:
        if analysisdb.ErrorCode(exc) in kCannotUse or not os.path.exists(path):
            raise _CannotUse(path, exc)
        Warn("cannot open %s (%s); moved aside to %s, analysing afresh"
             % (report.Shown(path), exc, report.Shown(_MoveAside(path))))
    try:
        return analysisdb.CAnalysisDb(path), False
    except sqlite3.Error as exc:
        raise _CannotUse(path, exc)


def _WarnMovedAside(path, kind, why):
    Warn("%s is %s (%s); moved aside to %s, analysing afresh"
         % (report.Shown(path), kWhatMovedAside[kind], why, report.Shown(_MoveAside(path))))


def Afresh(path, damage):
    """A new database on `path` in the place of the closed one whose reads
    met `damage`, which is moved aside."""
    _WarnMovedAside(path, kDamaged, damage)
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

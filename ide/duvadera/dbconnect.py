"""The analysis database's connections to SQLite and what SQLite's errors
mean: a file named by a quoted URI, a connection that only reads (or reads
the file alone), whether an error says the file cannot be written now, may
not be used as asked or is damaged, and the first row of the small tables
whose values a read would fail on.
"""
import os
import sqlite3
import urllib.parse

# Answers of SQLite (primary codes) that end writing to the file, not the
# run: a full disk or a failing one, a lock held past the wait.
_kCannotWrite = {sqlite3.SQLITE_FULL, sqlite3.SQLITE_BUSY, sqlite3.SQLITE_LOCKED,
                 sqlite3.SQLITE_IOERR}
# Answers that say the file is damaged.
_kCorrupt = {sqlite3.SQLITE_CORRUPT, sqlite3.SQLITE_NOTADB}
# Answers that say the file may not be reached as asked, not that it is
# damaged or busy.
_kCannotUse = {sqlite3.SQLITE_CANTOPEN, sqlite3.SQLITE_PERM, sqlite3.SQLITE_READONLY,
               sqlite3.SQLITE_AUTH, sqlite3.SQLITE_NOMEM}
# The files SQLite keeps beside a database: a write-ahead log and its
# index, or a rollback journal.
kBesideSuffixes = ("-wal", "-shm", "-journal")


def ErrorCode(exc):
    """SQLite's primary answer code of an error (extended codes such as a
    failed write of the shared-memory file belong to their primary one)."""
    code = getattr(exc, "sqlite_errorcode", None)
    return None if code is None else code & 0xFF


def CannotWrite(exc):
    """Whether an error says the file cannot be written now (a full disk, a
    lock), which is no damage."""
    return isinstance(exc, sqlite3.DatabaseError) and ErrorCode(exc) in _kCannotWrite


def CannotUse(exc):
    """Whether an error of SQLite says the file may not be opened, read or
    written as asked (no permission, a read-only file system)."""
    return isinstance(exc, sqlite3.Error) and ErrorCode(exc) in _kCannotUse


def IsCorruption(exc):
    """Whether an error of SQLite says the file is damaged (corrupt, or no
    database file at all)."""
    return isinstance(exc, sqlite3.DatabaseError) and ErrorCode(exc) in _kCorrupt


def Connect(filename, query=""):
    """A connection to the database file `filename`, named by a URI with
    every special character of the name quoted: SQLite here reads a name
    that starts with "file:" as a URI even when not asked to, and a `?`,
    `#` or `%` in one would name another file."""
    uri = "file:" + urllib.parse.quote(os.fsencode(os.path.abspath(filename)))
    return sqlite3.connect(uri + ("?" + query if query else ""), uri=True,
                           isolation_level=None)


def ReadOnlyConnection(filename):
    """A connection that reads the database file, with its shared-memory
    file when that can be made; when it cannot (a full disk) and no
    write-ahead log or journal waits to be merged, as a file that no one
    changes. Raises what SQLite answered when the file cannot be read."""
    conn = Connect(filename, "mode=ro")
    try:
        conn.execute("SELECT count(*) FROM sqlite_master").fetchone()
        return conn
    except sqlite3.DatabaseError as exc:
        conn.close()
        pending = any(os.path.exists(filename + s) and os.path.getsize(filename + s) > 0
                      for s in ("-wal", "-journal"))
        if ErrorCode(exc) not in (sqlite3.SQLITE_IOERR, sqlite3.SQLITE_FULL) or pending:
            raise
    return _FileAloneConnection(filename)


def _FileAloneConnection(filename):
    """A connection that reads the database file as a file no one changes,
    with nothing kept beside it; raises what SQLite answered when the file
    cannot be read."""
    conn = Connect(filename, "immutable=1")
    try:
        conn.execute("SELECT count(*) FROM sqlite_master").fetchone()
    except BaseException:
        conn.close()
        raise
    return conn


# Rows whose values do not have their columns' kinds or name files that are
# not there, in the tables that hold a row or two per file (records are
# checked as they are read).
_kBadRowQueries = (
    ("files", "SELECT id FROM files WHERE typeof(id) != 'integer' OR typeof(url) NOT IN "
              "('text', 'blob') OR typeof(change_counter) != 'integer' OR typeof(latest_time) "
              "NOT IN ('integer', 'null') LIMIT 1"),
    ("scans_done", "SELECT file_id FROM scans_done WHERE typeof(file_id) != 'integer' OR "
                   "typeof(time) != 'integer' OR typeof(scans_done) != 'text' OR "
                   "typeof(record_counts) != 'text' OR typeof(checksum) != 'integer' OR file_id "
                   "NOT IN (SELECT id FROM files) LIMIT 1"),
    ("contents", "SELECT file_id FROM contents WHERE typeof(file_id) != 'integer' OR "
                 "typeof(time) != 'integer' OR typeof(size) != 'integer' OR "
                 "typeof(digest) != 'blob' OR file_id NOT IN (SELECT id FROM files) LIMIT 1"),
)


def FirstBadRow(conn):
    """What is wrong with the first row found of the files, scans done and
    content keys that a read would fail on, or None: values of the wrong
    kind, ids of files that are not there. These tables hold a row or two
    per file; text that does not decode, like a record row, is found when
    it is read. `conn` is a connection to a database with this module's
    tables."""
    for table, query in _kBadRowQueries:
        row = conn.execute(query).fetchone()
        if row is not None:
            return "a row of %s with wrong values (file id %r)" % (table, row[0])
    return None

"""What a database file is: one of ours, damaged, of an earlier or another
format, locked, another program's, or no one's to tell (Classify), decided
from the tables and columns the schema makes (Tables) and those the
database made before.
"""
import functools
import os
import sqlite3

from duvadera.dbconnect import (CannotUse, CannotWrite, Connect, FirstBadRow, ReadOnlyConnection,
                                _FileAloneConnection, kBesideSuffixes)
from duvadera.dbschema import _MemoryDb

# What a database file is (Classify): an analysis database of ours (or an
# empty file), one whose rows are damaged, one of an earlier format, one of
# ours that holds schema objects this module did not make, one that a lock
# keeps from being read, another program's database, or a file no one can
# tell whose it is (no SQLite file, or one whose damage hides its tables).
kOurs, kDamaged, kEarlier, kOtherFormat, kLocked, kForeign, kUnknown = (
    "ours", "damaged", "earlier", "other format", "locked", "foreign", "unknown")

# The layouts of tables that earlier versions of this module wrote, whose
# rows a format change left unreadable, and what each lacks. A column added
# to the schema needs nothing more (a table without it is of another
# format), nor does a new table (a database without it is of an earlier
# format); a column dropped from it keeps its table's old layout here, so
# that the column is one this module made.
_kEarlierLayouts = {
    ("records", ("file_id", "time", "for_scope", "scan_name", "scanned_file_id",
                 "scanned_scope", "nones", "scopes_seen", "classes", "imports", "data")):
        "records without check values",
    ("records", ("file_id", "time", "for_scope", "scan_name", "scanned_file_id",
                 "scanned_scope", "nones", "scopes_seen", "classes", "imports", "data",
                 "checksum")):
        "check values that miss where a row belongs",
    ("scans_done", ("file_id", "time", "scans_done")): "scans done without record counts",
}


@functools.lru_cache(maxsize=None)
def Tables():
    """{table: (column, ...)} of the tables this module makes, in the order
    of the schema, read from the schema itself: the one definition of them."""
    conn = _MemoryDb()
    try:
        return _Layout(conn)
    finally:
        conn.close()


@functools.lru_cache(maxsize=None)
def _SchemaObjects():
    """{(type, name, sql)} of what the schema makes beside its tables."""
    conn = _MemoryDb()
    try:
        return frozenset(conn.execute("SELECT type, name, sql FROM sqlite_master WHERE "
                                      "type != 'table' AND sql IS NOT NULL"))
    finally:
        conn.close()


def _Layout(conn):
    """{table: (column, ...)} of the tables of a database. SQLite's own are
    left out (ANALYZE adds sqlite_stat1): SQLite keeps names that begin with
    sqlite_ to itself, so they are no one else's."""
    names = [row[0] for row in conn.execute(
        "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid")]
    return {name: tuple(row[0] for row in conn.execute(
        "SELECT name FROM pragma_table_info(?)", (name,)))
        for name in names if not name.startswith("sqlite_")}


def _MadeColumns(table):
    """Every column this module ever made in a table of its."""
    made = set(Tables()[table])
    for (earlier, columns) in _kEarlierLayouts:
        if earlier == table:
            made.update(columns)
    return made


def _ForeignContent(layout):
    """Why a database of `layout` (_Layout) holds what this module never
    made, a table or a column; None when it holds none."""
    others = sorted(set(layout) - set(Tables()))
    if others:
        return "tables it never made (%s)" % ", ".join(others)
    unknown = ["%s.%s" % (table, c) for table, columns in layout.items() for c in columns
               if c not in _MadeColumns(table)]
    if unknown:
        return "columns it never made (%s)" % ", ".join(unknown)
    return None


def _OursState(conn):
    """(kind, why) of a database that holds nothing this module never made."""
    objects = [(kind, name, sql) for kind, name, sql in conn.execute(
        "SELECT type, name, sql FROM sqlite_master") if not name.startswith("sqlite_")]
    if not objects:
        return kOurs, None  # the schema makes the tables
    # Our tables' keys make only SQLite's own indexes, which no statement
    # made (their sql is NULL), beside those the schema makes.
    others = sorted(name for kind, name, sql in objects if kind != "table" and sql is not None
                    and (kind, name, sql) not in _SchemaObjects())
    if others:
        return kOtherFormat, "schema objects it did not make (%s)" % ", ".join(others)
    layout = _Layout(conn)
    # The layouts that earlier versions wrote, the records' said first.
    earlier = sorted((table != "records", _kEarlierLayouts[table, columns])
                     for table, columns in layout.items() if (table, columns) in _kEarlierLayouts)
    if earlier:
        return kEarlier, earlier[0][1]
    others = sorted(table for table, columns in layout.items() if columns != Tables()[table])
    if others:
        # Columns it made, in a layout it does not write (one lost).
        return kOtherFormat, "a layout of %s it does not write" % ", ".join(others)
    missing = [table for table in Tables() if table not in layout]
    if missing:
        return kEarlier, "no table %s" % ", ".join(missing)
    bad = FirstBadRow(conn)
    return (kDamaged, bad) if bad else (kOurs, None)


def _ReadingConnection(path):
    """ReadOnlyConnection, or, where a journal waits beside the file that
    only a writer may roll back (or delete, when it is no journal at all),
    a connection that reads the file alone: a writer's open then deals
    with the journal."""
    try:
        return ReadOnlyConnection(path)
    except sqlite3.DatabaseError as exc:
        if getattr(exc, "sqlite_errorcode", None) != sqlite3.SQLITE_READONLY_ROLLBACK:
            raise
    return _FileAloneConnection(path)


def Classify(path):
    """(kind, why) of the database file at `path`, which is not empty:
    kOurs, kDamaged, kEarlier, kOtherFormat, kLocked, kForeign or kUnknown.
    Raises what SQLite answered where the file may not be reached as asked
    (CannotUse). Only what a start reads anyway is checked here, the files
    and their scans done; records are checked as they are read, so a start
    does not grow with the database."""
    if not any(os.path.lexists(path + suffix) for suffix in kBesideSuffixes):
        # Nothing waits beside it to be merged: whose it is is read from the
        # file alone, so that another program's database gets no files
        # beside it (a reader makes them for a database in WAL mode).
        try:
            conn = Connect(path, "immutable=1")
            try:
                foreign = _ForeignContent(_Layout(conn))
            finally:
                conn.close()
        except sqlite3.Error as exc:
            if CannotUse(exc):
                raise
            if not CannotWrite(exc):
                return kUnknown, str(exc)
        else:
            if foreign:
                return kForeign, foreign
    has_tables = False
    try:
        conn = _ReadingConnection(path)
        try:
            foreign = _ForeignContent(_Layout(conn))
            if foreign:
                return kForeign, foreign
            has_tables = True
            return _OursState(conn)
        finally:
            conn.close()
    except sqlite3.Error as exc:
        if CannotUse(exc):
            raise
        if CannotWrite(exc):
            # A lock or a full disk: whether it is ours is not known.
            return kLocked, str(exc)
        return (kDamaged if has_tables else kUnknown), str(exc)

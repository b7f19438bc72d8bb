"""The IDE's analysis database on SQLite: per file and file time, the
database tuples of the file's scope records, the scope names that have
records and the file's scans-done text.

Schema (fixed): files by URL with ids and a change counter; scans done per
(file, time), with the file's record counts by scan; records keyed by (file,
time, for_scope, scan_name, scanned file, scanned_scope, which of those were
None), with '' and 0 standing for None in the key columns, and check
values. Times are stored as the bit pattern of the float, so they compare
exactly and any float (NaN included) is accepted. Every statement takes its
values as parameters, and each save is one transaction. A URL that is no
valid text (a file name with bytes that are not UTF-8 holds surrogates) is
stored as the bytes of its surrogate-escaped UTF-8 form, which no text URL
can equal. The file is named to SQLite by a URI with its name quoted.

Per file, the content its records were made from may be kept as (time,
size, digest): a file whose content changed while its time was put back
keeps its time, and only the content tells.

The record sources say, keyed by the file read, which scopes of it the
records of which file that the scans of which file made read (the scopes
seen of each record, as the scans gave them, and for a record of another
file's scan, the scope scanned), with an index by the file that holds the
records: a change of a scope finds the scans that read it, and a file the
records its scans made in others, without a read of the whole database.
They are kept as records are saved (a file saved at a new time, or
cleared, starts again) and may name a source that a record no longer
reads, never miss one. The scopes are a JSON list of texts.

The scan misses say, keyed by the file looked in (or none, for a module not
found, by its dotted name), which names the scans of which file looked for
in which of its scopes and did not find: a scan that found nothing there
made no record that reads the scope, yet a definition of the name there
changes what it makes. They are kept with the records of the scanning file
as its sources are, and go with its scan's records (DeleteRecordsMadeBy of
its own).

The own reads say, for each record that a file's own scan made in it from
one of its scopes, which scopes of the file it read: the record sources
leave them out (a change of a file's scopes redoes the file's scans anyway),
and a row's scopes seen keep only the files read, so without them a record
reads every scope of its own file, as one without a row does. They are kept
for the scans KeepOwnReads names (the derived scan's records, not the many
primary ones), and go as the scan misses do. A database of an earlier build
has none, which would have every record of its file read all of it: it lacks
the table, and is of an earlier format, to be analysed afresh.

Each record row carries check values that cover where it belongs (its
file, time and key) as well as what it holds, and a scans-done row one over
its file, time, text and the file's record counts; rows are checked as they
are read, not all at open (a start costs what it reads, not the database's
size): a row that fails its check, holds values that do not decode, or is
missing from its file's count, and a record whose blob the record store
cannot read (`RecordUnreadable`), is damage. The checks raise DamageError;
a read or write takes that, and SQLite's word that the file is damaged, for
damage: the read answers as if the file had no records, nothing more is
read or written, and `fDamage` says why: the database is to be moved aside
and the analysis begun afresh. Any other error is the program's: it is
passed on, and kept in `fFault` (the engine reports and drops what its
callbacks raise).
Saving a file's records at a new time removes those of its earlier times,
so the database does not grow with every change of a file.

A full disk, or a lock that another connection holds longer than the wait,
at the start or later, ends writing to the file, not the analysis: the
write that meets it is rolled back and `fWriteError` says why; from then on
the run reads the file (through a connection that reads only, or as a file
no one changes when the disk is too full for even that) and keeps what it
writes in memory: the files known, and the rows of the files it writes, so
that what the run writes is still read back (nothing is rescanned for want
of the disk) and memory holds this run's writes, not the database.

The schema and the checks of rows are in dbschema, the connections and
what SQLite's errors mean in dbconnect, what a file is (Classify) in
dbclassify (this module re-exports their names); the recording database
for tests is dbrecording's.
"""
import json
import os
import sqlite3
import zlib

from tarvbase import location
from tarvbase.disposable import CDisposable

from duvadera.dbclassify import (Classify, Tables, _ForeignContent, _Layout, _MadeColumns,
                                 _OursState, _ReadingConnection, _SchemaObjects, _kEarlierLayouts,
                                 kDamaged, kEarlier, kForeign, kLocked, kOtherFormat, kOurs,
                                 kUnknown)
from duvadera.dbconnect import (CannotUse, CannotWrite, Connect, ErrorCode, FirstBadRow,
                                IsCorruption, ReadOnlyConnection, _FileAloneConnection,
                                _kBadRowQueries, _kCannotUse, _kCannotWrite, _kCorrupt,
                                kBesideSuffixes)
from duvadera.dbschema import (DamageError, NameReadDigest, ReturnDigest, _BitsTime, _CheckDecodes, _CheckLoc,
                               _CachedScanCrc, _CheckText, _CountOf, _Counts, _Digest,
                               _EmptyRecordData, _Failed,
                               _MemoryDb, _OwnReadsOf, _RowChecks, _ScanCrc, _ScansDoneCheck, _Scopes,
                               _Serializer, _SourcesOf, _Stored, _StoredUrl, _StrictText, _TimeBits,
                               _UrlKey, _kCheckColumns, _kFileHead, _kScanNameNone,
                               _kScannedLocNone, _kScannedScopeNone, _kSchema, _kScopesSeenNone,
                               _kTextValues, _kValueChecks)


# The file id of the scan misses of a module not found: no file has it
# (SQLite gives ids from 1).
_kNoFile = 0


def _BlobsBound(row):
    """A record row with its four stored values as bytearrays, stored as
    the same blobs: sqlite3 binds a bytearray as it stands, where it first
    offers a bytes value to the adapters (a failed attribute lookup, and
    its message made and dropped, for each value of each row written)."""
    return row[:7] + (bytearray(row[7]), bytearray(row[8]), bytearray(row[9]),
                      bytearray(row[10])) + row[11:]


class CAnalysisDb(CDisposable):
    kSignals = ["external-db-contents-changed"]

    def __init__(self, filename):
        # The file's connection (or the database in memory), and once the
        # file cannot be written, the database in memory that holds this
        # run's writes: the files known and the rows of each file written
        # since (`_fOwnFiles`); the other files' rows are read from the file.
        self._fConn = self._fMem = None
        self._fOwnFiles = set()
        self._fOwnReadScans = frozenset()
        super().__init__(self.kSignals)
        if not isinstance(filename, str):
            raise TypeError("filename must be str, not %s" % type(filename).__name__)
        self.fFilename = filename
        self.fWriteError = None
        self.fDamage = None
        self.fFault = None
        self._fWriteErrorTold = False
        # file id -> the time whose record count was checked against its scans done
        self._fCounted = {}
        # While JournalRecords keeps it: (the ids of the files whose scans are
        # not noted, {(file id, maker id): {(location, scope, scan name):
        # digest}} of the records as they were before their first write).
        self._fJournal = None
        if filename == ":memory:":
            self._fConn = _MemoryDb()
        else:
            self._Open(filename)
        self._fDataVersion = self._DataVersion()
        self._fCounters = self._AllCounters()

    def _Open(self, filename):
        conn = Connect(filename)
        try:
            # A cache of analysis results: a lost last transaction is re-analysed, so
            # commits need not wait for the disk. A database that another
            # connection holds in rollback-journal mode keeps that mode.
            try:
                conn.execute("PRAGMA journal_mode=WAL")
            except sqlite3.DatabaseError as exc:
                if not CannotWrite(exc):
                    raise
            conn.execute("PRAGMA synchronous=NORMAL")
            conn.executescript(_kSchema)
        except sqlite3.DatabaseError as exc:
            conn.close()
            if not CannotWrite(exc):
                raise
            # A full disk or a lock at the start: the run reads what it
            # can from the file and writes in memory.
            self.fWriteError = str(exc)
            if os.path.exists(filename) and os.path.getsize(filename) > 0:
                try:
                    self._fConn = ReadOnlyConnection(filename)
                except sqlite3.DatabaseError as exc:
                    if not CannotWrite(exc):
                        raise
            self._StartInMemory()
            return
        except BaseException:
            conn.close()
            raise
        self._fConn = conn

    def _destroy_impl(self):
        conns, self._fConn, self._fMem = (self._fConn, self._fMem), None, None
        for conn in conns:
            if conn is not None:
                conn.close()

    # -- what the driver reads ------------------------------------------------
    def TakeWriteError(self):
        """Why writing to the file ended, the first time it is asked after
        it did (a run says so once); None otherwise."""
        if self.fWriteError is None or self._fWriteErrorTold:
            return None
        self._fWriteErrorTold = True
        return self.fWriteError

    def RecordUnreadable(self, loc, key):
        """What the record store reports of a stored record whose blob its
        reader refuses, though its check holds: damage like any other."""
        if self.fDamage is None:
            self.fDamage = "a record that does not read (%r of %s)" % (
                getattr(key, "for_scope", key), getattr(loc, "fUrl", loc))

    # -- helpers ------------------------------------------------------------
    def _Files(self):
        """The connection that holds the files known."""
        return self._fConn if self._fMem is None else self._fMem

    def _Rows(self, fid):
        """The connection that holds the rows of file `fid`."""
        if self._fMem is None:
            return self._fConn
        return self._fMem if self._fConn is None or fid in self._fOwnFiles else self._fConn

    def _WriteRows(self, fid):
        """The connection to write the rows of file `fid` to: in memory once
        the file cannot be written, with the rows the file holds of it."""
        if self._fMem is None or fid in self._fOwnFiles:
            return self._Rows(fid)
        if self._fConn is not None:
            try:
                copied = [(table, self._fConn.execute(
                    "SELECT * FROM %s WHERE file_id = ?" % table, (fid,)).fetchall())
                    for table in ("records", "scans_done", "contents", "record_sources",
                                  "scan_misses", "own_reads", "return_reads", "name_reads")]
            except sqlite3.DatabaseError as exc:
                if not CannotWrite(exc):
                    raise
                copied = []  # unreadable now: this run's rows alone stand for the file's
            for table, rows in copied:
                if rows:
                    self._fMem.executemany("INSERT INTO %s VALUES (%s)" % (
                        table, ",".join("?" * len(rows[0]))), rows)
        self._fOwnFiles.add(fid)
        return self._fMem

    def _DataVersion(self):
        conn = self._fConn if self._fConn is not None else self._fMem
        return conn.execute("PRAGMA data_version").fetchone()[0]

    def _AllCounters(self):
        return {fid: (_StoredUrl(url), counter) for fid, url, counter in
                self._Files().execute("SELECT id, url, change_counter FROM files")}

    def _FileId(self, loc, create):
        _CheckLoc(loc)
        key = _UrlKey(loc.fUrl)
        files = self._Files()
        row = files.execute("SELECT id FROM files WHERE url = ?", (key,)).fetchone()
        if row is not None:
            return _Stored(row[0], int, "file id")
        if not create:
            return None
        fid = files.execute("INSERT INTO files (url) VALUES (?)", (key,)).lastrowid
        if self._fMem is not None:
            self._fOwnFiles.add(fid)  # the file may give this id to another
        self._fCounters[fid] = (loc.fUrl, 0)
        return fid

    def _LocForId(self, fid):
        row = self._Files().execute("SELECT url FROM files WHERE id = ?", (fid,)).fetchone()
        if row is None:
            return None
        return location.CreateFromUrl(_StoredUrl(row[0]))

    def _Touch(self, fid):
        """Counts one change of a file, ours: it is not reported to us."""
        files = self._Files()
        files.execute("UPDATE files SET change_counter = change_counter + 1 WHERE id = ?", (fid,))
        url, counter = files.execute(
            "SELECT url, change_counter FROM files WHERE id = ?", (fid,)).fetchone()
        self._fCounters[fid] = (_StoredUrl(url), counter)

    def _AfterOwnWrite(self):
        # Our own commit does not move data_version for this connection.
        self._fDataVersion = self._DataVersion()

    def _Read(self, read, nothing):
        """What `read()` answers, or `nothing` once the rows it meets (or
        met before) are damaged, or while the file cannot be read (a lock).
        Any other error is the program's: it is passed on, and kept in
        `fFault`."""
        if self.fDamage is None:
            try:
                return read()
            except DamageError as exc:
                self.fDamage = str(exc)
            except sqlite3.DatabaseError as exc:
                if CannotWrite(exc):
                    return nothing
                damage = exc if IsCorruption(exc) else self._TextNotUtf8(read)
                if damage is None:
                    self._Fault(exc)
                    raise
                self.fDamage = str(damage)
            except Exception as exc:
                self._Fault(exc)
                raise
        return nothing

    def _Fault(self, exc):
        # What the engine's callbacks report and drop still ends the run.
        if self.fFault is None:
            self.fFault = exc

    def _TextNotUtf8(self, read):
        """The damage `read()` meets when done again with the strict decoder
        of text, stored text that is not UTF-8; None if it meets none."""
        conns = [conn for conn in (self._fConn, self._fMem) if conn is not None]
        for conn in conns:
            conn.text_factory = _StrictText
        try:
            read()
        except DamageError as exc:
            return exc
        except Exception:
            return None
        finally:
            for conn in conns:
                conn.text_factory = str
        return None

    # The record count of a file at a time and its scans-done row.
    _kCountColumns = (
        "(SELECT count(*) FROM records WHERE file_id = ?1 AND time = ?2), "
        "(SELECT scans_done FROM scans_done WHERE file_id = ?1 AND time = ?2), "
        "(SELECT record_counts FROM scans_done WHERE file_id = ?1 AND time = ?2), "
        "(SELECT checksum FROM scans_done WHERE file_id = ?1 AND time = ?2)")

    def _CheckRecordCount(self, conn, fid, tbits):
        """DamageError unless the records of file `fid` at `tbits` are as many
        as its scans done counted (a deleted row), once per file and time."""
        if self._fCounted.get(fid) == tbits:
            return
        count, text, counts, check = conn.execute("SELECT " + self._kCountColumns,
                                                  (fid, tbits)).fetchone()
        if text is None:
            if count:
                raise DamageError("records of a file with no scans done")
        else:
            expected = sum(self._CheckedScansDone(fid, tbits, text, counts, check)[1].values())
            if count != expected:
                raise DamageError("a file's records are %d, not the %d counted"
                                  % (count, expected))
        self._fCounted[fid] = tbits

    def _LatestCounts(self, loc):
        """(file id, latest time, text of its record counts by scan, checked)
        of a file with records; None for a file without."""
        if self._fMem is None:
            # One statement a file where one connection holds everything.
            _CheckLoc(loc)
            row = self._fConn.execute(
                "SELECT id, latest_time, scans_done, record_counts, checksum FROM files LEFT JOIN "
                "scans_done ON file_id = id AND time = latest_time WHERE url = ?",
                (_UrlKey(loc.fUrl),)).fetchone()
        else:
            fid = self._FileId(loc, False)
            latest = None if fid is None else self._Files().execute(
                "SELECT latest_time FROM files WHERE id = ?", (fid,)).fetchone()[0]
            row = None if latest is None else (fid, latest) + (self._Rows(fid).execute(
                "SELECT scans_done, record_counts, checksum FROM scans_done WHERE file_id = ? "
                "AND time = ?", (fid, latest)).fetchone() or (None, None, None))
        if row is None or row[1] is None:
            return None
        fid, latest, text, counts, check = row
        _Stored(fid, int, "file id")
        if text is None:
            raise DamageError("records of a file with no scans done")
        _Stored(text, str, "scans done")
        _Stored(counts, str, "record counts")
        if _ScansDoneCheck(fid, latest, text, counts) != check:
            raise DamageError("a scans-done row whose content fails its check")
        return fid, latest, counts

    @staticmethod
    def _CheckedScansDone(fid, tbits, text, counts, check):
        """(scans done, record counts by scan) of a scans-done row."""
        _Stored(text, str, "scans done")
        _Stored(counts, str, "record counts")
        if _ScansDoneCheck(fid, tbits, text, counts) != check:
            raise DamageError("a scans-done row whose content fails its check")
        return text, _Counts(counts)

    def _CountRecords(self, conn, fid, tbits, scans_done, added):
        """Writes the scans done of file `fid` at `tbits` with its record
        counts: those its row held, and `added` (scan name -> new rows). The
        counts are kept up to date, not counted again: counting a file's
        rows on every write made a large file's writes grow with its size."""
        row = conn.execute("SELECT scans_done, record_counts, checksum FROM scans_done "
                           "WHERE file_id = ? AND time = ?", (fid, tbits)).fetchone()
        counts = {} if row is None else self._CheckedScansDone(fid, tbits, *row)[1]
        for scan, n in added.items():
            if n:
                counts[scan] = counts.get(scan, 0) + n
        text = json.dumps(counts, sort_keys=True)
        conn.execute("INSERT OR REPLACE INTO scans_done (file_id, time, scans_done, record_counts,"
                     " checksum) VALUES (?, ?, ?, ?, ?)",
                     (fid, tbits, scans_done, text, _ScansDoneCheck(fid, tbits, scans_done,
                                                                    text)))
        self._fCounted[fid] = tbits

    # The key columns of a record row, which its first seven values hold.
    _kRecordKey = ("file_id = ? AND time = ? AND for_scope = ? AND scan_name = ? AND "
                   "scanned_file_id = ? AND scanned_scope = ? AND nones = ?")

    # A record's key: whether its scopes seen are None is no part of it. (A
    # mask, not `nones IN (?, ?)`: SQLite builds a temporary table for the
    # list at every row deleted.)
    _kSameKey = ("file_id = ? AND time = ? AND for_scope = ? AND scan_name = ? AND "
                 "scanned_file_id = ? AND scanned_scope = ? AND nones | %d = ?"
                 % _kScopesSeenNone)

    def _ReplaceRows(self, conn, rows):
        """Stores record rows over those of their keys, as INSERT OR REPLACE
        would (a row written again moves to the end of the file's order): a
        record without scopes seen (the empty one written in the place of a
        record no scan makes) replaces the one with them, and the other way
        round. Scan name -> how many of the rows are new."""
        by_key = {}
        for row in rows:
            key = row[:6] + (row[6] & ~_kScopesSeenNone,)
            by_key.pop(key, None)  # the last write of a key wins
            by_key[key] = row
        by_scan = {}
        for key in by_key:
            by_scan.setdefault(key[3], []).append(key[:6] + (key[6] | _kScopesSeenNone,))
        # A file's first write at a time (most writes of a fresh analysis)
        # meets no row to replace: one look spares a search for each key.
        held = any(conn.execute("SELECT 1 FROM records WHERE file_id = ? AND time = ? LIMIT 1",
                                file_time).fetchone() is not None
                   for file_time in {key[:2] for key in by_key})
        added = {}
        for scan, keys in by_scan.items():
            gone = 0
            if held:
                gone = conn.executemany("DELETE FROM records WHERE " + self._kSameKey,
                                        keys).rowcount
            added[scan] = len(keys) - gone
        conn.executemany(
            "INSERT INTO records (file_id, time, for_scope, scan_name, scanned_file_id, "
            "scanned_scope, nones, scopes_seen, classes, imports, data, %s) VALUES (%s)"
            % (_kCheckColumns, ",".join("?" * 16)), map(_BlobsBound, by_key.values()))
        return added

    def _AddSources(self, conn, fid, anew, sources):
        """Adds record sources of file `fid` ({(source id, scanning id, scan
        name): scope names}) to those it has, or in their place when `anew`."""
        if anew:
            conn.execute("DELETE FROM record_sources WHERE file_id = ?", (fid,))
            held = {}
        else:
            held = {(source, scanned, scan): scopes for source, scanned, scan, scopes in
                    conn.execute("SELECT source_id, scanned_id, scan_name, scopes FROM "
                                 "record_sources WHERE file_id = ?", (fid,))}
        rows = []
        for key, scopes in sources.items():
            had = held.get(key)
            old = [] if had is None else _Scopes(had)
            names = set(scopes).union(old)
            if had is None or len(names) != len(old):
                rows.append((key[0], fid, key[1], key[2], json.dumps(sorted(names))))
        if rows:
            conn.executemany("INSERT OR REPLACE INTO record_sources (source_id, file_id, "
                             "scanned_id, scan_name, scopes) VALUES (?, ?, ?, ?, ?)", rows)

    def _AddOwnReads(self, conn, fid, anew, reads):
        """Adds the own reads of file `fid` ({(scan name, scope, scope
        scanned): scope names}) to those it has, or in their place when
        `anew`."""
        if anew:
            conn.execute("DELETE FROM own_reads WHERE file_id = ?", (fid,))
            held = {}
        else:
            held = {tuple(key): scopes for *key, scopes in conn.execute(
                "SELECT scan_name, for_scope, scanned_scope, scopes FROM own_reads WHERE "
                "file_id = ?", (fid,))}
        rows = []
        for key, scopes in sorted(reads.items()):
            had = held.get(key)
            old = [] if had is None else _Scopes(had)
            names = set(scopes).union(old)
            if had is None or len(names) != len(old):
                rows.append((fid,) + key + (json.dumps(sorted(names)),))
        conn.executemany("INSERT OR REPLACE INTO own_reads (file_id, scan_name, for_scope, "
                         "scanned_scope, scopes) VALUES (?, ?, ?, ?, ?)", rows)

    # -- the operations of the record store ------------------------------------
    def KeepOwnReads(self, scan_names):
        """Keeps the own reads of the records of the scans `scan_names` that
        are saved from now on."""
        for name in scan_names:
            _CheckText(name, "scan name", False)
        self._fOwnReadScans = frozenset(scan_names)

    def ClearInfoForFiles(self, loc_list):
        locs = list(loc_list)
        for loc in locs:
            _CheckLoc(loc)

        def Clear():
            for loc in locs:
                fid = self._FileId(loc, False)
                if fid is None:
                    continue
                conn = self._WriteRows(fid)
                conn.execute("DELETE FROM records WHERE file_id = ?", (fid,))
                conn.execute("DELETE FROM scans_done WHERE file_id = ?", (fid,))
                conn.execute("DELETE FROM contents WHERE file_id = ?", (fid,))
                conn.execute("DELETE FROM record_sources WHERE file_id = ?", (fid,))
                conn.execute("DELETE FROM scan_misses WHERE file_id = ?", (fid,))
                conn.execute("DELETE FROM own_reads WHERE file_id = ?", (fid,))
                conn.execute("DELETE FROM return_reads WHERE file_id = ?", (fid,))
                conn.execute("DELETE FROM name_reads WHERE file_id = ?", (fid,))
                self._Files().execute("UPDATE files SET latest_time = NULL WHERE id = ?", (fid,))
                self._fCounted.pop(fid, None)
                self._Touch(fid)

        return self._Write(Clear)

    def SaveDataForFile(self, loc, tuple_list, scans_done, disk_mtime, misses=(), returns=(),
                        names=()):
        """Saves records of `loc` at `disk_mtime` with its scans done, the
        (scan name, location, scope, name) that its scans looked for in other
        files and did not find (location None: a module not found, by name),
        the (scan name, location, function scope, (return, yield)) of what
        they read of the returns of other files' functions, and the (scan
        name, location, scope, name, NameReadSeen) of what they read of other
        files' module-level names passed on as arguments."""
        _CheckLoc(loc)
        if not isinstance(tuple_list, list):
            raise TypeError("tuple_list must be a list, not %s" % type(tuple_list).__name__)
        _CheckText(scans_done, "scans_done", False)
        tbits = _TimeBits(disk_mtime)
        missed = set()
        for scan, other, scope, name in misses:
            _CheckText(scan, "scan name", False)
            if other is not None:
                _CheckLoc(other)
            _CheckText(scope, "scope name", False)
            _CheckText(name, "name", False)
            if other != loc:
                missed.add((scan, other, scope, name))
        passed = set()
        for scan, other, scope, seen in returns:
            _CheckText(scan, "scan name", False)
            _CheckLoc(other)
            _CheckText(scope, "scope name", False)
            if other != loc:
                passed.add((scan, other, scope, ReturnDigest(seen)))
        named = set()
        for scan, other, scope, name, seen in names:
            _CheckText(scan, "scan name", False)
            _CheckLoc(other)
            _CheckText(scope, "scope name", False)
            _CheckText(name, "name", False)
            if other != loc:
                named.add((scan, other, scope, name, NameReadDigest(seen)))

        def Save():
            fid = self._FileId(loc, True)
            ids = {loc: fid}

            def FileId(other):
                if other is loc:
                    return fid
                found = ids.get(other)
                if found is None:
                    found = ids[other] = self._FileId(other, True)
                return found

            scan_crcs = {}
            rows = [self._RowForTuple(fid, loc, tbits, t, FileId, scan_crcs) for t in tuple_list]
            latest = self._Files().execute("SELECT latest_time FROM files WHERE id = ?",
                                           (fid,)).fetchone()[0]
            if self._fJournal is not None:
                self._NoteBefore(loc, fid, latest, rows)
            conn = self._WriteRows(fid)
            # What the file held at other times is never read again. (Two
            # ranges of the key: `time != ?` read every row of the file.)
            for table in ("records", "scans_done"):
                for other in ("<", ">"):
                    conn.execute("DELETE FROM %s WHERE file_id = ? AND time %s ?" % (table, other),
                                 (fid, tbits))
            self._AddSources(conn, fid, latest != tbits, _SourcesOf(loc, tuple_list, FileId))
            self._AddOwnReads(conn, fid, latest != tbits,
                              _OwnReadsOf(loc, tuple_list, self._fOwnReadScans))
            if latest != tbits:
                conn.execute("DELETE FROM scan_misses WHERE file_id = ?", (fid,))
                conn.execute("DELETE FROM return_reads WHERE file_id = ?", (fid,))
                conn.execute("DELETE FROM name_reads WHERE file_id = ?", (fid,))
            if missed:
                conn.executemany(
                    "INSERT OR IGNORE INTO scan_misses (source_id, scope, name, file_id, "
                    "scan_name) VALUES (?, ?, ?, ?, ?)",
                    [(_kNoFile if other is None else FileId(other), scope, name, fid, scan)
                     for scan, other, scope, name in sorted(
                         missed, key=lambda m: ("" if m[1] is None else m[1].fUrl,) + m[2:]
                         + m[:1])])
            if passed:
                # A scan's later read of a return stands for its earlier one.
                conn.executemany(
                    "INSERT OR REPLACE INTO return_reads (source_id, scope, seen, file_id, "
                    "scan_name) VALUES (?, ?, ?, ?, ?)",
                    [(FileId(other), scope, seen, fid, scan) for scan, other, scope, seen
                     in sorted(passed, key=lambda r: (r[1].fUrl,) + r[2:] + r[:1])])
            if named:
                # As a return read: a later read of a name stands for the earlier.
                conn.executemany(
                    "INSERT OR REPLACE INTO name_reads (source_id, scope, name, seen, file_id, "
                    "scan_name) VALUES (?, ?, ?, ?, ?, ?)",
                    [(FileId(other), scope, name, seen, fid, scan)
                     for scan, other, scope, name, seen
                     in sorted(named, key=lambda r: (r[1].fUrl,) + r[2:] + r[:1])])
            added = self._ReplaceRows(conn, rows)
            self._CountRecords(conn, fid, tbits, scans_done, added)
            self._Files().execute("UPDATE files SET latest_time = ? WHERE id = ?", (tbits, fid))
            self._Touch(fid)

        return self._Write(Save)

    def JournalRecords(self, skip):
        """Notes from now on, until TakeJournal, what the records that the
        scans of files other than `skip` made were before a write changes
        them: a record cache that runs such a scan again writes records that
        its caller did not plan."""
        locs = list(skip)
        for loc in locs:
            _CheckLoc(loc)
        # Unread (a lock), no file is skipped: its scans are noted too.
        ids = self._Read(lambda: {self._FileId(loc, False) for loc in locs} - {None}, set())
        self._fJournal = (ids, {})

    def TakeJournal(self):
        """{maker location: (the locations whose records of its scans were
        written, {(location, scope, scan name): digest} of those records
        before the first write)} since JournalRecords, which stops noting."""
        if self._fJournal is None:
            return {}
        noted, self._fJournal = self._fJournal[1], None

        def Read():
            journal = {}
            for (fid, maker), digests in noted.items():
                files, before = journal.setdefault(self._KnownLoc(maker), (set(), {}))
                files.add(self._KnownLoc(fid))
                before.update(digests)
            return journal

        return self._Read(Read, {})

    def _NoteBefore(self, loc, fid, latest, rows):
        """Notes, for the journal, the digests of the records of `loc` (file
        `fid`, its rows at time `latest`) that the scans of each maker of
        `rows` made, unless noted."""
        skip, noted = self._fJournal
        makers = {fid if row[6] & _kScannedLocNone else row[4] for row in rows}
        query = "SELECT %s FROM records WHERE %s ORDER BY rowid" % (self._kRowColumns,
                                                                   self._kMadeBy)
        scan_crcs = {}
        for maker in sorted(makers - skip):
            if (fid, maker) in noted:
                continue
            found = noted[fid, maker] = {}
            if latest is not None:
                found.update(_Digests((loc, self._CheckedRow(fid, latest, scan_crcs, row))
                                      for row in self._Rows(fid).execute(query,
                                                                         (fid, latest, maker))))

    def _RowForTuple(self, fid, loc, tbits, t, file_id, scan_crcs):
        """The record row of a database tuple of file `fid` at `tbits`
        (`scan_crcs` caches the _ScanCrc of each scan met)."""
        if not isinstance(t, tuple) or len(t) not in (9, 10):
            raise TypeError("a database tuple must be a tuple of 10 items, not %r" % (t,))
        for_loc, for_scope, scan_name, scanned_loc, scanned_scope, seen, classes, imports, \
            data = t[:9]
        if for_loc is not loc and for_loc != loc:
            raise ValueError("tuple for %r saved for %r" % (for_loc, loc))
        _CheckText(for_scope, "for_scope", False)
        _CheckText(scan_name, "scan_name", True)
        _CheckText(scanned_scope, "scanned_scope", True)
        if scanned_loc is not None:
            _CheckLoc(scanned_loc, "scanned_loc")
        if seen is not None and not isinstance(seen, dict):
            raise TypeError("scopes seen must be a dict or None, not %s" % type(seen).__name__)
        for name, value in (("classes", classes), ("imports", imports), ("data", data)):
            if not isinstance(value, bytes):
                raise TypeError("%s must be bytes, not %s" % (name, type(value).__name__))
        nones = ((_kScanNameNone if scan_name is None else 0)
                 | (_kScannedLocNone if scanned_loc is None else 0)
                 | (_kScannedScopeNone if scanned_scope is None else 0)
                 | (_kScopesSeenNone if seen is None else 0))
        scanned_id = 0 if scanned_loc is None else file_id(scanned_loc)
        seen_blob = b"" if seen is None else _Serializer().SerializeScopesSeenDict(
            loc, fid, seen, file_id)
        row = (for_scope, scan_name or "", scanned_id, scanned_scope or "", nones, seen_blob,
               classes, imports, data)
        scan_crc = _CachedScanCrc(scan_crcs, fid, tbits, row[1])
        return (fid, tbits) + row + _RowChecks(scan_crc, row[0], *row[2:])

    # The columns of a record row after its file id and time, in its order.
    _kRowColumns = ("for_scope, scan_name, scanned_file_id, scanned_scope, nones, "
                    "scopes_seen, classes, imports, data, " + _kCheckColumns)

    def ReadScopeDataRecords(self, loc, scan_name_list, scope_name_list, disk_mtime):
        _CheckLoc(loc)
        scans = list(scan_name_list)
        scopes = list(scope_name_list)
        for name in scans + scopes:
            _CheckText(name, "scan or scope name", False)
        tbits = _TimeBits(disk_mtime)

        def Read():
            fid = self._FileId(loc, False)
            if fid is None or not scans or not scopes:
                return []
            conn = self._Rows(fid)
            self._CheckRecordCount(conn, fid, tbits)
            query = ("SELECT %s FROM records WHERE file_id = ? AND time = ? AND nones & 1 = 0 "
                     "AND scan_name IN (%s)" % (self._kRowColumns, ",".join("?" * len(scans))))
            params = [fid, tbits] + scans
            if scopes != ["*"]:
                query += " AND for_scope IN (%s)" % ",".join("?" * len(scopes))
                params += scopes
            query += " ORDER BY rowid"
            scan_crcs = {}
            return [self._TupleForRow(loc, fid, tbits, scan_crcs, row)
                    for row in conn.execute(query, params)]

        return self._Read(Read, [])

    def _CheckedRow(self, fid, tbits, scan_crcs, row):
        """The nine stored values of a record row of file `fid` at `tbits`
        (its key after the file and time, then its values), checked
        (`scan_crcs` caches the _ScanCrc of each scan met)."""
        for_scope, scan_name, scanned_id, scanned_scope, nones, seen, classes, imports, data = \
            row[:9]
        _Stored(for_scope, str, "for_scope")
        _Stored(scan_name, str, "scan_name")
        _Stored(scanned_id, int, "scanned file id")
        _Stored(scanned_scope, str, "scanned_scope")
        _Stored(nones, int, "None flags")
        for value, what in ((seen, "scopes seen"), (classes, "classes"), (imports, "imports"),
                            (data, "record data")):
            _Stored(value, bytes, what)
        scan_crc = _CachedScanCrc(scan_crcs, fid, tbits, scan_name)
        if _RowChecks(scan_crc, for_scope, *row[2:9]) != row[9:]:
            _Failed()
        if not imports.isascii():
            _CheckDecodes(imports, "imports")  # text (_kTextValues)
        return tuple(row[:9])

    def _TupleForRow(self, loc, fid, tbits, scan_crcs, row):
        """The database tuple of a stored row of file `fid` at `tbits`
        (`scan_crcs` caches the _ScanCrc of each scan met)."""
        for_scope, scan_name, scanned_id, scanned_scope, nones, seen, classes, imports, data = \
            self._CheckedRow(fid, tbits, scan_crcs, row)
        scanned_loc = None
        if not nones & _kScannedLocNone:
            scanned_loc = loc if scanned_id == fid else self._LocForId(scanned_id)
            if scanned_loc is None:
                raise DamageError("stored record names the unknown file id %r" % scanned_id)
        seen_dict = None
        if not nones & _kScopesSeenNone:
            seen_dict = self._SeenDict(loc, fid, seen)
        return (loc, for_scope, None if nones & _kScanNameNone else scan_name, scanned_loc,
                None if nones & _kScannedScopeNone else scanned_scope, seen_dict, classes,
                imports, data, -1)

    def _SeenDict(self, loc, fid, blob):
        """The scopes-seen dict of a stored blob of file `fid` at `loc`."""
        try:
            # A ValueError is the reader's word for a blob that does not
            # read (a UnicodeDecodeError, for a scope that is no text).
            raw = _Serializer().DeserializeScopesSeenDict(loc, fid, blob, self._LocForId)
            return {} if raw is None else {(l, s.decode("utf-8")): t for (l, s), t in raw.items()}
        except ValueError as exc:
            raise DamageError("stored scopes seen that do not read (%s)" % exc) from None

    def ReadScopeNames(self, loc, scan_name, disk_mtime):
        _CheckLoc(loc)
        _CheckText(scan_name, "scan_name", False)
        tbits = _TimeBits(disk_mtime)

        def Read():
            fid = self._FileId(loc, False)
            if fid is None:
                return []
            conn = self._Rows(fid)
            self._CheckRecordCount(conn, fid, tbits)
            rows = conn.execute(
                "SELECT DISTINCT for_scope FROM records WHERE file_id = ? AND time = ? AND "
                "scan_name = ? ORDER BY for_scope", (fid, tbits, scan_name))
            return [_Stored(r[0], str, "for_scope") for r in rows]

        return self._Read(Read, [])

    def GetScansDone(self, loc_time_dict):
        if not isinstance(loc_time_dict, dict):
            raise TypeError("expected a dict of location to file time, not %s"
                            % type(loc_time_dict).__name__)
        items = [(loc, _TimeBits(t)) for loc, t in loc_time_dict.items()]
        for loc, _ in items:
            _CheckLoc(loc)

        def Read():
            result = {}
            for loc, tbits in items:
                fid = self._FileId(loc, False)
                row = None if fid is None else self._Rows(fid).execute(
                    "SELECT scans_done, record_counts, checksum FROM scans_done "
                    "WHERE file_id = ? AND time = ?", (fid, tbits)).fetchone()
                result[loc] = "" if row is None else self._CheckedScansDone(fid, tbits, *row)[0]
            return result

        return self._Read(Read, {loc: "" for loc, _ in items})

    def _LatestRows(self, loc_list, primary_scan_name, column):
        """(location, scope, value of `column`) of the primary records of the
        files at their latest times whose value is not empty: only the scope
        and that value are read, and checked with the count of the rows."""
        _CheckText(primary_scan_name, "primary_scan_name", False)
        for loc in loc_list:
            _CheckLoc(loc)
        query = ("SELECT for_scope, %s, %s FROM records WHERE file_id = ? AND time = ? "
                 "AND scan_name = ? ORDER BY rowid" % (column, _kValueChecks[column]))
        crc32, scan_name = zlib.crc32, primary_scan_name
        text = column in _kTextValues

        def Read():
            found = []
            for loc in loc_list:
                at = self._LatestCounts(loc)
                if at is None:
                    continue
                fid, latest, counts = at
                scan_crc = _ScanCrc(fid, latest, scan_name)
                read = 0
                for read, (for_scope, value, check) in enumerate(self._Rows(fid).execute(
                        query, (fid, latest, scan_name)), 1):
                    if not isinstance(value, bytes) or not isinstance(for_scope, str):
                        raise DamageError("stored %s must be bytes" % column)
                    if crc32(value, scan_crc) != check:
                        _Failed()
                    if value:
                        if text and not value.isascii():
                            _CheckDecodes(value, column)
                        found.append((loc, for_scope, value))
                counted = _CountOf(counts, scan_name)
                if read != counted:
                    raise DamageError("a file's %s records are %d, not the %d counted"
                                     % (scan_name, read, counted))
            return found

        return self._Read(Read, [])

    def GetAllImports(self, loc_list, primary_scan_name):
        return self._LatestRows(list(loc_list), primary_scan_name, "imports")

    def GetAllClasses(self, loc_list, primary_scan_name):
        from duvadera import symboldata
        result = []
        for loc, _, classes in self._LatestRows(list(loc_list), primary_scan_name, "classes"):
            result.extend((loc, info) for info in symboldata.NonNestedSplit(classes, b";"))
        return result

    # -- what records were made from: the redo after a change ------------------
    def _SourceRows(self, query, params):
        """The rows of a read of record_sources whose first column is the
        holding file's id: once this run writes in memory, those of the
        files it wrote from memory and the others' from the file."""
        if self._fMem is None:
            return self._fConn.execute(query, params).fetchall()
        rows = [] if self._fConn is None else [
            row for row in self._fConn.execute(query, params) if row[0] not in self._fOwnFiles]
        return rows + self._fMem.execute(query, params).fetchall()

    def _KnownLoc(self, fid):
        loc = self._LocForId(_Stored(fid, int, "file id"))
        if loc is None:
            raise DamageError("record sources name the unknown file id %r" % fid)
        return loc

    def _Latest(self, fid):
        """The latest time of file `fid`'s records, or None."""
        row = self._Files().execute("SELECT latest_time FROM files WHERE id = ?",
                                    (fid,)).fetchone()
        return None if row is None or row[0] is None else _Stored(row[0], int, "file time")

    def _OtherFilesMadeBy(self, fid):
        """The ids of the other files whose records the scans of file `fid` made."""
        return {_Stored(row[0], int, "file id") for row in self._SourceRows(
            "SELECT file_id FROM record_sources WHERE source_id = ?1 AND scanned_id = ?1 AND "
            "file_id != ?1", (fid,))}

    # The rows of file ?1 at time ?2 that the scans of file ?3 made.
    _kMadeBy = ("file_id = ?1 AND time = ?2 AND (scanned_file_id = ?3 OR (?1 = ?3 AND "
                "nones & %d != 0))" % _kScannedLocNone)

    def GetRecordReaders(self, loc, scope_names=None):
        """{(location, scan name): scope names} of the scans whose records
        read scopes of `loc`, in whichever file those records are kept, with
        the scopes of `scope_names` they read (all of them for a record that
        read the whole file, "*"); None names every scope, and a scan that
        read none of those named is left out."""
        _CheckLoc(loc)
        named = None if scope_names is None else set(scope_names)
        for name in named or ():
            _CheckText(name, "scope name", False)

        def Read():
            found = {}
            for _, scanned, scan, read in self._ReaderRows(loc, named):
                found.setdefault((scanned, scan), set()).update(read)
            return {(self._KnownLoc(scanned), scan): read
                    for (scanned, scan), read in found.items()}

        return self._Read(Read, {})

    def GetRecordReadersByHolder(self, loc, scope_names):
        """{(location, scan name): {holding location: scope names}} as
        GetRecordReaders gives for the scopes `scope_names` of `loc`, by the
        file that keeps the records that read them. What a file's scans read
        of its own scopes, in records kept in that file, is not told."""
        _CheckLoc(loc)
        named = set(scope_names)
        for name in named:
            _CheckText(name, "scope name", False)

        def Read():
            found = {}
            for holder, scanned, scan, read in self._ReaderRows(loc, named):
                found.setdefault((scanned, scan), {}).setdefault(holder, set()).update(read)
            return {(self._KnownLoc(scanned), scan): {
                self._KnownLoc(holder): read for holder, read in by_holder.items()}
                for (scanned, scan), by_holder in found.items()}

        return self._Read(Read, {})

    def _ReaderRows(self, loc, named):
        """(holding file id, scanning file id, scan name, scope names) of each
        record source of `loc` whose records read scopes of `named` (every
        scope when None; a whole-file read, "*", reads all those named)."""
        fid = self._FileId(loc, False)
        if fid is None:
            return
        for holder, scanned, scan, names in self._SourceRows(
                "SELECT file_id, scanned_id, scan_name, scopes FROM record_sources WHERE "
                "source_id = ?", (fid,)):
            read = set(_Scopes(names))
            if named is not None:
                read = set(named) if "*" in read else read & named
            if read:
                yield (_Stored(holder, int, "file id"), _Stored(scanned, int, "file id"),
                       _Stored(scan, str, "scan name"), read)

    def GetMissReaders(self, loc, scope_names):
        """{(location, scan name): {(scope, name)}} of the scans that looked
        for names in the scopes `scope_names` of `loc` and did not find them."""
        return self._ScopeReaders(loc, scope_names, "name", "scan_misses", str)

    def GetReturnReaders(self, loc, scope_names=None):
        """{(location, scan name): {(scope, digest)}} of the scans that read
        the returns of functions of `loc` whose scopes are of `scope_names`
        (None: of any function of `loc`), with ReturnDigest of what they
        read."""
        return self._ScopeReaders(loc, scope_names, "seen", "return_reads", bytes)

    def GetNameReaders(self, loc, scope_names):
        """{(location, scan name): {(scope, name, digest)}} of the scans that
        passed on as arguments module-level names of the scopes
        `scope_names` of `loc`, with NameReadDigest of what they read."""
        _CheckLoc(loc)
        named = set(scope_names)
        for name in named:
            _CheckText(name, "scope name", False)

        def Read():
            fid = self._FileId(loc, False)
            if fid is None or not named:
                return {}
            found = {}
            for holder, scope, name, seen, scan in self._SourceRows(
                    "SELECT file_id, scope, name, seen, scan_name FROM name_reads WHERE "
                    "source_id = ?", (fid,)):
                if _Stored(scope, str, "scope name") in named:
                    key = (_Stored(holder, int, "file id"), _Stored(scan, str, "scan name"))
                    found.setdefault(key, set()).add(
                        (scope, _Stored(name, str, "name"), _Stored(seen, bytes, "seen")))
            return {(self._KnownLoc(holder), scan): read
                    for (holder, scan), read in found.items()}

        return self._Read(Read, {})

    def _ScopeReaders(self, loc, scope_names, column, table, kind):
        """{(location, scan name): {(scope, value of `column`)}} of the rows
        of `table` (a table of reads of single scopes, whose `column` holds
        values of `kind`) for the scopes `scope_names` of `loc` (None: for
        every scope)."""
        _CheckLoc(loc)
        named = None if scope_names is None else set(scope_names)
        for name in named or ():
            _CheckText(name, "scope name", False)

        def Read():
            fid = self._FileId(loc, False)
            if fid is None or named is not None and not named:
                return {}
            found = {}
            for holder, scope, value, scan in self._SourceRows(
                    "SELECT file_id, scope, %s, scan_name FROM %s WHERE source_id = ?"
                    % (column, table), (fid,)):
                if named is None or _Stored(scope, str, "scope name") in named:
                    key = (_Stored(holder, int, "file id"), _Stored(scan, str, "scan name"))
                    found.setdefault(key, set()).add((scope, _Stored(value, kind, column)))
            return {(self._KnownLoc(holder), scan): read
                    for (holder, scan), read in found.items()}

        return self._Read(Read, {})

    def GetModuleMissReaders(self):
        """{(location, scan name): {module name}} of the scans that looked
        for modules and did not find them."""
        def Read():
            found = {}
            for holder, name, scan in self._SourceRows(
                    "SELECT file_id, name, scan_name FROM scan_misses WHERE source_id = ?",
                    (_kNoFile,)):
                key = (_Stored(holder, int, "file id"), _Stored(scan, str, "scan name"))
                found.setdefault(key, set()).add(_Stored(name, str, "name"))
            return {(self._KnownLoc(holder), scan): names
                    for (holder, scan), names in found.items()}

        return self._Read(Read, {})

    def GetRecordMakers(self, loc):
        """{(location, scan name)} of the scans of other files that made
        records of `loc`."""
        _CheckLoc(loc)

        def Read():
            fid = self._FileId(loc, False)
            if fid is None:
                return set()
            found = {(_Stored(scanned, int, "file id"), _Stored(scan, str, "scan name"))
                     for _, scanned, scan in self._SourceRows(
                         "SELECT file_id, scanned_id, scan_name FROM record_sources WHERE "
                         "file_id = ?1 AND scanned_id != ?1", (fid,))}
            return {(self._KnownLoc(scanned), scan) for scanned, scan in found}

        return self._Read(Read, set())

    def GetFilesMadeBy(self, loc):
        """The other files whose records the scans of `loc` made (or made
        once: their sources may still name it)."""
        _CheckLoc(loc)

        def Read():
            fid = self._FileId(loc, False)
            return set() if fid is None else {self._KnownLoc(other)
                                              for other in self._OtherFilesMadeBy(fid)}

        return self._Read(Read, set())

    def GetRecordsMadeBy(self, loc, scan_name=None):
        """{(location, scope, scan name): digest} of the records that the
        scans of `loc` made (those of `scan_name` alone when given), in its
        own file and in others, at each file's latest time: the digest covers
        what a read of the scope gives of them (the last row of each key),
        each row checked."""
        _CheckLoc(loc)
        _CheckText(scan_name, "scan_name", True)

        def Read():
            return _Digests((floc, row) for floc, _, row in self._RowsMadeBy(loc, scan_name))

        return self._Read(Read, {})

    def GetRecordReadsOf(self, loc, scan_name):
        """{(location, scope): {(location, scope)}} of the records that the
        scan `scan_name` of `loc` made, in its own file and in others, at each
        file's latest time: the scopes each record read, as far as its row
        tells them (the scope of `loc` it was made from, and "*" for each
        file its scopes seen name), and for the records kept in `loc` made
        from its scopes, the scopes of `loc` their own reads name."""
        _CheckLoc(loc)
        _CheckText(scan_name, "scan_name", False)

        def Read():
            found = {}
            own = None
            for floc, other, row in self._RowsMadeBy(loc, scan_name):
                for_scope, _, _, scanned_scope, nones, seen, _, _, _ = row
                read = found.setdefault((floc, for_scope), set())
                if not nones & _kScannedScopeNone:
                    read.add((loc, scanned_scope))
                if nones & _kScopesSeenNone:
                    continue
                seen = set(self._SeenDict(floc, other, seen))
                if (floc == loc and not nones & (_kScannedLocNone | _kScannedScopeNone)
                        and (loc, "*") in seen):
                    if own is None:
                        own = self._OwnReads(other, scan_name)
                    # Without a row, all of the file, as the scopes seen say.
                    scopes = own.get((for_scope, scanned_scope))
                    if scopes is not None:
                        seen.discard((loc, "*"))
                        seen.update((loc, scope) for scope in scopes)
                read |= seen
            return found

        return self._Read(Read, {})

    def GetRecordOrigins(self, loc, scan_name):
        """{(location, scope): {scope}} of the records that the scan
        `scan_name` of `loc` made, in its own file and in others, at each
        file's latest time: the scopes of `loc` it made each from."""
        _CheckLoc(loc)
        _CheckText(scan_name, "scan_name", False)

        def Read():
            found = {}
            for floc, _, row in self._RowsMadeBy(loc, scan_name):
                for_scope, _, _, scanned_scope, nones = row[:5]
                if not nones & _kScannedScopeNone:
                    found.setdefault((floc, for_scope), set()).add(scanned_scope)
            return found

        return self._Read(Read, {})

    def GetOwnRecordData(self, loc, scan_name):
        """{scope: record data} of the records that the scan `scan_name` of
        `loc` made in its own file, at the file's latest time (the last row of
        each scope)."""
        _CheckLoc(loc)
        _CheckText(scan_name, "scan_name", False)

        def Read():
            return {row[0]: row[8] for _, _, row in self._RowsMadeBy(loc, scan_name, others=False)}

        return self._Read(Read, {})

    def _OwnReads(self, fid, scan_name):
        """{(scope, scope scanned): scope names} of the own reads of file
        `fid` by `scan_name`."""
        return {(_Stored(scope, str, "scope name"), _Stored(scanned, str, "scope name")):
                _Scopes(names) for scope, scanned, names in self._Rows(fid).execute(
                    "SELECT for_scope, scanned_scope, scopes FROM own_reads WHERE file_id = ? "
                    "AND scan_name = ?", (fid, scan_name))}

    def _RowsMadeBy(self, loc, scan_name, others=True):
        """(location, file id, checked row) of each record row that the scans
        of `loc` made, those of `scan_name` alone when given, in its own file
        and (when `others`) in others at each file's latest time, in row
        order."""
        fid = self._FileId(loc, False)
        if fid is None:
            return
        for other in [fid] + (sorted(self._OtherFilesMadeBy(fid)) if others else []):
            tbits = self._Latest(other)
            if tbits is None:
                continue
            conn = self._Rows(other)
            self._CheckRecordCount(conn, other, tbits)
            query = "SELECT %s FROM records WHERE %s" % (self._kRowColumns, self._kMadeBy)
            params = [other, tbits, fid]
            if scan_name is not None:
                query += " AND scan_name = ?4"
                params.append(scan_name)
            floc = loc if other == fid else self._KnownLoc(other)
            scan_crcs = {}
            for row in conn.execute(query + " ORDER BY rowid", params):
                yield floc, other, self._CheckedRow(other, tbits, scan_crcs, row)

    def DeleteRecordsMadeBy(self, loc, scan_name=None, own=False, others=True, scopes=None):
        """Deletes the records that the scans of `loc` made (those of
        `scan_name` alone when given) in other files when `others`, and in its
        own when `own` (with what those scans missed and their own reads), at
        their latest times, keeping the files' record counts; false when it
        could not be written.
        `scopes` ({location: scope names}) keeps the deletion in other files
        to those scopes. Their record sources stay until the file is saved at
        a new time: a source may be named that no record reads."""
        _CheckLoc(loc)
        _CheckText(scan_name, "scan_name", True)
        named = None
        if scopes is not None:
            named = {}
            for place, names in scopes.items():
                _CheckLoc(place)
                for name in names:
                    _CheckText(name, "scope name", False)
                named[place] = sorted(names)

        def Files():
            fid = self._FileId(loc, False)
            if fid is None:
                return None, []
            elsewhere = sorted(self._OtherFilesMadeBy(fid)) if others else []
            if named is not None:
                ids = {self._FileId(place, False): names for place, names in named.items()}
                return fid, [(other, self._Latest(other), ids[other])
                             for other in elsewhere if ids.get(other)]
            return fid, [(other, self._Latest(other), None)
                         for other in ([fid] if own else []) + elsewhere]

        fid, files = self._Read(Files, (None, []))
        if self.fDamage is not None:
            return False
        where = self._kMadeBy + ("" if scan_name is None else " AND scan_name = ?4")

        def Delete():
            if own and fid is not None:
                for table in ("scan_misses", "own_reads", "return_reads", "name_reads"):
                    self._WriteRows(fid).execute(
                        "DELETE FROM %s WHERE file_id = ?" % table + (
                            "" if scan_name is None else " AND scan_name = ?"),
                        [fid] + ([] if scan_name is None else [scan_name]))
            for other, tbits, in_scopes in files:
                if tbits is None:
                    continue
                conn = self._WriteRows(other)
                params = [other, tbits, fid] + ([] if scan_name is None else [scan_name])
                chosen = where
                if in_scopes is not None:
                    chosen += " AND for_scope IN (%s)" % ",".join(
                        "?%d" % n for n in range(len(params) + 1, len(params) + 1 + len(in_scopes)))
                    params += in_scopes
                gone = conn.execute("SELECT scan_name, count(*) FROM records WHERE %s GROUP BY "
                                    "scan_name" % chosen, params).fetchall()
                if not gone:
                    continue
                conn.execute("DELETE FROM records WHERE " + chosen, params)
                done = conn.execute("SELECT scans_done FROM scans_done WHERE file_id = ? AND "
                                    "time = ?", (other, tbits)).fetchone()
                self._CountRecords(conn, other, tbits, "" if done is None else done[0],
                                   {scan: -n for scan, n in gone})
                self._Touch(other)

        return self._Write(Delete)

    def ForgetScanDone(self, loc_list, scan_names):
        """Takes the scans `scan_names` out of the scans done of the files at
        their latest times, their records kept, so that those scans run
        again; false when it could not be written."""
        locs = list(loc_list)
        for loc in locs:
            _CheckLoc(loc)
        names = list(scan_names)
        for name in names:
            _CheckText(name, "scan name", False)

        def Read():
            rows = []
            for loc in locs:
                fid = self._FileId(loc, False)
                tbits = None if fid is None else self._Latest(fid)
                row = None if tbits is None else self._Rows(fid).execute(
                    "SELECT scans_done, record_counts, checksum FROM scans_done WHERE file_id = ? "
                    "AND time = ?", (fid, tbits)).fetchone()
                if row is None:
                    continue
                text = self._CheckedScansDone(fid, tbits, *row)[0]
                kept = ",".join(name for name in text.split(",") if name and name not in names)
                if kept != text:
                    rows.append((fid, tbits, kept, row[1]))
            return rows

        rows = self._Read(Read, [])
        if self.fDamage is not None:
            return False
        if not rows:
            return True

        def Forget():
            for fid, tbits, kept, counts in rows:
                self._WriteRows(fid).execute(
                    "UPDATE scans_done SET scans_done = ?, checksum = ? WHERE file_id = ? AND "
                    "time = ?", (kept, _ScansDoneCheck(fid, tbits, kept, counts), fid, tbits))
                self._Touch(fid)

        return self._Write(Forget)

    def Restamp(self, loc, old_time, new_time, own=True):
        """A file whose content is as its records were made from keeps them
        at its new time: with `own`, its records, scans done, latest time and
        content key move from `old_time` (its latest time) to `new_time`; and
        in the records of other files that read it (by their sources), the
        time their scopes seen give it, `old_time`, becomes `new_time`. False
        when `own` and its records are not at `old_time`, or when it could
        not be written."""
        _CheckLoc(loc)
        old_bits, new_bits = _TimeBits(old_time), _TimeBits(new_time)
        old_t, new_t = _BitsTime(old_bits), _BitsTime(new_bits)
        ser = _Serializer()

        def Seen(floc, other, blob):
            """The scopes-seen blob with `loc`'s time moved, or None when it
            does not give `loc` the old time."""
            seen = self._SeenDict(floc, other, blob)
            if not any(l == loc and t == old_t for (l, _), t in seen.items()):
                return None
            seen = {(l, s): (new_t if l == loc and t == old_t else t)
                    for (l, s), t in seen.items()}
            return ser.SerializeScopesSeenDict(floc, other, seen,
                                               lambda l: self._FileId(l, False))

        def Moved(other, floc, tbits, new_tbits, scanners):
            """(new time, scopes seen and check values, then the key) of the
            rows of file `other` at `tbits` that change: all of them when the
            time moves, else those from the scans of `scanners` whose scopes
            seen give `loc` the old time."""
            query = "SELECT %s FROM records WHERE file_id = ? AND time = ?" % self._kRowColumns
            params = [other, tbits]
            if scanners is not None:
                query += " AND scanned_file_id IN (%s) AND nones & %d = 0" % (
                    ",".join("?" * len(scanners)), _kScopesSeenNone)
                params += sorted(scanners)
            moved, crcs, new_crcs = [], {}, {}
            for row in self._Rows(other).execute(query, params):
                values = self._CheckedRow(other, tbits, crcs, row)
                seen = Seen(floc, other, values[5]) if values[5] else None
                if seen is None and new_tbits == tbits:
                    continue
                values = values[:5] + (values[5] if seen is None else seen,) + values[6:]
                crc = _CachedScanCrc(new_crcs, other, new_tbits, values[1])
                moved.append((new_tbits, values[5]) + _RowChecks(crc, values[0], *values[2:])
                             + (other, tbits) + values[:5])
            return moved

        def Read():
            fid = self._FileId(loc, False)
            if fid is None:
                return None
            plan = []
            if own:
                if self._Latest(fid) != old_bits:
                    return None
                conn = self._Rows(fid)
                self._CheckRecordCount(conn, fid, old_bits)
                done = conn.execute("SELECT scans_done, record_counts, checksum FROM scans_done "
                                    "WHERE file_id = ? AND time = ?", (fid, old_bits)).fetchone()
                if done is not None:
                    self._CheckedScansDone(fid, old_bits, *done)
                plan.append((fid, old_bits, new_bits, done, Moved(fid, loc, old_bits, new_bits,
                                                                  None)))
            readers = {}
            for other, scanned in self._SourceRows(
                    "SELECT file_id, scanned_id FROM record_sources WHERE source_id = ?", (fid,)):
                if other != fid:
                    readers.setdefault(_Stored(other, int, "file id"), set()).add(
                        _Stored(scanned, int, "file id"))
            for other, scanners in sorted(readers.items()):
                tbits = self._Latest(other)
                if tbits is not None:
                    moved = Moved(other, self._KnownLoc(other), tbits, tbits, scanners)
                    if moved:
                        plan.append((other, tbits, tbits, None, moved))
            return plan

        plan = self._Read(Read, None)
        if plan is None:
            return not own and self.fDamage is None

        def Write():
            for other, tbits, new_tbits, done, moved in plan:
                conn = self._WriteRows(other)
                conn.executemany(
                    "UPDATE records SET time = ?, scopes_seen = ?, row_check = ?, seen_check = ?, "
                    "classes_check = ?, imports_check = ?, data_check = ? WHERE "
                    + self._kRecordKey, moved)
                if new_tbits != tbits:
                    if done is not None:
                        conn.execute("DELETE FROM scans_done WHERE file_id = ? AND time = ?",
                                     (other, tbits))
                        conn.execute("INSERT INTO scans_done (file_id, time, scans_done, "
                                     "record_counts, checksum) VALUES (?, ?, ?, ?, ?)",
                                     (other, new_tbits, done[0], done[1],
                                      _ScansDoneCheck(other, new_tbits, done[0], done[1])))
                    conn.execute("UPDATE contents SET time = ? WHERE file_id = ?",
                                 (new_tbits, other))
                    self._Files().execute("UPDATE files SET latest_time = ? WHERE id = ?",
                                          (new_tbits, other))
                    self._fCounted[other] = new_tbits
                self._Touch(other)

        return self._Write(Write)

    # -- the content the records were made from -----------------------------------
    def GetContentKeys(self, loc_list):
        """{location: (file time, size, digest)} of the listed files that have one."""
        locs = list(loc_list)
        for loc in locs:
            _CheckLoc(loc)

        def Read():
            result = {}
            for loc in locs:
                fid = self._FileId(loc, False)
                row = None if fid is None else self._Rows(fid).execute(
                    "SELECT time, size, digest FROM contents WHERE file_id = ?",
                    (fid,)).fetchone()
                if row is not None:
                    result[loc] = (_BitsTime(row[0]), _Stored(row[1], int, "size"),
                                   _Stored(row[2], bytes, "digest"))
            return result

        return self._Read(Read, {})

    def GetAllContentKeys(self):
        """GetContentKeys of every file that has one."""
        def Read():
            files = self._Files().execute("SELECT id, url FROM files").fetchall()
            return [location.CreateFromUrl(_StoredUrl(url)) for fid, url in files
                    if self._Rows(fid).execute("SELECT 1 FROM contents WHERE file_id = ?",
                                               (fid,)).fetchone()]

        return self.GetContentKeys(self._Read(Read, []))

    def SaveContentKeys(self, loc_keys):
        """Keeps {location: (file time, size, digest)}, writing only the keys
        that changed (an up-to-date project writes nothing); false when they
        could not be written (see fWriteError)."""
        keys = {}
        for loc, (t, size, digest) in loc_keys.items():
            _CheckLoc(loc)
            if not isinstance(size, int) or not isinstance(digest, bytes):
                raise TypeError("a content key is (time, int size, bytes digest)")
            keys[loc] = (_BitsTime(_TimeBits(t)), size, digest)
        stored = self.GetContentKeys(list(keys))
        rows = [(loc, _TimeBits(key[0]), key[1], key[2]) for loc, key in keys.items()
                if stored.get(loc) != key]
        if not rows:
            return self.fDamage is None

        def Save():
            for loc, tbits, size, digest in rows:
                fid = self._FileId(loc, True)
                self._WriteRows(fid).execute(
                    "INSERT OR REPLACE INTO contents (file_id, time, size, digest) "
                    "VALUES (?, ?, ?, ?)", (fid, tbits, size, digest))

        return self._Write(Save)

    # -- outside changes --------------------------------------------------------
    def CheckForExternalChanges(self):
        """Emits "external-db-contents-changed" with (self, set of locations)
        for the files that other connections changed since the last check;
        none once this run writes in memory."""
        if self._fMem is not None:
            return set()
        version = self._DataVersion()
        if version == self._fDataVersion:
            return set()
        self._fDataVersion = version
        now = self._AllCounters()
        changed = {location.CreateFromUrl(url) for fid, (url, counter) in now.items()
                   if self._fCounters.get(fid) != (url, counter)}
        self._fCounters = now
        if changed:
            self.emit("external-db-contents-changed", self, changed)
        return changed

    # -- writes ------------------------------------------------------------------
    def _Write(self, statements):
        """Runs `statements()` as one transaction; whether it was kept. The
        first write that cannot reach the file goes on in memory, and so do
        all later ones."""
        if self.fDamage is not None:
            return False
        why = self._Transaction(statements)
        if why is None or self.fDamage is not None or self._fMem is not None:
            return why is None
        self.fWriteError = why
        self._StartInMemory()
        return self._Transaction(statements) is None

    def _Transaction(self, statements):
        """None when the statements were committed, else why the file could
        not be written (the transaction rolled back)."""
        conn = self._Files()
        counted = dict(self._fCounted)
        try:
            try:
                conn.execute("BEGIN IMMEDIATE")
                statements()
                conn.execute("COMMIT")
            except BaseException:
                if conn.in_transaction:
                    conn.execute("ROLLBACK")
                self._fCounted = counted
                self._fCounters = self._AllCounters()
                raise
        except DamageError as exc:
            # A write reads the file's counts and ids back.
            self.fDamage = str(exc)
            return str(exc)
        except sqlite3.DatabaseError as exc:
            if IsCorruption(exc):
                self.fDamage = str(exc)
                return str(exc)
            if not CannotWrite(exc):
                self._Fault(exc)
                raise
            return str(exc)
        except Exception as exc:
            self._Fault(exc)
            raise
        self._AfterOwnWrite()
        return None

    def _StartInMemory(self):
        """Goes on with this run's writes in memory: the files the file
        knows are copied (a row each), their rows stay in the file and are
        read from it until this run writes them."""
        mem = _MemoryDb()
        if self._fConn is not None:
            try:
                files = self._fConn.execute("SELECT * FROM files").fetchall()
            except sqlite3.DatabaseError as exc:
                if not CannotWrite(exc):
                    mem.close()
                    raise
                # Nothing of the file can be read now: the run starts from nothing.
                files = []
                self._fConn.close()
                self._fConn = None
            mem.executemany("INSERT INTO files VALUES (?, ?, ?, ?)", files)
        self._fMem = mem
        self._fCounters = self._AllCounters()


def _Digests(rows):
    """{(location, scope, scan name): digest} of checked record rows, given
    in row order with their locations: the digest covers what a read of the
    scope gives of them (the last row of each key)."""
    last = {}
    for floc, row in rows:
        for_scope, scan, _, scanned_scope, nones, _, classes, imports, data = row
        # A row without scopes seen stands for its key as the row with them
        # does: a read keeps the later.
        last[floc, for_scope, scan, scanned_scope, nones & ~_kScopesSeenNone] = (
            nones & _kScopesSeenNone, classes, imports, data)
    by_scope = {}
    dropped = (_kScopesSeenNone, b"", b"", _EmptyRecordData())
    for key, value in last.items():
        # The empty record that stands in the place of one a scan no longer
        # makes reads as none.
        if value != dropped:
            by_scope.setdefault(key[:3], []).append(key[3:] + value)
    return {key: _Digest(sorted(items)) for key, items in by_scope.items()}


def _DbgGetAllScopeNames(loc, disk_mtime, db=None):
    """Every scope name of a file at a time in the analysis manager's
    database (or `db`), whatever the scan; None without a database."""
    if db is None:
        import singleton
        mgr = singleton.GetSingletons().fAnalysisMgr
        db = getattr(mgr, "fAnalysisDb", None)
    if db is None:
        return None
    fid = db._FileId(loc, False)
    if fid is None:
        return []
    rows = db._Rows(fid).execute("SELECT DISTINCT for_scope FROM records WHERE file_id = ? AND "
                             "time = ? ORDER BY for_scope", (fid, _TimeBits(disk_mtime)))
    return [_Stored(r[0], str, "for_scope") for r in rows]

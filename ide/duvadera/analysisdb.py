"""The IDE's analysis database on SQLite: per file and file time, the
database tuples of the file's scope records, the scope names that have
records and the file's scans-done text.

Schema (fixed): files by URL with ids and a change counter; scans done per
(file, time); records keyed by (file, time, for_scope, scan_name, scanned
file, scanned_scope, which of those were None), with '' and 0 standing for
None in the key columns, and a check value. Times are stored as the bit pattern of the float, so
they compare exactly and any float (NaN included) is accepted. Every
statement takes its values as parameters, and each save is one transaction.
A URL that is no valid text (a file name with bytes that are not UTF-8
holds surrogates) is stored as the bytes of its surrogate-escaped UTF-8
form, which no text URL can equal.

Per file, the content its records were made from may be kept as (time,
size, digest): a file whose content changed while its time was put back
keeps its time, and only the content tells.

Each record row carries a check value over its other columns, and rows are
checked as they are read, not all at open (a start costs what it reads, not
the database's size): a row that fails its check, or holds values that do
not decode, is damage. The read answers as if the file had no records,
nothing more is read or written, and `fDamage` says why: the database is to
be moved aside and the analysis begun afresh. Saving a file's records at a
new time removes those of its earlier times, so the database does not grow
with every change of a file.

A full disk, or a lock that another connection holds longer than the wait,
ends caching, not the analysis: the write that meets it is rolled back and
`fWriteError` says why; from then on the database is a copy in memory, so
that what the run writes is still read back (nothing is rescanned for want
of the disk).

The scopes-seen dict of a tuple (item 5) is stored in the record store's
byte form with file ids; the serializer comes from duvadera.scoperecord,
imported on first use because that module imports this one when it loads.
"""
import hashlib
import sqlite3
import struct

from tarvbase import location
from tarvbase.disposable import CDisposable

_kSchema = """
CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY,
    url TEXT NOT NULL UNIQUE,
    change_counter INTEGER NOT NULL DEFAULT 0,
    latest_time INTEGER
);
CREATE TABLE IF NOT EXISTS scans_done (
    file_id INTEGER NOT NULL,
    time INTEGER NOT NULL,
    scans_done TEXT NOT NULL,
    PRIMARY KEY (file_id, time)
);
CREATE TABLE IF NOT EXISTS records (
    file_id INTEGER NOT NULL,
    time INTEGER NOT NULL,
    for_scope TEXT NOT NULL,
    scan_name TEXT NOT NULL,
    scanned_file_id INTEGER NOT NULL,
    scanned_scope TEXT NOT NULL,
    nones INTEGER NOT NULL,
    scopes_seen BLOB NOT NULL,
    classes BLOB NOT NULL,
    imports BLOB NOT NULL,
    data BLOB NOT NULL,
    checksum BLOB NOT NULL,
    PRIMARY KEY (file_id, time, for_scope, scan_name, scanned_file_id, scanned_scope, nones)
);
CREATE TABLE IF NOT EXISTS contents (
    file_id INTEGER PRIMARY KEY,
    time INTEGER NOT NULL,
    size INTEGER NOT NULL,
    digest BLOB NOT NULL
);
"""

# Bits of the `nones` column: which key items were None.
_kScanNameNone, _kScannedLocNone, _kScannedScopeNone, _kScopesSeenNone = 1, 2, 4, 8


def _TimeBits(t):
    """The float's bit pattern as a signed 64-bit integer (SQLite's range)."""
    if isinstance(t, bool) or not isinstance(t, (int, float)):
        raise TypeError("file time must be a float, not %s" % type(t).__name__)
    return struct.unpack("<q", struct.pack("<d", float(t)))[0]


def _BitsTime(bits):
    if not isinstance(bits, int):
        raise TypeError("stored file time must be an integer, not %s" % type(bits).__name__)
    return struct.unpack("<d", struct.pack("<q", bits))[0]


def _CheckLoc(loc, what="location"):
    if not isinstance(loc, location.CResourceLocation):
        raise TypeError("%s must be a CResourceLocation, not %s" % (what, type(loc).__name__))


def _CheckText(value, what, none_ok):
    if value is None and none_ok:
        return
    if not isinstance(value, str):
        raise TypeError("%s must be str%s, not %s" % (what, " or None" if none_ok else "",
                                                      type(value).__name__))


def _UrlKey(url):
    """The stored form of a URL: itself, or its bytes when it is no valid text."""
    try:
        url.encode("utf-8")
        return url
    except UnicodeEncodeError:
        return url.encode("utf-8", "surrogateescape")


def _StoredUrl(value):
    if isinstance(value, bytes):
        return value.decode("utf-8", "surrogateescape")
    return _Stored(value, str, "url")


# Answers of SQLite that end writing to the file, not the run: a full disk,
# a lock held past the wait.
_kCannotWrite = {"SQLITE_FULL", "SQLITE_BUSY", "SQLITE_LOCKED"}
# Answers that say the file is damaged.
_kCorrupt = {"SQLITE_CORRUPT", "SQLITE_NOTADB"}


def _ErrorName(exc):
    return getattr(exc, "sqlite_errorname", None)


def _IsDamage(exc):
    """Whether an error met while reading stored rows says they are damaged:
    values of the wrong kind or that do not decode, or a damaged file."""
    if isinstance(exc, (TypeError, ValueError)):
        return True
    if not isinstance(exc, sqlite3.DatabaseError):
        return False
    # Text that is not UTF-8 fails in the fetch, as an OperationalError.
    return _ErrorName(exc) in _kCorrupt or str(exc).startswith("Could not decode to UTF-8")


def _Checksum(values):
    """The check value of a record row: its columns but the file id and time,
    each with its length, so that no two rows share one by accident."""
    h = hashlib.blake2b(digest_size=8)
    for value in values:
        raw = value.encode("utf-8") if isinstance(value, str) else (
            value if isinstance(value, bytes) else struct.pack("<q", value))
        h.update(struct.pack("<Q", len(raw)))
        h.update(raw)
    return h.digest()


def _Stored(value, kind, what):
    """A value read from the file, checked against its column's kind."""
    if not isinstance(value, kind):
        raise TypeError("stored %s must be %s, not %s" % (what, kind.__name__,
                                                          type(value).__name__))
    return value


_gSerializer = None


def _Serializer():
    global _gSerializer
    if _gSerializer is None:
        from duvadera import scoperecord
        _gSerializer = scoperecord.CScopeRecordSerializer()
    return _gSerializer


class CAnalysisDb(CDisposable):
    kSignals = ["external-db-contents-changed"]

    def __init__(self, filename):
        self._fConn = None
        super().__init__(self.kSignals)
        if not isinstance(filename, str):
            raise TypeError("filename must be str, not %s" % type(filename).__name__)
        self.fFilename = filename
        self.fWriteError = None
        self.fDamage = None
        self._fInMemory = False
        conn = sqlite3.connect(filename, isolation_level=None)
        try:
            if filename != ":memory:":
                # A cache of analysis results: a lost last transaction is re-analysed, so
                # commits need not wait for the disk.
                conn.execute("PRAGMA journal_mode=WAL")
                conn.execute("PRAGMA synchronous=NORMAL")
            conn.executescript(_kSchema)
        except BaseException:
            conn.close()
            raise
        self._fConn = conn
        self._fDataVersion = self._DataVersion()
        self._fCounters = self._AllCounters()

    def _destroy_impl(self):
        conn, self._fConn = self._fConn, None
        if conn is not None:
            conn.close()

    # -- helpers ------------------------------------------------------------
    def _DataVersion(self):
        return self._fConn.execute("PRAGMA data_version").fetchone()[0]

    def _AllCounters(self):
        return {fid: (_StoredUrl(url), counter) for fid, url, counter in
                self._fConn.execute("SELECT id, url, change_counter FROM files")}

    def _FileId(self, loc, create):
        _CheckLoc(loc)
        key = _UrlKey(loc.fUrl)
        row = self._fConn.execute("SELECT id FROM files WHERE url = ?", (key,)).fetchone()
        if row is not None:
            return _Stored(row[0], int, "file id")
        if not create:
            return None
        cur = self._fConn.execute("INSERT INTO files (url) VALUES (?)", (key,))
        fid = cur.lastrowid
        self._fCounters[fid] = (loc.fUrl, 0)
        return fid

    def _LocForId(self, fid):
        row = self._fConn.execute("SELECT url FROM files WHERE id = ?", (fid,)).fetchone()
        if row is None:
            return None
        return location.CreateFromUrl(_StoredUrl(row[0]))

    def _Touch(self, fid):
        """Counts one change of a file, ours: it is not reported to us."""
        self._fConn.execute("UPDATE files SET change_counter = change_counter + 1 WHERE id = ?",
                            (fid,))
        url, counter = self._fConn.execute(
            "SELECT url, change_counter FROM files WHERE id = ?", (fid,)).fetchone()
        self._fCounters[fid] = (_StoredUrl(url), counter)

    def _AfterOwnWrite(self):
        # Our own commit does not move data_version for this connection.
        self._fDataVersion = self._DataVersion()

    def _Read(self, read, nothing):
        """What `read()` answers, or `nothing` once the rows it meets (or
        met before) are damaged."""
        if self.fDamage is None:
            try:
                return read()
            except (TypeError, ValueError, sqlite3.DatabaseError) as exc:
                if not _IsDamage(exc):
                    raise
                self.fDamage = str(exc)
        return nothing

    # -- the operations of the record store ------------------------------------
    def ClearInfoForFiles(self, loc_list):
        locs = list(loc_list)
        for loc in locs:
            _CheckLoc(loc)

        def Clear():
            for loc in locs:
                fid = self._FileId(loc, False)
                if fid is None:
                    continue
                self._fConn.execute("DELETE FROM records WHERE file_id = ?", (fid,))
                self._fConn.execute("DELETE FROM scans_done WHERE file_id = ?", (fid,))
                self._fConn.execute("DELETE FROM contents WHERE file_id = ?", (fid,))
                self._fConn.execute("UPDATE files SET latest_time = NULL WHERE id = ?", (fid,))
                self._Touch(fid)

        return self._Write(Clear)

    def SaveDataForFile(self, loc, tuple_list, scans_done, disk_mtime):
        _CheckLoc(loc)
        if not isinstance(tuple_list, list):
            raise TypeError("tuple_list must be a list, not %s" % type(tuple_list).__name__)
        _CheckText(scans_done, "scans_done", False)
        tbits = _TimeBits(disk_mtime)

        def Save():
            fid = self._FileId(loc, True)
            rows = [self._RowForTuple(fid, loc, tbits, t) for t in tuple_list]
            # What the file held at other times is never read again.
            self._fConn.execute("DELETE FROM records WHERE file_id = ? AND time != ?",
                                (fid, tbits))
            self._fConn.execute("DELETE FROM scans_done WHERE file_id = ? AND time != ?",
                                (fid, tbits))
            self._fConn.executemany(
                "INSERT OR REPLACE INTO records (file_id, time, for_scope, scan_name, "
                "scanned_file_id, scanned_scope, nones, scopes_seen, classes, imports, data, "
                "checksum) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
            self._fConn.execute(
                "INSERT OR REPLACE INTO scans_done (file_id, time, scans_done) VALUES (?, ?, ?)",
                (fid, tbits, scans_done))
            self._fConn.execute("UPDATE files SET latest_time = ? WHERE id = ?", (tbits, fid))
            self._Touch(fid)

        return self._Write(Save)

    def _RowForTuple(self, fid, loc, tbits, t):
        if not isinstance(t, tuple) or len(t) not in (9, 10):
            raise TypeError("a database tuple must be a tuple of 10 items, not %r" % (t,))
        for_loc, for_scope, scan_name, scanned_loc, scanned_scope, seen, classes, imports, \
            data = t[:9]
        if for_loc != loc:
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
        scanned_id = 0 if scanned_loc is None else self._FileId(scanned_loc, True)
        seen_blob = b"" if seen is None else _Serializer().SerializeScopesSeenDict(
            loc, fid, seen, lambda other: self._FileId(other, True))
        row = (for_scope, scan_name or "", scanned_id, scanned_scope or "", nones, seen_blob,
               classes, imports, data)
        return (fid, tbits) + row + (_Checksum(row),)

    # The columns of a record row that its check value covers, in its order.
    _kCheckedColumns = ("for_scope, scan_name, scanned_file_id, scanned_scope, nones, "
                        "scopes_seen, classes, imports, data, checksum")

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
            query = ("SELECT %s FROM records WHERE file_id = ? AND time = ? AND nones & 1 = 0 "
                     "AND scan_name IN (%s)" % (self._kCheckedColumns, ",".join("?" * len(scans))))
            params = [fid, tbits] + scans
            if scopes != ["*"]:
                query += " AND for_scope IN (%s)" % ",".join("?" * len(scopes))
                params += scopes
            query += " ORDER BY rowid"
            return [self._TupleForRow(loc, fid, row) for row in self._fConn.execute(query, params)]

        return self._Read(Read, [])

    def _CheckedRow(self, row):
        """The row without its check value; ValueError when they disagree."""
        _Stored(row[-1], bytes, "check value")
        if _Checksum(row[:-1]) != row[-1]:
            raise ValueError("a record row whose content fails its check")
        return row[:-1]

    def _TupleForRow(self, loc, fid, row):
        for_scope, scan_name, scanned_id, scanned_scope, nones, seen, classes, imports, data = \
            self._CheckedRow(row)
        _Stored(for_scope, str, "for_scope")
        _Stored(scan_name, str, "scan_name")
        _Stored(scanned_id, int, "scanned file id")
        _Stored(scanned_scope, str, "scanned_scope")
        _Stored(nones, int, "None flags")
        for value, what in ((seen, "scopes seen"), (classes, "classes"), (imports, "imports"),
                            (data, "record data")):
            _Stored(value, bytes, what)
        scanned_loc = None
        if not nones & _kScannedLocNone:
            scanned_loc = loc if scanned_id == fid else self._LocForId(scanned_id)
            if scanned_loc is None:
                raise ValueError("stored record names the unknown file id %r" % scanned_id)
        seen_dict = None
        if not nones & _kScopesSeenNone:
            raw = _Serializer().DeserializeScopesSeenDict(loc, fid, seen, self._LocForId)
            seen_dict = {} if raw is None else {(l, s.decode("utf-8")): t
                                                for (l, s), t in raw.items()}
        return (loc, for_scope, None if nones & _kScanNameNone else scan_name, scanned_loc,
                None if nones & _kScannedScopeNone else scanned_scope, seen_dict, classes,
                imports, data, -1)

    def ReadScopeNames(self, loc, scan_name, disk_mtime):
        _CheckLoc(loc)
        _CheckText(scan_name, "scan_name", False)
        tbits = _TimeBits(disk_mtime)

        def Read():
            fid = self._FileId(loc, False)
            if fid is None:
                return []
            rows = self._fConn.execute(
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
                row = None if fid is None else self._fConn.execute(
                    "SELECT scans_done FROM scans_done WHERE file_id = ? AND time = ?",
                    (fid, tbits)).fetchone()
                result[loc] = "" if row is None else _Stored(row[0], str, "scans done")
            return result

        return self._Read(Read, {loc: "" for loc, _ in items})

    def _LatestRows(self, loc_list, primary_scan_name, index):
        """(location, scope, item `index` of its tuple) of the primary
        records of the files at their latest times."""
        _CheckText(primary_scan_name, "primary_scan_name", False)
        for loc in loc_list:
            _CheckLoc(loc)

        def Read():
            found = []
            for loc in loc_list:
                fid = self._FileId(loc, False)
                if fid is None:
                    continue
                latest = self._fConn.execute("SELECT latest_time FROM files WHERE id = ?",
                                             (fid,)).fetchone()[0]
                if latest is None:
                    continue
                rows = self._fConn.execute(
                    "SELECT %s FROM records WHERE file_id = ? AND time = ? AND scan_name = ? "
                    "ORDER BY rowid" % self._kCheckedColumns, (fid, latest, primary_scan_name))
                found.extend((loc, t[1], t[index]) for t in
                             (self._TupleForRow(loc, fid, row) for row in rows))
            return found

        return self._Read(Read, [])

    def GetAllImports(self, loc_list, primary_scan_name):
        return [(loc, scope, imports) for loc, scope, imports in
                self._LatestRows(list(loc_list), primary_scan_name, 7) if imports]

    def GetAllClasses(self, loc_list, primary_scan_name):
        from duvadera import symboldata
        result = []
        for loc, _, classes in self._LatestRows(list(loc_list), primary_scan_name, 6):
            if classes:
                result.extend((loc, info) for info in symboldata.NonNestedSplit(classes, b";"))
        return result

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
                row = None if fid is None else self._fConn.execute(
                    "SELECT time, size, digest FROM contents WHERE file_id = ?",
                    (fid,)).fetchone()
                if row is not None:
                    result[loc] = (_BitsTime(row[0]), _Stored(row[1], int, "size"),
                                   _Stored(row[2], bytes, "digest"))
            return result

        return self._Read(Read, {})

    def GetAllContentKeys(self):
        """GetContentKeys of every file that has one."""
        rows = self._fConn.execute(
            "SELECT url FROM files WHERE id IN (SELECT file_id FROM contents)").fetchall()
        return self.GetContentKeys([location.CreateFromUrl(_StoredUrl(url)) for (url,) in rows])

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
                self._fConn.execute(
                    "INSERT OR REPLACE INTO contents (file_id, time, size, digest) "
                    "VALUES (?, ?, ?, ?)", (self._FileId(loc, True), tbits, size, digest))

        return self._Write(Save)

    # -- outside changes --------------------------------------------------------
    def CheckForExternalChanges(self):
        """Emits "external-db-contents-changed" with (self, set of locations)
        for the files that other connections changed since the last check."""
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
        first write that cannot reach the file turns the database into a
        copy in memory and is made there."""
        if self.fDamage is not None:
            return False
        if self.fWriteError is None:
            why = self._Transaction(statements)
            if why is None or self.fDamage is not None:
                return why is None
            self.fWriteError = why
            self._KeepInMemory()
        return self._fInMemory and self._Transaction(statements) is None

    def _Transaction(self, statements):
        """None when the statements were committed, else why the file could
        not be written (the transaction rolled back)."""
        conn = self._fConn
        try:
            try:
                conn.execute("BEGIN IMMEDIATE")
                statements()
                conn.execute("COMMIT")
            except BaseException:
                if conn.in_transaction:
                    conn.execute("ROLLBACK")
                self._fCounters = self._AllCounters()
                raise
        except sqlite3.DatabaseError as exc:
            if _ErrorName(exc) in _kCorrupt:
                self.fDamage = str(exc)
                return str(exc)
            if _ErrorName(exc) not in _kCannotWrite:
                raise
            return str(exc)
        self._AfterOwnWrite()
        return None

    def _KeepInMemory(self):
        """Goes on with a copy of the database in memory, when one can be
        taken without waiting for a writer (a database in WAL mode)."""
        if self.fDamage is not None or self.fFilename == ":memory:":
            return
        mem = sqlite3.connect(":memory:", isolation_level=None)
        try:
            mode = self._fConn.execute("PRAGMA journal_mode").fetchone()[0]
            if mode != "wal":
                mem.close()
                return
            self._fConn.backup(mem)
        except sqlite3.Error as exc:
            mem.close()
            if _ErrorName(exc) in _kCorrupt:
                self.fDamage = str(exc)
            return
        self._fConn.close()
        self._fConn = mem
        self._fInMemory = True
        self._fDataVersion = self._DataVersion()
        self._fCounters = self._AllCounters()


# Rows whose values do not have their columns' kinds or name files that are
# not there, in the tables that hold a row or two per file (records are
# checked as they are read).
_kBadRowQueries = (
    ("files", "SELECT id FROM files WHERE typeof(id) != 'integer' OR typeof(url) NOT IN "
              "('text', 'blob') OR typeof(change_counter) != 'integer' OR typeof(latest_time) "
              "NOT IN ('integer', 'null') LIMIT 1"),
    ("scans_done", "SELECT file_id FROM scans_done WHERE typeof(file_id) != 'integer' OR "
                   "typeof(time) != 'integer' OR typeof(scans_done) != 'text' OR file_id NOT IN "
                   "(SELECT id FROM files) LIMIT 1"),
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
    rows = db._fConn.execute("SELECT DISTINCT for_scope FROM records WHERE file_id = ? AND "
                             "time = ? ORDER BY for_scope", (fid, _TimeBits(disk_mtime)))
    return [_Stored(r[0], str, "for_scope") for r in rows]


_kOperations = ("ClearInfoForFiles", "SaveDataForFile", "ReadScopeDataRecords", "ReadScopeNames",
                "GetScansDone", "GetAllImports", "GetAllClasses")


def _Copied(value):
    if isinstance(value, list):
        return list(value)
    if isinstance(value, dict):
        return dict(value)
    return value


def _Recording(name):
    def Operation(self, *args):
        self.calls.append((name,) + tuple(_Copied(a) for a in args))
        if name in self.results:
            result = self.results[name]
            if isinstance(result, BaseException) or (isinstance(result, type)
                                                     and issubclass(result, BaseException)):
                raise result
            return result
        return getattr(CAnalysisDb, name)(self, *args)

    Operation.__name__ = name
    return Operation


class CRecordingAnalysisDb(CAnalysisDb):
    """CAnalysisDb that records each call of the seven operations in `calls`
    as (name,) + arguments (lists and dicts copied); a name in `results`
    answers with that value (or raises it) without touching storage."""

    def __init__(self, filename=":memory:"):
        super().__init__(filename)
        self.calls = []
        self.results = {}

    for _name in _kOperations:
        locals()[_name] = _Recording(_name)
    del _name

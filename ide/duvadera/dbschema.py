"""The analysis database's schema and the checks and encoders of its rows:
the tables' definition, the stored forms of times and URLs, the check
values of record and scans-done rows, the checks of values read back, the
record sources of saved tuples and the digest of content keys.

The scopes-seen dict of a tuple is stored in the record store's byte form
with file ids; the serializer comes from duvadera.scoperecord, imported on
first use because that module imports the database when it loads.
"""
import functools
import hashlib
import json
import sqlite3
import struct
import zlib

from tarvbase import location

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
    record_counts TEXT NOT NULL,
    checksum INTEGER NOT NULL,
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
    row_check INTEGER NOT NULL,
    seen_check INTEGER NOT NULL,
    classes_check INTEGER NOT NULL,
    imports_check INTEGER NOT NULL,
    data_check INTEGER NOT NULL,
    PRIMARY KEY (file_id, time, for_scope, scan_name, scanned_file_id, scanned_scope, nones)
);
CREATE TABLE IF NOT EXISTS contents (
    file_id INTEGER PRIMARY KEY,
    time INTEGER NOT NULL,
    size INTEGER NOT NULL,
    digest BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS record_sources (
    source_id INTEGER NOT NULL,
    file_id INTEGER NOT NULL,
    scanned_id INTEGER NOT NULL,
    scan_name TEXT NOT NULL,
    scopes TEXT NOT NULL,
    PRIMARY KEY (source_id, file_id, scanned_id, scan_name)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS record_sources_of_file ON record_sources (file_id);
CREATE TABLE IF NOT EXISTS scan_misses (
    source_id INTEGER NOT NULL,
    scope TEXT NOT NULL,
    name TEXT NOT NULL,
    file_id INTEGER NOT NULL,
    scan_name TEXT NOT NULL,
    PRIMARY KEY (source_id, scope, name, file_id, scan_name)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS scan_misses_of_file ON scan_misses (file_id);
CREATE TABLE IF NOT EXISTS own_reads (
    file_id INTEGER NOT NULL,
    scan_name TEXT NOT NULL,
    for_scope TEXT NOT NULL,
    scanned_scope TEXT NOT NULL,
    scopes TEXT NOT NULL,
    PRIMARY KEY (file_id, scan_name, for_scope, scanned_scope)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS return_reads (
    source_id INTEGER NOT NULL,
    scope TEXT NOT NULL,
    seen BLOB NOT NULL,
    file_id INTEGER NOT NULL,
    scan_name TEXT NOT NULL,
    PRIMARY KEY (source_id, scope, file_id, scan_name)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS return_reads_of_file ON return_reads (file_id);
CREATE TABLE IF NOT EXISTS name_reads (
    source_id INTEGER NOT NULL,
    scope TEXT NOT NULL,
    name TEXT NOT NULL,
    seen BLOB NOT NULL,
    file_id INTEGER NOT NULL,
    scan_name TEXT NOT NULL,
    PRIMARY KEY (source_id, scope, name, file_id, scan_name)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS name_reads_of_file ON name_reads (file_id);
"""


class DamageError(Exception):
    """What the database's own checks of stored rows raise: the rows are
    damaged. Reads and writes take it (and SQLite's word that the file is
    damaged) for damage; every other error is the program's."""


# Bits of the `nones` column: which key items were None.
_kScanNameNone, _kScannedLocNone, _kScannedScopeNone, _kScopesSeenNone = 1, 2, 4, 8


def _TimeBits(t):
    """The float's bit pattern as a signed 64-bit integer (SQLite's range)."""
    if isinstance(t, bool) or not isinstance(t, (int, float)):
        raise TypeError("file time must be a float, not %s" % type(t).__name__)
    return struct.unpack("<q", struct.pack("<d", float(t)))[0]


def _BitsTime(bits):
    if not isinstance(bits, int):
        raise DamageError("stored file time must be an integer, not %s" % type(bits).__name__)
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


def _StrictText(value):
    """A decoder of stored text that fails as what it is, damage: sqlite3's
    own turns the failure into an OperationalError that only its message
    tells apart. Reads keep sqlite3's, much the faster; a read that fails is
    done again with this one to tell why."""
    try:
        return str(value, "utf-8")
    except UnicodeDecodeError as exc:
        raise DamageError("stored text that is no UTF-8 (%s)" % exc) from None


# The check values of a record row: a CRC-32 of each of its four stored
# values continued from the CRC of its file id, time and scan, and one of
# the whole row (its key and those four), so that a row or a value moved to
# another file, time, scan or key fails them. A read of one value (the
# imports or classes of a file's primary records, whose scopes it does not
# answer) checks that value alone: one buffer hashed a row.
_kFileHead = struct.Struct("<qq")
# Each stored value's column and the column of its check value.
_kValueChecks = {"scopes_seen": "seen_check", "classes": "classes_check",
                 "imports": "imports_check", "data": "data_check"}
_kCheckColumns = ", ".join(("row_check",) + tuple(_kValueChecks.values()))
# The stored values that are UTF-8 text, the import infos naming modules: one
# that does not decode is damage, as a text column's is.
_kTextValues = frozenset({"imports"})


def _CheckDecodes(value, what):
    try:
        value.decode("utf-8")
    except UnicodeDecodeError:
        raise DamageError("stored %s that are no UTF-8 text" % what) from None


def _ScanCrc(fid, tbits, scan_name):
    """The CRC that the checks of the rows of a file, time and scan start from."""
    return zlib.crc32(scan_name.encode("utf-8") + b"\0", zlib.crc32(_kFileHead.pack(fid, tbits)))


def _CachedScanCrc(scan_crcs, fid, tbits, scan_name):
    """_ScanCrc(fid, tbits, scan_name), kept in `scan_crcs` (scan name ->
    CRC) for the other rows of the same file and time."""
    crc = scan_crcs.get(scan_name)
    if crc is None:
        crc = scan_crcs[scan_name] = _ScanCrc(fid, tbits, scan_name)
    return crc


def _RowChecks(scan_crc, for_scope, scanned_id, scanned_scope, nones, seen, classes, imports,
               data):
    """The check values of a record row whose scan's CRC is `scan_crc`."""
    crc32 = zlib.crc32
    values = (crc32(seen, scan_crc), crc32(classes, scan_crc), crc32(imports, scan_crc),
              crc32(data, scan_crc))
    key = b"%d,%d,%d,%d,%d,%d,%d;" % ((scanned_id, nones, len(for_scope)) + values)
    return (crc32(key + (for_scope + scanned_scope).encode("utf-8"), scan_crc),) + values


def _ScansDoneCheck(fid, tbits, scans_done, counts):
    """The check value of a scans-done row: its file, time, text and the
    counts of the records the file has at that time by scan (a row deleted
    from them fails it)."""
    return zlib.crc32((scans_done + "\0" + counts).encode("utf-8"),
                      zlib.crc32(_kFileHead.pack(fid, tbits)))


def _Counts(text):
    """The record counts by scan that a scans-done row holds."""
    try:
        counts = json.loads(text)
    except (ValueError, RecursionError):
        counts = None
    if not isinstance(counts, dict) or not all(isinstance(n, int) for n in counts.values()):
        raise DamageError("record counts that are no dict of counts")
    return counts


@functools.lru_cache(maxsize=4096)
def _CountOf(text, scan_name):
    """_Counts(text).get(scan_name, 0): a read of one value of many files
    meets their counts again on every read, and decoding them cost more
    than reading a file's values."""
    return _Counts(text).get(scan_name, 0)


def _Stored(value, kind, what):
    """A value read from the file, checked against its column's kind."""
    if not isinstance(value, kind):
        raise DamageError("stored %s must be %s, not %s" % (what, kind.__name__,
                                                            type(value).__name__))
    return value


def _Failed():
    raise DamageError("a record row whose content fails its check")


_gSerializer = None


def _Serializer():
    global _gSerializer
    if _gSerializer is None:
        from duvadera import scoperecord
        _gSerializer = scoperecord.CScopeRecordSerializer()
    return _gSerializer


def _SourcesOf(loc, tuple_list, file_id):
    """{(source file id, scanning file id, scan name): scope names} of
    checked database tuples of the file at `loc`: each scope a record's
    scopes seen name (in files of its kind, as the stored scopes seen keep
    them), and for a record another file's scan made, the scope scanned.
    What the file's own scans read of it is left out: a file is scanned
    again for whatever changes in its own scopes."""
    fid = file_id(loc)
    found = {}
    kind = type(loc)
    # A record's scopes seen name few files, each for many scopes: the id
    # of the file last met is kept (a location's hash is a Python call).
    last, source = None, None
    for t in tuple_list:
        scan = t[2] or ""
        scanner = fid if t[3] is None else file_id(t[3])
        if scanner != fid:
            found.setdefault((scanner, scanner, scan), set()).add(t[4] or "")
        for other, scope in t[5] or ():
            if type(other) is kind and isinstance(scope, str):
                if other is not last:
                    last, source = other, file_id(other)
                if source != fid or scanner != fid:
                    found.setdefault((source, scanner, scan), set()).add(scope)
    return found


def _OwnReadsOf(loc, tuple_list, scans):
    """{(scan name, scope, scope scanned): scope names} of checked database
    tuples of the file at `loc`: for each record of the scans `scans` that
    the file's scan made from one of its scopes, the scopes of the file its
    scopes seen name ("*" when they stand for all of them, as a record read
    back keeps them)."""
    found = {}
    for t in tuple_list:
        if (t[3] is not loc and t[3] != loc) or t[2] not in scans or t[4] is None or not t[5]:
            continue
        scopes = {scope for other, scope in t[5]
                  if (other is loc or other == loc) and isinstance(scope, str)}
        if scopes:
            found.setdefault((t[2], t[1], t[4]), set()).update(scopes)
    return found


_gEmptyRecordData = None


def _EmptyRecordData():
    """The data of an empty record, which the record store writes in the
    place of one that a scan no longer makes."""
    global _gEmptyRecordData
    if _gEmptyRecordData is None:
        from duvadera import scoperecord
        nowhere = location.CreateFromName("/")
        key = scoperecord.CScopeRecordKey(nowhere, "", None, nowhere, "")
        _gEmptyRecordData = _Serializer().WriteScopeRecord(
            scoperecord.CScopeRecord(key, b"", 0.0, False))
    return _gEmptyRecordData


def _Scopes(text):
    """The scope names a record_sources row holds."""
    try:
        names = json.loads(_Stored(text, str, "scopes"))
    except (ValueError, RecursionError):
        names = None
    if not isinstance(names, list) or not all(isinstance(n, str) for n in names):
        raise DamageError("record sources whose scopes are no list of names")
    return names


def _Digest(items):
    """A digest of a list of tuples of ints, texts and bytes."""
    h = hashlib.blake2b(digest_size=16)
    for item in items:
        for value in item:
            data = value if isinstance(value, bytes) else str(value).encode("utf-8",
                                                                             "surrogatepass")
            h.update(b"%d:%s;" % (len(data), type(value).__name__.encode()))
            h.update(data)
        h.update(b"|")
    return h.digest()


# The first byte of a ReturnDigest that names the module names it covers:
# one of an earlier build (a single digest of it all) names none.
_kReturnDigestMark = b"\x01"


def ReturnDigest(seen):
    """What a scan read of a function's return as the database keeps it,
    from scoperecord.ReturnReadSeen's tuple: a digest of the return and yield
    entries, then each name of the module they read with a digest of its
    entry (none where the module does not bind it), which ReturnNamesRead
    gives back."""
    seen = tuple(seen)
    parts = [_kReturnDigestMark, _Digest([seen[:2]])]
    for name, what in zip(seen[2::2], seen[3::2]):
        data = name.encode("utf-8", "surrogatepass")
        digest = ModuleNameDigest(what)
        parts.append(struct.pack(">IB", len(data), len(digest)) + data + digest)
    return b"".join(parts)


def ModuleNameDigest(what):
    """The digest ReturnDigest keeps of a module name's entry as
    scoperecord.ReturnReadSeen gives it (empty for None)."""
    return b"" if what is None else _Digest([tuple(what)])


def ReturnNamesRead(digest):
    """{name: ModuleNameDigest} of the module names a ReturnDigest covers,
    or None when `digest` is of no such shape."""
    if not digest.startswith(_kReturnDigestMark) or len(digest) < 17:
        return None
    names = {}
    at = 17
    while at < len(digest):
        if at + 5 > len(digest):
            return None
        size, kept = struct.unpack_from(">IB", digest, at)
        end = at + 5 + size + kept
        if end > len(digest):
            return None
        try:
            name = digest[at + 5:at + 5 + size].decode("utf-8", "surrogatepass")
        except UnicodeDecodeError:
            return None
        names[name] = digest[at + 5 + size:end]
        at = end
    return names if at == len(digest) else None


def NameReadDigest(seen):
    """What a scan read of a module-level name it passed on as an argument,
    as the database keeps it: a digest of scoperecord.NameReadSeen's tuple
    (the name and its entry, then each name of the module the entry reads
    with its entry)."""
    return _Digest([tuple(seen)])


def _MemoryDb():
    conn = sqlite3.connect(":memory:", isolation_level=None)
    conn.executescript(_kSchema)
    return conn

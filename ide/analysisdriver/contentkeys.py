"""The content check that makes the database's records count only when made
from a file's present content: the scan names the records are kept under,
and the content keys (time, size, digest) of what the scans read, noted as
the analysis reads each file and kept once it ends. What a start finds
changed is the redo's (cutoff.RestampAndRedo)."""
import hashlib

kPrimaryScanName, kDerivedScanName = ":p", ":d"


def ContentKey(data, st):
    """The content key of a file's bytes and its stat result."""
    return (st.st_mtime, len(data), hashlib.blake2b(data, digest_size=16).digest())


def NoContentKey(t):
    """A key that no content has: its file is scanned again."""
    return (t, -1, b"")


# A redo that a run began and did not end keeps the real size and digest of
# the files whose scans it redoes, as a size at or below this: their records
# of that content stand but for the scans the redo took away. Sizes are
# never negative, and NoContentKey's -1 (the only mark of earlier builds)
# stays a key of no content.
_kUnfinishedSize = -2


def UnfinishedKey(key):
    """The mark of a file whose redo began: its content is as `key` (a key
    or a mark) says, and the scans the redo took away are unfinished."""
    t, size, digest = FinishedKey(key) or key
    return (t, _kUnfinishedSize - size, digest)


def FinishedKey(key):
    """The content key a mark of UnfinishedKey's keeps, or None when `key`
    is no such mark."""
    t, size, digest = key
    if size > _kUnfinishedSize:
        return None
    return (t, _kUnfinishedSize - size, digest)


def IsMark(key):
    """Whether the key is a mark a run left (NoContentKey's or
    UnfinishedKey's), not the key of what an analysis that ended read: the
    file's records may not be those their readers read."""
    return key[1] < 0


class ContentReads:
    """The content keys of the files the analysis reads while it listens,
    by location, from the very bytes each read got (duvadera.utils tells
    every whole-file read), whatever path the file was reached by. A file
    read with two contents (changed during the run, its time put back) gets
    a key that no content has, so that the next run scans it again.

    With a database, a file's first read also stores such a key at once:
    its records may be written before the run ends, and the run's real keys
    are kept only when its analysis ends, so what a run cut short (killed,
    interrupted) wrote is scanned again, imports and all, by the next."""

    def __init__(self, db=None):
        from duvadera import utils
        self.keys = {}
        self._fDb = db
        self._fListeners = utils.gWholeFileReadListeners
        self._fListeners.append(self._Read)

    def _Read(self, path, data, st):
        from tarvbase import location
        loc = location.CreateFromName(path)
        key = ContentKey(data, st)
        first = self.keys.setdefault(loc, key)
        if first is key and self._fDb is not None:
            self._fDb.SaveContentKeys({loc: NoContentKey(key[0])})
        elif first != key:
            self.keys[loc] = NoContentKey(key[0])

    def Stop(self):
        if self._Read in self._fListeners:
            self._fListeners.remove(self._Read)


def KeepContentKeys(db, keys):
    """Keeps {location: content key} where the database holds another."""
    stored = db.GetContentKeys(list(keys))
    changed = {loc: key for loc, key in keys.items() if stored.get(loc) != key}
    if changed:
        db.SaveContentKeys(changed)

"""The content check that makes the database's records count only when made
from a file's present content: the scan names the records are kept under,
content keys (time, size, digest) of what the scans read, and what a start
finds changed: files whose time alone changed keep their records, and the
redo of the others begins."""
import hashlib

kPrimaryScanName, kDerivedScanName = ":p", ":d"


def ContentKey(data, st):
    """The content key of a file's bytes and its stat result."""
    return (st.st_mtime, len(data), hashlib.blake2b(data, digest_size=16).digest())


def ForgetChangedContent(db, keys):
    """Starts the redo of what changed since the database's records were
    made, or answers None when nothing did: records count only when made
    from the content just read (a copy, restore or unpack that puts a
    file's time back leaves the time alone to tell). `keys` are the project
    files'; every other file the database keeps a key of (reached through
    an import or a symlinked directory) is read again here. A file whose
    content is as its key says keeps its records at its new time; the
    others that changed, are new or went are redone (cutoff.Redo)."""
    from duvadera import utils
    from tarvbase import location
    from . import cutoff
    locs = {location.CreateFromName(path): key for path, key in keys.items()}
    project_locs = set(locs)
    stored = db.GetAllContentKeys()
    if not stored:
        return None  # nothing to reuse: every file is scanned
    gone = set()
    for loc in stored:
        if loc not in locs and loc.IsLocalFile():
            try:
                locs[loc] = ContentKey(*utils.ReadRegularFile(loc.GetLocalPath()))
            except OSError:
                gone.add(loc)  # its records are for a time no file has
    changed = {loc: key for loc, key in locs.items() if stored.get(loc) != key}
    for loc, key in list(changed.items()):
        old = stored.get(loc)
        if old is not None and old[1:] == key[1:] and db.Restamp(loc, old[0], key[0]):
            del changed[loc]
    if not changed and not gone:
        return None
    # What read a changed file's scopes that come out as they were stays
    # right at its new time; the rest is redone.
    unknown = {loc for loc in gone if stored[loc][1] < 0}
    for loc, key in changed.items():
        old = stored.get(loc)
        if old is None or old[1] < 0:
            unknown.add(loc)
        elif old[0] != key[0]:
            db.Restamp(loc, old[0], key[0], own=False)
    redo = cutoff.Redo(db, project_locs)
    redo.Begin({}, set(changed) | gone, unknown, gone)
    return redo


def NoContentKey(t):
    """A key that no content has: its file is scanned again."""
    return (t, -1, b"")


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

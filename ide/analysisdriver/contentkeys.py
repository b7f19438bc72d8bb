"""The content check that makes the database's records count only when made
from a file's present content: the scan names the records are kept under,
content keys (time, size, digest) of what the scans read, and what a start
forgets of files whose content or time changed or that went, with the
records made from theirs and those other files' scans made for them."""
import hashlib
import os

kPrimaryScanName, kDerivedScanName = ":p", ":d"


def ContentKey(data, st):
    """The content key of a file's bytes and its stat result."""
    return (st.st_mtime, len(data), hashlib.blake2b(data, digest_size=16).digest())


def ForgetChangedContent(db, keys):
    """Clears what the database holds of a file unless it was made from the
    content just read: a copy, restore or unpack that puts a file's time
    back leaves the time alone to tell. `keys` are the project files'; every
    other file the database keeps a key of (reached through an import or a
    symlinked directory) is read again here. The files cleared that are
    no project files: a fresh analysis would reach them through imports."""
    from duvadera import utils
    from tarvbase import location
    locs = {location.CreateFromName(path): key for path, key in keys.items()}
    project_locs = set(locs)
    stored = db.GetAllContentKeys()
    gone = set()
    for loc in stored:
        if loc not in locs and loc.IsLocalFile():
            try:
                locs[loc] = ContentKey(*utils.ReadRegularFile(loc.GetLocalPath()))
            except OSError:
                gone.add(loc)  # its records are for a time no file has
    changed = {loc: key[0] for loc, key in locs.items() if stored.get(loc) != key}
    if not changed and not gone:
        return []
    done = db.GetScansDone(changed)
    # Scopes scanned on request have records with no scans done.
    stale = {loc for loc, t in changed.items()
             if done.get(loc) or db.ReadScopeNames(loc, kPrimaryScanName, t)}
    # A file's records at its earlier time are redone (cleared here, or
    # rescanned at its new time when only the time changed); so are those
    # of the files whose records were made from its own, and those of the
    # files whose scans made records for any file cleared.
    cleared = stale | gone | (_Redone(db.GetRecordSources(), set(changed) | gone)
                              - set(changed))
    if cleared:
        db.ClearInfoForFiles(list(cleared))
    return [loc for loc in cleared if loc not in project_locs and loc not in gone
            and loc.IsLocalFile() and os.path.isfile(loc.GetLocalPath())]


def _Redone(sources, changed):
    """The files to scan again, as a fresh analysis would, once the files
    `changed` changed or went: `sources` is the database's
    GetRecordSources. Whatever records were made from a changed file's
    (by its scans, for other files, or derived from its records by other
    files' scans) may change in turn, and so on; clearing a file drops
    the records that other files' scans made of it, so those files are
    scanned again too, and so on for what they lose."""
    made_from = {}
    for loc, (made_by, derived_from) in sources.items():
        for other in made_by | derived_from:
            made_from.setdefault(other, set()).add(loc)
    redone = _Closure(changed, lambda loc: made_from.get(loc, ()))
    return _Closure(redone, lambda loc: sources.get(loc, ((), ()))[0])


def _Closure(locs, next_locs):
    found = set(locs)
    pending = list(found)
    while pending:
        for other in next_locs(pending.pop()):
            if other not in found:
                found.add(other)
                pending.append(other)
    return found


def _NoContentKey(t):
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
            self._fDb.SaveContentKeys({loc: _NoContentKey(key[0])})
        elif first != key:
            self.keys[loc] = _NoContentKey(key[0])

    def Stop(self):
        if self._Read in self._fListeners:
            self._fListeners.remove(self._Read)


def KeepContentKeys(db, keys):
    """Keeps {location: content key} where the database holds another."""
    stored = db.GetContentKeys(list(keys))
    changed = {loc: key for loc, key in keys.items() if stored.get(loc) != key}
    if changed:
        db.SaveContentKeys(changed)

"""The IDE's logical-statement cache of one file, as the scanners use it.

Update() splits the text of the file's editor buffer (from the cache
manager) or of the file on disk into logical statements, names their scopes
as the change finder names them and notes the disk time the statements
match: the file's mtime, 0.0 for a missing file, -1.0 for a modified buffer.
A test holds the content back with HoldContent(): Update() then answers
False until Release() delivers it with a "modified" notification whose
change record lists the statements added and removed.
"""
import bisect

from duvadera import utils
from tarvbase.disposable import CDisposable


class CChangeRecord:
    """What changed in a "modified" notification: sequences of statements."""

    def __init__(self, added=(), removed=()):
        self.added = list(added)
        self.removed = list(removed)


class CLogicalStmtCache(CDisposable):
    kSignals = ["modified"]

    def __init__(self, cache_mgr, loc, max_lines):
        super().__init__(self.kSignals)
        self.fCacheMgr = cache_mgr
        self.fLocation = loc
        self.fMaxLines = max_lines  # kept; the whole file is split either way
        self.fMatchedDiskMTime = None
        self._fLogicalList = []
        self._fFirstLines = []
        self._fText = None  # the text the statements were split from
        self._fHeld = False
        self.saved_words = 0

    # -- test hooks ---------------------------------------------------------
    def HoldContent(self):
        """Update() answers False until Release()."""
        self._fHeld = True

    def Release(self, added=(), removed=(), mtime=None):
        """Delivers the content and emits "modified"; mtime, when given,
        replaces the matched disk time (as another read would)."""
        self._fHeld = False
        self._Load()
        if mtime is not None:
            self.fMatchedDiskMTime = mtime
        self.emit("modified", self, CChangeRecord(added, removed))

    # -- what the scanners call -----------------------------------------------
    def Update(self):
        if self._fHeld:
            return False
        self._Load()
        return True

    def _Load(self):
        from duvadera import logicalstmt, scopetextcache
        text, mtime = self._Text()
        if text == self._fText and self._fLogicalList:
            # Unchanged content keeps its statements: a large file is split
            # once, not once per scan.
            self.fMatchedDiskMTime = mtime
            return
        logicals = logicalstmt.LogicalsForText(text, 1)
        scopetextcache.CChangeFinder(logicals).FindChanges(list(logicals), [])
        self._fLogicalList = logicals
        self._fFirstLines = [l.fFirstLine for l in logicals]
        self._fText = text
        self.fMatchedDiskMTime = mtime

    def _Text(self):
        buf = None
        if self.fCacheMgr is not None:
            buf = self.fCacheMgr.DoesCacheBufferExist(self.fLocation, True)
        if buf is not None:
            return buf.GetText(), (-1.0 if buf.IsModified() else buf.GetLastKnownModTime())
        path = self.fLocation.GetLocalPath() if self.fLocation.IsLocalFile() else None
        try:
            data, st = utils.ReadRegularFile(path)
        except (OSError, TypeError):
            return "", 0.0
        return utils.DecodeSource(data)[0], st.st_mtime

    def GetLogicals(self):
        """The statements as last split: the list itself, not a copy."""
        return self._fLogicalList

    def IndexForLineno(self, lineno):
        """The index of the statement that starts at the line, or -1."""
        i = bisect.bisect_left(self._fFirstLines, lineno)
        if i < len(self._fFirstLines) and self._fFirstLines[i] == lineno:
            return i
        return -1

    def SaveWordsToDb(self):
        self.saved_words += 1

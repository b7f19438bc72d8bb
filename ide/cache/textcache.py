"""Stand-in for the IDE's text cache: a disposable holder of texts by location."""
from tarvbase.disposable import CDisposable


class CTextCache(CDisposable):
    kSignals = ["text-modified"]

    def __init__(self, loc=None):
        CDisposable.__init__(self, self.kSignals)
        self.fTexts = {}
        self.fLocation = loc

    def NotifyTextModified(self, *args):
        self.emit("text-modified", self, *args)

    def GetText(self, loc):
        return self.fTexts.get(loc)


class CEditorBuffer:
    """An open editor buffer: its text, whether it differs from disk, and the
    disk time it was read at."""

    def __init__(self, text, modified=False, mtime=0.0):
        self.fText, self.fModified, self.fMTime = text, modified, mtime

    def GetText(self):
        return self.fText

    def IsModified(self):
        return self.fModified

    def GetLastKnownModTime(self):
        """The disk time of the buffer's last read or write."""
        return self.fMTime

    def _GetLastKnownModTime(self):
        # The name the record cache and the scan scheduler call.
        return self.GetLastKnownModTime()


class CCacheManager:
    """The registry's cache manager: open analysis objects and editor
    buffers by location."""

    def __init__(self):
        self.fAnalyses = {}
        self.fBuffers = {}
        self.fEOLClears = 0

    def GetAnalysis(self, loc, create=True):
        return self.fAnalyses.get(loc)

    def DoesCacheBufferExist(self, loc, flag=True):
        return self.fBuffers.get(loc)

    def _ClearEOLBlindCacheAndScans(self):
        self.fEOLClears += 1

"""Stand-in for the IDE's cache manager: open analysis objects and editor
buffers by location."""


class CBuffer:
    """An editor buffer: whether it holds unsaved changes, and the file time
    it last saw."""

    def __init__(self, modified=False, mtime=0.0):
        self.fModified = modified
        self.fLastKnownModTime = mtime

    def IsModified(self):
        return self.fModified

    def _GetLastKnownModTime(self):
        return self.fLastKnownModTime


class CCacheMgr:
    def __init__(self):
        self.fAnalyses = {}  # location -> analysis object
        self.fBuffers = {}  # location -> CBuffer
        self.fEOLClears = 0

    def GetAnalysis(self, loc, create):
        """The location's analysis object; made for Python files when asked."""
        ana = self.fAnalyses.get(loc)
        if ana is None and create:
            from duvadera import analysis, utils
            if utils.IsPythonSource(loc):
                ana = self.fAnalyses[loc] = analysis.CDuVaderaAnalysis(loc)
        return ana

    def DoesCacheBufferExist(self, loc, flag):
        return self.fBuffers.get(loc)

    def _ClearEOLBlindCacheAndScans(self):
        self.fEOLClears += 1

"""The IDE's savable documents, as far as the record cache listens to them:
every CSavable emits "save-point" (class-wide handlers hear all of them)."""
from tarvbase.disposable import CDisposable


class CSavable(CDisposable):
    kSignals = ["save-point"]

    def __init__(self, loc=None):
        super().__init__(self.kSignals)
        self.fLocation = loc
        # Set once the document's first read from disk has finished.
        self.fInitialReadCompleted = True
        self.fLastKnownModTime = 0.0

    def NotifySavePoint(self, *args):
        self.emit("save-point", self, *args)

    def _GetInitialReadCompleted(self):
        return self.fInitialReadCompleted

    def _GetLastKnownModTime(self):
        return self.fLastKnownModTime


class CSavableManager(CDisposable):
    """The registry's savable manager as the record cache and the scheduler
    ask it: file times from os.stat (0.0 for a missing file); it emits
    "external-files-changed" (manager, {location: times}) when files change
    on disk outside the IDE."""
    kSignals = ["external-files-changed"]

    def __init__(self):
        super().__init__(self.kSignals)

    def NotifyExternalChanges(self, mod_dict):
        self.emit("external-files-changed", self, mod_dict)

    def GetLastModTimes(self, locs, flag=True):
        import os
        times = []
        for loc in locs:
            try:
                times.append(os.stat(loc.GetLocalPath()).st_mtime)
            except (OSError, AttributeError):
                times.append(0.0)
        return times

    def AddFileLocToWatch(self, loc):
        pass

    def RemoveFileLocsToWatch(self, locs):
        pass

    def RemoveLocToWatch(self, loc):
        pass

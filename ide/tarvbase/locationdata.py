"""The IDE's location data cache: which tree branches (directories and files)
of remote locations have had their data inspected.

A location's branch is ready when the location itself or one of its parent
directories was made ready. The helpers emit what the real cache emits:
"now-tree-branch-ready" (cache, set of locations), "inspect-failed" (cache,
set of locations) and "cleared" (cache).
"""
from tarvbase.disposable import CDisposable


class CLocationDataCache(CDisposable):
    def __init__(self):
        super().__init__(("now-tree-branch-ready", "inspect-failed", "cleared"))
        self.fReadyBranches = set()
        self.fQuestions = []  # every TreeBranchReady question, in order

    def TreeBranchReady(self, loc, flag):
        self.fQuestions.append((loc, flag))
        while True:
            if loc in self.fReadyBranches:
                return True
            parent = loc.GetParentDir()
            if parent == loc:
                return False
            loc = parent

    def MakeReady(self, locs):
        """Marks the branches ready and tells the listeners."""
        locs = set(locs)
        self.fReadyBranches |= locs
        self.emit("now-tree-branch-ready", self, locs)

    def Fail(self, locs):
        self.emit("inspect-failed", self, set(locs))

    def Clear(self):
        self.fReadyBranches.clear()
        self.emit("cleared", self)

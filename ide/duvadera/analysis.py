"""The IDE's analysis object of one source file, as far as the analysis
modules listen to it: it emits "scope-logicals-modified" with itself and the
set of scope names (or None) whose logical statements changed."""
from tarvbase.disposable import CDisposable


class CLogicalCache:
    """The statements of a file as last parsed; fMatchedDiskMTime is the file
    time they correspond to (None before the first parse)."""

    def __init__(self):
        self.fMatchedDiskMTime = None


class CDuVaderaAnalysis(CDisposable):
    kSignals = ["scope-logicals-modified"]

    def __init__(self, loc):
        super().__init__(self.kSignals)
        self.fLocation = loc
        self.fLogicalCache = CLogicalCache()

    def NotifyScopeLogicalsModified(self, scope_names):
        self.emit("scope-logicals-modified", self, scope_names)

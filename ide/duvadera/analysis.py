"""Stand-in for the IDE's per-file analysis object."""
from tarvbase.disposable import CDisposable


class CDuVaderaAnalysis(CDisposable):
    def __init__(self, loc=None):
        CDisposable.__init__(self)
        self.fLocation = loc
        self.fEthereal = False

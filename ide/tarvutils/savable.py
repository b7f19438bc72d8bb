"""The IDE's savable documents, as far as the record cache listens to them:
every CSavable emits "save-point" (class-wide handlers hear all of them)."""
from tarvbase.disposable import CDisposable


class CSavable(CDisposable):
    kSignals = ["save-point"]

    def __init__(self, loc=None):
        super().__init__(self.kSignals)
        self.fLocation = loc

    def NotifySavePoint(self, *args):
        self.emit("save-point", self, *args)

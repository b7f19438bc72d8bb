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

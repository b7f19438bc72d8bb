"""Stand-in for the IDE's text cache: a disposable holder of texts by location."""
from tarvbase.disposable import CDisposable


class CTextCache(CDisposable):
    def __init__(self):
        CDisposable.__init__(self)
        self.fTexts = {}

    def GetText(self, loc):
        return self.fTexts.get(loc)

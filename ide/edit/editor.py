"""The IDE's editor documents, as far as the analysis modules look at them:
a source editor's buffer cache knows its file's location."""


class CBufferCache:
    def __init__(self, loc):
        self.fLocation = loc


class CSourceEditor:
    """An open source file: `fCache.fLocation` is its location."""

    def __init__(self, loc):
        self.fCache = CBufferCache(loc)


class CHelpDocument:
    """A document that is no source editor (help, a web page)."""

    def __init__(self, loc=None):
        self.fLocation = loc

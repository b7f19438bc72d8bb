"""The IDE's registry of its managers.

GetSingletons() always gives the same registry; its managers are plain
attributes that the IDE (or a test) sets, None until then.
"""


class _CSingletons:
    def __init__(self):
        self.fAnalysisMgr = None
        self.fCacheMgr = None
        self.fPrefsMgr = None
        self.fSavableMgr = None
        self.fGuiMgr = None


_gSingletons = _CSingletons()


def GetSingletons():
    return _gSingletons

"""The IDE's registry of its managers.

GetSingletons() always gives the same registry; its managers are plain
attributes that the IDE (or a test) sets, None until then. Setting one
through SetManager (or its named forms) also emits "changed", as the IDE's
registry does when its set of managers changes.
"""
import atexit

from tarvbase.disposable import CDisposable


class _CSingletons(CDisposable):
    def __init__(self):
        super().__init__(("changed",))
        self.fAnalysisMgr = None
        self.fCacheMgr = None
        self.fPrefsMgr = None
        self.fPrefMgr = None
        self.fFileAttribMgr = None
        self.fSavableMgr = None
        self.fGuiMgr = None

    def SetManager(self, attr, mgr):
        """Sets one manager attribute and tells the listeners."""
        setattr(self, attr, mgr)
        self.emit("changed", self)

    def SetGuiMgr(self, mgr):
        self.SetManager("fGuiMgr", mgr)


_gSingletons = _CSingletons()
# The registry lives as long as the process; it ends before the modules its
# destruction uses are torn down.
atexit.register(_gSingletons.destroy)


def GetSingletons():
    return _gSingletons

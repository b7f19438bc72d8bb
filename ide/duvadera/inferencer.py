"""Stand-in for the IDE's Python inference engine object.

The IDE keeps the native inference core in the engine's `_fCoreImpl`, the
object NativeCore() hands the analysis modules.
"""


class CPythonEngine(object):
    def __init__(self, log=None):
        self.fLog = log
        self._fCoreImpl = None
        self._fNativeEngine = None

    def CreateCoreImpl(self, ana_mgr):
        """Makes the inference core for the analysis manager and keeps it."""
        from duvadera.inferencecore import CInferenceCoreImpl
        core = CInferenceCoreImpl(self, ana_mgr)
        self._fCoreImpl = core
        self._fNativeEngine = core
        return core

    def NativeCore(self):
        """The native inference core CreateCoreImpl made (None before)."""
        return self._fNativeEngine

    # The analysis manager's inference object: the scan scheduler reaches
    # the core through these by attribute.
    def NewContext(self, *args, **kwargs):
        return self._fNativeEngine.NewContext(*args, **kwargs)

    def GetScopeRecord(self, *args, **kwargs):
        return self._fNativeEngine.GetScopeRecord(*args, **kwargs)

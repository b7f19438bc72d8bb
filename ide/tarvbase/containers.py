"""Stand-in for the IDE's container inspection: no containers."""
from tarvbase.disposable import CDisposable


class CContainerInspectorManager(CDisposable):
    """Emits "server-stopped" when a container's server ends."""
    kSignals = ["server-stopped"]

    def __init__(self):
        super().__init__(self.kSignals)

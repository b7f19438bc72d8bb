"""Stand-in for the IDE's remote-host client: no remote hosts."""


def IsRemoteLocation(loc):
    return False


from tarvbase.disposable import CDisposable  # noqa: E402


class CRemoteServerManager(CDisposable):
    """Emits "server-stopped" when a remote server ends (none here)."""
    kSignals = ["server-stopped"]

    def __init__(self):
        super().__init__(self.kSignals)

"""Stand-in for the IDE's remote-host client: no remote hosts."""


def IsRemoteLocation(loc):
    return False

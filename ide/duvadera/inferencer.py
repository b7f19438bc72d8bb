"""Stand-in for the IDE's Python inference engine object."""


class CPythonEngine(object):
    def __init__(self, log=None):
        self.fLog = log

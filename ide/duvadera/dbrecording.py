"""A database for tests of the analysis database's callers: it records the
calls of its operations and may answer them with set results."""
from duvadera.analysisdb import CAnalysisDb

_kOperations = ("ClearInfoForFiles", "SaveDataForFile", "ReadScopeDataRecords", "ReadScopeNames",
                "GetScansDone", "GetAllImports", "GetAllClasses")


def _Copied(value):
    if isinstance(value, list):
        return list(value)
    if isinstance(value, dict):
        return dict(value)
    return value


def _Recording(name):
    def Operation(self, *args):
        self.calls.append((name,) + tuple(_Copied(a) for a in args))
        if name in self.results:
            result = self.results[name]
            if isinstance(result, BaseException) or (isinstance(result, type)
                                                     and issubclass(result, BaseException)):
                raise result
            return result
        return getattr(CAnalysisDb, name)(self, *args)

    Operation.__name__ = name
    return Operation


class CRecordingAnalysisDb(CAnalysisDb):
    """CAnalysisDb that records each call of the seven operations in `calls`
    as (name,) + arguments (lists and dicts copied); a name in `results`
    answers with that value (or raises it) without touching storage."""

    def __init__(self, filename=":memory:"):
        super().__init__(filename)
        self.calls = []
        self.results = {}

    for _name in _kOperations:
        locals()[_name] = _Recording(_name)
    del _name

"""Helpers for debugging and tests of the analysis database: every scope
name a file has at a time, and a database that records the calls of its
operations and may answer them with set results. Loaded by
duvadera.analysisdb, which re-exports these names; import them from there.
"""
from duvadera.analysisdb import CAnalysisDb
from duvadera.dbschema import _Stored, _TimeBits

def _DbgGetAllScopeNames(loc, disk_mtime, db=None):
    """Every scope name of a file at a time in the analysis manager's
    database (or `db`), whatever the scan; None without a database."""
    if db is None:
        import singleton
        mgr = singleton.GetSingletons().fAnalysisMgr
        db = getattr(mgr, "fAnalysisDb", None)
    if db is None:
        return None
    fid = db._FileId(loc, False)
    if fid is None:
        return []
    rows = db._Rows(fid).execute("SELECT DISTINCT for_scope FROM records WHERE file_id = ? AND "
                             "time = ? ORDER BY for_scope", (fid, _TimeBits(disk_mtime)))
    return [_Stored(r[0], str, "for_scope") for r in rows]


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

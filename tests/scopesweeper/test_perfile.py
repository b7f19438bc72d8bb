"""Per-file scan data: what it takes from the analysis manager, its two
visible fields, the analysis object asked for once, and the edited line read
once and then followed by signal."""
import pytest

import duvadera.scopesweeper as ss
import duvadera.treeinspect as ti
import scopesweeper_probe as probe
from duvadera import analysis, scoperecord, utils
from tarvbase import location

pytestmark = pytest.mark.native


def Analyzer():
    return ti.CPGenAnalyzerImpl.__new__(ti.CPGenAnalyzerImpl)


@pytest.fixture
def mgr(world):
    m = world.mgr
    m.fInfoCache = scoperecord.CInfoCache()
    m.fLogicalAnalyzer, m.fPyiLogicalAnalyzer = Analyzer(), object()
    cache = ss.CScopeTextCache()
    m.fPrimaryScanName, m.fScopeTextCache = "primary", cache
    yield m
    cache.destroy()


def Loc(name):
    return location.CreateFromName("/src/" + name)


def test_fields_from_the_manager(mgr):
    info = ss._CPerFileInfo(Loc("m.py"))
    fields = probe.per_file_fields(info)
    assert fields == {
        "fLocation": Loc("m.py"), "fInfoCache": mgr.fInfoCache, "fAstAnalyzer": None,
        "fPGenAnalyzer": mgr.fLogicalAnalyzer, "fPrimaryScanName": "primary",
        "fScopeTextCache": mgr.fScopeTextCache, "_fAnalysis": None,
        "_fAttemptedToGetAnalysis": 0, "_fConnectedToActiveLinenoSignal": 0,
        "_fActiveEditLineno": -1, "fMatchedDiskMTime": None, "fIncompleteScopeSet": None,
        "fPyiFile": 0}
    stub = ss._CPerFileInfo(Loc("m.PYI"), {"a|0|"})
    fields = probe.per_file_fields(stub)
    # A stub file takes the stub analyzer, which here is no CPGenAnalyzer.
    assert (fields["fPyiFile"], fields["fAstAnalyzer"], fields["fPGenAnalyzer"]) == (
        1, mgr.fPyiLogicalAnalyzer, None)
    assert stub.fPyiFile is True and stub.fIncompleteScopeSet == {"a|0|"}


def test_only_two_fields_are_visible(mgr):
    info = ss._CPerFileInfo(loc=Loc("m.py"), incomplete_scope_set=set())
    visible = {n for n in dir(info) if n.startswith(("f", "_f"))}
    assert visible == {"fIncompleteScopeSet", "fPyiFile"}
    with pytest.raises(AttributeError):
        info.fPyiFile = True


@pytest.mark.parametrize("attr, value, text", [
    ("fInfoCache", 5, "Cannot convert int to duvadera.scoperecord.CInfoCache"),
    ("fScopeTextCache", "c", "Cannot convert str to duvadera.scopesweeper.CScopeTextCache"),
])
def test_manager_objects_of_the_wrong_class(mgr, attr, value, text):
    setattr(mgr, attr, value)
    with pytest.raises(TypeError) as info:
        ss._CPerFileInfo(Loc("m.py"))
    assert str(info.value) == text


def test_incomplete_scope_set_must_be_a_set(mgr):
    info = ss._CPerFileInfo.__new__(ss._CPerFileInfo)
    with pytest.raises(TypeError, match="^Expected set, got list$"):
        info.__init__(Loc("m.py"), [])
    assert probe.per_file_fields(info)["fPrimaryScanName"] == "primary"   # set before
    with pytest.raises(TypeError):
        ss._CPerFileInfo()


def test_analysis_is_asked_for_once(mgr, monkeypatch):
    asked = []

    def Get(loc):
        asked.append(loc)
        if len(asked) == 1:
            raise RuntimeError("not yet")
        return None

    monkeypatch.setattr(utils, "GetAnalysisForLoc", Get)
    info = ss._CPerFileInfo(Loc("m.py"))
    with pytest.raises(RuntimeError):
        info.GetAnalysis()                                  # nothing kept after an error
    assert info.GetAnalysis() is None and info.GetAnalysis() is None
    assert asked == [Loc("m.py")] * 2
    assert info.GetActiveEditLineno() == -1
    assert probe.per_file_fields(info)["_fConnectedToActiveLinenoSignal"] == 0


def test_active_line_is_read_once_then_followed(world, mgr):
    ana = world.Open("/src/m.py", "x = 1\n")
    ana.fActiveEditLineno = 3
    info = ss._CPerFileInfo(Loc("m.py"))
    assert info.GetAnalysis() is ana
    assert probe.active_lineno(info) == 3
    ana.fActiveEditLineno = 9                               # not read again
    assert info.GetActiveEditLineno() == 3
    ana.SetActiveEditLineno(42)
    assert info.GetActiveEditLineno() == 42
    info.destroy()                                          # the connection ends with it
    ana.SetActiveEditLineno(50)
    assert info.GetActiveEditLineno() == 42
    with pytest.raises(OverflowError):
        info._CB_ActiveEditLinenoChanged(None, 2**40)


def test_overrides_connect_and_serve(world, mgr):
    ana = world.Open("/src/m.py", "x = 1\n")
    got = []

    class Info(ss._CPerFileInfo):
        def _CB_ActiveEditLinenoChanged(self, a, lineno):
            got.append((a, lineno))

        def GetAnalysis(self):
            return ana

    info = Info(Loc("other.py"))
    assert info.GetActiveEditLineno() == -1                 # ana's line, through the override
    ana.SetActiveEditLineno(5)
    assert got == [(ana, 5)] and info.GetActiveEditLineno() == -1


def test_failed_connection_is_tried_again(mgr, monkeypatch):
    class NoSignals:
        fActiveEditLineno = 4

    monkeypatch.setattr(utils, "GetAnalysisForLoc", lambda loc: NoSignals())
    info = ss._CPerFileInfo(Loc("m.py"))
    for _ in range(2):
        with pytest.raises(AttributeError):
            info.GetActiveEditLineno()
    ana = analysis.CDuVaderaAnalysis(Loc("m.py"))
    ana.fActiveEditLineno = "x"
    monkeypatch.setattr(utils, "GetAnalysisForLoc", lambda loc: ana)
    info2 = ss._CPerFileInfo(Loc("m.py"))
    with pytest.raises(TypeError):
        info2.GetActiveEditLineno()
    assert probe.per_file_fields(info2)["_fConnectedToActiveLinenoSignal"] == 0


def test_registry_is_asked_at_each_construction(mgr, monkeypatch):
    import singleton

    class Other:
        fInfoCache = fLogicalAnalyzer = fPyiLogicalAnalyzer = fScopeTextCache = None
        fPrimaryScanName = "other"

    class Registry:
        fAnalysisMgr = Other()

    monkeypatch.setattr(singleton, "GetSingletons", lambda: Registry)
    fields = probe.per_file_fields(ss._CPerFileInfo(Loc("m.py")))
    assert (fields["fPrimaryScanName"], fields["fInfoCache"], fields["fPGenAnalyzer"]) == (
        "other", None, None)

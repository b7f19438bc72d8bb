"""The display text of a generic class's subscripts (_GetDisplaySubscripts),
against a stand-in inference core in the IDE's registry: each item resolved
where it stands and shown by its record's display name, Any for an item
the typing support takes to allow anything."""
import pytest

import duvadera.inferencecore as ic
import duvadera.symboldata as sd
import singleton
from duvadera.manager import CAnalysisFactory, CAnalysisManager
from tarvbase.location import CResourceLocation

L = CResourceLocation("file:/p/m.py")


def fields(term):
    return (term.loc, term.scope_name, term.name)


class Shown:
    def __init__(self, name):
        self.name = name


class FakeRecord:
    def __init__(self, answer):
        self.answer = answer

    def GetDisplayName(self, flag):
        assert flag is True
        return self.answer


class FakeCore:
    """NewContext counts contexts; Resolve answers from a table of names."""

    def __init__(self, answers):
        self.answers = answers
        self.contexts = 0
        self.asked = []
        self._fTypingGenericSupport = self

    def NewContext(self):
        self.contexts += 1
        return ("ctx", self.contexts)

    def IsAnything(self, term, ctx):
        assert ctx == ("ctx", self.contexts)
        return term.name.endswith("Any")

    def Resolve(self, term, ctx):
        assert ctx == ("ctx", self.contexts)
        self.asked.append(fields(term))
        return self.answers.get(term.name, set())


@pytest.fixture
def mgr(tmp_path):
    """The registry's manager, over a library of one builtins stub."""
    std = tmp_path / "std"
    std.mkdir()
    (std / "builtins.pyi").write_text("")
    m = CAnalysisManager(CAnalysisFactory([str(tmp_path / "proj")], [str(std)], []))
    m.fLocCache = sd.CLocationCache(m)
    singleton.GetSingletons().fAnalysisMgr = m
    yield m
    m.fLocCache.destroy()


@pytest.fixture
def fake(mgr):
    mgr.fInferenceCore = FakeCore({
        "int|0|": [FakeRecord((Shown("int"), 99))], "str|0|": [FakeRecord((Shown("str"), 99))],
        "bad1": [FakeRecord((Shown("x"),))], "bad3": [FakeRecord((Shown("x"), 1, 2))],
    })
    return mgr.fInferenceCore


@pytest.mark.parametrize("subscripts, shown", [
    ("[int|0|, str|0|]", "[int, str]"), ("[int|0|, ().Any]", "[int, Any]"), ("[().Any]", ""),
    ("[]", ""), ("[x, y]", "[x, y]"), ("[int|0|,(str|0|)]", "[int, str]"), ("[:B:yint|0|]", "[:yint|0|]"),
    ("[().Any, ().Any]", ""), ("[ int|0| ]", "[int]"),
])
def test_display_subscripts(fake, subscripts, shown):
    assert ic._GetDisplaySubscripts(subscripts, L, "C") == shown
    assert fake.contexts == 1


def test_display_subscripts_resolve_each_item_where_it_stands(fake, mgr):
    ic._GetDisplaySubscripts("[x, (:B:yint|0|)]", L, "C", loc_cache=mgr.fLocCache)
    assert fake.asked == [(L, "C", "x"), (mgr.fLocCache.GetBuiltinLoc(), "", ":yint|0|")]


@pytest.mark.native
def test_display_subscripts_with_a_real_record(fake, mgr):
    builtin = mgr.fLocCache.GetBuiltinLoc()
    fake.answers["int|0|"] = [sd.SingleResolvedInfo(b":cint|0|", builtin, "", None)]
    assert ic._GetDisplaySubscripts("[int|0|]", L, "C", mgr.fLocCache) == "[int]"


@pytest.mark.native
@pytest.mark.parametrize("subscripts, error, message", [
    ("[bad1]", ValueError, "need more than 1 value to unpack"),
    ("[bad3]", ValueError, r"too many values to unpack \(expected 2\)"),
    (None, TypeError, "has no len"),
])
def test_display_subscripts_failures(fake, subscripts, error, message):
    with pytest.raises(error, match=message):
        ic._GetDisplaySubscripts(subscripts, L, "C")


def test_display_subscripts_need_the_registry():
    # The suite's fixtures leave the registry empty.
    with pytest.raises(AttributeError, match="fInferenceCore"):
        ic._GetDisplaySubscripts("[]", L, "C")


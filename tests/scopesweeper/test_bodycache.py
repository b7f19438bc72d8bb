"""The scanners' scope-body cache: bodies found once through the file's
analysis object and a single-scope finder, served as the cached list, copied
without comments on request, and dropped when their scope changes."""
import gc

import pytest

import duvadera.scopesweeper as ss
import scopesweeper_probe as probe
from duvadera import scoperecord, utils
from tarvbase import location

pytestmark = pytest.mark.native

TEXT = """\
# module comment
import os

class C:
    # in C
    def m(self):
        return 1

def f():
    pass
"""
LOC = location.CreateFromName("/src/mod.py")


@pytest.fixture
def cache(world):
    c = ss.CScopeTextCache()
    world.ana = world.Open("/src/mod.py", TEXT)
    yield c
    c.destroy()


def Lines(body):
    return None if body is None else [s.fFirstLine for s in body]


def Counting(monkeypatch):
    asked = []
    real = utils.GetAnalysisForLoc

    def Get(loc):
        asked.append(loc)
        return real(loc)
    monkeypatch.setattr(utils, "GetAnalysisForLoc", Get)
    return asked


def test_bodies_found_once_and_served_as_the_cached_list(cache, monkeypatch):
    asked = Counting(monkeypatch)
    body = cache.GetBody(LOC, "C|0|")
    assert Lines(body) == [5, 6]                         # the method's body skipped
    assert cache.GetBody(LOC, "C|0|") is body and probe.get_body(cache, LOC, "C|0|") is body
    assert asked == [LOC]
    stripped = [cache.GetBody(LOC, "C|0|", False) for _ in range(2)]
    assert stripped[0] == stripped[1] == [body[1]] and stripped[0] is not stripped[1]
    assert Lines(body) == [5, 6]
    assert Lines(cache.GetBody(LOC, "")) == [1, 2, 3, 4, 8, 9]
    assert Lines(cache.GetBody(LOC, "C|0|.m|0|")) == [7]


def test_not_cached_and_not_created(cache, monkeypatch):
    asked = Counting(monkeypatch)
    assert cache.GetBody(LOC, "f|0|", create=False) is None
    assert probe.get_body(cache, LOC, "f|0|", True, False) is None
    assert asked == []
    assert Lines(cache.GetBody(LOC, "f|0|", True, True)) == [10]


def test_scopes_not_found_are_searched_again(world, cache, monkeypatch):
    asked = Counting(monkeypatch)
    for _ in range(2):
        assert cache.GetBody(LOC, "nothing|0|") is None
    assert cache.GetBody(location.CreateFromName("/src/unknown.py"), "") is None
    assert len(asked) == 3
    world.ana.fUpToDate = False                          # statements not up to date
    assert cache.GetBody(LOC, "f|0|") is None
    world.ana.fUpToDate = True
    # A definition that is not the statement at the index its line gives.
    stray = world.Open("/src/other.py", "def f():\n    pass\n").fLogicalCache._fLogicalList[0]
    monkeypatch.setattr(world.ana, "GetScopeDefForFullName", lambda name: stray)
    assert cache.GetBody(LOC, "f|0|") is None
    monkeypatch.undo()
    assert Lines(cache.GetBody(LOC, "f|0|")) == [10]


def test_a_changed_scope_is_found_again(world, cache):
    body = cache.GetBody(LOC, "f|0|")
    world.ana.NotifyScopeLogicalsModified({"C|0|"})
    assert cache.GetBody(LOC, "f|0|") is body
    world.ana.NotifyScopeLogicalsModified({"f|0|"})
    again = cache.GetBody(LOC, "f|0|")
    assert again == body and again is not body
    cache.destroy()                                      # its scope-dependent cache stops watching
    kept = cache.GetBody(LOC, "f|0|")
    world.ana.NotifyScopeLogicalsModified({"f|0|"})
    assert cache.GetBody(LOC, "f|0|") is kept


def test_set_in_cache_and_strip(cache):
    stmts = cache.GetBody(LOC, "")
    cache.SetScopeBodyInCache("loc", "s", ["anything"])
    assert cache.GetBody("loc", "s") == ["anything"]
    cache.SetScopeBodyInCache("loc", "s", None)          # reads as absent
    assert cache.GetBody("loc", "s", create=False) is None
    assert cache._StripComments([]) == []
    kinds = [s.fType for s in cache._StripComments(stmts)]
    assert "comment" not in kinds and "blank line" in kinds
    with pytest.raises(TypeError, match="logical_list"):
        cache._StripComments(())


def test_cache_size_is_read_through_the_instance(world):
    small = type("Small", (ss.CScopeTextCache,), {"kCacheSize": 3})()
    deps = [o for o in gc.get_referents(small) if type(o) is scoperecord.CScopeDependantCache]
    assert [d._fTrimCount for d in deps] == [3] and deps[0].fName == "_fScopeDependantCache"
    small.destroy()


def test_overrides_and_failures(world, cache, monkeypatch):
    found, stripped = [], []

    class Cache(ss.CScopeTextCache):
        def _FindScope(self, loc, scope_name):
            found.append(scope_name)
            return ["a", "b"]

        def _StripComments(self, logical_list):
            stripped.append(list(logical_list))
            return []

    c = Cache()
    assert probe.get_body(c, LOC, "x") == ["a", "b"] and c.GetBody(LOC, "x", False) == []
    assert found == ["x"] and stripped == [["a", "b"]]
    c.destroy()

    def Fails(loc):
        raise RuntimeError("no analysis")
    monkeypatch.setattr(utils, "GetAnalysisForLoc", Fails)
    with pytest.raises(RuntimeError):
        cache.GetBody(LOC, "f|0|")
    monkeypatch.undo()
    assert Lines(cache.GetBody(LOC, "f|0|")) == [10]     # nothing was cached on failure
    bare = ss.CScopeTextCache.__new__(ss.CScopeTextCache)
    with pytest.raises(AttributeError):
        bare.GetBody(LOC, "")


def test_python_defaults():
    assert ss.CScopeTextCache.GetBody.__defaults__ == (True, True)

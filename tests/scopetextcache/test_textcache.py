"""CScopeTextCache: definitions and bodies by completed scope name, the
caches, Clear and destroy."""
import pytest

import tarvtest

from duvadera import scopetextcache
from conftest import Named

SRC = """\
x0 = 0
class C:
    x = 1
    def m(self):
        y = 2
        def g():
            z = 3
    # col 4
# col 0
    w = 3
    def m(self):
        pass
def f():
    pass
def empty():
def last():
"""


@pytest.fixture(name="cache")
def cache_fixture():
  stmts = Named(SRC)
  return scopetextcache.CScopeTextCache(stmts), stmts


def Lines(stmts):
  return [s.fFirstLine for s in stmts]


@pytest.mark.parametrize("name, comments, lines", [
    ("", False, [0, 1, 12, 14, 15]),
    ("", True, [0, 1, 7, 8, 12, 14, 15]),
    ("C", False, [2, 3, 9, 10]),
    ("C|0|", True, [2, 3, 7, 8, 9, 10]),
    (b"C.m", False, [4, 5]),
    ("C|0|.m|1|", False, [11]),
    ("C.m.g", False, [6]),
    ("empty", False, []),
    ("last", True, []),
])
def test_bodies(cache, name, comments, lines):
  tc, _ = cache
  assert Lines(tc.GetBodyOfScope(name, comments)) == lines


def test_hits_return_the_cached_list_and_definitions(cache):
  tc, stmts = cache
  body = tc.GetBodyOfScope("C.m")
  assert tc.GetBodyOfScope("C|0|.m|0|") is body
  assert tc.GetBodyOfScope("C.m", 1) is tc.GetBodyOfScope("C.m", True)
  assert tc.GetBodyOfScope("C.m", 1) is not body
  assert tc.GetScopeDef("C.m") is stmts[3] and tc.GetScopeDef(b"C|0|.m|1|") is stmts[10]
  assert tc.GetScopeDef("") is None
  assert tc._fScopeDefCache[""] is None
  assert set(tc._fScopeTextCache) == {"", "C|0|", "C|0|.m|0|"}
  assert tc._fLogicalList is stmts


@pytest.mark.parametrize("name, shown", [
    ("nope", "'nope|0|'"), ("C.nope", "'C|0|.nope|0|'"), ("nope.m", "'nope|0|'"),
    ("C|0|.m|5|", "'C|0|.m|5|'")])
def test_unknown_names_raise_every_time_and_cache_nothing(cache, name, shown):
  tc, _ = cache
  for _ in range(2):
    with pytest.raises(KeyError) as info:
      tc.GetBodyOfScope(name)
    assert info.value.args == ("No logical found for scope name: " + shown,)
  assert name not in tc._fScopeDefCache and shown.strip("'") not in tc._fScopeDefCache


def test_clear(cache):
  tc, _ = cache

  def Fill():
    for name in ("C.m", "f"):
      tc.GetBodyOfScope(name), tc.GetBodyOfScope(name, True)

  Fill()
  tc.Clear(["C.m"])  # not completed here: nothing of C|0|.m|0| goes
  assert "C|0|.m|0|" in tc._fScopeTextCache
  tc.Clear([b"C|0|.m|0|"])
  assert "C|0|.m|0|" not in tc._fScopeTextCache and "C|0|" in tc._fScopeTextCache
  assert "C|0|.m|0|" not in tc._fScopeDefCache and "C|0|.m|0|" not in tc._fScopeBodyWithCommentsCache
  tc.Clear(iter(["f|0|", "*", 5]))  # "*" ends it: 5 is never converted
  assert not (tc._fScopeTextCache or tc._fScopeBodyWithCommentsCache or tc._fScopeDefCache)
  Fill()
  tc.Clear()
  assert not tc._fScopeTextCache
  assert scopetextcache.CScopeTextCache.Clear.__defaults__ == (("*",),)


def test_answers_stay_until_cleared(cache):
  tc, stmts = cache
  body = tc.GetBodyOfScope("f")
  before = list(body)
  del stmts[13]  # f's pass
  assert tc.GetBodyOfScope("f") == before
  tc.Clear(["f|0|"])
  assert tc.GetBodyOfScope("f") == []
  # A cached definition removed from the list, its body not cached:
  tc.GetScopeDef("empty")
  stmts.remove(tc.GetScopeDef("empty"))
  with pytest.raises(IndexError, match="scope defining logical is not in logical list"):
    tc.GetBodyOfScope("empty")


def test_find_body_refuses_statements_that_start_no_scope(cache):
  tc, stmts = cache
  with pytest.raises(ValueError, match=r"logical must start a scope: <duvadera"):
    tc._FindBodyOfScopeDef(stmts[0], False)
  assert Lines(tc._FindBodyOfScopeDef(None, 0)) == [0, 1, 12, 14, 15]
  assert tc._FindScopeDef("C|0|.m|1|") is stmts[10]


def test_destroy_drops_the_caches(cache):
  tc, stmts = cache
  tc.GetBodyOfScope("C")
  tc.destroy()
  assert (tc._fScopeTextCache, tc._fScopeDefCache, tc._fLogicalList) == (None, None, stmts)
  for call in (lambda: tc.GetBodyOfScope("C"), lambda: tc.GetScopeDef("C"), tc.Clear):
    with pytest.raises(AttributeError):
      call()


def test_construction_and_bad_input():
  with pytest.raises(TypeError, match="Expected list, got tuple"):
    scopetextcache.CScopeTextCache(())
  tc = scopetextcache.CScopeTextCache(None)
  assert tc.GetScopeDef("") is None
  with pytest.raises(TypeError):
    tc.GetBodyOfScope("")  # len(None)
  with pytest.raises((TypeError, AssertionError)):  # AsStr's own check
    tc.GetBodyOfScope(5)
  with pytest.raises(TypeError, match=r"takes at least 1 positional argument \(0 given\)"):
    tc.GetBodyOfScope()
  with pytest.raises((TypeError, AssertionError)):
    tc.Clear([None])


def test_absurdly_deep_names_raise_recursion_error():
  tc = scopetextcache.CScopeTextCache(Named("def a():\n    pass\n"))
  with pytest.raises(RecursionError, match=r"^maximum recursion depth exceeded (in|while) "):
    tc.GetScopeDef(".".join(["a"] * 3000))
  with pytest.raises(KeyError):
    tc.GetScopeDef("b" * (1 << 20))
  # Under a high interpreter limit the runtime's own limit stops the walk
  # (Python frames count towards it), and its message names the walk after
  # a separator.
  out = tarvtest.python_ok("""
      import sys
      from duvadera import logicalstmt, scopetextcache
      stmts = logicalstmt.LogicalsForText("def a():\\n    pass\\n")
      scopetextcache.CChangeFinder(stmts).FindChanges(list(stmts), [])
      sys.setrecursionlimit(10 ** 6)
      def Deep(n):
          if n:
              return Deep(n - 1)
          try:
              scopetextcache.CScopeTextCache(stmts).GetScopeDef(".".join(["a"] * 3000))
          except RecursionError as e:
              return str(e)
      print(Deep(19000))
  """)
  assert out == "maximum recursion depth exceeded in CScopeTextCache._FindScopeDef\n"

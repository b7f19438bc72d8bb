"""The module's set-up: globals, classes on CDisposable that cannot be
derived from, the method tables as an importer binds them, and
GetFullNameForScopeDef in both assertion modes."""
import os

import pytest

import scopetextcache_probe as probe
import tarvtest
from duvadera import logicalstmt, scopetextcache
from duvadera.scopetextcache import CChangeFinder, CScopeTextCache
from tarvbase.disposable import CDisposable
from conftest import Named, Stmt


def test_globals_and_classes():
  names = [n for n in vars(scopetextcache) if not n.startswith("__")]
  assert names == ["_kNotFound", "CScopeTextCache", "CChangeFinder", "tarvbase", "_quickops",
                   "logicalstmt", "symboldata", "utf8text", "GetFullNameForScopeDef"]
  assert scopetextcache._kNotFound is None and scopetextcache.logicalstmt is logicalstmt
  for cls in (CScopeTextCache, CChangeFinder):
    assert issubclass(cls, CDisposable)
    with pytest.raises(TypeError):
      type("Sub", (cls,), {})
  assert probe.table_slots() == (8, 23)


def test_tables_as_an_importer_calls_them():
  stmts = Named("class A:\n    x = 1\n")
  f = CChangeFinder(stmts)
  new = logicalstmt.LogicalsForText("class A:\n    y = 2\n", 0)[1]
  old, stmts[1] = stmts[1], new
  assert probe.find_changes(f, [new], [old]) == ({"A|0|"}, set(), set())
  assert probe.finder_state(f) == (stmts, 0, -1, -1, -1)
  assert probe.body(CScopeTextCache(stmts), b"A", 0) == [new]
  assert probe.destroyed(f) is False
  f.destroy()
  assert probe.destroyed(f) is True and probe.finder_state(f)[0] is None


def test_object_fields_take_part_in_cycle_collection():
  import gc
  freed = []

  class Holder(Stmt):
    def __del__(self):
      freed.append(True)

  for cls in (CChangeFinder, CScopeTextCache):
    stmts = [Holder("assignment", 0, 0)]
    obj = cls(stmts)
    stmts[0].owner = obj  # a cycle through _fLogicalList
    assert stmts in gc.get_referents(obj)
    del stmts, obj
    gc.collect()
  assert freed == [True, True]


def test_parameter_names_and_arity_messages():
  f = CChangeFinder([])
  for method, params in [("FindChanges", ("added_list", "removed_list")),
                         ("_ProcessDedentedComments", ("first_comment_i",)),
                         ("_PropagateScopeIndexChangeForward",
                          ("old_scope_name", "new_scope_name", "start_i", "end_i"))]:
    code = getattr(CChangeFinder, method).__code__
    assert code.co_varnames[1:code.co_argcount] == params
  assert f._GetLeafScopeWithIndex(scope_index=2, logical=Stmt("class definition", 0, 0, "K")) \
      == "K|2|"
  with pytest.raises(TypeError, match=r"_UpdateScopesSeen\(\) takes exactly 1 positional "
                     r"argument \(2 given\)"):
    f._UpdateScopesSeen(1, 2)
  with pytest.raises(TypeError, match="unexpected keyword argument 'nope'"):
    f.FindChanges([], [], nope=1)


FULL_NAMES = [
    (None, ""),
    (Stmt("function definition", 0, 0, "f|0|", ""), "f|0|"),
    (Stmt("function definition", 4, 0, "m|1|", "C|0|"), "C|0|.m|1|"),
    (Stmt("class definition", 4, 0, "Inner|0|", "outer|0|"), "outer|0|.Inner|0|"),
]


@pytest.mark.parametrize("logical, want", FULL_NAMES)
def test_full_name_for_scope_def(logical, want):
  assert scopetextcache.GetFullNameForScopeDef(logical=logical) == want


def test_full_name_checks_only_with_assertions():
  plain = Stmt("assignment", 4, 0, None, "f|0|")
  unnamed = Stmt("function definition", 0, 0, "f", None)
  for bad in (plain, unnamed):
    with pytest.raises(AssertionError):
      scopetextcache.GetFullNameForScopeDef(bad)
  out = tarvtest.python_ok("""
      import sys
      sys.path.insert(0, %r)
      from conftest import Stmt
      from duvadera.scopetextcache import GetFullNameForScopeDef as Full
      print(Full(Stmt("assignment", 4, 0, None, "f|0|")))
      print(Full(Stmt("assignment", 4, 0, None, None)))
      try:
          Full(Stmt("function definition", 0, 0, "f", None))
      except TypeError:
          print("TypeError")
  """ % os.path.dirname(os.path.abspath(__file__)), "-O")
  assert out == "f|0|\nNone\nTypeError\n"
  with pytest.raises(TypeError):
    scopetextcache.GetFullNameForScopeDef()

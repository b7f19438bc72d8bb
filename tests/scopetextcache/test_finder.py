"""CChangeFinder: the whole-list pass, removed and added statements, comment
runs, scope-name maintenance and the scopes-seen map, checked on the
documented examples and against the model (model.py)."""
import os

import pytest

import tarvtest
from duvadera import logicalstmt, scopetextcache
from duvadera.scopetextcache import CChangeFinder
from conftest import Duck, Named, Split, Stmt
from edits import Names
from model import ModelFinder

pytestmark = pytest.mark.native


def WholePass(text, cls=CChangeFinder):
  stmts = Split(text)
  return cls(stmts).FindChanges(list(stmts), []), stmts


@pytest.mark.parametrize("text, result, names", [
    ("", ({""}, set(), set()), []),
    ("class A:\n    def f(self):\n        x = 1\n",
     ({"", "A|0|", "A|0|.f|0|"}, {"A|0|"}, {"A|0|.f|0|"}),
     [("", "A|0|"), ("A|0|", "f|0|"), ("A|0|.f|0|", None)]),
    ("def g():\n    pass\ndef g():\n    pass\n", ({"", "g|0|", "g|1|"}, set(), {"g|0|", "g|1|"}),
     [("", "g|0|"), ("g|0|", None), ("", "g|1|"), ("g|1|", None)]),
    # a statement at the definition's indentation closes it; a column-0
    # comment inside a body takes the scope of the statement after it
    ("def f():\n    x = 1\n# c\n    y = 2\nz = 3\n", ({"", "f|0|"}, set(), {"f|0|"}),
     [("", "f|0|"), ("f|0|", None), ("f|0|", None), ("f|0|", None), ("", None)]),
    # the name table: f, its body, C, C.m, m's body, a second f
    ("def f():\n    a\nclass C:\n    def m(self):\n        b\ndef f():\n    c\n",
     ({"", "f|0|", "C|0|", "C|0|.m|0|", "f|1|"}, {"C|0|"}, {"f|0|", "C|0|.m|0|", "f|1|"}),
     [("", "f|0|"), ("f|0|", None), ("", "C|0|"), ("C|0|", "m|0|"), ("C|0|.m|0|", None),
      ("", "f|1|"), ("f|1|", None)]),
    # a class and a function of one name share the count; scopes count apart
    ("class f:\n    def m(self): pass\ndef f(): pass\nclass D:\n    def m(self): pass\n",
     ({"", "f|0|", "f|0|.m|0|", "f|1|", "D|0|", "D|0|.m|0|"}, {"f|0|", "D|0|"},
      {"f|0|.m|0|", "f|1|", "D|0|.m|0|"}),
     [("", "f|0|"), ("f|0|", "m|0|"), ("", "f|1|"), ("", "D|0|"), ("D|0|", "m|0|")]),
])
def test_whole_list_pass(text, result, names):
  got, stmts = WholePass(text)
  assert got == result
  assert [(s.fScopeName, s.fLocalScopeName) for s in stmts] == names
  assert WholePass(text, ModelFinder)[0] == result


def Edit(stmts, finder, at, count, new_text):
  """Replaces stmts[at:at+count] with the statements of new_text (line
  numbers continue where the removed ones started); returns the result."""
  first = stmts[at].fFirstLine if at < len(stmts) else (
      stmts[-1].fFirstLine + stmts[-1].fLineCount if stmts else 0)
  added = logicalstmt.LogicalsForText(new_text, first) if new_text else []
  removed = stmts[at:at + count]
  delta = sum(s.fLineCount for s in added) - sum(s.fLineCount for s in removed)
  for s in stmts[at + count:]:
    s.SetLineRange(s.fFirstLine + delta, s.fLineCount)
  stmts[at:at + count] = added
  return finder.FindChanges(added, removed)


BASE = "def f():\n    x = 1\ndef g():\n    y = 2\n"

# (base text, at, count, inserted text, result, names afterwards)
EDITS = [
    # the renumbering example: a second f inserted at the top
    (BASE, 0, 0, "def f():\n    z = 0\n",
     ({"", "f|0|", "f|1|"}, set(), {"f|0|", "f|1|"}),
     [("", "f|0|"), ("f|0|", None), ("", "f|1|"), ("f|1|", None), ("", "g|0|"), ("g|0|", None)]),
    # a g added before g: the new one takes g|0|, the old one is renumbered
    (BASE, 2, 0, "def g():\n    pass\n",
     ({"", "g|0|", "g|1|"}, set(), {"g|0|", "g|1|"}),
     [("", "f|0|"), ("f|0|", None), ("", "g|0|"), ("g|0|", None), ("", "g|1|"), ("g|1|", None)]),
    # an ordinary body statement replaced: only its scope is reported
    (BASE, 1, 1, "    x = 2\n", ({"f|0|"}, set(), set()), None),
    # removing the last statements of the file
    (BASE, 2, 2, "", ({"", "g|0|"}, set(), {"g|0|"}), [("", "f|0|"), ("f|0|", None)]),
    # a removed method reports its class and itself
    ("class A:\n    def f(self):\n        pass\n    x = 1\n", 1, 2, "",
     ({"A|0|", "A|0|.f|0|"}, set(), {"A|0|.f|0|"}), [("", "A|0|"), ("A|0|", None)]),
    # an indented comment at index 0 is never dedented: module scope
    (BASE, 0, 0, "    # c\n", ({""}, set(), set()), None),
    # a new statement at module level
    (BASE, 4, 0, "z = 3\n", ({""}, set(), set()), None),
    # two dedented comments before a body statement take the function's scope
    ("def f():\n    x = 1\n    y = 2\n", 2, 0, "# a\n# b\n", ({"f|0|"}, set(), set()),
     [("", "f|0|"), ("f|0|", None), ("f|0|", None), ("f|0|", None), ("f|0|", None)]),
    # comments right after a definition line at its own indentation belong
    # to the body after them, as in the whole-list pass (the incremental rules
    # first give them the module scope, which is reported too)
    (BASE, 1, 0, "# a\n# b\n", ({"", "f|0|"}, set(), set()),
     [("", "f|0|"), ("f|0|", None), ("f|0|", None), ("f|0|", None), ("", "g|0|"),
      ("g|0|", None)]),
    # the same before module code take the module scope
    (BASE, 2, 0, "# a\n# b\n", ({""}, set(), set()), None),
    # a def moves the deeper statements after it into its scope
    ("def f():\n    x = 1\n    y = 2\nz = 3\n", 1, 0, "def h():\n",
     ({"", "f|0|", "h|0|"}, set(), {"h|0|"}),
     [("", "f|0|"), ("", "h|0|"), ("h|0|", None), ("h|0|", None), ("", None)]),
    # a def dedented out of a class takes its methods along
    ("class C:\n    def m(self):\n        a\n    def n(self):\n        b\n", 0, 1, "def C():\n",
     None, None),
    # a blank line right after a class line, then a same-named class on top:
    # the body must follow the renumbered class (the whitespace stop fault)
    ("class A:\n\n    x = 1\n", 0, 0, "class A:\n    pass\n",
     ({"", "A|0|", "A|1|"}, {"A|0|", "A|1|"}, set()), None),
]


@pytest.mark.parametrize("base, at, count, text, result, names", EDITS)
def test_edits_match_the_model_and_the_documented_results(base, at, count, text, result, names):
  got = []
  for cls in (CChangeFinder, ModelFinder):
    stmts = Named(base)
    got.append((Edit(stmts, cls(stmts), at, count, text), Names(stmts)))
  assert got[0] == got[1]
  if result is not None:
    assert got[0][0] == result
  if names is not None:
    assert [n[1:] for n in got[0][1]] == names


def test_blank_line_after_class_line_is_passed_over_by_renumbering():
  # One edit adds a same-named class on top and a blank line after the old
  # class line: the blank line holds the module scope while the old class is
  # renumbered, and the renumbering must go on past it into the body.
  stmts = Named("class A:\n    x = 1\n")
  f = CChangeFinder(stmts)
  fresh = Split("class A:\n    pass\nclass A:\n\n    x = 1\n")
  added = [fresh[0], fresh[1], fresh[3]]
  stmts[1].SetLineRange(4, 1)
  stmts[0].SetLineRange(2, 1)
  stmts[:] = [fresh[0], fresh[1], stmts[0], fresh[3], stmts[1]]
  assert f.FindChanges(added, []) == ({"", "A|0|", "A|1|"}, {"A|0|", "A|1|"}, set())
  assert [s.fScopeName for s in stmts] == ["", "A|0|", "", "A|1|", "A|1|"]


def test_state_between_and_during_calls():
  stmts = Named(BASE)
  f = CChangeFinder(stmts)
  fields = lambda: (f._fCurrentContentsChanges, f._fCurrentClassChanges,
                    f._fCurrentFunctionChanges, f._fScopesSeen, f._fEndIndexForScopesSeen,
                    f._fNextChangeIndex, f._fLastProcessedIndex, f._fLastAddedScopeIndentLevel)
  assert fields() == (None, None, None, None, 0, -1, -1, -1)
  seen = []

  class Reentrant(Stmt):

    def SetScopeName(self, name):
      with pytest.raises(ValueError, match="FindChanges cannot be called recursively"):
        f.FindChanges([], [])
      seen.append([type(x).__name__ for x in fields()[:4]])
      super().SetScopeName(name)

  new = Reentrant("assignment", 0, 100)
  stmts.append(new)
  assert f.FindChanges([new], []) == ({""}, set(), set())
  assert seen == [["set", "set", "set", "dict"]]  # the running call is undisturbed
  assert fields() == (None, None, None, None, 0, -1, -1, -1)
  with pytest.raises(AttributeError):
    f._fNextChangeIndex = 3
  # Failures clean up too.
  with pytest.raises(TypeError):
    f.FindChanges(None, [])
  assert fields() == (None, None, None, None, 0, -1, -1, -1)
  f.destroy()
  assert f._fLogicalList is None
  with pytest.raises(TypeError):
    f.FindChanges([], [])
  assert fields()[0] is None


def test_added_statement_missing_from_the_list_changes_nothing():
  stmts = Named(BASE)
  before = Names(stmts)
  stray = Split("def f():\n")[0]
  out = RunOptimized("""
      from duvadera import logicalstmt, scopetextcache
      stmts = logicalstmt.LogicalsForText(%r)
      f = scopetextcache.CChangeFinder(stmts)
      f.FindChanges(list(stmts), [])
      try:
          f.FindChanges([logicalstmt.LogicalsForText("def f():\\n")[0]], [])
      except ValueError as e:
          print(e)
  """ % BASE)
  assert out == "added logical is not in the logical list\n"
  with pytest.raises(AssertionError):
    CChangeFinder(stmts).FindChanges([stray], [])
  assert Names(stmts) == before


def RunOptimized(code):
  return tarvtest.python_ok(code, "-O")


# ---------------------------------------------------------------------------
# The helpers called one by one


@pytest.mark.parametrize("local, index, want", [
    (None, 0, None), ("f", -1, None), ("f", 0, "f|0|"), ("f", 2, "f|2|"), ("f|1|", 1, "f|1|"),
    ("f|1|", 0, "f|0|"), ("f|1|[int]", 3, "f|3|")])
def test_leaf_scope_with_index(local, index, want):
  s = Stmt("function definition", 0, 0, local)
  got = CChangeFinder([])._GetLeafScopeWithIndex(s, index)
  assert got == want
  if local == want:
    assert got is local


CONTAINING = [
    ("    x = 1\n", 0, ""),
    ("# a\n\nx = 1\n", 2, ""),
    ("def f():\n    if a:\n        x = 1\n", 2, "f|0|"),
    ("class C:\n    def m(self):\n        x = 1\n", 2, "C|0|.m|0|"),
    ("def f():\n    x = 1\n# c\n", 2, "f|0|"),
    ("def g():\n    # c\n", 1, "g|0|"),
    ("def g():\n    x = 1\n    y = 2\n", 2, None),  # x has no name yet
]


def test_find_scope_name_containing_logical():
  # Between calls the next-change index is -1, which the debug check
  # refuses, so the table runs without assertions.
  out = RunOptimized("""
      import os, sys
      sys.path[:0] = [%r, os.path.dirname(%r)]
      from conftest import Named
      from test_finder import CONTAINING
      from duvadera.scopetextcache import CChangeFinder
      for text, i, want in CONTAINING:
          stmts = Named(text)
          if want is None:
              stmts[1].SetScopeName(None)
          got = CChangeFinder(stmts)._FindScopeNameContainingLogical(i)
          print(repr(got) if got != want else "ok")
  """ % (HERE, HERE))
  assert out == "ok\n" * len(CONTAINING)
  with pytest.raises(AssertionError):
    CChangeFinder(Named("x = 1\n"))._FindScopeNameContainingLogical(0)


HERE = os.path.dirname(os.path.abspath(__file__))


def test_logical_in_scope_changed_and_set_names(finder):
  f = finder([])
  d = Stmt("function definition", 4, 0, "m|0|", "C|0|")
  f._LogicalInScopeChanged(d, "C|0|", "B|0|")
  assert (f._fCurrentContentsChanges, f._fCurrentFunctionChanges) == ({"C|0|", "B|0|"},
                                                                      {"C|0|.m|0|"})
  f._LogicalInScopeChanged(d, "C|0|", old_leaf_scope="x|0|", old_containing_scope="B|0|")
  assert f._fCurrentFunctionChanges == {"C|0|.m|0|", "B|0|.x|0|"}
  f._LogicalInScopeChanged(Stmt("class definition", 0, 0, "K|0|"), "")
  assert f._fCurrentClassChanges == {"K|0|"}
  stmts = [d]
  f = finder(stmts)
  assert f._SetLogicalScopeNames(d, 0, ("C|0|", "m|0|")) is False
  assert f._SetLogicalScopeNames(d, 0, ["D|0|", "m|0|"]) is True
  assert f._fCurrentFunctionChanges == set()  # a scope change alone is the caller's to report
  assert f._SetLogicalScopeNames(d, 0, ("D|0|", "m|1|")) is True
  assert f._fCurrentFunctionChanges == {"D|0|.m|1|"}
  for pair in [("a",), ("a", "b", "c")]:
    with pytest.raises(ValueError, match="values to unpack"):
      f._SetLogicalScopeNames(d, 0, pair)
  plain = Stmt("assignment", 0, 0)
  stmts.append(plain)
  assert f._UpdateContainingScope(plain, 1, "X") is None
  assert plain.fScopeName == "X" and "X" in f._fCurrentContentsChanges
  with pytest.raises(TypeError, match="Argument 'scope_name' has incorrect type"):
    f._UpdateContainingScope(plain, 1, 5)


def test_removed_statements(finder):
  stmts = Named("def f():\n    a = 1\n    b = 2\n    c = 3\n")
  f = finder(stmts)
  never_named = Split("x = 1\n")[0]
  assert f._ProcessRemovedLogicals([never_named]) == [] and f._fCurrentContentsChanges == set()
  a, b = stmts.pop(1), stmts.pop(1)
  stmts[1].SetLineRange(1, 1)
  # both land on the statement now at line 1 (then line 2 is past it): one entry
  assert f._ProcessRemovedLogicals([a, b, stmts[0]]) == [1, 0]
  assert f._fCurrentContentsChanges == {"", "f|0|"} and f._fCurrentFunctionChanges == {"f|0|"}


def test_scopes_seen(finder):
  stmts = Named("def f(): pass\ndef f(): pass\nclass f: pass\nx = 1\n")
  f = finder(stmts)
  assert f._FindScopeIndexForLogical(stmts[2], 2) == 2
  assert (f._fEndIndexForScopesSeen, f._fScopesSeen) == (2, {"f": 1})
  f._UpdateScopesSeen(99)
  assert f._fEndIndexForScopesSeen == 4
  f._UpdateScopesSeen(0)
  assert f._UpdateScopesSeenWithStartScopeLogical(stmts[0], "C|0|", True) == 0
  assert f._fScopesSeen == {"f": 2, "C|0|.f|0|": 0}
  # A definition whose name has no index gets one and reports only that
  # (the debug check refuses it).
  out = RunOptimized("""
      import sys
      sys.path.insert(0, %r)
      from conftest import Duck
      from duvadera.scopetextcache import CChangeFinder
      stmts = Duck("def g(): pass\\nx = 1\\n")
      stmts[0].fScopeName = stmts[1].fScopeName = ""
      f = CChangeFinder(stmts)
      f._PrepareForFind()
      f._UpdateScopesSeen(2)
      print(stmts[0].fLocalScopeName, f._fCurrentFunctionChanges, f._fCurrentContentsChanges)
  """ % HERE)
  assert out == "g|0| {'g|0|'} {''}\n"


def test_propagation_stops_at_the_first_other_statement(finder):
  stmts = Duck("def f():\n    a\n\n    b\nc\n    d\n")
  names = ["", "f|0|", "", "f|0|", "", "f|0|"]
  for s, n in zip(stmts, names):
    s.fScopeName = n
  f = finder(stmts)
  f._PropagateScopeIndexChangeForward("f|0|", "f|1|", 1, 6)
  assert [s.fScopeName for s in stmts] == ["", "f|1|", "", "f|1|", "", "f|0|"]
  assert f._fCurrentContentsChanges == {"f|1|"}
  f._PropagateScopeIndexChangeForward("f|1|", "f|2|", 1, 2)
  assert stmts[3].fScopeName == "f|1|"


# ---------------------------------------------------------------------------
# Bad input: messages, index bounds, statements that edit the list


def Idle(f):
  """A finder over the same list that is not inside a call."""
  return CChangeFinder(f._fLogicalList)


@pytest.mark.parametrize("call, exc, match", [
    (lambda f: CChangeFinder(()), TypeError, "Expected list, got tuple"),
    (lambda f: Idle(f).FindChanges((), []), TypeError,
     r"Argument 'added_list' has incorrect type \(expected list, got tuple\)"),
    (lambda f: Idle(f).FindChanges([], {}), TypeError, "Argument 'removed_list' has incorrect type"),
    (lambda f: Idle(f).FindChanges([]), TypeError, r"takes exactly 2 positional arguments \(1 given\)"),
    (lambda f: Idle(f).FindChanges([], [5]), TypeError,
     "Cannot convert int to duvadera.logicalstmt.CLogicalStmt"),
    (lambda f: Idle(f).FindChanges([], [None]), AttributeError, "fScopeName"),
    (lambda f: Idle(f).FindChanges([object()], []), AttributeError, "fFirstLine"),
    (lambda f: f._ProcessAddedLogicals([], None), AttributeError, "sort"),
    (lambda f: f._ProcessAddedLogicals([], [7]), IndexError, "out of range"),
    (lambda f: f._ProcessDedentedComments(-1), IndexError, "first_comment_i"),
    (lambda f: f._ProcessDedentedComments(4), IndexError, "first_comment_i"),
    (lambda f: f._ProcessNonDedentedComment(None, 9), IndexError, "logical_i"),
    (lambda f: f._FindScopeNameContainingLogical(-1), IndexError, "index out of range"),
    (lambda f: f._PropagateScopeIndexChangeForward("", "x", -1, 2), IndexError, "out of range"),
    (lambda f: f._PropagateScopeIndexChangeForward("", "x", 0, 9), IndexError, "out of range"),
    (lambda f: f._LogicalInScopeChanged(None), TypeError, "takes at least 2"),
    (lambda f: f._UpdateScopesSeen("1"), TypeError, None),
])
def test_bad_input_messages(call, exc, match):
  stmts = Named(BASE)
  f = CChangeFinder(stmts)
  f._PrepareForFind()
  with pytest.raises(exc, match=match):
    call(f)


def test_scan_index_outside_the_list_raises():
  out = RunOptimized("""
      from duvadera import logicalstmt, scopetextcache
      stmts = logicalstmt.LogicalsForText(%r)
      f = scopetextcache.CChangeFinder(stmts)
      f.FindChanges(list(stmts), [])
      f._PrepareForFind()
      f._ProcessAddedLogicals([], [])  # the next-change index stays -1
      for first in (-3, 0):
          try:
              f._ScanForwardForChangedScopes(first)
              print("ok")
          except IndexError as e:
              print("IndexError")
  """ % BASE)
  assert out == "IndexError\nok\n"


class ListEditor(Stmt):
  """A statement whose setter edits the list it stands in."""

  def __init__(self, stmts, how, *args):
    super().__init__(*args)
    self.stmts, self.how = stmts, how

  def SetScopeName(self, name):
    super().SetScopeName(name)
    if self.how == "clear":
      del self.stmts[:]
    elif self.how == "grow":
      self.stmts.extend(Duck("x = 1\n" * 3))
    elif self.how == "shuffle":
      self.stmts.reverse()
    elif self.how == "destroy":
      self.finder.destroy()


@pytest.mark.parametrize("how", ["clear", "grow", "shuffle", "destroy"])
@pytest.mark.parametrize("at", [0, 1, 3])
def test_setters_that_edit_the_list(how, at):
  stmts = Duck("def f():\n    x = 1\n    def g():\n        y = 2\nz = 3\n")
  s = stmts[at]
  stmts[at] = ListEditor(stmts, how, s.fType, s.fIndentLevel, s.fFirstLine, s.fLocalScopeName)
  f = stmts[at].finder = CChangeFinder(stmts)
  for call in (lambda: f.FindChanges(list(stmts), []),
               lambda: f.FindChanges(stmts[at:at + 1], [])):
    try:
      call()
    except (IndexError, TypeError, AttributeError, ValueError, AssertionError):
      pass
  assert f._fCurrentContentsChanges is None


def test_many_definitions_moved_into_a_new_class_use_no_c_stack():
  # Each method renamed by the scan after the new class line rescans the
  # statements after it: a hundred thousand levels deep in the old design.
  n = int(os.environ.get("SCOPETEXTCACHE_DEEP", 100000))
  out = RunOptimized("""
      from duvadera import logicalstmt, scopetextcache
      n = %d
      text = "".join("    def m%%d(self):\\n" %% i for i in range(n))
      stmts = logicalstmt.LogicalsForText("class A:\\n" + text)
      head = stmts.pop(0)
      for s in stmts:
          s.SetLineRange(s.fFirstLine - 1, 1)
      f = scopetextcache.CChangeFinder(stmts)
      f.FindChanges(list(stmts), [])
      for s in stmts:
          s.SetLineRange(s.fFirstLine + 1, 1)
      head.SetLineRange(0, 1)
      stmts.insert(0, head)
      contents, classes, functions = f.FindChanges([head], [])
      print(len(contents), classes, len(functions), stmts[-1].fScopeName,
            stmts[-1].fLocalScopeName)
  """ % n)
  assert out == "2 {'A|0|'} %d A|0| m%d|0|\n" % (2 * n, n - 1)


class CountingStmt(Stmt):
  """Counts the reads of its scope name."""
  reads = 0

  @property
  def fScopeName(self):
    CountingStmt.reads += 1
    return self._scope

  @fScopeName.setter
  def fScopeName(self, name):
    self._scope = name


def test_renumbered_methods_are_walked_once():
  # A class inserted after the first of n same-named methods renumbers every
  # later one; each renumbered method's nested scan corrects the statements
  # after it, and the scan it is nested in goes on where that one stopped
  # instead of walking them again.
  def Reads(n):
    text = "class A:\n" + "    def m(self):\n        return 1\n" * n
    stmts = [CountingStmt(s.fType, s.fIndentLevel, s.fFirstLine, s.fLocalScopeName)
             for s in Split(text)]
    f = CChangeFinder(stmts)
    f.FindChanges(list(stmts), [])
    for s in stmts[3:]:
      s.fFirstLine += 1
    b = CountingStmt("class definition", 0, 3, "B")
    stmts.insert(3, b)
    CountingStmt.reads = 0
    contents, classes, functions = f.FindChanges([b], [])
    assert len(functions) == 2 * n - 2 and stmts[-1].fScopeName == "B|0|.m|%d|" % (n - 2)
    return CountingStmt.reads
  small, large = Reads(100), Reads(400)
  assert large < 5 * small


def test_whole_list_pass_reports_the_names_the_statements_hold():
  # The defined names reported are the objects the scopes' statements hold,
  # not copies: with deep nesting each holds the whole chain of scopes.
  text = "".join(" " * d + ("class C%d:\n" if d % 2 else "def f%d():\n") % d for d in range(40))
  stmts = Split(text + " " * 40 + "x = 1\n")
  contents, classes, functions = CChangeFinder(stmts).FindChanges(list(stmts), [])
  held = {id(s.fScopeName) for s in stmts}
  assert len(classes) == len(functions) == 20
  assert all(id(name) in held for name in classes | functions | contents)


@pytest.mark.parametrize("nested", [False, True])
def test_a_renumbered_body_shares_one_scope_name(nested):
  # A class put above a class of its name renumbers the old one; its body
  # statements get the new name as one object, as a fresh pass gives them,
  # not a copy each (each copy holds the whole chain of enclosing scopes).
  inner = "    class B:\n" + "".join("        x%d = %d\n" % (i, i) for i in range(50))
  body = inner if nested else "".join("    x%d = %d\n" % (i, i) for i in range(50))
  stmts = Named("class A:\n" + body)
  f = CChangeFinder(stmts)
  added = logicalstmt.LogicalsForText("class A:\n    pass\n")
  for s in stmts:
    s.SetLineRange(s.fFirstLine + 2, s.fLineCount)
  stmts[0:0] = added
  f.FindChanges(list(added), [])
  moved = stmts[4:] if nested else stmts[3:]
  assert {s.fScopeName for s in moved} == {"A|1|.B|0|" if nested else "A|1|"}
  assert len({id(s.fScopeName) for s in moved}) == 1


def test_replaced_partner_functions_take_effect(monkeypatch):
  calls = []

  def Spy(name, fn):
    def Wrapper(*args):
      calls.append(name)
      return fn(*args)
    return Wrapper

  from duvadera import _quickops, symboldata
  for mod, name in [(logicalstmt, "IsScopeStartLogical"), (logicalstmt, "IsWhitespaceLogical"),
                    (_quickops, "IndexForLineno"), (_quickops, "FindIndexOfLogical"),
                    (symboldata, "LeafScopeNameHasIndex"),
                    (scopetextcache, "GetFullNameForScopeDef")]:
    monkeypatch.setattr(mod, name, Spy(name, getattr(mod, name)))
  stmts = Named(BASE)
  f = CChangeFinder(stmts)
  Edit(stmts, f, 1, 1, "    def h():\n        pass\n")
  assert set(calls) == {"IsScopeStartLogical", "IsWhitespaceLogical", "IndexForLineno",
                        "FindIndexOfLogical", "LeafScopeNameHasIndex", "GetFullNameForScopeDef"}
  monkeypatch.setattr(logicalstmt, "IsScopeStartLogical", lambda s: False)
  got, _ = WholePass("def f():\n    pass\n")
  assert got == ({""}, set(), set())

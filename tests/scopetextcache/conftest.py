"""Shared helpers of the duvadera.scopetextcache suite: statement lists from
source text, named by a whole-list pass, and a duck-typed statement."""
import textwrap

import pytest

from duvadera import logicalstmt, scopetextcache


def Split(text):
  return logicalstmt.LogicalsForText(textwrap.dedent(text))


def Named(text):
  """The statements of a text, named by a whole-list pass."""
  stmts = Split(text)
  scopetextcache.CChangeFinder(stmts).FindChanges(list(stmts), [])
  return stmts


class Stmt:
  """Any object with the members stands in a list."""

  def __init__(self, ftype, indent, first_line, local=None, scope=None):
    self.fType, self.fIndentLevel, self.fFirstLine, self.fLineCount = ftype, indent, first_line, 1
    self.fLocalScopeName, self.fScopeName = local, scope

  def SetScopeName(self, name):
    self.fScopeName = name

  def SetLocalScopeName(self, name):
    self.fLocalScopeName = name

  def __repr__(self):
    return "Stmt(%r, %r)" % (self.fType, self.fFirstLine)


def Duck(text):
  """Duck-typed copies of the statements of a text."""
  return [Stmt(s.fType, s.fIndentLevel, s.fFirstLine, s.fLocalScopeName) for s in Split(text)]


@pytest.fixture(name="finder")
def finder_fixture():
  """A change finder inside a FindChanges call, as its helpers expect."""

  def Make(stmts):
    f = scopetextcache.CChangeFinder(stmts)
    f._PrepareForFind()
    return f
  return Make

"""Random edits of real files, many of them undone again: after each step,
spliced into the list the way an editor does it, the native finder gives
exactly the model's names and result sets, and every statement has the
names a fresh whole-list pass gives the new text."""
import os
import random
import pytest

import tarvtest
from duvadera import scopetextcache
from edits import Names, Pair, RandomEdit

HERE = os.path.dirname(os.path.abspath(__file__))
STDLIB = os.path.dirname(os.__file__)
FILES = ["textwrap.py", "dataclasses.py", "argparse.py", "string.py", "inspect.py",
         "typing.py", "enum.py", "ast.py"]
EDITS = int(os.environ.get("SCOPETEXTCACHE_EDITS", 200))


def Fresh(stmts):
  scopetextcache.CChangeFinder(stmts).FindChanges(list(stmts), [])
  return stmts


def Check(path, seed, edits):
  """Runs about `edits` steps over one file: rounds of one to three random
  edits (often leaving the text invalid in between), half of them undone at
  the end of the round. Returns the number of steps whose result named a
  class or function scope."""
  text = open(path, encoding="utf-8").read()
  rng = random.Random(seed)
  pair = Pair(scopetextcache.CChangeFinder, text)
  assert pair.last[0] == pair.last[1]
  renames = steps = 0
  while steps < edits:
    start = pair.lines
    round_ = [RandomEdit(rng, start)]
    while len(round_) < 3 and rng.random() < 0.4:
      round_.append(RandomEdit(rng, round_[-1]))
    if rng.random() < 0.5:
      round_.append(start)
    for lines in round_:
      fresh = pair.Apply(lines)
      got, want = pair.last
      assert got == want, (path, seed, steps)
      assert Names(pair.native) == Names(pair.model), (path, seed, steps)
      assert Names(pair.native) == Names(Fresh(fresh)), (path, seed, steps)
      renames += bool(got[1] or got[2])
      steps += 1
  return renames


@pytest.mark.native
def test_an_edit_and_its_undo_leave_the_whole_list_names():
  # A statement typed into the blank line of a function and undone: the
  # blank line is named from the body after it again, as a fresh pass does.
  text = "def f():\n\n    y = 2\n    z = 3\n"
  pair = Pair(scopetextcache.CChangeFinder, text)
  for lines in (["def f():", "x = 1", "    y = 2", "    z = 3", ""], text.split("\n")):
    fresh = pair.Apply(lines)
    assert Names(pair.native) == Names(pair.model) == Names(Fresh(fresh))
  assert [s.fScopeName for s in pair.native] == ["", "f|0|", "f|0|", "f|0|"]


@pytest.mark.native
@pytest.mark.parametrize("name", FILES)
def test_random_edits_of_real_files(name):
  renames = Check(os.path.join(STDLIB, name), name, EDITS)
  assert renames > EDITS // 20  # the edits reach definitions, not only bodies


def test_random_edits_without_assertions():
  out = tarvtest.python_ok("""
      import os, sys
      sys.path[:0] = [%r, os.path.dirname(%r)]
      from test_differential import Check, STDLIB
      print(Check(os.path.join(STDLIB, "argparse.py"), 7, %d) > 0)
  """ % (HERE, HERE, EDITS), "-O")
  assert out == "True\n"

"""Random edits of real files, many of them undone again: after each step,
spliced into the list the way an editor does it, the native finder gives
exactly the model's names and result sets, and every statement has the
names a fresh whole-list pass gives the new text."""
import os
import random
import pytest

import tarvtest
from duvadera import scopetextcache
from edits import INSERTS, Names, Pair, RandomEdit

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
@pytest.mark.parametrize("text, typed", [
    # typed into the blank line of a function: the blank line is named from
    # the body after it again, as a fresh pass does
    ("def f():\n\n    y = 2\n    z = 3\n", ["def f():", "x = 1", "    y = 2", "    z = 3", ""]),
    # typed above the blank line: the undo leaves that line where it was, its
    # own name unchanged, and the body after it must still move back into f
    ("def f():\n\n    y = 2\n    z = 3\n",
     ["def f():", "x = 1", "", "    y = 2", "    z = 3", ""]),
    ("class A:\n\n    def f(self):\n        pass\n",
     ["class A:", "x = 1", "", "    def f(self):", "        pass", ""]),
])
def test_an_edit_and_its_undo_leave_the_whole_list_names(text, typed):
  pair = Pair(scopetextcache.CChangeFinder, text)
  want = Names(pair.native)
  for lines in (typed, text.split("\n")):
    fresh = pair.Apply(lines)
    assert pair.last[0] == pair.last[1]
    assert Names(pair.native) == Names(pair.model) == Names(Fresh(fresh))
  assert Names(pair.native) == want


def Sweep(path, seed, count):
  """At every one of the first `count` lines of a file: a code statement
  typed at column 0 (it closes every body around it), a random line typed
  and the line deleted, each undone at once; compared after every step."""
  lines = open(path, encoding="utf-8").read().split("\n")[:count]
  rng = random.Random(seed)
  pair = Pair(scopetextcache.CChangeFinder, "\n".join(lines))
  for i in range(len(lines)):
    typed = " " * rng.choice([0, 4, 8]) + rng.choice(INSERTS)
    for edited in (lines[:i] + ["x = 1"] + lines[i:], lines[:i] + [typed] + lines[i:],
                   lines[:i] + lines[i + 1:]):
      for step in (edited, lines):
        fresh = pair.Apply(step)
        got, want = pair.last
        assert got == want, (path, i, step is lines)
        assert Names(pair.native) == Names(pair.model) == Names(Fresh(fresh)), \
            (path, i, step is lines)


# Files with bodies that open with a blank line or a comment at the
# definition's own indentation, where an undo leaves that line at the place.
@pytest.mark.native
@pytest.mark.parametrize("name, count", [("symtable.py", 400), ("codecs.py", 400)])
def test_typing_and_deleting_at_every_line_of_real_files(name, count):
  Sweep(os.path.join(STDLIB, name), name, count)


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

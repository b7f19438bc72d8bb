"""Random edits of real files: after each edit, spliced into the list the way
an editor does it, the native finder gives exactly the model's names and
result sets, and every statement that is not a comment or blank line has
the names a fresh whole-list pass gives the new text. (Comments and blank
lines are compared with the model only: a blank line added after another one
is named from the code before it, while the whole-list pass names it from
the code after it.)"""
import os
import random
import pytest

import tarvtest
from duvadera import scopetextcache
from edits import CodeNames, Names, Pair, RandomEdit

HERE = os.path.dirname(os.path.abspath(__file__))
STDLIB = os.path.dirname(os.__file__)
FILES = ["textwrap.py", "dataclasses.py", "argparse.py", "string.py", "inspect.py",
         "typing.py", "enum.py", "ast.py"]
EDITS = int(os.environ.get("SCOPETEXTCACHE_EDITS", 250))


def Check(path, seed, edits):
  """Runs `edits` random edits of one file; returns the number whose result
  named a class or function scope."""
  text = open(path, encoding="utf-8").read()
  rng = random.Random(seed)
  pair = Pair(scopetextcache.CChangeFinder, text)
  assert pair.last[0] == pair.last[1]
  renames = 0
  for n in range(edits):
    fresh = pair.Apply(RandomEdit(rng, pair.lines))
    got, want = pair.last
    assert got == want, (path, seed, n)
    assert Names(pair.native) == Names(pair.model), (path, seed, n)
    scopetextcache.CChangeFinder(fresh).FindChanges(list(fresh), [])
    assert CodeNames(pair.native) == CodeNames(fresh), (path, seed, n)
    renames += bool(got[1] or got[2])
  return renames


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

"""Seeded fuzz of every Python form of the module with hostile values:
exceptions or results, never a crash or a SystemError."""
import os
import random

import pytest

from duvadera import logicalstmt, scopetextcache
from conftest import Duck, Named, Stmt
from tarvtest import fuzz_call

pytestmark = pytest.mark.native

ROUNDS = int(os.environ.get("SCOPETEXTCACHE_FUZZ_ROUNDS", 40))
ERRORS = (TypeError, ValueError, AttributeError, IndexError, KeyError, AssertionError,
          OverflowError, RecursionError)
TEXT = "class C:\n    def m(self):\n        x = 1\n    # c\n\n    y = 2\ndef f():\n    pass\n"


class Weird(Stmt):
  """A statement whose members change under the finder's feet."""

  def __init__(self, rng, stmts):
    super().__init__(rng.choice(["class definition", "function definition", "comment",
                                 "blank line", "assignment", 5]),
                     rng.choice([0, 4, 8, -1, 1 << 40]), rng.randrange(20),
                     rng.choice([None, "f", "f|0|", "a.b|2|", "", "x" * 1000]))
    self.rng, self.stmts = rng, stmts

  def SetScopeName(self, name):
    if self.rng.random() < 0.2:
      self.stmts[:] = self.stmts[: self.rng.randrange(len(self.stmts) + 1)]
    if self.rng.random() < 0.1:
      raise ValueError("setter")
    super().SetScopeName(name)


def Values(rng, stmts):
  return [None, 0, -1, 1 << 62, -(1 << 62), "", "*", "a|0|", b"C.m", "x" * (1 << 20),
          ".".join(["p"] * 2000), [], [3, -2], (), {}, object(), 1.5, rng.choice(stmts),
          Stmt("function definition", 4, 3, "m"), list(stmts)]


def Lists(rng):
  stmts = Named(TEXT) if rng.random() < 0.5 else Duck(TEXT)
  stmts += [Weird(rng, stmts) for _ in range(rng.randrange(4))]
  rng.shuffle(stmts) if rng.random() < 0.3 else None
  return stmts


def Methods(obj):
  cls = type(obj)
  return [n for n, v in vars(cls).items() if callable(v) and not n.startswith("__")]


@pytest.mark.parametrize("seed", range(4))
def test_every_method_with_hostile_values(seed):
  rng = random.Random(seed)
  for _ in range(ROUNDS):
    stmts = Lists(rng)
    values = Values(rng, stmts)
    for obj in (scopetextcache.CChangeFinder(stmts), scopetextcache.CScopeTextCache(stmts)):
      if rng.random() < 0.5 and isinstance(obj, scopetextcache.CChangeFinder):
        obj._PrepareForFind()
      for name in Methods(obj):
        fn = getattr(obj, name)
        for _ in range(3):
          args = [rng.choice(values) for _ in range(rng.randrange(5))]
          fuzz_call(fn, *args, expect=ERRORS)
      fuzz_call(obj.destroy, expect=ERRORS)
    fuzz_call(scopetextcache.GetFullNameForScopeDef, rng.choice(values), expect=ERRORS)

"""Speed of duvadera.scopetextcache, in one run, on a 5,000-line file (a
standard-library module repeated).

Run optimised, as the IDE runs its interpreter (the bench_scopetextcache target does it):
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/scopetextcache/bench_scopetextcache.py

Targets (the other side's time over this module's time):
  one-line edit in a function body: FindChanges            >= 100 x the whole-list pass
  the same edit end to end (split the line, splice, FindChanges)
                                                          >= 100 x parso 0.8's incremental re-parse
  the whole-list pass                                       >= 50 x symtable.symtable of the text
Reported: a def-line rename in mid-file (renumbering to the end) against the whole
pass, and warm GetBodyOfScope lookups against dict.get.
Then a class line inserted after the first of N same-named methods (every later
method is renumbered and moved), N doubling from 1,000 to 64,000: the time of
that FindChanges per doubling, target <= 2.3 x (linear work).
"""
import os
import symtable
import time

import parso

from duvadera import logicalstmt, scopetextcache

SOURCE = os.path.join(os.path.dirname(os.__file__), "argparse.py")
LINES = 5000


def Best(fn, repeat=7, number=None):
  """Seconds per call, the best of `repeat` runs of `number` calls."""
  if number is None:
    number, t = 1, 0.0
    while t < 0.05:
      number *= 2
      t0 = time.perf_counter()
      for _ in range(number):
        fn()
      t = time.perf_counter() - t0
  best = float("inf")
  for _ in range(repeat):
    t0 = time.perf_counter()
    for _ in range(number):
      fn()
    best = min(best, (time.perf_counter() - t0) / number)
  return best


def Text():
  base = open(SOURCE, encoding="utf-8").read().splitlines()
  lines = []
  while len(lines) < LINES:  # whole copies, so that the text stays valid
    lines += base
  return "\n".join(lines) + "\n"


def Row(label, mine, other, target=None):
  ratio = other / mine
  verdict = "" if target is None else ("  target >= %g: %s" % (target, "met" if ratio >= target
                                                               else "MISSED"))
  print("%-48s %10.1f us  vs %10.1f us  ratio %7.1f%s" % (label, mine * 1e6, other * 1e6, ratio,
                                                          verdict))


def BodyLine(stmts):
  """Index of an assignment in a function body near the middle of the file."""
  mid = len(stmts) // 2
  for i in range(mid, len(stmts)):
    s = stmts[i]
    if s.fType == logicalstmt.kAssignment and s.fIndentLevel == 8 and s.fLineCount == 1:
      return i
  raise SystemExit("no body assignment found")


def main():
  text = Text()
  stmts = logicalstmt.LogicalsForText(text)
  finder = scopetextcache.CChangeFinder(stmts)
  finder.FindChanges(list(stmts), [])
  print("file: %d lines, %d statements (%s repeated)" % (text.count("\n"), len(stmts),
                                                         os.path.basename(SOURCE)))

  whole = Best(lambda: finder.FindChanges(list(stmts), []))

  # One-line edit inside a function body: the statement is replaced by a new
  # object for the edited line, then the edit is undone the same way.
  i = BodyLine(stmts)
  old = stmts[i]
  edited = old.fLineText.rstrip("\n") + "  # edited\n"
  new = logicalstmt.LogicalsForText(edited, old.fFirstLine)[0]
  pair = [old, new]

  def OneEdit():
    put, took = pair[1], pair[0]
    stmts[i] = put
    finder.FindChanges([put], [took])
    pair.reverse()

  edit = Best(OneEdit)
  Row("FindChanges, one-line body edit", edit, whole, 100)

  # End to end against parso's diff parser on the same text.
  lines = text.splitlines(keepends=True)
  line_no = old.fFirstLine
  texts = [text, "".join(lines[:line_no] + [edited] + lines[line_no + 1:])]
  grammar = parso.load_grammar()
  path = "/nonexistent/bench_scopetextcache.py"
  grammar.parse(texts[0], path=path, diff_cache=True)
  state = [0]

  def ParsoEdit():
    state[0] ^= 1
    grammar.parse(texts[state[0]], path=path, diff_cache=True)

  current = [old]
  variants = [old.fLineText, edited]

  def OwnEdit():
    state[0] ^= 1
    put = logicalstmt.LogicalsForText(variants[state[0]], line_no)[0]
    took = stmts[i]
    stmts[i] = put
    finder.FindChanges([put], [took])
    current[0] = put

  parso_edit = Best(ParsoEdit, repeat=5)
  own_edit = Best(OwnEdit)
  Row("split + splice + FindChanges, one-line edit", own_edit, parso_edit, 100)
  split_only = Best(lambda: logicalstmt.LogicalsForText(edited, line_no))
  print("%-48s %10.1f us  (of which LogicalsForText of the line)" % ("", split_only * 1e6))

  sym = Best(lambda: symtable.symtable(text, "<bench>", "exec"), repeat=5)
  Row("whole-list pass (FindChanges, all added)", whole, sym, 50)
  # The same over a new split, whose statements all get their names set.
  unnamed = logicalstmt.LogicalsForText(text)
  pool = [[s.Copy() for s in unnamed] for _ in range(12)]

  def FirstPass():
    fresh = pool.pop()
    scopetextcache.CChangeFinder(fresh).FindChanges(list(fresh), [])

  Row("whole-list pass naming a new split", Best(FirstPass, repeat=12, number=1), sym, 50)
  # What any pass pays there: each statement's own SetScopeName (it walks the
  # statement's embedded expressions), called here from a Python loop.
  Row("  floor: SetScopeName on every statement", Best(lambda: [
      s.SetScopeName("") for s in unnamed], repeat=5), sym)

  # A def line renamed in mid-file: every later definition of the new name
  # is renumbered, and their bodies renamed.
  j = next(k for k in range(len(stmts) // 2, len(stmts))
           if stmts[k].fType == logicalstmt.kFunctionDef and stmts[k].fIndentLevel == 4)
  d = stmts[j]
  renamed = d.fLineText.replace("def ", "def _renamed_", 1)
  defs = [d, logicalstmt.LogicalsForText(renamed, d.fFirstLine)[0]]

  def Rename():
    put, took = defs[1], defs[0]
    stmts[j] = put
    finder.FindChanges([put], [took])
    defs.reverse()

  Row("def-line rename in mid-file (renumbering)", Best(Rename), whole)

  cache = scopetextcache.CScopeTextCache(stmts)
  names = sorted({scopetextcache.GetFullNameForScopeDef(s) for s in stmts
                  if logicalstmt.IsScopeStartLogical(s)})[:200]
  for n in names:
    cache.GetBodyOfScope(n)
  plain = {n: cache.GetBodyOfScope(n) for n in names}

  def Lookups():
    for n in names:
      cache.GetBodyOfScope(n)

  def DictGets():
    for n in names:
      plain.get(n)

  Row("warm GetBodyOfScope (200 names)", Best(Lookups), Best(DictGets))
  ClassAboveMethods()


def ClassAboveMethods():
  """FindChanges for `class B:` inserted after the first of n methods `m` of
  class A, and for its removal; statement lists built from copies."""
  head, d, r = logicalstmt.LogicalsForText("class A:\n    def m(self):\n        return 1\n")
  b = logicalstmt.LogicalsForText("class B:\n", 3)[0]
  print("class line above N same-named methods   insert       undo   per doubling"
        "    floor  per doubling")
  last = last_floor = None
  for n in (1000, 2000, 4000, 8000, 16000, 32000, 64000):
    stmts = [head.Copy()]
    for k in range(n):
      for s in (d, r):
        c = s.Copy()
        c.SetLineRange(len(stmts) + (len(stmts) >= 3), 1)
        stmts.append(c)
    finder = scopetextcache.CChangeFinder(stmts)
    finder.FindChanges(list(stmts), [])
    insert = undo = float("inf")
    for _ in range(max(5, 128000 // n)):  # the best of about 0.3 s
      new = b.Copy()
      stmts.insert(3, new)
      t0 = time.perf_counter()
      finder.FindChanges([new], [])
      t1 = time.perf_counter()
      del stmts[3]
      finder.FindChanges([], [new])
      t2 = time.perf_counter()
      insert, undo = min(insert, t1 - t0), min(undo, t2 - t1)
    # What any finder pays: the result's names made and put into sets (the
    # moved methods, their old and new names, and their bodies' scopes).
    floor = Best(lambda: ({"A|0|.m|%d|" % k for k in range(n)},
                          {"B|0|.m|%d|" % k for k in range(n)}), repeat=3, number=1)
    step = "" if last is None else "%.2f x  target <= 2.3: %-6s" % (
        insert / last, "met" if insert / last <= 2.3 else "MISSED")
    fstep = "" if last_floor is None else "%.2f x" % (floor / last_floor)
    print("  N = %-6d %28.1f ms %8.1f ms   %-27s %6.1f ms  %s" % (
        n, insert * 1e3, undo * 1e3, step, floor * 1e3, fstep))
    last, last_floor = insert, floor


if __name__ == "__main__":
  main()

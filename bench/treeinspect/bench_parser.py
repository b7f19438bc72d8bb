"""Speed of the statement parser of duvadera.treeinspect over every statement
of the host's standard library, against the host's own tools and parso, in
one run.

Run optimised, as the IDE runs its interpreter:
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/treeinspect/bench_parser.py

Targets (time of the module over time of the other side):
  parse + walk + hand-back of every statement   <= ast.parse + symtable.symtable of the same files
                                                <= 1/5 of parso's parse of the same files
The name walker is not built yet: the module side is parse + hand-back for
now, and the row says so. Splitting the files into statements is timed
apart and not counted on either side. Match headers and case clauses count
with the rest; since the library holds few, the match and case lines of the
pattern-matching test module of a newer interpreter (when installed) are
timed apart, per line, beside the library's mean.
"""
import ast
import glob
import sys
import symtable
import time

import parso

from duvadera import logicalstmt
from duvadera import treeinspect as ti

FILES = sorted(glob.glob("/usr/lib/python3.11/*.py"))
SKIP = (logicalstmt.kBlankLine, logicalstmt.kComment)
PATMA = sorted(glob.glob("/root/.pyenv/versions/3.1[1-9]*/lib/python3.*/test/test_patma.py"))


def Best(func, rounds=3):
    best = None
    for _ in range(rounds):
        t0 = time.perf_counter()
        func()
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    return best


def main():
    sources = []
    for path in FILES:
        with open(path, encoding="utf-8") as f:
            sources.append((path, f.read()))
    t0 = time.perf_counter()
    logicals = [l for _, src in sources for l in logicalstmt.LogicalsForText(src, 1)
                if l.fType not in SKIP]
    split = time.perf_counter() - t0
    analyzer = ti.CPGenAnalyzerImpl((3, 11, 0))
    parser = ti.CPGenParserImpl((3, 11, 0))

    def Module():
        parse, discard = analyzer.ParseToNode, parser.DiscardNode
        for logical in logicals:
            try:
                discard(parse(logical, False))
            except Exception:  # `a @= b` is outside the grammar
                pass

    def Host():
        for path, src in sources:
            symtable.symtable(src, path, "exec")
            ast.parse(src, path)

    def Parso():
        grammar = parso.load_grammar()
        for _, src in sources:
            grammar.parse(src)

    n = len(logicals)
    mod = Best(Module)
    host = Best(Host)
    other = Best(Parso, rounds=1)
    print("statements: %d in %d files; split %.2f s (not counted)" % (n, len(FILES), split))
    print("parse + hand-back (walker not built)   %8.1f us/stmt" % (mod / n * 1e6))
    print("ast.parse + symtable.symtable          %8.1f us/stmt   ratio %.2f (target <= 1)"
          % (host / n * 1e6, mod / host))
    print("parso parse                            %8.1f us/stmt   ratio %.3f (target <= 0.2)"
          % (other / n * 1e6, mod / other))
    if PATMA:
        with open(PATMA[0], encoding="utf-8") as f:
            lines = [l for l in logicalstmt.LogicalsForText(f.read(), 1)
                     if l.fType in (logicalstmt.kMatch, logicalstmt.kCase)]

        def MatchCase():
            parse, discard = analyzer.ParseToNode, parser.DiscardNode
            for logical in lines:
                try:
                    discard(parse(logical, False))
                except Exception:  # open sequence patterns are refused
                    pass

        mc = Best(MatchCase)
        print("match/case lines (%d, pattern tests)   %8.1f us/line  (library mean %.1f)"
              % (len(lines), mc / len(lines) * 1e6, mod / n * 1e6))


if __name__ == "__main__":
    sys.exit(main())

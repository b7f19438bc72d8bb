"""Speed of the statement analyzer of duvadera.treeinspect (parse, name walk,
type-hint walk, embedded expressions, hand-back) against the host's parser
with type comments, in one run, over two corpora:

- the host's standard library (every *.py below it);
- a corpus heavy in type comments: python3-apt's apt/*.py and PyQt6's .pyi
  stubs (signature and assignment comments).

Run optimised, as the IDE runs its interpreter:
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/analyzer/bench_analyzer.py

Targets (time of AnalyzeSingleLogical over every statement, the statements
built beforehand and not timed, over ast.parse(src, type_comments=True) of
the same files):
  standard library          <= 3x
  type-comment corpus       <= 4x
parso's parse of the same files is printed for comparison. The parse alone
(ParseToNode + DiscardNode) is printed beside the whole analysis: it is the
floor of any analysis that builds the tree, the walks' share the difference.
Last, the time of one attribute chain of 1,000 to 64,000 parts (linear work:
x2 per doubling).
"""
import ast
import glob
import os
import sysconfig
import time

from duvadera import logicalstmt
from duvadera import treeinspect as ti

ROUNDS = 3
LIB = sysconfig.get_paths()["stdlib"]
DIST = "/usr/lib/python3/dist-packages"


def StdlibFiles():
    return [p for p in sorted(glob.glob(os.path.join(LIB, "**", "*.py"), recursive=True))
            if "site-packages" not in p and "dist-packages" not in p]


def TypeCommentFiles():
    return sorted(glob.glob(os.path.join(DIST, "apt", "*.py")) +
                  glob.glob(os.path.join(DIST, "PyQt6", "*.pyi")))


def Sources(files):
    out = []
    for path in files:
        try:
            with open(path, encoding="utf-8") as f:
                src = f.read()
            ast.parse(src, path, type_comments=True)
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        out.append((path, src))
    return out


def Statements(sources):
    """(statement, first_in_def) of every statement, built afresh."""
    out = []
    for _, src in sources:
        after_def = False
        for stmt in logicalstmt.LogicalsForText(src, 1):
            if stmt.fType == logicalstmt.kBlankLine:
                continue
            out.append((stmt, after_def))
            after_def = stmt.fType == logicalstmt.kFunctionDef and stmt.fToks[-1] == ":"
    return out


def Best(make_input, run, rounds=ROUNDS):
    best = None
    for _ in range(rounds):
        data = make_input()
        t0 = time.perf_counter()
        run(data)
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    return best


def Measure(name, sources, target):
    analyzer = ti.CPGenAnalyzerImpl((3, 11))
    parser = ti.CPGenParserImpl((3, 11))
    names = analyzer._fNodeWalker
    stmts = Statements(sources)
    n = len(stmts)

    def Analyze(data):
        analyze = analyzer.AnalyzeSingleLogical
        for stmt, first in data:
            analyze(stmt, False, first)

    def ParseOnly(data):
        parse, discard = analyzer.ParseToNode, parser.DiscardNode
        for stmt, _ in data:
            try:
                discard(parse(stmt, False))
            except Exception:  # statements outside the grammar
                pass

    def Host(data):
        for path, src in data:
            ast.parse(src, path, type_comments=True)

    def Parso(data):
        import parso
        grammar = parso.load_grammar()
        for _, src in data:
            grammar.parse(src)

    full = Best(lambda: Statements(sources), Analyze)
    parse = Best(lambda: Statements(sources), ParseOnly)
    host = Best(lambda: sources, Host)
    try:
        other = Best(lambda: sources, Parso, rounds=1)
    except ImportError:
        other = None
    print("== %s: %d statements in %d files" % (name, n, len(sources)))
    print("  AnalyzeSingleLogical              %8.0f stmts/s  %6.2f us/stmt" %
          (n / full, full / n * 1e6))
    print("    of which parse + hand-back      %8.0f stmts/s  %6.2f us/stmt" %
          (n / parse, parse / n * 1e6))
    print("    both walks, embedded pieces                      %6.2f us/stmt" %
          ((full - parse) / n * 1e6))
    print("  ast.parse(type_comments=True)     %8.0f stmts/s  %6.2f us/stmt" %
          (n / host, host / n * 1e6))
    print("  ratio analysis / ast.parse        %8.2f   (target <= %g)   %s" %
          (full / host, target, "met" if full / host <= target else "MISSED"))
    print("  ratio parse alone / ast.parse     %8.2f   (the floor the parse pays)" %
          (parse / host))
    if other is not None:
        print("  parso parse                       %8.0f stmts/s  %6.2f us/stmt  "
              "(analysis is %.1fx faster)" % (n / other, other / n * 1e6, other / full))


def ChainScaling():
    """One statement `x = a.b.b...b` of N parts, N doubling: the time per
    doubling stays near 2 (linear work). Timed with the cycle collector off:
    its full passes over a growing heap are the interpreter's cost, not the
    analysis's."""
    import gc
    analyzer = ti.CPGenAnalyzerImpl((3, 11))
    print("== attribute chains x = a.b.b...b (collector off)")
    last = None
    for n in (1000, 2000, 4000, 8000, 16000, 32000, 64000):
        src = "x = a" + ".b" * (n - 1) + "\n"

        def Make():
            return [s for s in logicalstmt.LogicalsForText(src, 1)
                    if s.fType != logicalstmt.kBlankLine]

        def Run(stmts):
            gc.disable()
            try:
                analyzer.AnalyzeSingleLogical(stmts[0], False, False)
            finally:
                gc.enable()
        t = Best(Make, Run)
        print("  N = %6d  %8.2f ms  %6.0f ns/part%s" % (
            n, t * 1e3, t / n * 1e9, "" if last is None else "  x%.2f per doubling" % (t / last)))
        last = t


def main():
    Measure("standard library", Sources(StdlibFiles()), 3)
    Measure("type comments (apt, PyQt6 stubs)", Sources(TypeCommentFiles()), 4)
    ChainScaling()


if __name__ == "__main__":
    main()

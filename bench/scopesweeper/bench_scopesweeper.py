"""Speed of duvadera.scopesweeper's scope bodies, in one run, over the
standard library (/usr/lib/python3.11/*.py), its statements split and named
beforehand (not timed).

Run optimised, as the IDE runs its interpreter (the bench_scopesweeper target does it):
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/scopesweeper/bench_scopesweeper.py

Targets (the other side's time over this module's time), the whole-file finder
(construct, ProcessUntilEnd, pop every body) over the corpus:
  >= 10 x the Python reimplementation of the finder (tests/scopesweeper/sweepermodel.py)
  >= 100 x ast.parse plus an ast.walk collecting the body of every function,
           class and module of the same texts
Reported: the floor of the first row that any implementation pays (each
scope's name through scopetextcache's module object, and each body copied and
popped from Python), the finder driven natively as the whole-file scanner
drives it (with the probe on the path), end to end (LogicalsForText, the
naming pass and the finder) against the ast peer, a single-scope GetBody miss
against a hit, and the stack-item free list against constructing items.
"""
import ast
import gc
import glob
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "scopesweeper"))

import sweepermodel as model  # noqa: E402
import singleton  # noqa: E402
import duvadera.scopesweeper as ss  # noqa: E402
from duvadera import analysis, logicalstmt, manager, scopetextcache  # noqa: E402
from tarvbase import location  # noqa: E402

SCOPES = (ast.Module, ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)


def Corpus():
    texts = []
    for path in sorted(glob.glob("/usr/lib/python3.11/*.py")):
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            ast.parse(text)
        except (SyntaxError, UnicodeDecodeError):
            continue
        texts.append(text)
    return texts


def Named(text):
    stmts = logicalstmt.LogicalsForText(text, 1)
    scopetextcache.CChangeFinder(stmts).FindChanges(list(stmts), [])
    return stmts


def Best(fn, repeat=5):
    """The best of `repeat` runs, the collector on as in the IDE (so each side
    also pays the collections its allocations start)."""
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def Row(label, mine, other, target=None, unit="ms", scale=1e3):
    ratio = other / mine
    verdict = "" if target is None else ("  target >= %g: %s" % (
        target, "met" if ratio >= target else "MISSED"))
    print("%-52s %9.2f %s vs %9.2f %s  ratio %7.1f%s" % (
        label, mine * scale, unit, other * scale, unit, ratio, verdict))


def main():
    texts = Corpus()
    lists = [Named(t) for t in texts]
    count = sum(map(len, lists))
    name_of = scopetextcache.GetFullNameForScopeDef
    print("corpus: %d files, %d statements, %d lines" % (
        len(texts), count, sum(t.count("\n") for t in texts)))

    def Native():
        for stmts in lists:
            f = ss._CScopeBodyFinder(stmts, -1, False)
            f.ProcessUntilEnd()
            while f.PopCompletedScopeBody() is not None:
                pass
            f.destroy()

    def Python():
        for stmts in lists:
            f = model.ModelFinder(stmts, -1, False, name_of)
            f.ProcessUntilEnd()
            while f.completed:
                list(f.completed.pop().body)

    def Ast():
        for text in texts:
            bodies = [n.body for n in ast.walk(ast.parse(text)) if isinstance(n, SCOPES)]
            del bodies

    def EndToEnd():
        for text in texts:
            stmts = Named(text)
            f = ss._CScopeBodyFinder(stmts, -1, False)
            f.ProcessUntilEnd()
            while f.PopCompletedScopeBody() is not None:
                pass
            f.destroy()

    defs = [s for stmts in lists for s in stmts if ss.IsScopeDef(s)]
    bodies = [row[1] for stmts in lists for row in model.WholeFile(stmts, name_of)]

    # What the first row's work costs any implementation, in C loops: each
    # scope's name through the module object's function, each body handed out
    # as a new list.
    def Floor():
        list(map(scopetextcache.GetFullNameForScopeDef, defs))
        list(map(list.copy, bodies))

    native, python, ast_time = Best(Native), Best(Python), Best(Ast, 3)
    floor = Best(Floor)
    print("%d scopes; per statement: finder %.0f ns, model %.0f ns" % (
        len(defs), native / count * 1e9, python / count * 1e9))
    Row("whole-file finder vs Python reimplementation", native, python, 10)
    Row("whole-file finder vs ast.parse + walk", native, ast_time, 100)
    Row("  floor (names via module, bodies copied) vs finder", floor, native)
    print("  the 10 x target leaves the finder %.2f ms, of which the floor takes %.0f %%" % (
        python / 10 * 1e3, floor / (python / 10) * 100))
    Row("  finder less floor vs model less floor", native - floor, python - floor)
    try:
        import scopesweeper_probe as probe
    except ImportError:
        probe = None
    if probe is not None:
        def Driven():
            for stmts in lists:
                f = ss._CScopeBodyFinder(stmts, -1, False)
                probe.drive_whole_file(f)
                f.destroy()
        Row("finder driven natively (whole-file scanner) vs model", Best(Driven), python)
        Row("  floor: each statement read once natively vs finder",
            Best(lambda: probe.touch_statements(lists)), native)
    Row("end to end (split, name, finder) vs ast", Best(EndToEnd, 3), ast_time)

    # Single-scope GetBody of every scope of the largest file: misses, then hits.
    biggest = max(texts, key=len)
    mgr = manager.CAnalysisManager()
    singleton.GetSingletons().fAnalysisMgr = mgr
    ana = analysis.CDuVaderaAnalysis(location.CreateFromName("/bench/big.py"))
    ana.SetText(biggest)
    mgr.RegisterAnalysis(ana)
    names = [""] + [name_of(s) for s in ana.fLogicalCache.GetLogicals() if ss.IsScopeDef(s)]
    loc = ana.fLocation

    def Misses():
        cache = ss.CScopeTextCache()
        for name in names:
            cache.GetBody(loc, name)
        cache.destroy()

    warm = ss.CScopeTextCache()
    for name in names:
        warm.GetBody(loc, name)

    def Hits():
        for name in names:
            warm.GetBody(loc, name)

    per = len(names)
    Row("GetBody hit vs miss, per scope (%d scopes)" % per, Best(Hits) / per, Best(Misses) / per,
        unit="us", scale=1e6)

    def FreeList():
        for _ in range(10000):
            ss._DelStackItem(ss._NewStackItem())

    def Construct():
        for _ in range(10000):
            ss._CScopeStackItem()

    Row("free list take+give back vs constructing, per item", Best(FreeList) / 1e4,
        Best(Construct) / 1e4, unit="ns", scale=1e9)
    warm.destroy()
    ana.destroy()
    singleton.GetSingletons().fAnalysisMgr = None


if __name__ == "__main__":
    main()

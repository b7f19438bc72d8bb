"""Speed of the statement nodes' list functions against reading the same data
from ast nodes in Python, in one run.

Every def, class, import and call-holding statement of /usr/lib/python3.11/*.py
is parsed once (its logical line, into typed nodes) and kept, and so is its
ast node. Timed: the argument-record lists of every def (GetDefiningArgInfoList
of its parameters), class (GetBaseClassList), call trailer (GetUsedArgInfoList
of what stands between the parentheses) and import (GetAsNameList), against
ast.arguments, ClassDef.bases/keywords, Call.args/keywords and alias lists
read into tuples.

Run optimised, as the IDE runs its interpreter (the bench_stmtnodes target does it):
    PYTHONPATH=build/stage/lib:build/testmods /usr/bin/python3 -O bench/stmtnodes/bench_stmtnodes.py

Target: the node side at least 3 times faster than the ast side (ratio <= 1/3).
"""
import ast
import gc
import glob
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "stmtnodes"))
from harness import LogicalLines, StatementParser  # noqa: E402

from duvadera import treeinspect as ti  # noqa: E402
import stmtnodes_probe  # noqa: E402

ROUNDS = 7


def Collect(p):
    ours = {"def": [], "class": [], "call": [], "import": []}
    theirs = {"def": [], "class": [], "call": [], "import": []}
    trees = []
    for path in sorted(glob.glob("/usr/lib/python3.11/*.py")):
        with open(path, "rb") as f:
            source = f.read().decode("utf-8")
        lines = LogicalLines(source)
        for node in ast.walk(ast.parse(source)):
            if not isinstance(node, ast.stmt):
                continue
            text = lines.get((node.lineno, node.col_offset))
            if text is None:
                continue
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                kind = "def"
            elif isinstance(node, ast.ClassDef):
                kind = "class"
            elif isinstance(node, (ast.Import, ast.ImportFrom)):
                kind = "import"
            elif not isinstance(node, (ast.If, ast.For, ast.While, ast.With, ast.Try, ast.Match,
                                       ast.AsyncFor, ast.AsyncWith)) and \
                    any(isinstance(n, ast.Call) for n in ast.walk(node)):
                kind = "call"
            else:
                continue
            try:
                stmt = p.parse(text)
            except p.o.ParseError:
                continue
            trees.append(stmt)
            if kind == "def":
                fn = stmt if isinstance(stmt, ti.CFuncdefStmt) else stmt.GetChild(1)
                ours["def"].append(fn.GetParameters())
                theirs["def"].append(node.args)
            elif kind == "class":
                ours["class"].append(stmt)
                theirs["class"].append(node)
            elif kind == "import":
                ours["import"].append(stmt)
                theirs["import"].append(node)
            else:
                found = [t.GetChild(1) for t in Walk(stmt) if isinstance(t, ti.CTrailer)
                         and t.GetChildCount() == 3 and t.GetChildText(0) == "("]
                calls = [c for c in ast.walk(node) if isinstance(c, ast.Call) and (c.args or c.keywords)]
                if len(found) != len(calls):
                    continue  # keep both sides the same work
                ours["call"].extend(found)
                theirs["call"].extend(calls)
    return ours, theirs, trees


def Walk(node):
    stack = [node]
    while stack:
        n = stack.pop()
        yield n
        if n.fChildren:
            stack.extend(c for c in n.fChildren if c is not None)


def OursPass(ours):
    out = []
    for params in ours["def"]:
        out.append(ti.GetDefiningArgInfoList(params))
    for cls in ours["class"]:
        out.append(cls.GetBaseClassList())
    for args in ours["call"]:
        out.append(ti.GetUsedArgInfoList(args))
    for imp in ours["import"]:
        out.append(imp.GetAsNameList())
    return out


def LoopOnly(ours):
    out = []
    nothing = len
    for params in ours["def"]:
        out.append(params.GetStateName())
    for cls in ours["class"]:
        out.append(cls.GetStateName())
    for args in ours["call"]:
        out.append(nothing(out))
    for imp in ours["import"]:
        out.append(imp.GetStateName())
    return out


def AstPass(theirs):
    out = []
    for a in theirs["def"]:
        out.append((tuple((x.arg, x.annotation) for x in a.posonlyargs),
                    tuple((x.arg, x.annotation) for x in a.args),
                    (a.vararg.arg, a.vararg.annotation) if a.vararg else None,
                    tuple((x.arg, x.annotation) for x in a.kwonlyargs),
                    (a.kwarg.arg, a.kwarg.annotation) if a.kwarg else None,
                    tuple(a.defaults), tuple(a.kw_defaults)))
    for c in theirs["class"]:
        out.append((tuple(c.bases), tuple((k.arg, k.value) for k in c.keywords)))
    for c in theirs["call"]:
        out.append((tuple(c.args), tuple((k.arg, k.value) for k in c.keywords)))
    for i in theirs["import"]:
        out.append(tuple((n.name, n.asname) for n in i.names))
    return out


def Best(fn, arg, collect=True):
    best = None
    for _ in range(ROUNDS):
        if collect:
            gc.collect()
        t0 = time.perf_counter()
        built = fn(arg)
        t = time.perf_counter() - t0
        del built  # releasing the lists is not part of building them
        best = t if best is None else min(best, t)
    return best


def main():
    p = StatementParser("3.8")
    ours, theirs, trees = Collect(p)
    counts = {k: len(v) for k, v in ours.items()}
    print("statements kept:", len(trees), "lists per pass:", counts, "python", sys.version.split()[0],
          "optimize", sys.flags.optimize)
    gc.disable()
    rows = []
    for kind in ("def", "class", "call", "import"):
        o = Best(OursPass, {k: (v if k == kind else []) for k, v in ours.items()})
        a = Best(AstPass, {k: (v if k == kind else []) for k, v in theirs.items()})
        rows.append((kind, o, a))
    o = Best(OursPass, ours)
    a = Best(AstPass, theirs)
    rows.append(("all", o, a))
    # The floor: the same lists of new records, made natively without
    # reading any tree.
    sizes = [len(r) for r in OursPass(ours)]
    floor = Best(stmtnodes_probe.RecordLists, sizes)
    gc.enable()
    print(f"{'lists':<8}{'nodes (ms)':>12}{'ast (ms)':>12}{'ratio':>8}   target <= 0.333")
    for kind, o, a in rows:
        print(f"{kind:<8}{o * 1e3:>12.2f}{a * 1e3:>12.2f}{o / a:>8.3f}")
    # Hot: the same passes over runs of 200 statements of each kind, each run
    # timed at its best (its trees and nodes in the caches), as the IDE reads
    # a tree right after parsing it.
    hot_o = hot_a = 0.0
    for kind in ("def", "class", "call", "import"):
        for i in range(0, len(ours[kind]), 200):
            o_run = {k: (v[i:i + 200] if k == kind else []) for k, v in ours.items()}
            a_run = {k: (v[i:i + 200] if k == kind else []) for k, v in theirs.items()}
            hot_o += Best(OursPass, o_run, collect=False)
            hot_a += Best(AstPass, a_run, collect=False)
    print(f"hot runs of 200: nodes {hot_o * 1e3:.2f} ms, ast {hot_a * 1e3:.2f} ms, "
          f"ratio {hot_o / hot_a:.3f}")
    touched = Best(stmtnodes_probe.TouchTrees, [n for v in ours.values() for n in v])
    loop = Best(LoopOnly, ours)
    print(f"floors: making the {len(sizes)} lists and {sum(sizes)} records alone takes "
          f"{floor * 1e3:.2f} ms ({floor / a:.3f} of the ast side); reading the texts two "
          f"levels below each node natively {touched * 1e3:.2f} ms; the Python loop and calls "
          f"of the pass with nothing done {loop * 1e3:.2f} ms")


if __name__ == "__main__":
    main()

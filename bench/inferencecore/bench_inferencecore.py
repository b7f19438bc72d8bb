"""The inference core's expression parsing and simple-condition evaluation
against the interpreter's own tools, in one run.

Run optimised, as the IDE runs its interpreter (the bench_inferencecore target does it):
    PYTHONPATH=build/stage/lib:build/testmods /usr/bin/python3 -O bench/inferencecore/bench_inferencecore.py

Targets (time of the module over time of the other side):
  ParseTextToNode + hand-back of 20,000 assignment
  values of the standard library                    <= 0.4 x ast.parse(text, mode="eval")
  cold evaluation of 2,000 distinct version
  conditions made from the grammar                  >= 4 x faster than eval(compile(cond)),
                                                       answers checked equal
  warm evaluation (every answer cached)             <= 4 x dict.get of the same key tuple
Floors, measured in the same run:
  parser        the stub analyzer's ParseTokenListToNode + hand-back over the
                same texts' tokens: what ParseTextToNode hands its work to
  tokenizer     Tokenize of the same texts (the parser takes token lists)
  both          the two together: above 0.4 x, so only a faster statement
                parser (the engine and the node factory) can meet that target
For comparison, the evaluation cache's FindCachedResult called from Python
for the same keys: a warm evaluation makes the same look-up through the
cache's table, from native code.
"""
import ast
import gc
import glob
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "inferencecore"))

import conditiongrammar  # noqa: E402
import duvadera._quickops as qo  # noqa: E402
import duvadera.inferencecore as ic  # noqa: E402
import duvadera.symboldata as sd  # noqa: E402
import duvadera.treeinspect as ti  # noqa: E402
import singleton  # noqa: E402
from duvadera.inferencer import CPythonEngine  # noqa: E402
from duvadera.manager import CAnalysisFactory, CAnalysisManager  # noqa: E402
from tarvbase import location  # noqa: E402

N_TEXTS = 20_000
N_CONDITIONS = 2_000
ROUNDS = 5


def best(func, reset=None):
    """The best of the rounds. The evaluator prints why a condition is false;
    the rounds print to nowhere, as the IDE's hidden console does."""
    times = []
    table = sys.stdout
    with open(os.devnull, "w") as sink:
        sys.stdout = sink
        try:
            for _ in range(ROUNDS):
                if reset:
                    reset()
                gc.collect()
                t0 = time.perf_counter()
                func()
                times.append(time.perf_counter() - t0)
        finally:
            sys.stdout = table
    return min(times)


def assignment_values():
    """Single-line right-hand sides of assignments in the standard library."""
    texts = []
    for path in sorted(glob.glob("/usr/lib/python3.11/**/*.py", recursive=True)):
        with open(path, encoding="utf-8", errors="replace") as f:
            source = f.read()
        try:
            tree = ast.parse(source)
        except SyntaxError:
            continue
        for node in ast.walk(tree):
            if isinstance(node, ast.Assign):
                text = ast.get_source_segment(source, node.value)
                if text and "\n" not in text:
                    texts.append(text)
                    if len(texts) == N_TEXTS:
                        return texts
    return texts


def row(name, ours, theirs, count, target):
    """Times per item, in microseconds, and their ratio."""
    print("  %-44s %8.3f us %8.3f us %6.2f x   (%s)" % (
        name, ours * 1e6 / count, theirs * 1e6 / count, ours / theirs, target))


def bench_parse(texts):
    fin = ic.FinishedWithNode
    parse = ic.ParseTextToNode
    analyzer = singleton.GetSingletons().fAnalysisMgr.fPyiLogicalAnalyzer
    tokens = [qo.Tokenize(t) for t in texts]

    def ours():
        for t in texts:
            node = parse(t)
            if node is not None:
                fin(node)

    def theirs():
        for t in texts:
            ast.parse(t, mode="eval")

    def parser():
        for toks in tokens:
            node = analyzer.ParseTokenListToNode(toks, False)
            if node is not None:
                fin(node)

    def tokenizer():
        for t in texts:
            qo.Tokenize(t)

    a = best(theirs)
    print("ParseTextToNode over %d assignment values of the standard library" % len(texts))
    print("  %-44s %11s %11s %8s" % ("", "module", "ast.parse", "ratio"))
    row("ParseTextToNode + hand-back", best(ours), a, len(texts), "target <= 0.4")
    p, t = best(parser), best(tokenizer)
    row("floor: parser + hand-back of the tokens", p, a, len(texts), "floor")
    row("floor: tokenizer", t, a, len(texts), "floor")
    row("floor: both, the work handed on", p + t, a, len(texts), "floor")


def bench_conditions(core):
    conds = conditiongrammar.conditions()[::7][:N_CONDITIONS]
    assert len(set(conds)) == len(conds) == N_CONDITIONS
    triple = core._fLocCache.GetPythonVersionTriple()
    encoded = [c.encode() for c in conds]
    loc = location.CreateFromName("/tmp/bench-stub.pyi")
    ctx = core.NewContext(time.time() + 3600)
    namespace = {"sys": type("sys", (), {"version_info": triple})}
    holder = {}

    def fresh():
        holder["ev"] = ic.CSimpleConditionEvaluator(core)

    def cold():
        f = holder["ev"].EvaluateSimpleCondition
        holder["answers"] = [f(loc, "", c, ctx) for c in encoded]

    def python():
        answers = []
        for c in conds:
            try:
                answers.append(bool(eval(compile(c, "<condition>", "eval"), namespace)))
            except (TypeError, ValueError, IndexError):
                answers.append(False)
        holder["python"] = answers

    best(lambda: (cold(), python()), reset=fresh)
    assert holder["answers"] == holder["python"]
    ours_cold = best(cold, reset=fresh)
    theirs_cold = best(python)
    print("%d distinct version conditions, the analysed version %r" % (N_CONDITIONS, triple))
    print("  %-44s %11s %11s %8s" % ("", "module", "Python", "ratio"))
    row("cold: evaluated (eval(compile()))", ours_cold, theirs_cold, N_CONDITIONS,
        "target <= 0.25")

    ev = holder["ev"]
    f = ev.EvaluateSimpleCondition
    keys = [(loc, "", c) for c in encoded]
    d = dict.fromkeys(keys, True)
    cache = ev._fEvaluationCache

    def warm():
        for c in encoded:
            f(loc, "", c, ctx)

    def dict_get():
        get = d.get
        for k in keys:
            get(k)

    def cache_hit():
        find = cache.FindCachedResult
        for k in keys:
            find(k, ctx)

    g = best(dict_get)
    row("warm: cached (dict.get of the key tuple)", best(warm), g, N_CONDITIONS, "target <= 4")
    row("FindCachedResult, called from Python", best(cache_hit), g, N_CONDITIONS,
        "comparison")


def main():
    factory = CAnalysisFactory(version_triple=(3, 11, 0))
    mgr = CAnalysisManager(factory)
    mgr.fLocCache = sd.CLocationCache(mgr)
    mgr.fPyiLogicalAnalyzer = ti.CPGenAnalyzerImpl((3, 11))
    singleton.GetSingletons().fAnalysisMgr = mgr
    core = CPythonEngine().CreateCoreImpl(mgr)
    mgr.fInferenceCore = core._fPyEngine
    bench_parse(assignment_values())
    bench_conditions(core)
    core.destroy()


if __name__ == "__main__":
    main()

"""Literal typing, the value finder and the reducer against their peers, in
one run.

Run optimised, as the IDE runs its interpreter (the bench_literaleval target does it):
    PYTHONPATH=build/stage/lib:build/testmods /usr/bin/python3 -O bench/literaleval/bench_literaleval.py

Rows (time of the module over time of the peer, per text):
  (1) _AddResolvedsForLiteral of the standard library's module-level
      literal right-hand sides          <= 2 x ast.literal_eval of the same texts,
                                          >= 20 x faster than jedi's infer
  (2) FindValues of names bound to those texts
                                        <= 3 x ast.literal_eval of the texts
  (3) ReduceResolved of resolved sets made of the texts' records: time per
      record and allocated blocks per call
The engine is the test suites' table engine: Resolve, LookupName and the
iterators of lookup results answer from tables, so rows (2) and (3) measure
this module's own work over a lookup that costs a dict access. The share of
ReduceResolved in a warm Resolve waits for Resolve of the whole core.
Floors, measured in the same run:
  tokenizer     Tokenize of the texts: what typing a tuple or dict display
                pays first
  parser        ParseTextToNode of the texts: what every value of a text
                that is not a name pays first
"""
import ast
import gc
import importlib.util
import os
import sys
import tempfile
import time
import tracemalloc

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "literaleval"))

import corpus  # noqa: E402
import duvadera._quickops as qo  # noqa: E402
import duvadera.canonicalize as cz  # noqa: E402
import duvadera.literaleval as le  # noqa: E402
import duvadera.symboldata as sd  # noqa: E402

ROUNDS = 5
JEDI_TEXTS = 100


def load_env():
    spec = importlib.util.spec_from_file_location(
        "literaleval_env", os.path.join(ROOT, "tests", "literaleval", "conftest.py"))
    env_mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(env_mod)
    return env_mod.Env(tempfile.mkdtemp())


def best(func):
    times = []
    with open(os.devnull, "w") as sink:
        out, sys.stdout = sys.stdout, sink
        try:
            for _ in range(ROUNDS):
                gc.collect()
                t = time.perf_counter()
                func()
                times.append(time.perf_counter() - t)
        finally:
            sys.stdout = out
    return min(times)


def jedi_time(texts):
    try:
        import jedi
    except ImportError:
        return None
    sources = ["x = %s\nx\n" % t for t in texts]

    def run():
        for src in sources:
            jedi.Script(src).infer(2, 0)
    run()  # jedi's own caches warm, as they are in an editor
    return best(run)


def main():
    env = load_env()
    texts = corpus.literal_texts(3000)
    n = len(texts)
    ctx = env.ctx()
    support, finder = env.support, env.finder

    def typing():
        for t in texts:
            support._AddResolvedsForLiteral(set(), None, t, env.mod, "", ctx)

    def literal_eval():
        for t in texts:
            ast.literal_eval(t)

    def tokenize():
        for t in texts:
            qo.Tokenize(t, None, [], 0)

    def parse():
        for t in texts:
            le.ParseTextToNode(t)

    # Row (2): each text bound to its own name as a plain equivalent.
    names = []
    for i, t in enumerate(texts):
        if ";" in t or t.startswith(":"):
            continue
        name = "n%d" % i
        env.engine.lookups[(env.mod, "", name)] = t.encode()
        names.append((sd.FullyScopedName(env.mod, "", name), t))
    terms = [fsn for fsn, _ in names]
    bound_texts = [t for _, t in names]

    def find_values():
        for fsn in terms:
            finder.FindValues(fsn, ctx)

    def literal_eval_bound():
        for t in bound_texts:
            ast.literal_eval(t)

    # Row (3): per text, its typing records plus a typed literal and a hint.
    sets = []
    for t in texts:
        r = set()
        support._AddResolvedsForLiteral(r, None, t, env.mod, "", ctx)
        cls = support._ClassNameForLiteral(t)
        if cls and cls != "None|0|":
            r.add(sd.SingleResolvedInfo(sd.BuildLiteralInfo(cls.split("|")[0], None), env.mod, "",
                                        None))
        if r:
            sets.append(r)
    records = sum(len(s) for s in sets)
    def reduce():
        for s in sets:
            cz.ResolvedReducer(reducer_engine, 0, 0).ReduceResolved(s, ctx)

    reducer_engine = make_reducer_engine(env)
    t_typing, t_eval, t_tok, t_parse = best(typing), best(literal_eval), best(tokenize), best(parse)
    t_find, t_eval_bound = best(find_values), best(literal_eval_bound)
    t_reduce = best(reduce)
    tracemalloc.start()
    reduce()
    snapshot = tracemalloc.take_snapshot()
    tracemalloc.stop()
    blocks = sum(stat.count for stat in snapshot.statistics("filename"))
    t_jedi = jedi_time(texts[:JEDI_TEXTS])

    us = 1e6
    print("%d texts, %d bound names, %d resolved sets of %d records" % (n, len(terms), len(sets),
                                                                        records))
    print("(1) typing        %7.2f us/text   ast.literal_eval %7.2f us   ratio %.2f (target <= 2)"
          % (t_typing / n * us, t_eval / n * us, t_typing / t_eval))
    if t_jedi is not None:
        per_jedi = t_jedi / JEDI_TEXTS
        print("    jedi infer    %7.0f us/text   typing is %.0f x faster (target >= 20)"
              % (per_jedi * us, per_jedi / (t_typing / n)))
    else:
        print("    jedi is not installed (apt python3-jedi)")
    print("(2) FindValues    %7.2f us/name   ast.literal_eval %7.2f us   ratio %.2f (target <= 3)"
          % (t_find / len(terms) * us, t_eval_bound / len(terms) * us, t_find / t_eval_bound))
    print("(3) ReduceResolved %6.3f us/record, %.1f blocks still allocated per call"
          % (t_reduce / records * us, blocks / len(sets)))
    print("floors: Tokenize %.2f us/text, ParseTextToNode %.2f us/text"
          % (t_tok / n * us, t_parse / n * us))


def make_reducer_engine(env):
    """The table engine with a typing double that reports no special forms."""
    spec = importlib.util.spec_from_file_location(
        "canonicalize_env", os.path.join(ROOT, "tests", "canonicalize", "conftest.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod.Engine(env.core, env.lc)


if __name__ == "__main__":
    main()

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
      and its share of a warm Resolve of the whole core (target < 10%): names
      bound to the texts in hand-built records, each resolved once before
      (a warm Resolve answers from the context-aware cache) and the result
      reduced by a reducer of that core
The engine of rows (1) to (3) is the test suites' table engine: Resolve,
LookupName and the iterators of lookup results answer from tables, so they
measure this module's own work over a lookup that costs a dict access.
Floors, measured in the same run:
  locations     hash and == of the records' locations, which the reducer's
                generic records and builtins test pay per record
  new reducer   ResolvedReducer alone: the core makes one per call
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
    t_new = best(lambda: [cz.ResolvedReducer(reducer_engine, 0, 0) for _ in sets])
    tracemalloc.start()
    reduce()
    snapshot = tracemalloc.take_snapshot()
    tracemalloc.stop()
    blocks = sum(stat.count for stat in snapshot.statistics("filename"))
    t_jedi = jedi_time(texts[:JEDI_TEXTS])
    share = warm_resolve_share(texts)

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
    if share:
        t_resolve, t_red, count, t_locs, n_locs = share
        print("    warm Resolve %.2f us/name, ReduceResolved of its result %.2f us: %.1f%% "
              "(target < 10%%), over %d names" % (t_resolve / count * us, t_red / count * us,
                                                  100 * t_red / t_resolve, count))
        print("    floor: hash and == of the records' locations %.2f us/name (%.1f%% of the "
              "warm Resolve); a new reducer per call %.2f us" % (
                  t_locs / count * us, 100 * t_locs / t_resolve, t_new / len(sets) * us))
    print("floors: Tokenize %.2f us/text, ParseTextToNode %.2f us/text"
          % (t_tok / n * us, t_parse / n * us))


def resolvable_now(text):
    """Texts the core resolves without node evaluation: its
    _AddResolvedsForNode has no body in the table yet, so a leading unary
    operator and a bare tuple are left out."""
    node = ast.parse(text, mode="eval").body
    return not isinstance(node, ast.UnaryOp) and not (
        isinstance(node, ast.Tuple) and not text.startswith("("))


def warm_resolve_share(texts):
    """(warm Resolve time, ReduceResolved time, names) over a real core."""
    spec = importlib.util.spec_from_file_location(
        "lookupenv_for_bench", os.path.join(ROOT, "tests", "lookup", "lookupenv.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    env = mod.Env(tempfile.mkdtemp())
    loc = env.loc("proj/mod.py")
    equivs = {}
    for i, t in enumerate(texts):
        if ";" in t or t.startswith(":") or not resolvable_now(t):
            continue
        name = "n%d" % i
        equivs[name] = b";".join(sorted([b":n" + name.encode(), t.encode()]))
    env.add(loc, "", **equivs)
    terms = [sd.FullyScopedName(loc, "", n) for n in equivs]
    ctx = env.core.NewContext(end_time=time.time() + 3600)
    results = [env.core.Resolve(t, ctx) for t in terms]

    def resolve():
        for t in terms:
            env.core.Resolve(t, ctx)

    def reduce():
        for r in results:
            cz.ResolvedReducer(env.core, 0, 0).ReduceResolved(r, ctx)

    builtins = env.mgr.fLocCache.GetBuiltinLoc()
    locs = [s.loc for r in results for s in r]

    def location_floor():
        # What the generic records' keys and the builtins test ask of the
        # IDE's location objects, whose hash and equality are Python methods.
        for loc in locs:
            hash(loc)
            loc == builtins  # noqa: B015

    return best(resolve), best(reduce), len(terms), best(location_floor), len(locs)


def make_reducer_engine(env):
    """The table engine with a typing double that reports no special forms."""
    spec = importlib.util.spec_from_file_location(
        "canonicalize_env", os.path.join(ROOT, "tests", "canonicalize", "conftest.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod.Engine(env.core, env.lc)


if __name__ == "__main__":
    main()

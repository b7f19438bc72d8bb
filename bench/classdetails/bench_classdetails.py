"""Class details through resolution against jedi, in one run.

Run optimised, as the IDE runs its interpreter (the bench_classdetails
target does it):
    PYTHONPATH=build/stage/lib:build/testmods /usr/bin/python3 -O \\
        bench/classdetails/bench_classdetails.py

A generated module: a 300-deep chain of classes, a 50-wide diamond, and 50
generic subclasses of a Generic base. For every class C the bench resolves
C().m, where m is defined only in C's deepest base. Ours reads hand-built
scope records of that module (the record store's stand-in); jedi reads the
same module as source.

Targets:
  warm (same core, second pass)  >= 10 x jedi warm (same Script)
  cold (new core)                >= 3 x jedi cold (new Script)
  a warm GetClassDetailsByName hit <= 3 x a dict probe of the same key (the
  floor); the call of an empty native method from Python is shown beside it
  as the part any Python-visible method pays.
"""
import gc
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "lookup"))

import tarvtest  # noqa: E402

tarvtest.use_staged_tree()

import duvadera.symboldata as sd  # noqa: E402
import jedi  # noqa: E402
import singleton  # noqa: E402
from lookupenv import Env  # noqa: E402

CHAIN, WIDE, GENERIC = 300, 50, 50
ROUNDS = 3


def cls_info(name, bases):
    return sd.BuildClassInfo(name, 0, None, bases) + (";:n%s" % name).encode()


def method_info(cls):
    return sd.BuildDefInfoStr(b":m", "%s|0|.m|0|" % cls, "(self)", []) + b";:nm"


def module_classes():
    """(name, bases text, defines m) in source order."""
    out = []
    for i in range(CHAIN):
        out.append(("Chain%d" % i, "(Chain%d)" % (i + 1) if i + 1 < CHAIN else "()", i + 1 == CHAIN))
    out.append(("Top", "()", True))
    for i in range(WIDE):
        out.append(("Side%d" % i, "(Top)", False))
    out.append(("Diamond", "(%s)" % ", ".join("Side%d" % i for i in range(WIDE)), False))
    out.append(("GBase", "(Generic[T])", True))
    for i in range(GENERIC):
        out.append(("Gen%d" % i, "(GBase)", False))
    return out


def source_text(classes):
    lines = ["from typing import Generic, TypeVar", "T = TypeVar('T')", ""]
    for name, bases, defines in classes:
        lines.append("class %s%s:" % (name, bases if bases != "()" else ""))
        lines.append("    def m(self): return 1" if defines else "    pass")
    # jedi gives up on the deep chain (its own recursion limits), and a
    # Script that did stops answering the others: the chain's spots come last.
    spots = []
    for name, _, _ in sorted(classes, key=lambda c: c[0].startswith("Chain")):
        lines.append("%s().m" % name)
        spots.append((len(lines), len(name) + 3))
    return "\n".join(lines) + "\n", spots


def fill_records(env, classes):
    mod, typing = env.loc("proj/mod.py"), env.loc("std/typing.py")
    env.add(env.loc("std/builtins.pyi"), "", object=cls_info("object", "()"))
    env.add(typing, "", Generic=cls_info("Generic", "()"),
            T=b":yTypeVar|0|('T');:nT")
    url = sd.EncodeUrl(typing.fUrl)
    equivs = {name: cls_info(name, bases) for name, bases, _ in classes}
    equivs.update(Generic=b":u%s :s :cGeneric|0|();:nGeneric" % url,
                  T=b":u%s :s :yTypeVar|0|('T');:nT" % url)
    env.add(mod, "", **equivs)
    for name, bases, defines in classes:
        rec = env.add(mod, name + "|0|", sd.BuildClassInfo(name, 0, None, bases),
                      **({"m": method_info(name)} if defines else {}))
        rec.inst_type_equivs = {}
        env.cache.records[(mod, name + "|0|:")] = rec
    return mod


def timed(fn):
    gc.collect()
    t = time.perf_counter()
    out = fn()
    return time.perf_counter() - t, out


def best(fn, rounds=ROUNDS):
    return min(timed(fn)[0] for _ in range(rounds))


def main():
    classes = module_classes()
    text, spots = source_text(classes)
    with tempfile.TemporaryDirectory() as tmp:
        env = Env(tmp)
        mod = fill_records(env, classes)
        terms = [sd.FullyScopedName(mod, "", "%s().m" % name)
                 for name, _, _ in sorted(classes, key=lambda c: c[0].startswith("Chain"))]

        def ours(core):
            ctx = core.NewContext()
            return [core.Resolve(t, ctx) for t in terms]

        cores = []

        def cold_ours():
            core = env.engine.CreateCoreImpl(env.mgr)
            cores.append(core)
            return ours(core)

        cold, answers = timed(cold_ours)
        cold = min([cold] + [timed(cold_ours)[0] for _ in range(ROUNDS - 1)])
        core = cores[-1]
        warm = best(lambda: ours(core))
        found = sum(1 for a in answers if any(s.IsMethod() for s in a))

        def jedi_pass(script):
            return [script.infer(line, col) for line, col in spots]

        scripts = []

        def cold_jedi():
            scripts.append(jedi.Script(text))
            return jedi_pass(scripts[-1])

        jcold, janswers = timed(cold_jedi)
        jcold = min([jcold] + [timed(cold_jedi)[0] for _ in range(ROUNDS - 1)])
        script = scripts[-1]
        jwarm = best(lambda: jedi_pass(script))
        jfound = sum(1 for a in janswers if a)

        support = core._fTypingSupportImpl
        ctx = core.NewContext()
        # A class whose entry depends on few scopes: a hit replays them all
        # into the asking context.
        table = {(mod, "Top|0|"): support.GetClassDetailsByName(mod, "Top|0|", ctx)}
        n = 100000
        hit = best(lambda: [support.GetClassDetailsByName(mod, "Top|0|", ctx)
                            for _ in range(n)]) / n
        probe = best(lambda: [table[(mod, "Top|0|")] for _ in range(n)]) / n
        empty_call = best(lambda: [support._IsBuiltinObjectClass(None) for _ in range(n)]) / n
        cache = support._fClassDetailsCache
        cache_hit = best(lambda: [cache.FindCachedResult((mod, "Top|0|"), ctx)
                                  for _ in range(n)]) / n

        print("jedi %s; %d spots (%d-deep chain, %d-wide diamond, %d generic)" % (
            jedi.__version__, len(spots), CHAIN, WIDE, GENERIC))
        print("found m:   ours %d/%d, jedi %d/%d" % (found, len(terms), jfound, len(spots)))
        print("cold:      ours %8.1f ms  jedi %8.1f ms  ratio %6.1f x (target >= 3)" % (
            cold * 1e3, jcold * 1e3, jcold / cold))
        print("warm:      ours %8.2f ms  jedi %8.1f ms  ratio %6.1f x (target >= 10)" % (
            warm * 1e3, jwarm * 1e3, jwarm / warm))
        print("hit:       %6.0f ns  dict probe %5.0f ns  ratio %4.1f x (target <= 3)" % (
            hit * 1e9, probe * 1e9, hit / probe))
        print("  floors:  the context-aware cache's own FindCachedResult %4.0f ns (replays the "
              "entry's scopes into the context); an empty native method call %4.0f ns" % (
                  cache_hit * 1e9, empty_call * 1e9))
        # What the cold pass spends outside class details: the same
        # attribute resolutions on a new core whose class details are built.
        core2 = env.engine.CreateCoreImpl(env.mgr)
        cores.append(core2)
        support2 = core2._fTypingSupportImpl
        ctx2 = core2.NewContext()
        details_time = timed(lambda: [support2.GetClassDetailsByName(mod, name + "|0|", ctx2)
                                      for name, _, _ in classes])[0]
        rest = timed(lambda: ours(core2))[0]
        print("cold split: class details %.1f ms, the rest of resolution %.1f ms (instance "
              "attribute walks over every base); class details alone %.1f x jedi cold" % (
                  details_time * 1e3, rest * 1e3, jcold / details_time))
        for c in cores:
            c.destroy()
        env.core.destroy()
        env.mgr.fLocCache.destroy()
        singleton.GetSingletons().fAnalysisMgr = None


if __name__ == "__main__":
    main()

"""Typing special forms through resolution against jedi, in one run.

Run optimised, as the IDE runs its interpreter (the bench_typingforms target
does it):
    PYTHONPATH=build/stage/lib:build/testmods /usr/bin/python3 -O \\
        bench/typingforms/bench_typingforms.py

The differential fixture grown to 200 annotated names (Optional, Union,
Type, Tuple and their nestings over a few classes), with the hand-written
typing, builtins, enum and collections stubs scanned into the record cache.
Each name is resolved and reduced; jedi infers the same names where they
are used, from the same source.

Targets:
  warm (same core, second pass)  >= 10 x jedi repeated (same Script)
  cold (new core)                no slower than jedi's first pass (new Script)
Also shown: the typing forms' share (the same pass over plain class hints,
whose difference is what the special forms cost) and the class-details
cache's entries (a warm pass that adds none found every class there).
"""
import gc
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "lookup"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "typingforms"))

import tarvtest  # noqa: E402

tarvtest.use_staged_tree()

import duvadera.symboldata as sd  # noqa: E402
import jedi  # noqa: E402
import singleton  # noqa: E402
from lookupenv import Env  # noqa: E402
import conftest as stubs  # noqa: E402

COUNT = 200
# jedi stops answering after about 67 inferences in one Script; the names go
# to four files of 50, each read by its own Script, and by us alike.
PARTS = 4
ROUNDS = 3
FORMS = ["Optional[{0}]", "Union[{0}, {1}]", "Type[{0}]", "Tuple[{0}, {1}]",
         "Optional[Union[{0}, {1}]]", "Union[Tuple[{0}, {1}], {1}]", "{0}"]
CLASSES = ["int", "str", "float", "Foo", "Bar", "Baz"]


def fixture(plain, part):
    lines = ["from typing import Optional, Union, Type, Tuple",
             "class Foo: ...", "class Bar: ...", "class Baz(Foo): ..."]
    names = []
    per = COUNT // PARTS
    for i in range(part * per, (part + 1) * per):
        a, b = CLASSES[i % len(CLASSES)], CLASSES[(i * 7 + 1) % len(CLASSES)]
        hint = a if plain else FORMS[i % len(FORMS)].format(a, b)
        lines.append("v%d: %s" % (i, hint))
        names.append("v%d" % i)
    lines.extend(names)
    text = "\n".join(lines) + "\n"
    spots = [(len(lines) - per + k + 1, 0) for k in range(per)]
    return text, names, spots


def timed(fn):
    gc.collect()
    t = time.perf_counter()
    out = fn()
    return time.perf_counter() - t, out


def best(fn, rounds=ROUNDS):
    return min(timed(fn)[0] for _ in range(rounds))


def entries(core):
    dep = core._fTypingSupportImpl._fClassDetailsCache._fScopeDependentCache
    return len(dep._fCache)


def run(env, stem, plain):
    texts, terms, spots = [], [], []
    t_scan = 0.0
    for part in range(PARTS):
        text, names, where = fixture(plain, part)
        rel = "proj/%s%d.py" % (stem, part)
        t_scan += timed(lambda: env.scan(rel, text))[0]
        mod = env.loc(rel)
        texts.append(text)
        terms.extend(sd.FullyScopedName(mod, "", n) for n in names)
        spots.append(where)

    def ours(core):
        ctx = core.NewContext()
        return [core.ReduceResolved(core.Resolve(t, ctx), False, False, ctx) for t in terms]

    cores = []

    def cold_ours():
        cores.append(env.engine.CreateCoreImpl(env.mgr))
        return ours(cores[-1])

    cold, answers = timed(cold_ours)
    cold = min([cold] + [timed(cold_ours)[0] for _ in range(ROUNDS - 1)])
    core = cores[-1]
    before = entries(core)
    warm = best(lambda: ours(core))
    after = entries(core)
    found = sum(1 for a in answers if a)

    scripts = []

    def jedi_pass(made):
        return [a for script, where in zip(made, spots) for a in
                (script.infer(line, col) for line, col in where)]

    def cold_jedi():
        scripts[:] = [jedi.Script(text) for text in texts]
        return jedi_pass(scripts)

    jcold, janswers = timed(cold_jedi)
    jcold = min([jcold] + [timed(cold_jedi)[0] for _ in range(ROUNDS - 1)])
    jwarm = best(lambda: jedi_pass(scripts))
    jfound = sum(1 for a in janswers if a)
    for c in cores:
        c.destroy()
    return dict(scan=t_scan, cold=cold, warm=warm, jcold=jcold, jwarm=jwarm, found=found,
                jfound=jfound, entries=(before, after))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        env = Env(tmp)
        t_stubs = timed(lambda: [env.scan("std/builtins.pyi", stubs.BUILTINS),
                                 env.scan("std/typing.py", stubs.TYPING_PY),
                                 env.scan("std/typing.pyi", stubs.TYPING_PYI)])[0]
        forms = run(env, "forms", False)
        plain = run(env, "plain", True)
        print("jedi %s; %d annotated names; stubs scanned in %.1f ms, fixture in %.1f ms" % (
            jedi.__version__, COUNT, t_stubs * 1e3, forms["scan"] * 1e3))
        print("found:     ours %d/%d, jedi %d/%d" % (forms["found"], COUNT, forms["jfound"],
                                                     COUNT))
        print("cold:      ours %8.1f ms  jedi first    %8.1f ms  ratio %6.1f x (target >= 1)" % (
            forms["cold"] * 1e3, forms["jcold"] * 1e3, forms["jcold"] / forms["cold"]))
        print("warm:      ours %8.2f ms  jedi repeated %8.1f ms  ratio %6.1f x (target >= 10)" % (
            forms["warm"] * 1e3, forms["jwarm"] * 1e3, forms["jwarm"] / forms["warm"]))
        share_cold = 1 - plain["cold"] / forms["cold"]
        share_warm = 1 - plain["warm"] / forms["warm"]
        print("typing forms' share: cold %.0f%%, warm %.0f%% (plain class hints: cold %.1f ms, "
              "warm %.2f ms)" % (share_cold * 100, share_warm * 100, plain["cold"] * 1e3,
                                 plain["warm"] * 1e3))
        b, a = forms["entries"]
        print("class-details cache: %d entries after the cold pass, %d after the warm passes "
              "(%s)" % (b, a, "every warm lookup a hit" if a == b else "warm passes built more"))
        env.core.destroy()
        env.mgr.fLocCache.destroy()
        singleton.GetSingletons().fAnalysisMgr = None


if __name__ == "__main__":
    main()

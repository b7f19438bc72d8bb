"""Call and overload matching through resolution against jedi, in one run,
with a differential table of the answers.

Run optimised, as the IDE runs its interpreter (the bench_calls target does
it):
    PYTHONPATH=build/stage/lib:build/testmods /usr/bin/python3 -O \\
        bench/calls/bench_calls.py [--table FILE]

The fixtures are our own: a typeshed-like stub module (overloads, a generic
class, TypeVar functions) beside its source, a user module with generic
classes of its own, constructors, inherited methods and super(), and some
300 call expressions, each the value of an assignment `rN = <call>`. Ours
resolves the call text in its scope from the scanned records (the record
store's stand-in); jedi infers the assigned name rN in the same source.

Targets:
  warm (same core / same Script)  p50 and p95 >= 10 x jedi
  cold (new core / new Script)    reported
  _ParseArgs of 10000 argument texts >= 5 x ast.parse(f"f({t})") plus a
  walk of the call's arguments and keywords.
  The overload group of a function with 1000, 2000, 4000 and 10000
  overloads: build time per overload stays flat (linear build), its scope
  record fetches do not grow with the overloads; the floor beside it is the
  same overloads built one by one from their own records (no grouping).

Every row of the table carries the names a type checker reads from the
stubs, and what the row needs: "core" (subsystems 21 to 29), "typing"
(the typing forms, 30) or "literal" (literal typing, 32). The "typing" and
"literal" rows are reported as waiting, with how many agree, not compared:
a class call binds no type variable from the constructor's arguments and a
list literal has no element type, so the stub reading is beyond them.
"""
import ast
import gc
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "lookup"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "resolve"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "calls"))

import tarvtest  # noqa: E402

tarvtest.use_staged_tree()

import duvadera.inferencecore as ic  # noqa: E402
import duvadera.symboldata as sd  # noqa: E402
import jedi  # noqa: E402
import singleton  # noqa: E402
import callworld  # noqa: E402
from callworld import MergingCache  # noqa: E402
from lookupenv import Env  # noqa: E402

CLASSES = 50
ROUNDS = 3

# The suite's builtins and typing stubs, with List for the literal rows.
BUILTINS = callworld.BUILTINS
TYPING = callworld.TYPING + "class List: ...\n"

LIB_PYI = """
from typing import TypeVar, Generic, overload, List
T = TypeVar('T')
class Shape:
    def area(self) -> float: ...
    def name(self) -> str: ...
class Square(Shape):
    def side(self) -> int: ...
class Box(Generic[T]):
    def __init__(self, item: T) -> None: ...
    def get(self) -> T: ...
@overload
def conv(x: int) -> str: ...
@overload
def conv(x: str) -> int: ...
@overload
def pick(x: Shape) -> Square: ...
@overload
def pick(x: int, y: int) -> float: ...
def ident(x: T) -> T: ...
def first(xs: List[T]) -> T: ...
def make_square() -> Square: ...
"""

LIB_PY = """
def conv(x): return x
def pick(x, y=None): return x
def ident(x): return x
def first(xs): return xs[0]
def make_square(): return None
class Shape:
    def area(self): return 0.0
    def name(self): return ''
class Square(Shape):
    def side(self): return 1
class Box:
    def __init__(self, item): self.item = item
    def get(self): return self.item
"""


def user_module():
    """The user module's text and its rows: (line, scope, call text, stub
    reading, needs)."""
    lines = ["from lib import conv, pick, ident, first, make_square, Box, Shape, Square",
             "from typing import TypeVar, Generic", "U = TypeVar('U')", "",
             "class Holder(Generic[U]):", "    def __init__(self, v: U) -> None:",
             "        self.v = v", "    def value(self) -> U:", "        return self.v", ""]
    for i in range(CLASSES):
        base = "Shape" if i % 2 else "object"
        lines += ["class K%d(%s):" % (i, base), "    def make(self):",
                  "        return K%d()" % i, "    def count(self) -> int:", "        return %d" % i,
                  "    def up(self):", "        r%d_super = super()" % i,
                  "        return r%d_super" % i, ""]
    rows = []

    def add(scope_line_prefix, scope, expr, expect, needs):
        name = "r%d" % len(rows)
        lines.append("%s%s = %s" % (scope_line_prefix, name, expr))
        rows.append((len(lines), len(scope_line_prefix), scope, expr, expect, needs))

    for i in range(CLASSES):
        add("", "", "K%d()" % i, ["K%d" % i], "core")
        add("", "", "K%d().make()" % i, ["K%d" % i], "core")
        add("", "", "K%d().count()" % i, ["int"], "core")
        add("", "", "ident(K%d())" % i, ["K%d" % i], "core")
    for i in range(CLASSES // 2):
        add("", "", "conv(%d)" % i, ["str"], "core")
        add("", "", "conv(K%d().name())" % (2 * i + 1), ["int"], "core")
        add("", "", "pick(make_square())", ["Square"], "core")
        add("", "", "pick(%d, %d)" % (i, i), ["float"], "core")
        add("", "", "Box(K%d()).get()" % i, ["K%d" % i], "typing")
        add("", "", "Holder(K%d()).value()" % i, ["K%d" % i], "typing")
        add("", "", "first([K%d()])" % i, ["K%d" % i], "literal")
    for i in range(1, CLASSES, 2):
        add("", "", "K%d().area()" % i, ["float"], "core")
    for i in range(0, CLASSES, 2):
        add("", "", "super(K%d, K%d())" % (i, i), ["object"], "core")
    return "\n".join(lines) + "\n", rows


def type_names(singles):
    out = set()
    for s in singles:
        if s.IsInstance():
            name = s.GetClassNameOfInstance()
        elif s.IsClass():
            name = "type[%s]" % s.GetDefinedScopeName()
        elif s.IsTypeHint():
            name = s.ibytes[2:].decode()
        else:
            continue
        out.add(sd.SplitScopeNameFromSuffixes(name.split(".")[-1])[0] if "|" in name else name)
    return sorted(out)


def jedi_names(defs):
    return sorted({d.name for d in defs})


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def timed(fn):
    gc.collect()
    t = time.perf_counter()
    out = fn()
    return time.perf_counter() - t, out


def bench_parse_args():
    texts = []
    for i in range(10000):
        texts.append(", ".join(["a%d" % i, "*rest", "f(g(h), k=1)", "b=[1, 2, (3, 4)]",
                                "key='x,y'", "**kw"][: 2 + i % 5]))

    def ours():
        return [ic._ParseArgs(t) for t in texts]

    def peer():
        out = []
        for t in texts:
            source = "f(%s)" % t
            call = ast.parse(source, mode="eval").body
            # The texts of the arguments, as ours gives them.
            out.append([ast.get_source_segment(source, a) for a in call.args] +
                       [(k.arg, ast.get_source_segment(source, k.value)) for k in call.keywords])
        return out
    o = min(timed(ours)[0] for _ in range(ROUNDS))
    p = min(timed(peer)[0] for _ in range(ROUNDS))
    return o, p


OVERLOAD_SIZES = (1000, 2000, 4000, 10000)


def overload_module(n):
    """A function with n hinted overloads and its implementation."""
    lines = ["from typing import overload", "class A: ...", "class B: ..."]
    for i in range(n):
        lines += ["@overload", "def f(x%d: A, y: B) -> A: ..." % i]
    lines.append("def f(*args): ...")
    return "\n".join(lines) + "\n"


def bench_overload_groups(tmp):
    """Per size: (overloads, build s, scope-record fetches during the build,
    the interpreter's full collections' s within it, whole group under the
    default budget, floor s, full collections' s within the floor)."""
    import duvadera._quickops as qo
    full = [0.0, 0.0]

    def on_gc(phase, info):
        if info["generation"] == 2:
            if phase == "start":
                full[1] = time.perf_counter()
            else:
                full[0] += time.perf_counter() - full[1]

    out = []
    gc.callbacks.append(on_gc)
    try:
        for n in OVERLOAD_SIZES:
            env = Env(os.path.join(tmp, "overloads%d" % n))
            env.cache.__class__ = MergingCache
            env.cache.loc_cache = env.mgr.fLocCache
            env.scan("std/builtins.pyi", BUILTINS)
            env.scan("std/typing.py", TYPING)
            mod = env.scan("proj/mod.py", overload_module(n))
            term = sd.FullyScopedName(mod, "", "f")
            variants = env.core.Resolve(term, env.core.NewContext())
            support = env.core._fCallableSupport
            gc.collect()
            ctx = env.core.NewContext()
            fetches, full[0] = len(env.cache.calls), 0.0
            start = time.perf_counter()
            groups = support.FindOverloadGroups(variants, ctx)
            took = time.perf_counter() - start
            fetches, gc_full = len(env.cache.calls) - fetches, full[0]
            whole = not ctx.fIncomplete and [len(g.overload_list) for g in groups] == [n + 1]
            # The floor: each record's own overload on a fresh core, no
            # lookup of the other versions, no group.
            core = env.engine.CreateCoreImpl(env.mgr)
            alone = core._fCallableSupport
            fctx = core.NewContext(qo.GetNowTime() + 600)
            gc.collect()
            full[0], start = 0.0, time.perf_counter()
            for r in variants:
                alone._OverloadForPerFileDef(r, fctx)
            floor = time.perf_counter() - start
            out.append((n, took, fetches, gc_full, whole, floor, full[0]))
            core.destroy()
            env.core.destroy()
            env.mgr.fLocCache.destroy()
            singleton.GetSingletons().fAnalysisMgr = None
    finally:
        gc.callbacks.remove(on_gc)
    return out


def build_world(tmp):
    """The scanned fixtures below `tmp`: (env, the user module's location,
    its text, its rows)."""
    text, rows = user_module()
    env = Env(tmp)
    # Stub records merged into their module's, as the record cache gives them.
    env.cache.__class__ = MergingCache
    env.cache.loc_cache = env.mgr.fLocCache
    # No empty stub beside the module: the peer would read it instead.
    os.remove(env.path("proj/mod.pyi"))
    env.scan("std/builtins.pyi", BUILTINS)
    env.scan("std/typing.py", TYPING)
    env.scan("proj/lib.py", LIB_PY)
    env.scan("proj/lib.pyi", LIB_PYI)
    return env, env.scan("proj/mod.py", text), text, rows


def differential(rows, answers, janswers=None):
    """(core rows agreeing with the stub reading, core rows, rows waiting,
    the table's lines, the rows where jedi differs from the stub reading)."""
    lines_out = ["%-4s %-7s %-30s %-22s %-22s %-22s %s" % (
        "row", "needs", "call", "ours", "jedi", "stubs", "verdict")]
    agree = waiting = core_rows = 0
    jedi_diff = []
    for i, (row, got) in enumerate(zip(rows, answers)):
        _, _, _, expr, expect, needs = row
        ours_names = type_names(got)
        peer = jedi_names(janswers[i]) if janswers is not None else ["-"]
        if needs == "core":
            core_rows += 1
            ok = ours_names == expect
            agree += ok
            verdict = "agrees" if ok else "DIFFERS"
        else:
            waiting += 1
            verdict = "waiting (%s)" % needs
        if janswers is not None and peer != expect:
            jedi_diff.append((expr, peer, expect))
        lines_out.append("%-4d %-7s %-30s %-22s %-22s %-22s %s" % (
            i, needs, expr[:30], ",".join(ours_names)[:22], ",".join(peer)[:22],
            ",".join(expect)[:22], verdict))
    return agree, core_rows, waiting, lines_out, jedi_diff


def main():
    table_path = sys.argv[sys.argv.index("--table") + 1] if "--table" in sys.argv else None
    with tempfile.TemporaryDirectory() as tmp:
        env, mod, text, rows = build_world(tmp)
        terms = [sd.FullyScopedName(mod, scope, expr) for _, _, scope, expr, _, _ in rows]

        def ours_pass(core):
            ctx_times, answers, incomplete = [], [], 0
            for t in terms:
                ctx = core.NewContext()
                start = time.perf_counter()
                got = core.Resolve(t, ctx)
                ctx_times.append(time.perf_counter() - start)
                answers.append(got)
                incomplete += bool(ctx.fIncomplete)
            return ctx_times, answers, incomplete

        cores = []
        colds = []
        for _ in range(ROUNDS):
            core = env.engine.CreateCoreImpl(env.mgr)
            cores.append(core)
            gc.collect()
            colds.append(ours_pass(core))
        cold_times, answers, cold_incomplete = min(colds, key=lambda c: sum(c[0]))
        core = cores[-1]
        before = (core._fResolveCount, core._fResolveImplCount)
        warms = [ours_pass(core) for _ in range(ROUNDS)]
        warm_times = [min(w[0][i] for w in warms) for i in range(len(terms))]
        after = (core._fResolveCount, core._fResolveImplCount)
        warm_hit = 1 - (after[1] - before[1]) / max(1, after[0] - before[0])
        cold_hit = 1 - cores[0]._fResolveImplCount / max(1, cores[0]._fResolveCount)

        project = jedi.Project(env.path("proj"))
        path = env.path("proj/mod.py")

        def jedi_pass(script):
            times, out = [], []
            for line, col, *_ in rows:
                start = time.perf_counter()
                out.append(script.infer(line, col + 1))
                times.append(time.perf_counter() - start)
            return times, out

        # The answers of the first Script are the peer's: later Scripts of
        # the same path share its inference state and answer fewer rows.
        jcolds = []
        for _ in range(ROUNDS):
            script = jedi.Script(text, path=path, project=project)
            gc.collect()
            jcolds.append(jedi_pass(script))
            if len(jcolds) == 1:
                first_script = script
        # One Script's inference state stops executing functions after a
        # total limit of its own; the differential asks a fresh Script per
        # row (untimed), the timings keep the one Script per pass.
        janswers = [jedi.Script(text, path=path, project=project).infer(line, col + 1)
                    for line, col, *_ in rows]
        jedi_gave_up = sum(1 for a, b in zip(jcolds[0][1], janswers) if b and not a)
        jcold_times = min(jcolds, key=lambda c: sum(c[0]))[0]
        jwarms = [jedi_pass(first_script) for _ in range(ROUNDS)]
        jwarm_times = [min(w[0][i] for w in jwarms) for i in range(len(rows))]

        jedi_empty = sum(1 for a in janswers if not a)
        agree, core_rows, waiting, lines_out, jedi_diff = differential(rows, answers, janswers)
        disagree_core = core_rows - agree

        po, pp = bench_parse_args()

        def ms(v):
            return v * 1e3

        print("jedi %s; %d call expressions (%d core, %d waiting)" % (
            jedi.__version__, len(rows), core_rows, waiting))
        for label, ours_t, peer_t in (("cold", cold_times, jcold_times),
                                      ("warm", warm_times, jwarm_times)):
            for q in (0.5, 0.95):
                o, p = percentile(ours_t, q), percentile(peer_t, q)
                print("%s p%-2d:  ours %9.4f ms  jedi %9.3f ms  ratio %7.1f x%s" % (
                    label, int(q * 100), ms(o), ms(p), p / o,
                    "  (target >= 10)" if label == "warm" else ""))
            print("%s total: ours %8.1f ms  jedi %8.1f ms" % (label, ms(sum(ours_t)),
                                                              ms(sum(peer_t))))
        print("Resolve cache hit rate: cold pass %.1f %%, warm pass %.1f %%" % (
            cold_hit * 100, warm_hit * 100))
        print("incomplete answers (cold pass): %d of %d" % (cold_incomplete, len(rows)))
        waiting_agree = sum(1 for row, got in zip(rows, answers)
                            if row[5] != "core" and type_names(got) == row[4])
        print("differential: %d of %d core rows agree with the stub reading; %d rows waiting, "
              "%d of them agree" % (agree, core_rows, waiting, waiting_agree))
        print("rows where jedi differs from the stub reading: %d (%d without an answer); one "
              "Script left %d of them unanswered (its execution limit)" % (
                  len(jedi_diff), jedi_empty, jedi_gave_up))
        for expr, peer, expect in jedi_diff[:12]:
            print("  %-30s jedi %-20s stubs %s" % (expr, ",".join(peer), ",".join(expect)))
        print("_ParseArgs x10000: ours %.1f ms, ast.parse + walk %.1f ms, ratio %.1f x "
              "(target >= 5)" % (ms(po), ms(pp), pp / po))
        if table_path:
            with open(table_path, "w") as f:
                f.write("\n".join(lines_out) + "\n")
        else:
            print("\n".join(lines_out[:1] + [ln for ln in lines_out[1:] if "DIFFERS" in ln]))
        for c in cores:
            c.destroy()
        env.core.destroy()
        env.mgr.fLocCache.destroy()
        singleton.GetSingletons().fAnalysisMgr = None

        print("overload group of one function (default budget):")
        for n, took, fetches, gc_full, whole, floor, floor_gc in bench_overload_groups(tmp):
            print("  %5d overloads: build %6.1f ms, %4.1f us/overload (%5.1f ms of it full "
                  "collections), %d scope-record fetches, whole: %s; floor (each overload "
                  "alone) %6.1f ms (%5.1f ms full collections)" % (
                      n, ms(took), took / n * 1e6, ms(gc_full), fetches,
                      "yes" if whole else "NO", ms(floor), ms(floor_gc)))
        return 0 if disagree_core == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

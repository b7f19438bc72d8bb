"""Completion requests and whole-project analysis against jedi, in one run.

Run optimised, as the IDE runs its interpreter (the bench_completions target
does it):
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/completions/bench_completions.py

The project: copies of the standard library's json and email packages and a
probe file. Positions: `json.`, a JSONDecoder instance, `self.` in
JSONEncoder.iterencode, an email.message.Message instance, the names at
module level and in a method. Ours is the analysis driver's whole request
path (analysisdriver.completion.Complete); jedi's is Script.complete.

Targets (jedi time over ours):
  warm (ours after analysis; jedi's repeated requests)  median >= 20 x, each >= 10 x
  cold with the database (fresh process; jedi's first request after import jedi)  >= 10 x
  cold without a database (on-demand scans in the request)  >= 3 x, no incomplete reason
  whole-project analysis, imports not followed, until "end", against jedi's
  get_names(all_scopes=True, definitions=True) and infer() of each name  >= 5 x;
  our warm start (second run on the database) <= 5% of our cold analysis
Idle slices: the longest slice of a fresh analysis (imports followed) and
the 99th percentile, beside the scheduler's slice length, on copies of
email, json, http, asyncio, logging and unittest. The first request in a
fresh process on the analysed database loads records from it: the median
of those beside the warm median.

Name agreement with jedi is reported per position (names both offer over the
names either offers, jedi's private and dunder names left out of the count).

Call-result expressions (`JSONDecoder().`, `Path("x").parent.`) are warm
positions too, reported beside the plain name `dec.`; so are an f-string
field (`f"{dec.`) and an argument position (`sorted(`: the scope's names
plus the callee's keyword parameters), each within 1.5 x of its plain row:
`dec.` for the field, the module-level names (the same names without the
parameters) for the argument. The context scan of the text before the
cursor on one line of 25,000 to 200,000 characters stays linear (at most
2.3 x per doubling).

Attribute chains: one request after `x = A.b.b...b.` (`A.b = A`) of 10,000
and 40,000 links, each in a fresh process on its analysed database: the
request's time and the run's peak memory grow at most 4.5 x from the
shorter to the longer chain (linear; the interpreter's collections, which
walk the heap and so the longer chain's tree, are timed apart), and a
request given a budget shorter than the longer chain needs ends within
1.5 x of that budget, marked out of time.

Recall on real code: copies of concurrent, importlib, multiprocessing,
urllib, xml and sqlite3 (no other bench reads them), analysed with imports;
at a seeded sample of 300 attribute reads EXPR.attr the cursor stands right
after the dot, and the row reports how often attr is among the names, ours
and jedi's, with the warm median latency of both (the second request at the
position). Target: recall within 2 points of jedi's or above, >= 20 x.

Synthetic projects of 400 and 1,600 modules that import nothing, each a
fresh analysis in its own process: the CPU time of the larger within 5 x of
the smaller (a slice's work does not grow with the files of the project),
beside the primary scans of each. Run alone with --synthetic.

Imports: `pytest.` in a project that imports the installed pytest, and
`f.` of a def (its attributes come from the library's types module) in a
project whose root holds its own types.py, each warm after a fresh analysis
with imports, within 2 x of the plain attribute row `json.` per name
offered (a request costs with the names it lists). The fresh
analysis of a project importing only pytest takes at most 1.5 x that of one
importing only json; beside it, the floor: reading and parsing the files
that each analysis scanned.

Restart: the whole driver run (process start to exit) on a project laid out
as completion test corpora are (DIR itself a package with modules, a
package and files importing the standard library and installed packages),
fresh and on its up-to-date database (median of 5); the restart row is
compared with the previous build's by hand (target: within 1.1 x).

The keyword names of a call of a function with 1000, 2000, 4000 and 10000
overloads (the maker's keyword-name search alone, on the name-lookup test
world): time per overload stays flat (linear search, within 3 x from 1000 to
10000), its scope-record fetches do not grow with the overloads; the floor
beside it is reading each overload's own parameters from its record.
"""
import gc
import json as _json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LIB = "/usr/lib/python3.11"
PROBE = '''import json
from email.message import Message
from pathlib import Path
from json import JSONDecoder

dec = JSONDecoder()
msg = Message()
a = json.dumps
b = dec.decode
c = msg.get_payload
d = sorted


class Probe:
    def method(self, value):
        return value


e = JSONDecoder().decode
f = Path("x").parent.name
g = sorted(dec, key=None)
h = f"{dec.decode}"
'''
WARM_RUNS = 10


def Positions(root):
    probe = PROBE.splitlines()

    def at(rel, lines, line_no, marker):
        return "%s:%d:%d" % (rel, line_no, lines[line_no - 1].index(marker) + len(marker))

    enc = open(os.path.join(root, "json", "encoder.py")).read().splitlines()
    start = next(i for i, l in enumerate(enc, 1) if "def iterencode(self, o, _one_shot" in l)
    self_line = next(i for i in range(start, len(enc)) if "self." in enc[i - 1])
    return [
        ("json.", at("probe.py", probe, 8, "json.")),
        ("JSONDecoder instance", at("probe.py", probe, 9, "dec.")),
        ("self. in iterencode", at("json/encoder.py", enc, self_line, "self.")),
        ("Message instance", at("probe.py", probe, 10, "msg.")),
        ("module-level names", at("probe.py", probe, 11, "d = ")),
        ("names in a method", at("probe.py", probe, 16, "return ")),
        ("JSONDecoder().", at("probe.py", probe, 19, "JSONDecoder().")),
        ('Path("x").parent.', at("probe.py", probe, 20, "parent.")),
        ("argument position", at("probe.py", probe, 21, "sorted(")),
        ("f-string field", at("probe.py", probe, 22, 'f"{dec.')),
    ]


def MakeRecallProject(root):
    for pkg in RECALL_PACKAGES:
        shutil.copytree(os.path.join(LIB, pkg), os.path.join(root, pkg),
                        ignore=shutil.ignore_patterns("__pycache__"))


SLICE_PACKAGES = ("email", "json", "http", "asyncio", "logging", "unittest")
# The scheduler's slice with the optimised interpreter.
SLICE_BUDGET_MS = 50.0


def MakeProject(root, packages=("json", "email")):
    for pkg in packages:
        shutil.copytree(os.path.join(LIB, pkg), os.path.join(root, pkg),
                        ignore=shutil.ignore_patterns("__pycache__"))
    if packages == ("json", "email"):
        with open(os.path.join(root, "probe.py"), "w") as f:
            f.write(PROBE)


# ---------------------------------------------------------------------------
# Phases, each run in a fresh interpreter (this script with a phase name)

IMPORT_PROJECTS = {
    "pytest": {"m.py": "import pytest\npytest.\n"},
    "json": {"m.py": "import json\njson.\n"},
    "types": {"types.py": "x = 1\n", "m.py": "def f():\n    pass\nf.\n"},
}
# The position of each import project's request.
IMPORT_POSITIONS = {"pytest": "m.py:2:7", "json": "m.py:2:5", "types": "m.py:3:2"}


# A project laid out as completion test corpora are: DIR is a package.
CORPUS_FILES = {
    "__init__.py": "",
    "helper.py": "def foo():\n    pass\n",
    "import_tree/__init__.py": "a = 1\n",
    "import_tree/mod1.py": "foo = 1\n",
    "imports.py": "import import_tree.mod1\nimport helper\nimport pytest\nimport jedi\n"
                  "import attr\nhelper.\n",
}
CORPUS_MODULES = 40
CORPUS_POSITION = "imports.py:6:7"
RESTART_RUNS = 5


def MakeCorpusProject(root):
    os.makedirs(os.path.join(root, "import_tree"))
    files = dict(CORPUS_FILES)
    for i in range(CORPUS_MODULES):
        files["m%02d.py" % i] = (
            "import os, sys, json, collections, re, typing, functools, itertools\n"
            "from import_tree import mod1\n" +
            "".join("def f%d(a, b=1):\n    return os.path.join(a, b)\n\n\n"
                    "class C%d:\n    def m(self):\n        return self\n\n\n" % (j, j)
                    for j in range(10)))
    for rel, text in files.items():
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)


def DriverRun(root, db, fresh):
    """Seconds of one whole driver run, optimised as the IDE runs it."""
    env = dict(os.environ)
    argv = [sys.executable, "-O", "-m", "analysisdriver", "--db", db] + (
        ["--fresh"] if fresh else []) + [root, CORPUS_POSITION]
    t0 = time.perf_counter()
    proc = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=3600)
    took = time.perf_counter() - t0
    if proc.returncode != 0:
        sys.exit("driver run failed:\n%s" % proc.stderr)
    return took


def MakeImportProject(root, name):
    os.makedirs(root)
    for rel, text in IMPORT_PROJECTS[name].items():
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)


def _OurIde(root, db, fresh, analyse, imports=True):
    from analysisdriver import analysis, database, project
    from tarvbase import location
    opened, _ = database.OpenDb(db, fresh)
    ide = analysis.Ide(root, opened)
    stats = None
    if analyse:
        locs = [location.CreateFromName(f) for f in project.ProjectFiles(root)]
        stats = analysis.Analyse(ide, locs, imports)
    return ide, stats


def _OurRequest(ide, root, pos):
    from analysisdriver import completion, project
    rel, path, line, col, src = project.ParsePosition(root, pos)
    return lambda: completion.Complete(ide, src, line, col)


def PhaseAnalyse(root, db, fresh, imports):
    _, stats = _OurIde(root, db, fresh == "fresh", True, imports)
    times = sorted(stats.slice_times)
    return {"seconds": stats.seconds, "primary": stats.primary,
            "longest_ms": times[-1] * 1000.0 if times else 0.0,
            "p99_ms": times[int(0.99 * (len(times) - 1))] * 1000.0 if times else 0.0,
            "slices": len(times)}


def PhaseAnalyseWithFloor(root, db):
    """A fresh analysis with imports followed, and beside it the floor:
    reading and parsing, once each, the files that analysis read, what any
    implementation that reads those modules pays."""
    import ast
    ide, stats = _OurIde(root, db, True, True)
    files = sorted(loc.GetLocalPath() for loc in ide.reads.keys)
    t0 = time.perf_counter()
    for path in files:
        with open(path, "rb") as f:
            try:
                ast.parse(f.read())
            except (SyntaxError, ValueError):
                pass
    return {"seconds": stats.seconds, "primary": stats.primary, "files": len(files),
            "floor": time.perf_counter() - t0}


def PhaseOursCold(root, db, fresh, pos):
    """One request in a fresh process: on the analysed database ("reuse"), or
    on none at all, the scans it needs run within the request ("fresh")."""
    ide, _ = _OurIde(root, db, fresh == "fresh", fresh != "fresh")
    # The floor: reading and splitting the files the request must scan, and
    # the scans themselves (any implementation reads what it has not seen).
    spent = [0.0]

    def Timed(func):
        def Call(*args, **kwargs):
            t0 = time.perf_counter()
            try:
                return func(*args, **kwargs)
            finally:
                spent[0] += time.perf_counter() - t0
        return Call

    import singleton
    cache_mgr = singleton.GetSingletons().fCacheMgr
    cache_mgr.GetAnalysis = Timed(cache_mgr.GetAnalysis)
    _, _, names, ms, reasons = _OurRequest(ide, root, pos)()
    return {"ms": ms, "names": sorted(names), "reasons": sorted(reasons),
            "read_ms": spent[0] * 1000.0}


def PhaseOursWarm(root, db, positions):
    ide, _ = _OurIde(root, db, False, True)
    out = {}
    for pos in positions:
        request = _OurRequest(ide, root, pos)
        first = request()
        times = [request()[3] for _ in range(WARM_RUNS)]
        out[pos] = {"ms": statistics.median(times), "first": first[3], "names": sorted(first[2])}
    return out


def _JediComplete(root, pos):
    import jedi
    rel, line, col = pos.rsplit(":", 2)
    path = os.path.join(root, rel)
    code = open(path).read()
    project = jedi.Project(root)
    return lambda: jedi.Script(code, path=path, project=project).complete(int(line), int(col))


def PhaseJediCold(root, pos):
    import jedi  # noqa: F401  (imported before the clock starts)
    request = _JediComplete(root, pos)
    t0 = time.perf_counter()
    request()
    return {"ms": (time.perf_counter() - t0) * 1000.0}


def PhaseJediWarm(root, positions):
    out = {}
    for pos in positions:
        request = _JediComplete(root, pos)
        names = sorted(c.name for c in request())
        times = []
        for _ in range(WARM_RUNS):
            t0 = time.perf_counter()
            request()
            times.append((time.perf_counter() - t0) * 1000.0)
        out[pos] = {"ms": statistics.median(times), "names": names}
    return out


def PhaseJediAnalyse(root):
    import jedi
    project = jedi.Project(root)
    files = []
    for base, dirs, names in os.walk(root):
        dirs.sort()
        files.extend(os.path.join(base, n) for n in sorted(names) if n.endswith(".py"))
    t0 = time.perf_counter()
    count = errors = 0
    for path in files:
        script = jedi.Script(open(path).read(), path=path, project=project)
        for name in script.get_names(all_scopes=True, definitions=True):
            count += 1
            try:
                name.infer()
            except Exception:  # jedi's own faults on some names; counted, not timed apart
                errors += 1
    return {"seconds": time.perf_counter() - t0, "names": count, "errors": errors}


CONTEXT_SIZES = (25000, 50000, 100000, 200000)


def PhaseContext():
    """The context scan of the text before the cursor on one line of each
    size: (characters, best ms of 5)."""
    from analysisdriver import cursor
    unit = 'x = f(a, [b, c], "s.t", {d: e}) + g.h(1)[0] ; '
    out = []
    for n in CONTEXT_SIZES:
        line = unit * ((n - 18) // len(unit)) + "obj.attr(1, 2)."
        best = float("inf")
        for _ in range(5):
            t0 = time.perf_counter()
            mode, expr, _, _ = cursor.CompletionContext(line)
            best = min(best, time.perf_counter() - t0)
        out.append((len(line), best * 1000.0, mode, expr))
    return out


CHAIN_LINKS = (10000, 40000)
CHAIN_SHORT_BUDGET = 0.25


def PhaseChain(root, links, budget):
    """One request after an attribute chain of `links` links in a fresh
    process, with the engine's budget (`budget` 0) or `budget` seconds:
    (ms, growth of the peak RSS during the request in MB, names, reasons)."""
    import resource
    from analysisdriver import completion, project
    root = os.path.realpath(root)
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "m.py"), "w") as f:
        f.write("class A: pass\nA.b = A\nx = A%s.\n" % (".b" * links))
    ide, _ = _OurIde(root, root + ".db", True, True, imports=False)
    _, _, line, col, src = project.ParsePosition(root, "m.py:3:%d" % (6 + 2 * links))
    src.Analysis()
    # The interpreter's collections during the request, timed apart: a full
    # one walks the whole heap, the file's tree included, whenever what the
    # request keeps reaches a quarter of what the heap held.
    collecting = [0.0, 0.0]

    def Collection(phase, info):
        if phase == "start":
            collecting[1] = time.perf_counter()
        else:
            collecting[0] += time.perf_counter() - collecting[1]

    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    end = time.time() + budget if budget else -1.0
    gc.callbacks.append(Collection)
    t0 = time.perf_counter()
    try:
        _, _, names, _, reasons = completion.Complete(ide, src, line, col, end)
    finally:
        ms = (time.perf_counter() - t0) * 1000.0
        gc.callbacks.remove(Collection)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return {"ms": ms, "gc_ms": collecting[0] * 1000.0, "peak_mb": peak / 1024.0,
            "grown_mb": (peak - before) / 1024.0, "names": len(names),
            "reasons": sorted(reasons)}


# Standard-library packages that no other bench copies; the recall row reads
# their attribute reads.
RECALL_PACKAGES = ("concurrent", "importlib", "multiprocessing", "urllib", "xml", "sqlite3")
RECALL_SAMPLE = 300
RECALL_SEED = 47


def RecallPositions(root):
    """A seeded sample of the positions right after the dot of each attribute
    read EXPR.attr on one line of the copied packages: [(position, attr)]."""
    import ast
    import random
    found = []
    for pkg in RECALL_PACKAGES:
        for base, dirs, names in os.walk(os.path.join(root, pkg)):
            dirs.sort()
            for name in sorted(n for n in names if n.endswith(".py")):
                path = os.path.join(base, name)
                text = open(path, encoding="utf-8").read()
                lines = text.split("\n")
                try:
                    tree = ast.parse(text)
                except SyntaxError:
                    continue
                in_fstring = set()
                for node in ast.walk(tree):
                    if isinstance(node, ast.JoinedStr):
                        in_fstring.update(id(n) for n in ast.walk(node))
                for node in ast.walk(tree):
                    if (not isinstance(node, ast.Attribute) or id(node) in in_fstring
                            or not isinstance(node.ctx, ast.Load)
                            or node.lineno != node.end_lineno):
                        continue
                    raw = lines[node.end_lineno - 1].encode("utf-8")
                    col = len(raw[:node.end_col_offset].decode("utf-8")) - len(node.attr)
                    line = lines[node.end_lineno - 1]
                    if col < 1 or line[col - 1] != "." or line[col:col + len(node.attr)] != node.attr:
                        continue
                    rel = os.path.relpath(path, root)
                    found.append(("%s:%d:%d" % (rel, node.end_lineno, col), node.attr))
    found.sort()
    return random.Random(RECALL_SEED).sample(found, min(RECALL_SAMPLE, len(found)))


def PhaseOursRecall(root, db, sample):
    """Per position: (attr offered, ms of the second request)."""
    from analysisdriver import completion, project
    ide, stats = _OurIde(root, db, True, True)
    files = {}
    out = []
    for pos, attr in sample:
        rel, path, line, col, src = project.ParsePosition(root, pos, files)
        completion.Complete(ide, src, line, col)
        _, _, names, ms, _ = completion.Complete(ide, src, line, col)
        out.append((attr in names, ms))
    return {"rows": out, "analysis": stats.seconds}


def PhaseJediRecall(root, sample):
    """Per position: (attr offered, ms of the second request or None where
    jedi fails)."""
    out = []
    for pos, attr in sample:
        request = _JediComplete(root, pos)
        try:
            request()
            t0 = time.perf_counter()
            names = {c.name for c in request()}
        except Exception:  # jedi's own faults at some positions: a miss
            out.append((False, None))
            continue
        out.append((attr in names, (time.perf_counter() - t0) * 1000.0))
    return out


KEYWORD_SIZES = (1000, 2000, 4000, 10000)


def PhaseKeywords():
    """Per size: (overloads, search s, scope-record fetches during it, names,
    whole, floor s)."""
    # The call bench's world: the suite's scanned test world and its module
    # of overloads.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "calls"))
    import gc
    import bench_calls
    import callworld
    import duvadera.completionsmaker as cm
    import duvadera.symboldata as sd
    import singleton
    from lookupenv import Env
    out = []
    tmp = tempfile.mkdtemp(prefix="bench_keywords_")
    try:
        for n in KEYWORD_SIZES:
            env = Env(os.path.join(tmp, "kw%d" % n))
            env.cache.__class__ = callworld.MergingCache
            env.cache.loc_cache = env.mgr.fLocCache
            env.scan("std/builtins.pyi", callworld.BUILTINS)
            env.scan("std/typing.py", callworld.TYPING)
            mod = env.scan("proj/mod.py", bench_calls.overload_module(n))
            variants = env.core.Resolve(sd.FullyScopedName(mod, "", "f"), env.core.NewContext())
            maker = cm.CCompletionsMaker(env.core, invocation_keyword_args_only=True)
            gc.collect()
            ctx = env.core.NewContext()
            fetches, start = len(env.cache.calls), time.perf_counter()
            names = maker._FindInvocationKeywordArgs(variants, ctx)
            took = time.perf_counter() - start
            fetches = len(env.cache.calls) - fetches
            whole = not ctx.fIncomplete and len(names) == n + 1
            # The floor: each overload's parameters read from its own record.
            start, floor_names = time.perf_counter(), set()
            for r in variants:
                for a in sd.UnpackDefInfoStr(r.ibytes, True).arg_info_list:
                    if a.name is not None and a.prefix is None:
                        floor_names.add(a.name)
            floor = time.perf_counter() - start
            out.append((n, took, fetches, len(names), whole, floor))
            env.core.destroy()
            env.mgr.fLocCache.destroy()
            singleton.GetSingletons().fAnalysisMgr = None
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return out


def MakeSyntheticProject(root, n):
    """n modules importing nothing: a class whose methods keep and read an
    attribute, and a function that makes and uses an instance."""
    os.makedirs(root)
    for i in range(n):
        with open(os.path.join(root, "mod%04d.py" % i), "w") as f:
            f.write("class C%d:\n"
                    "    def __init__(self, x):\n"
                    "        self.x = x\n"
                    "        self.items = []\n\n"
                    "    def get(self):\n"
                    "        return self.x\n\n"
                    "    def add(self, item):\n"
                    "        self.items.append(item)\n"
                    "        return len(self.items)\n\n\n"
                    "def f%d(a, b=1):\n"
                    "    c = C%d(a)\n"
                    "    c.add(b)\n"
                    "    return c.get() + b\n\n\n"
                    "v%d = f%d(2)\n" % (i, i, i, i, i))


def PhaseSyntheticFresh(root, db):
    t0 = time.process_time()
    _, stats = _OurIde(root, db, True, True)
    return {"cpu": time.process_time() - t0, "primary": stats.primary, "slices": stats.slices}


def SyntheticFresh(failed):
    """The fresh analysis of synthetic projects of 400 and 1,600 modules."""
    print("\nfresh analysis of synthetic projects, modules importing nothing")
    rows = {}
    for n in (400, 1600):
        root = tempfile.mkdtemp(prefix="bench_synthetic_")
        try:
            proj = os.path.join(root, "proj")
            MakeSyntheticProject(proj, n)
            rows[n] = r = RunPhase("synthetic-fresh", proj, os.path.join(root, "analysis.db"))
        finally:
            shutil.rmtree(root, ignore_errors=True)
        print("  %5d modules: %6.2f s CPU, %5d primary scans, %4d slices"
              % (n, r["cpu"], r["primary"], r["slices"]))
    ratio = rows[1600]["cpu"] / rows[400]["cpu"]
    print("  1,600 over 400 modules: %.2f x  (target: within 5 x)" % ratio)
    if ratio > 5:
        failed.append("synthetic fresh analysis")


PHASES = {"synthetic-fresh": PhaseSyntheticFresh, "context": PhaseContext, "chain": PhaseChain, "ours-recall": PhaseOursRecall,
          "jedi-recall": PhaseJediRecall, "keywords": PhaseKeywords, "analyse": PhaseAnalyse,
          "analyse-floor": PhaseAnalyseWithFloor, "ours-cold": PhaseOursCold,
          "ours-warm": PhaseOursWarm,
          "jedi-cold": PhaseJediCold, "jedi-warm": PhaseJediWarm, "jedi-analyse": PhaseJediAnalyse}


def RunPhase(name, *args):
    env = dict(os.environ)
    # jedi comes from Debian's python3-jedi, outside the interpreter's -S path.
    env["PYTHONPATH"] = os.pathsep.join(p for p in [env.get("PYTHONPATH", ""),
                                                   "/usr/lib/python3/dist-packages"] if p)
    proc = subprocess.run([sys.executable, "-O", os.path.abspath(__file__), "--phase", name,
                           _json.dumps(args)], capture_output=True, text=True, env=env,
                          timeout=3600)
    if proc.returncode != 0:
        sys.exit("phase %s failed:\n%s" % (name, proc.stderr))
    return _json.loads(proc.stdout.splitlines()[-1])


# ---------------------------------------------------------------------------

def Agreement(ours, jedis):
    def counted(names):
        return {n for n in names if not n.startswith("_")}
    a, b = counted(ours), counted(jedis)
    both, either = len(a & b), len(a | b)
    return both / either if either else 1.0, len(a - b), len(b - a)


def main():
    import jedi
    print("jedi %s (python3-jedi)" % jedi.__version__)
    root = tempfile.mkdtemp(prefix="bench_completions_")
    recall_root = tempfile.mkdtemp(prefix="bench_recall_")
    try:
        MakeProject(root)
        db = os.path.join(root, "..", os.path.basename(root) + ".db")
        positions = Positions(root)
        pos_list = [p for _, p in positions]
        failed = []

        print("\nkeyword names of a call of one function's overloads")
        rows = RunPhase("keywords")
        for n, took, fetches, count, whole, floor in rows:
            print("  %5d overloads: %7.1f ms, %4.1f us/overload, %d scope-record fetches, "
                  "%d names, whole: %s; floor (each overload's own parameters) %6.1f ms"
                  % (n, took * 1000.0, took / n * 1e6, fetches, count, "yes" if whole else "NO",
                     floor * 1000.0))
        per = [took / n for n, took, *_ in rows]
        print("  (target: us/overload within 3 x from %d to %d, fetches flat)"
              % (rows[0][0], rows[-1][0]))
        if per[-1] > 3 * per[0] or len({r[2] for r in rows}) != 1 or not all(r[4] for r in rows):
            failed.append("keyword names")

        plain_db = db + ".noimports"
        cold = RunPhase("analyse", root, plain_db, "fresh", False)
        warm_start = RunPhase("analyse", root, plain_db, "reuse", False)
        jedi_analysis = RunPhase("jedi-analyse", root)
        ratio = jedi_analysis["seconds"] / cold["seconds"]
        share = warm_start["seconds"] / cold["seconds"]
        print("\nwhole-project analysis, imports not followed")
        print("  ours cold %.2f s (%d primary scans), warm start %.3f s (%.1f%% of cold)"
              % (cold["seconds"], cold["primary"], warm_start["seconds"], share * 100))
        print("  jedi get_names + infer of %d names (%d infer errors) %.2f s: %.1f x  "
              "(target >= 5 x)" % (jedi_analysis["names"], jedi_analysis["errors"],
                                   jedi_analysis["seconds"], ratio))
        if ratio < 5:
            failed.append("analysis")
        if share > 0.05:
            failed.append("warm start")
        full = RunPhase("analyse", root, db, "fresh", True)
        print("  (with imports followed, the database the requests use: %.2f s, %d primary scans)"
              % (full["seconds"], full["primary"]))

        slice_root = os.path.join(root, "..", os.path.basename(root) + "-slices")
        MakeProject(slice_root, SLICE_PACKAGES)
        try:
            sliced = RunPhase("analyse", slice_root, slice_root + ".db", "fresh", True)
        finally:
            shutil.rmtree(slice_root, ignore_errors=True)
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(slice_root + ".db" + suffix):
                    os.remove(slice_root + ".db" + suffix)
        print("\nidle slices of a fresh analysis of %s (imports followed)" % ", ".join(SLICE_PACKAGES))
        print("  %d slices: longest %.0f ms, 99th percentile %.0f ms  (slice length %.0f ms)"
              % (sliced["slices"], sliced["longest_ms"], sliced["p99_ms"], SLICE_BUDGET_MS))

        ours_warm = RunPhase("ours-warm", root, db, pos_list)
        jedi_warm = RunPhase("jedi-warm", root, pos_list)
        print("\n%-22s %10s %10s %8s %8s %s" % ("warm", "ours ms", "jedi ms", "ratio",
                                                 "agree", "(ours only, jedi only)"))
        ratios = []
        for label, pos in positions:
            o, j = ours_warm[pos], jedi_warm[pos]
            r = j["ms"] / max(o["ms"], 1e-6)
            ratios.append(r)
            agree, only_ours, only_jedi = Agreement(o["names"], j["names"])
            print("%-22s %10.3f %10.2f %7.1fx %7.0f%% (%d, %d)"
                  % (label, o["ms"], j["ms"], r, agree * 100, only_ours, only_jedi))
            if r < 10:
                failed.append("warm %s" % label)
        median = statistics.median(ratios)
        print("%-22s %32.1fx  (target >= 20 x, each >= 10 x)" % ("median", median))
        if median < 20:
            failed.append("warm median")
        plain = ours_warm[dict(positions)["JSONDecoder instance"]]["ms"]
        for label in ("JSONDecoder().", 'Path("x").parent.'):
            ms = ours_warm[dict(positions)[label]]["ms"]
            print("  call-result request %-18s %.3f ms, %.1f x the plain name dec. (%.3f ms)"
                  % (label, ms, ms / max(plain, 1e-6), plain))
        names_ms = ours_warm[dict(positions)["module-level names"]]["ms"]
        for label in ("argument position", "f-string field"):
            ms = ours_warm[dict(positions)[label]]["ms"]
            print("  %-39s %.3f ms, %.2f x the plain name dec., %.2f x the module-level "
                  "names  (target: <= 1.5 x %s)"
                  % (label, ms, ms / max(plain, 1e-6), ms / max(names_ms, 1e-6),
                     "dec." if label == "f-string field" else "the names"))
            if ms > 1.5 * (plain if label == "f-string field" else names_ms):
                failed.append("warm %s cost" % label)

        print("\nimports: warm requests after a fresh analysis with imports followed")
        plain = ours_warm[dict(positions)["json."]]
        # A request costs with the names it lists: the rows compare per name.
        per_name = plain["ms"] / max(len(plain["names"]), 1)
        analysed = {}
        for name in ("json", "pytest", "types"):
            proj = os.path.normpath(os.path.join(root, "..", os.path.basename(root) + "-" + name))
            proj_db = proj + ".db"
            MakeImportProject(proj, name)
            try:
                analysed[name] = RunPhase("analyse-floor", proj, proj_db)
                pos = IMPORT_POSITIONS[name]
                got = RunPhase("ours-warm", proj, proj_db, [pos])[pos]
            finally:
                shutil.rmtree(proj, ignore_errors=True)
                for suffix in ("", "-wal", "-shm"):
                    if os.path.exists(proj_db + suffix):
                        os.remove(proj_db + suffix)
            if name == "json":
                continue
            label = "pytest." if name == "pytest" else "f. beside a root types.py"
            ratio = got["ms"] / max(len(got["names"]), 1) / max(per_name, 1e-9)
            print("  %-26s %8.3f ms, %3d names: per name %.2f x the plain json. row (%.3f ms, "
                  "%d names)  (target <= 2 x)" % (label, got["ms"], len(got["names"]), ratio,
                                                 plain["ms"], len(plain["names"])))
            if ratio > 2 or not got["names"]:
                failed.append("imports %s" % label)
        ratio = analysed["pytest"]["seconds"] / max(analysed["json"]["seconds"], 1e-6)
        floor = analysed["pytest"]["floor"] / max(analysed["json"]["floor"], 1e-6)
        print("  fresh analysis importing only pytest %.2f s (%d primary scans), only json "
              "%.2f s (%d): %.2f x  (target <= 1.5 x)"
              % (analysed["pytest"]["seconds"], analysed["pytest"]["primary"],
                 analysed["json"]["seconds"], analysed["json"]["primary"], ratio))
        print("  floor: reading and parsing the files each read (%d against %d), %.2f s "
              "against %.2f s: %.2f x" % (analysed["pytest"]["files"], analysed["json"]["files"],
                                          analysed["pytest"]["floor"], analysed["json"]["floor"],
                                          floor))
        if ratio > 1.5:
            failed.append("imports analysis")

        corpus = os.path.normpath(os.path.join(root, "..", os.path.basename(root) + "-corpus"))
        MakeCorpusProject(corpus)
        try:
            fresh_run = DriverRun(corpus, corpus + ".db", True)
            restarts = [DriverRun(corpus, corpus + ".db", False) for _ in range(RESTART_RUNS)]
        finally:
            shutil.rmtree(corpus, ignore_errors=True)
            for suffix in ("", "-wal", "-shm", ".log"):
                if os.path.exists(corpus + ".db" + suffix):
                    os.remove(corpus + ".db" + suffix)
        print("\nrestart: whole driver runs on a package as DIR (%d files, imports followed)"
              % (len(CORPUS_FILES) + CORPUS_MODULES))
        print("  fresh %.2f s; restart on the up-to-date database: median %.2f s (%s)  "
              "(target: within 1.1 x the previous build's)"
              % (fresh_run, statistics.median(restarts),
                 ", ".join("%.2f" % t for t in restarts)))

        print("\ncontext scan of the text before the cursor, one line")
        rows = RunPhase("context")
        for n, ms, mode, expr in rows:
            print("  %7d characters: %8.2f ms  (%s %s)" % (n, ms, mode, expr))
        growth = max(b[1] / max(a[1], 1e-9) for a, b in zip(rows, rows[1:]))
        print("  largest growth per doubling %.2f x  (target <= 2.3 x)" % growth)
        if growth > 2.3:
            failed.append("context scan")

        print("\nattribute chains x = A.b.b...b. (A.b = A), one request in a fresh process")
        chain = {}
        for links in CHAIN_LINKS:
            chain[links] = RunPhase("chain", os.path.join(root, "..", "chain%d" % links), links, 0)
            c = chain[links]
            print("  %6d links: %8.1f ms (collections %.1f ms), peak RSS %.1f MB (+%.1f MB in "
                  "the request), %d names%s"
                  % (links, c["ms"], c["gc_ms"], c["peak_mb"], c["grown_mb"], c["names"],
                     " (incomplete: %s)" % ",".join(c["reasons"]) if c["reasons"] else ""))
        short, long_ = (chain[n] for n in CHAIN_LINKS)
        t_ratio = long_["ms"] / max(short["ms"], 1e-6)
        own_ratio = (long_["ms"] - long_["gc_ms"]) / max(short["ms"] - short["gc_ms"], 1e-6)
        m_ratio = long_["peak_mb"] / max(short["peak_mb"], 1.0)
        print("  %d to %d links: time %.2f x (%.2f x without the interpreter's collections), "
              "memory %.2f x  (target <= 4.5 x each)"
              % (CHAIN_LINKS[0], CHAIN_LINKS[-1], t_ratio, own_ratio, m_ratio))
        if t_ratio > 4.5:
            # The floor: a full collection walks the heap, which holds the
            # longer chain's tree; the request's own work is what must stay
            # linear.
            print("  floor: the interpreter's collections, %.1f ms against %.1f ms"
                  % (long_["gc_ms"], short["gc_ms"]))
        if own_ratio > 4.5 or m_ratio > 4.5:
            failed.append("attribute chains")
        late = RunPhase("chain", os.path.join(root, "..", "chainlate"), CHAIN_LINKS[-1],
                        CHAIN_SHORT_BUDGET)
        over = late["ms"] / (CHAIN_SHORT_BUDGET * 1000.0)
        print("  %d links in a budget of %.0f ms: ended after %.1f ms, %.2f x the budget, "
              "incomplete: %s  (target <= 1.5 x, out of time)"
              % (CHAIN_LINKS[-1], CHAIN_SHORT_BUDGET * 1000.0, late["ms"], over,
                 ",".join(late["reasons"]) or "-"))
        if over > 1.5 or "out-of-time" not in late["reasons"]:
            failed.append("attribute chain out of time")

        MakeRecallProject(recall_root)
        sample = RecallPositions(recall_root)
        ours = RunPhase("ours-recall", recall_root, recall_root + ".db", sample)
        jedis = RunPhase("jedi-recall", recall_root, sample)
        ours_hits = sum(hit for hit, _ in ours["rows"]) / len(sample) * 100
        jedi_hits = sum(hit for hit, _ in jedis) / len(sample) * 100
        ours_ms = statistics.median(ms for _, ms in ours["rows"])
        jedi_ms = statistics.median(ms for _, ms in jedis if ms is not None)
        jedi_errors = sum(ms is None for _, ms in jedis)
        print("\nrecall: the attribute read after the dot of %d seeded EXPR.attr positions in %s"
              % (len(sample), ", ".join(RECALL_PACKAGES)))
        print("  ours %.1f%%, warm median %.2f ms (analysis %.1f s); jedi %.1f%% (%d positions "
              "failed), warm median %.2f ms: %.1f x  (target: within 2 points of jedi or "
              "above, >= 20 x)" % (ours_hits, ours_ms, ours["analysis"], jedi_hits, jedi_errors,
                                   jedi_ms, jedi_ms / max(ours_ms, 1e-6)))
        if ours_hits < jedi_hits - 2:
            failed.append("recall")
        if jedi_ms / max(ours_ms, 1e-6) < 20:
            failed.append("recall latency")

        cold_ms = []
        for kind, mode, target in (("cold with the database", "reuse", 10),
                                   ("cold without a database", "fresh", 3)):
            print("\n%-22s %10s %10s %8s  %s" % (kind, "ours ms", "jedi ms", "ratio",
                                                 "incomplete, files read and split ms"))
            for label, pos in positions:
                fresh_db = db if mode == "reuse" else os.path.join(root, "..", "nodb.db")
                o = RunPhase("ours-cold", root, fresh_db, mode, pos)
                j = RunPhase("jedi-cold", root, pos)
                r = j["ms"] / max(o["ms"], 1e-6)
                print("%-22s %10.2f %10.2f %7.1fx  %s, %.1f"
                      % (label, o["ms"], j["ms"], r, ",".join(o["reasons"]) or "-",
                         o["read_ms"]))
                if r < target or (mode == "fresh" and o["reasons"]):
                    failed.append("%s %s" % (kind, label))
                if mode == "reuse":
                    cold_ms.append(o["ms"])
            print("  (target >= %d x%s)" % (target, ", no incomplete reason"
                                            if mode == "fresh" else ""))
            if mode == "reuse":
                print("  first requests after a restart: median %.2f ms; warm median %.3f ms"
                      % (statistics.median(cold_ms),
                         statistics.median(ours_warm[p]["ms"] for p in pos_list)))
        SyntheticFresh(failed)
        print("\nmissed: %s" % (", ".join(failed) if failed else "none"))
    finally:
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(recall_root, ignore_errors=True)
        for name in (os.path.basename(root) + ".db", os.path.basename(root) + ".db.noimports",
                     "nodb.db", os.path.basename(recall_root) + ".db"):
            for suffix in ("", "-wal", "-shm"):
                path = os.path.join(os.path.dirname(root), name + suffix)
                if os.path.exists(path):
                    os.remove(path)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--phase":
        result = PHASES[sys.argv[2]](*_json.loads(sys.argv[3]))
        print(_json.dumps(result))
    elif sys.argv[1:] == ["--synthetic"]:
        missed = []
        SyntheticFresh(missed)
        print("\nmissed: %s" % (", ".join(missed) if missed else "none"))
    else:
        main()

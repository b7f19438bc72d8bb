"""Name lookup and expression resolution against jedi, in one run.

Run optimised, as the IDE runs its interpreter (the bench_lookup target does it):
    PYTHONPATH=build/stage/lib:build/testmods /usr/bin/python3 -O bench/lookup/bench_lookup.py

The files: json/{__init__,decoder,encoder,scanner}.py, textwrap.py and
colorsys.py of the standard library, with the typeshed stdlib stubs that
python3-mypy ships as their secondary files (builtins.pyi from there); the
files and the modules they import are scanned first (scan time reported
apart). Positions: every single-line Name node (lookup) and every
single-line Name and Attribute node (resolution), scope from the
statement's fScopeName.

Targets (jedi time over ours):
  LookupName   cold (fresh engine and Script)   >= 5 x  jedi Script.goto
               warm (second request)            >= 20 x
  GetScopeRecord hit with a caller's context    <= 1.3 x the record cache's own
                                                   GetScopeRecord from Python
  Resolve      warm (a cache hit)               >= 10 x jedi's warm infer
               cold (empty result caches)       >= 3 x jedi's cold infer
               cold with the scans included     not slower than jedi's cold
Differential (lookup): our definition's module equals goto's module_name at
>= 95% of the positions where goto gives exactly one answer.
"""
import ast
import gc
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "lookup"))

import duvadera.symboldata as sd  # noqa: E402
import jedi  # noqa: E402
import lookupenv  # noqa: E402
import singleton  # noqa: E402
from duvadera import logicalstmt, scopetextcache  # noqa: E402
from tarvbase import location  # noqa: E402

STDLIB = "/usr/lib/python3.11"
TYPESHED = "/usr/lib/python3/dist-packages/mypy/typeshed/stdlib"
FILES = ["json/__init__.py", "json/decoder.py", "json/encoder.py", "json/scanner.py",
         "textwrap.py", "colorsys.py"]


class Env(lookupenv.Env):
    """The lookup suite's environment over the standard library and its stubs."""

    FILES = []

    def __init__(self, root):
        super().__init__(root)
        self.factory.fSearchDirs = []
        self.factory.fStdlibDirs = [STDLIB, TYPESHED]
        self.mgr.fLocCache.destroy()
        self.mgr.fLocCache = sd.CLocationCache(self.mgr)
        self.core.destroy()
        self.core = self.engine.CreateCoreImpl(self.mgr)
        c = self.core
        lookupenv.probe.set_core_fields(c, c._fLocCache, c._fSimpleConditionEvaluator,
                                        c._fTypingGenericSupport, lookupenv.NoAllFinder())

    def scan_path(self, path):
        with open(path, encoding="utf-8") as f:
            return self.scan_text(location.CreateFromName(path), f.read())


def imported_paths(env, path):
    """The files of the modules a file imports (first level), primary and stubs."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    names = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names.update(a.name for a in node.names)
        elif isinstance(node, ast.ImportFrom) and node.module and not node.level:
            names.add(node.module)
    out = []
    for name in sorted(names):
        for loc in env.factory.GetAllLocsForName(name):
            out.append(loc.GetLocalPath())
    return out


def positions(path, kinds):
    """(line, col, text, scope) of the single-line nodes of the given kinds."""
    with open(path, encoding="utf-8") as f:
        source = f.read()
    stmts = logicalstmt.LogicalsForText(source, 1)
    scopetextcache.CChangeFinder(stmts).FindChanges(list(stmts), [])
    scope_of = {}
    for s in stmts:
        for line in range(s.fFirstLine, s.fFirstLine + max(1, s.fLineCount)):
            scope_of.setdefault(line, s.fScopeName)
    lines = source.splitlines()
    out = []
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, kinds) and node.lineno == node.end_lineno:
            text = lines[node.lineno - 1].encode()[node.col_offset:node.end_col_offset].decode()
            out.append((node.lineno, node.col_offset, text, scope_of.get(node.lineno, "")))
    return source, sorted(out)


def peer(call, *args, **kwargs):
    """A jedi call; jedi 0.18 fails with its own errors at a few positions,
    which count as no answer."""
    try:
        return call(*args, **kwargs)
    except Exception:  # noqa: BLE001 - the peer's own faults, not ours
        return []


def timed(func):
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter()
        result = func()
        return time.perf_counter() - start, result
    finally:
        gc.enable()


def main(root=None):
    """Runs the bench in the directory `root` (a new temporary one by default)."""
    print("jedi %s; %s" % (jedi.__version__, sys.version.split()[0]))
    root = root or tempfile.mkdtemp()
    for rel in ("std", "proj"):
        os.makedirs(os.path.join(root, rel))
    env = Env(root)
    targets = [os.path.join(STDLIB, f) for f in FILES]
    to_scan = [os.path.join(TYPESHED, "builtins.pyi"), os.path.join(TYPESHED, "typing.pyi")]
    for t in targets:
        to_scan.append(t)
        to_scan.extend(imported_paths(env, t))
        stub = os.path.join(TYPESHED, os.path.relpath(t, STDLIB))[:-3] + ".pyi"
        if os.path.exists(stub):
            to_scan.append(stub)
    to_scan = list(dict.fromkeys(to_scan))
    scan_time, _ = timed(lambda: [env.scan_path(p) for p in to_scan])
    print("scanned %d files in %.3f s" % (len(to_scan), scan_time))

    names = {t: positions(t, (ast.Name,)) for t in targets}
    exprs = {t: positions(t, (ast.Name, ast.Attribute)) for t in targets}
    locs = {t: location.CreateFromName(t) for t in targets}
    n_names = sum(len(v[1]) for v in names.values())
    n_exprs = sum(len(v[1]) for v in exprs.values())
    devnull = open(os.devnull, "w")
    real_stdout = sys.stdout

    def quiet(func):
        sys.stdout = devnull
        try:
            return timed(func)
        finally:
            sys.stdout = real_stdout

    # -- LookupName ----------------------------------------------------------
    core = env.core
    terms = [(t, sd.FullyScopedName(locs[t], scope, text), line, col)
             for t, (_, pos) in names.items() for line, col, text, scope in pos]

    def lookup_all():
        return [core.LookupName(term, core.NewContext()) for _, term, _, _ in terms]
    core.ClearAllCaches()
    ours_cold, answers = quiet(lookup_all)
    ours_warm, _ = quiet(lookup_all)

    def jedi_goto(scripts):
        return [peer(scripts[t].goto, line, col) for t, _, line, col in terms]
    jedi.cache.clear_time_caches(True)
    scripts = {t: jedi.Script(names[t][0], path=t) for t in targets}
    jedi_cold, gotos = timed(lambda: jedi_goto(scripts))
    jedi_warm, _ = timed(lambda: jedi_goto(scripts))
    print("LookupName over %d names: cold %.3f s (jedi goto %.3f s, %.1f x), "
          "warm %.3f s (jedi %.3f s, %.1f x)" % (
              n_names, ours_cold, jedi_cold, jedi_cold / ours_cold, ours_warm, jedi_warm,
              jedi_warm / ours_warm))

    agree = counted = 0
    for answer, goto in zip(answers, gotos):
        if len(goto) != 1:
            continue
        counted += 1
        ours = answer[0][0] if answer and answer[0][0] is not None else None
        module = env.factory.GetImportNameForLocation(ours.loc) if ours else None
        agree += module == goto[0].module_name
    print("  differential: module agrees at %d of %d single-answer positions (%.1f%%)" % (
        agree, counted, 100.0 * agree / max(counted, 1)))

    # -- GetScopeRecord hits ----------------------------------------------------
    pairs = [(locs[t], scope) for t in targets for _, _, _, scope in names[t][1]] * 20
    ctx = core.NewContext()
    ours_rec, _ = timed(lambda: [core.GetScopeRecord(loc, scope, ctx) for loc, scope in pairs])
    cache = env.cache
    theirs_rec, _ = timed(lambda: [cache.GetScopeRecord(loc, scope, True, set())
                                   for loc, scope in pairs])
    # The floor: the location module's question that every request asks.
    floor, _ = timed(lambda: [location.IsAsyncInspectLocation(loc) for loc, _ in pairs])
    print("GetScopeRecord %d hits with a context: %.3f s, the record cache's own from "
          "Python %.3f s (%.2f x); floor: the cache's call plus IsAsyncInspectLocation "
          "%.3f s (%.2f x)" % (len(pairs), ours_rec, theirs_rec, ours_rec / theirs_rec,
                               theirs_rec + floor, (theirs_rec + floor) / theirs_rec))

    # -- Resolve --------------------------------------------------------------
    # jedi infers the expression that ends at the position asked.
    rterms = [(t, sd.FullyScopedName(locs[t], scope, text), line, col + len(text) - 1)
              for t, (_, pos) in exprs.items() for line, col, text, scope in pos]

    def resolve_all():
        ctx = core.NewContext()
        return [core.Resolve(term, ctx) for _, term, _, _ in rterms]
    core.ClearAllCaches()
    r_cold, resolved = quiet(resolve_all)
    r_warm, _ = quiet(resolve_all)
    incomplete = core._fIncompleteResolveCount

    def jedi_infer(scripts):
        return [peer(scripts[t].infer, line, col) for t, _, line, col in rterms]
    jedi.cache.clear_time_caches(True)
    scripts = {t: jedi.Script(exprs[t][0], path=t) for t in targets}
    j_cold, _ = timed(lambda: jedi_infer(scripts))
    j_warm, _ = timed(lambda: jedi_infer(scripts))
    print("Resolve over %d expressions: cold %.3f s (jedi infer %.3f s, %.1f x), "
          "warm %.3f s (jedi %.3f s, %.1f x); cold with the scans %.3f s (%.2f x); "
          "incomplete answers %d; empty answers %d" % (
              n_exprs, r_cold, j_cold, j_cold / r_cold, r_warm, j_warm, j_warm / r_warm,
              r_cold + scan_time, j_cold / (r_cold + scan_time), incomplete,
              sum(1 for r in resolved if not r)))
    tallies = differential(env, core, rterms, resolved, scripts, targets)
    devnull.close()
    return {"lookup": (agree, counted), "resolve": tallies}


def leaf_of(scope_name):
    """The last part of a scope name without its index and subscripts."""
    leaf = sd.LeafScopeName(scope_name) if scope_name else ""
    return sd.SplitScopeNameFromSuffixes(leaf)[0] if leaf else leaf


def our_pairs(env, core, resolved):
    """(import name, leaf) of each canonical record of a resolved set."""
    out = set()
    for s in core.ReduceResolved(set(resolved)):
        module = env.factory.GetImportNameForLocation(s.loc)
        if s.IsInstance() or s.IsLiteral():
            out.add((module, leaf_of(s.GetClassNameOfInstance() or "")))
        elif s.IsModule():
            out.add((module, (module or "").rpartition(".")[2]))
        elif s.IsClass() or s.IsDef():
            out.add((module, leaf_of(s.GetDefinedScopeName())))
    return out


def parameters_by_line(path):
    """Line -> the parameter names (other than self and cls) of the defs around it."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    out = {}
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)):
            a = node.args
            names = {x.arg for x in a.posonlyargs + a.args + a.kwonlyargs} - {"self", "cls"}
            names |= {x.arg for x in (a.vararg, a.kwarg) if x}
            for line in range(node.lineno, (node.end_lineno or node.lineno) + 1):
                out.setdefault(line, set()).update(names)
    return out


def jedi_pair(script, line, col):
    """jedi's one answer as (module, leaf), or None."""
    names = peer(script.infer, line, col)
    if not names:
        names = [n for n in peer(script.goto, line, col, follow_imports=True)
                 if n.type in ("class", "function", "module")]
    if len(names) != 1:
        return None
    n = names[0]
    if n.type == "module":
        return (n.module_name, n.module_name.rpartition(".")[2])
    return (n.module_name, n.name)


def differential(env, core, rterms, resolved, scripts, targets):
    """Prints and answers {group: (agree, differ, miss)} of resolution against
    jedi's single answers."""
    params = {t: parameters_by_line(t) for t in targets}
    tallies = {"other": [0, 0, 0], "parameter": [0, 0, 0]}
    for (t, term, line, col), ours in zip(rterms, resolved):
        theirs = jedi_pair(scripts[t], line, col)
        if theirs is None:
            continue
        leftmost = term.name.split(".")[0]
        group = "parameter" if leftmost in params[t].get(line, ()) else "other"
        mine = our_pairs(env, core, ours)
        tallies[group][0 if theirs in mine else 2 if not mine else 1] += 1
    for group, (agree, differ, miss) in tallies.items():
        total = max(agree + differ + miss, 1)
        print("  differential (%s): agree %d (%.1f%%), differ %d (%.1f%%), miss %d (%.1f%%)" % (
            group, agree, 100.0 * agree / total, differ, 100.0 * differ / total, miss,
            100.0 * miss / total))
    return tallies


if __name__ == "__main__":
    main()

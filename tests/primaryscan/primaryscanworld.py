"""A registry on a real record cache and SQLite analysis database, for the
end-to-end test and the bench: scan files with the whole-file scanner as the
scheduler would, then read the records back in another process."""
import glob
import os
import time

import singleton
from cache.textcache import CCacheManager
from duvadera import analysisdb, manager, scoperecord as sr, scopesweeper as ss
from duvadera import treeinspect as ti
from tarvbase import location
from tarvutils.savable import CSavableManager

SCAN = ":p"


def Files(*packages, lib="/usr/lib/python3.11"):
    out = []
    for p in packages:
        out += sorted(glob.glob(os.path.join(lib, p, "**", "*.py"), recursive=True))
    return out


def Registry(db_path):
    """The registry with a record cache over a fresh analysis database."""
    reg = singleton.GetSingletons()
    reg.fCacheMgr, reg.fSavableMgr = CCacheManager(), CSavableManager()
    mgr = manager.CAnalysisManager(manager.CAnalysisFactory())
    reg.fAnalysisMgr = mgr
    mgr.fAnalysisDb = analysisdb.CAnalysisDb(db_path)
    mgr.fLogicalAnalyzer = mgr.fPyiLogicalAnalyzer = ti.CPGenAnalyzerImpl((3, 11, 0))
    mgr.fPrimaryScanName = SCAN
    mgr.fScopeTextCache = ss.CScopeTextCache()
    cache = sr.CInfoCacheImpl(mgr, None)
    mgr.fInfoCache = cache
    cache.SetScanNames([SCAN, ":s"])
    return mgr


def ScanFile(path, slice_s=0.05):
    """Scans one file in slices; (final state, number of Scan calls)."""
    scanner = ss.CWholeFilePrimaryScanner(location.CreateFromName(path), SCAN)
    calls = 0
    while True:
        calls += 1
        state = scanner.Scan(time.time() + slice_s)
        if state is not ss.kTimedOut:
            scanner.destroy()
            return state, calls


def ExpectedScopes(tree):
    """{scope name: ast node} of every def and class, with the index suffix
    that the n-th definition of a name in one scope gets (from 0)."""
    import ast
    out = {}

    def Walk(node, prefix):
        seen = {}
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                i = seen.get(child.name, 0)
                seen[child.name] = i + 1
                name = "%s%s|%d|" % (prefix, child.name, i)
                out[name] = child
                Walk(child, name + ".")
            elif not isinstance(child, ast.Lambda):
                WalkInner(child, prefix, seen)

    def WalkInner(node, prefix, seen):
        # Definitions under if/for/try/with blocks belong to the same scope.
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                i = seen.get(child.name, 0)
                seen[child.name] = i + 1
                name = "%s%s|%d|" % (prefix, child.name, i)
                out[name] = child
                Walk(child, name + ".")
            elif isinstance(child, (ast.stmt, ast.excepthandler, ast.match_case)):
                WalkInner(child, prefix, seen)

    Walk(tree, "")
    return out


def Parameters(fn):
    a = fn.args
    names = [p.arg for p in a.posonlyargs + a.args]
    if a.vararg:
        names.append(a.vararg.arg)
    names += [p.arg for p in a.kwonlyargs]
    if a.kwarg:
        names.append(a.kwarg.arg)
    return names


def Compare(paths, db_path):
    """Reads the records of `paths` back through a new record cache on the
    database and compares them with ast and symtable: [(file, what)]."""
    import ast
    import symtable
    mgr = Registry(db_path)
    cache = mgr.fInfoCache
    diffs = []
    for path in paths:
        rel = os.path.relpath(path, "/usr/lib/python3.11")
        loc = location.CreateFromName(path)
        src = open(path, encoding="utf-8").read()
        tree = ast.parse(src)
        mtime = os.stat(path).st_mtime
        done = mgr.fAnalysisDb.GetScansDone({loc: mtime})[loc]
        if SCAN not in done.split(","):
            diffs.append((rel, "primary scan not done"))
        stored = set(mgr.fAnalysisDb.ReadScopeNames(loc, SCAN, mtime))
        scopes = ExpectedScopes(tree)
        expected = {""} | set(scopes) | {n + ":" for n, node in scopes.items()
                                         if isinstance(node, ast.ClassDef)}
        for name in sorted(expected - stored):
            diffs.append((rel, "no record of " + name))
        for name in sorted(stored - expected):
            diffs.append((rel, "unexpected record " + name))
        module = cache.GetScopeRecord(loc, "", False, None)
        if module is None:
            diffs.append((rel, "no module record"))
            continue
        table = symtable.symtable(src, path, "exec")
        for sym in table.get_symbols():
            if (sym.is_assigned() or sym.is_imported()) and sym.get_name() not in module.type_equivs:
                diffs.append((rel, "module name %s missing" % sym.get_name()))
        for name, node in sorted(scopes.items()):
            if name not in stored:
                continue
            rec = cache.GetScopeRecord(loc, name, False, None)
            if rec is None:
                diffs.append((rel, "record of %s not read back" % name))
                continue
            if isinstance(node, ast.ClassDef):
                for child in node.body:
                    if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef)):
                        infos = rec.type_equivs.get(child.name, b"").split(b";")
                        if not any(i.startswith(b":U") for i in infos):
                            diffs.append((rel, "%s.%s has no :U info" % (name, child.name)))
            else:
                domains = rec._domains or {}
                for k, param in enumerate(Parameters(node)):
                    infos = rec.type_equivs.get(param, b"").split(b";")
                    if domains.get(param) != b"argument" or (":a%d" % k).encode() not in infos:
                        diffs.append((rel, "%s parameter %s is not :a%d" % (name, param, k)))
    cache.destroy()
    mgr.fAnalysisDb.destroy()
    return diffs

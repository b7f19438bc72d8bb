"""The scheduler with the real primary scanners and the record cache on an
SQLite analysis database, over a copy of the standard library's json package
(the derived scans, not built yet, by fakes)."""
import ast
import io
import os
import shutil
import types

import pytest

import duvadera.scanscheduler as sch
import duvadera.scopesweeper as ss
import singleton
from cache.textcache import CCacheManager
from duvadera import analysisdb, manager, scoperecord as sr, symboldata as sd
from duvadera import treeinspect as ti
from guiutils import tgtk
from scheduler_env import D, P, _fakes
from tarvbase import location
from tarvbase.mime import CFileAttribMgr
from tarvutils.savable import CSavableManager

pytestmark = pytest.mark.native

JSON = "/usr/lib/python3.11/json"


@pytest.fixture
def world(tmp_path, monkeypatch):
    if not os.path.isdir(JSON):
        pytest.skip("no standard library sources")
    shutil.copytree(JSON, str(tmp_path / "json"))
    fakes = _fakes()
    for name in ("CSingleScopePrimaryScanner", "CWholeFilePrimaryScanner", "CreateClassInstInfo"):
        setattr(fakes, name, getattr(ss, name))
    monkeypatch.setattr(sch, "scopesweeper", fakes)
    reg = singleton.GetSingletons()
    for attr, value in (("fCacheMgr", CCacheManager()), ("fSavableMgr", CSavableManager()),
                        ("fPrefMgr", {}), ("fFileAttribMgr", CFileAttribMgr())):
        monkeypatch.setattr(reg, attr, value)
    factory = manager.CAnalysisFactory(search_dirs=[str(tmp_path)])
    mgr = manager.CAnalysisManager(factory)
    monkeypatch.setattr(reg, "fAnalysisMgr", mgr)
    mgr.fAnalysisDb = analysisdb.CAnalysisDb(str(tmp_path / "analysis.db"))
    mgr.fLogicalAnalyzer = mgr.fPyiLogicalAnalyzer = ti.CPGenAnalyzerImpl((3, 11, 0))
    mgr.fPrimaryScanName, mgr.fDerivedScanName = P, D
    mgr.fScopeTextCache = ss.CScopeTextCache()
    mgr.fPyConfig = types.SimpleNamespace(
        python_path_locs=[location.CreateFromName(str(tmp_path))])
    mgr.fHelperProcessProxy = mgr._fHelperProcessSupport = mgr.fInferenceCore = None
    mgr.fLocCache = sd.CLocationCache(mgr)
    cache = sr.CInfoCacheImpl(mgr, mgr.fLocCache)
    mgr.fInfoCache = cache
    cache.SetScanNames([P, D])
    sched = sch.CScanScheduler(1, mgr)
    mgr.fScanScheduler = sched
    mgr.SetScanOrders(sched._fScanQueue)
    log = io.StringIO()
    sched.fLog.SetOutputFile(log)
    files = sorted(str(p) for p in (tmp_path / "json").glob("*.py"))
    yield types.SimpleNamespace(sched=sched, cache=cache, mgr=mgr, log=log, files=files,
                                factory=factory)
    sched.destroy()
    cache.destroy()
    tgtk.clear_all()


def run(world):
    ends = []
    world.sched.connect("end", lambda: ends.append(1))
    for _ in range(2000):
        if not tgtk.run_idle(1):
            break
    assert world.sched.QueuesEmpty()
    return ends


def test_json_package(world):
    found = []
    find = world.factory._FindPrimaryLocsForNames

    def finding(names, dirloc, flag):
        found.append(set(names))
        return find(names, dirloc, flag)

    world.factory._FindPrimaryLocsForNames = finding
    locs = [location.CreateFromName(f) for f in world.files]
    world.sched.AddParseablesToQueue(locs)
    assert run(world)
    for path, loc in zip(world.files, locs):
        tree = ast.parse(open(path).read())
        for node in tree.body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                record = world.cache.GetScopeRecord(loc, node.name + "|0|")
                assert record is not None and not record.does_not_exist, (path, node.name)
    imported = set().union(*found)
    assert {".decoder", ".encoder", "re"} <= imported
    assert world.log.getvalue().count("Starting primary whole file scan") == len(locs)
    # A second pass finds every file done at its time and drops its scans.
    world.log.seek(0)
    world.log.truncate()
    world.sched.ClearLastScanInfo(locs)
    world.sched.AddParseablesToQueue(locs)
    run(world)
    assert "Starting primary whole file scan" not in world.log.getvalue()
    assert "Checking whole files" in world.log.getvalue()


def test_edit_requeues_only_its_scope(world):
    decoder = [f for f in world.files if f.endswith("decoder.py")][0]
    loc = location.CreateFromName(decoder)
    world.sched.AddParseablesToQueue([loc])
    run(world)
    world.log.seek(0)
    world.log.truncate()
    world.sched.AddNeedsScanSetToQueues([(loc, "JSONDecoder|0|.decode|0|", P)])
    singleton.GetSingletons().fCacheMgr.fBuffers[loc] = None  # no editor buffer: whole file
    assert world.sched.LocationInPrimaryScanQueue(loc)
    world.sched.FlushQueue()
    from cache.textcache import CEditorBuffer
    from duvadera.analysis import CDuVaderaAnalysis
    text = open(decoder).read()
    cache_mgr = singleton.GetSingletons().fCacheMgr
    cache_mgr.fBuffers[loc] = CEditorBuffer(text, modified=True)
    ana = cache_mgr.fAnalyses[loc] = CDuVaderaAnalysis(loc)
    ana.SetText(text)
    ana.fLogicalCache.fMatchedDiskMTime = -1.0
    world.mgr.RegisterAnalysis(ana)
    world.sched.AddNeedsScanSetToQueues([(loc, "JSONDecoder|0|.decode|0|", P)])
    assert {scope for scope, _ in world.sched._fScanQueue.GetPendingDictForLoc(loc)} == {
        "JSONDecoder|0|.decode|0|"}
    run(world)
    text = world.log.getvalue()
    # The edited scope is scanned first, on its own (what the record cache
    # asks for after storing its record is its own affair).
    starts = [line for line in text.splitlines() if "tarting primary" in line]
    assert "starting primary scope scan: scope='JSONDecoder|0|.decode|0|'" in starts[0]

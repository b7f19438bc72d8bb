"""Fixtures of the duvadera.inferencecore suite: an analysis manager with its
factory, location cache and stub analyzer, registered the way the IDE does,
the IDE's engine object, and the core made from both."""
import gc
import sys

import pytest

import duvadera.inferencecore as ic
import duvadera.symboldata as sd
import duvadera.treeinspect as ti
import inferfamily_probe as probe
import singleton
from duvadera.inferencer import CPythonEngine
from duvadera.manager import CAnalysisFactory, CAnalysisManager
from guiutils import tgtk
from tarvbase import location

# Checks that are assertions run only without -O; the suite runs both ways.
ASSERTS = not sys.flags.optimize

_gAnalyzer = ti.CPGenAnalyzerImpl((3, 11))

# The context module's pool of idle contexts (the module keeps it to itself).
POOL = probe.variables()["_gUnusedInferContextImpl"]


def make_manager(version_triple=(3, 11, 0), builtins_set=None):
    factory = CAnalysisFactory(version_triple=version_triple)
    factory.fPyConfig.builtins_set = builtins_set
    mgr = CAnalysisManager(factory)
    mgr.fLocCache = sd.CLocationCache(mgr)
    mgr.fPyiLogicalAnalyzer = _gAnalyzer
    return mgr


def make_core(mgr, log=None):
    """The core of `mgr`, which becomes the registry's manager: contexts
    made without a logger take the registry's core's."""
    singleton.GetSingletons().fAnalysisMgr = mgr
    engine = CPythonEngine(log)
    mgr.fInferenceCore = engine
    return engine.CreateCoreImpl(mgr)


@pytest.fixture(autouse=True)
def clean_state():
    """The registry, the toolkit's callbacks and the context pool are
    process-wide."""
    registry = singleton.GetSingletons()
    registry.fAnalysisMgr = None
    tgtk.clear_all()
    yield
    registry.fAnalysisMgr = None
    tgtk.clear_all()
    del POOL[:]


@pytest.fixture
def mgr():
    m = make_manager()
    singleton.GetSingletons().fAnalysisMgr = m
    return m


@pytest.fixture
def core(mgr):
    c = make_core(mgr)
    yield c
    c.destroy()


@pytest.fixture
def loc(tmp_path):
    return location.CreateFromName(str(tmp_path / "stub.pyi"))


class TableEngine(ic.CInferenceCore):
    """An engine whose Resolve answers from a table of expression texts to
    record counts, and records what it was asked; contexts come from a real
    core."""

    def __init__(self, real_core, answers=None, error=None):
        super().__init__()
        self.real_core = real_core
        self.answers = dict(answers or {})
        self.error = error
        self.calls = []

    def NewContext(self, end_time=-1.0, dont_scan=False, terms_looked_for=()):
        return self.real_core.NewContext(end_time, dont_scan, terms_looked_for)

    def Resolve(self, fully_scoped, ctx=None):
        self.calls.append((fully_scoped.loc, fully_scoped.scope_name, fully_scoped.name, ctx))
        if self.error is not None:
            raise self.error
        return {sd.FullyScopedName(None, "", "r%d" % i)
                for i in range(self.answers.get(fully_scoped.name, 0))}


def instances(cls):
    """The live instances of a class, after a collection."""
    gc.collect()
    return [o for o in gc.get_objects() if type(o) is cls]

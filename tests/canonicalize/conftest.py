"""The reducer's test engine: a Python subclass of CInferenceCore that
answers Resolve, _ResolveTypeHintTerm and _TypeHintForResolved from tables,
with a typing-support double answering from tables too, over a real location
cache of a tree of empty files (builtins, typing, a project module)."""
import os
import sys

import pytest

import duvadera.canonicalize as cz
import duvadera.inferencecore as ic
import duvadera.symboldata as sd
import inferfamily_probe as probe
import singleton
from duvadera.inferencer import CPythonEngine
from duvadera.manager import CAnalysisFactory, CAnalysisManager
from guiutils import tgtk
from tarvbase import location

ASSERTS = not sys.flags.optimize
POOL = probe.variables()["_gUnusedInferContextImpl"]


class Typing(ic.CTypingGenericSupport):
    """Special forms, Any records and records that allow anything, by set;
    expansions by record."""

    def __init__(self, loc_cache):
        super().__init__(loc_cache)
        self.special, self.any, self.anything = set(), set(), set()
        self.expand, self.getitem = {}, {}

    def IsSpecialForm(self, single):
        return single in self.special

    def IsSingleResolvedAny(self, single, can_resolve=True, ctx=None):
        assert can_resolve is False
        return single in self.any

    def ExpandSpecialForm(self, single, ctx):
        return set(self.expand.get(single, ()))

    def _ResolveGetItemForSpecialForm(self, name, subscripts, loc, scope, ctx):
        return set(self.getitem.get((name, subscripts), ()))

    def DoesSingleAllowAnything(self, single):
        return single in self.anything


class Engine(ic.CInferenceCore):
    """Resolve answers `answers[name]`; hint texts are the sorted scope
    names of the records joined by "|"; contexts come from a real core."""

    def __init__(self, real_core, loc_cache):
        super().__init__()
        self.real_core = real_core
        self.loc_cache = loc_cache
        self.typing = Typing(loc_cache)
        self.answers = {}
        self.logged = []
        self.resolved = []
        self.dynamic = None  # a function of the name, asked before the table

    # The interface fields the reducer is handed its partners by.
    _fLocCache = property(lambda self: self.loc_cache)
    _fTypingGenericSupport = property(lambda self: self.typing)
    fLog = property(lambda self: self.logged.append)

    def NewContext(self, end_time=-1.0, dont_scan=False, terms_looked_for=()):
        return self.real_core.NewContext()

    def Resolve(self, fully_scoped, ctx=None):
        self.resolved.append(fully_scoped.name)
        if self.dynamic is not None:
            return self.dynamic(fully_scoped)
        return set(self.answers.get(fully_scoped.name, ()))

    def _ResolveTypeHintTerm(self, fully_scoped, ctx):
        return self.Resolve(fully_scoped, ctx)

    def _TypeHintForResolved(self, resolved, loc, scope, ctx):
        if not resolved:
            return b"().Any"
        return "|".join(sorted(s.scope_name for s in resolved)).encode()


class Env:
    FILES = ["std/builtins.pyi", "std2/builtins.pyi", "std/typing.py", "proj/mod.py"]

    def __init__(self, root, version=(3, 11, 0)):
        for rel in self.FILES:
            path = os.path.join(str(root), rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        self.root = str(root)
        self.factory = CAnalysisFactory([self.path("proj")], [self.path("std"), self.path("std2")],
                                        version_triple=version)
        self.mgr = CAnalysisManager(self.factory)
        self.lc = self.mgr.fLocCache = sd.CLocationCache(self.mgr)
        singleton.GetSingletons().fAnalysisMgr = self.mgr
        self.py_engine = CPythonEngine(None)
        self.mgr.fInferenceCore = self.py_engine
        self.core = self.py_engine.CreateCoreImpl(self.mgr)
        self.engine = Engine(self.core, self.lc)
        self.typing = self.engine.typing
        self.b = self.lc.GetBuiltinLoc()
        self.mod = self.loc("proj/mod.py")

    def path(self, rel):
        return os.path.join(self.root, rel)

    def loc(self, rel):
        return location.CreateFromName(self.path(rel))

    def reducer(self, keep_hints=False, keep_any=False):
        return cz.ResolvedReducer(self.engine, keep_hints, keep_any)

    def inst(self, cls, loc=None):
        return sd.CreateSingleResolvedForInstance(loc or self.mod, cls)

    def cls(self, cls, loc=None):
        return sd.CreateSingleResolvedForClass(loc or self.mod, cls)

    def info(self, ibytes, loc=None, scope=""):
        return sd.SingleResolvedInfo(ibytes, loc or self.mod, scope, None)

    def ctx(self):
        return self.core.NewContext()


@pytest.fixture(autouse=True)
def clean_state():
    registry = singleton.GetSingletons()
    registry.fAnalysisMgr = None
    tgtk.clear_all()
    yield
    registry.fAnalysisMgr = None
    tgtk.clear_all()
    del POOL[:]


@pytest.fixture
def env(tmp_path):
    e = Env(tmp_path)
    yield e
    e.core.destroy()
    e.lc.destroy()

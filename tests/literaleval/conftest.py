"""The literal-evaluation test engine: a Python subclass of CInferenceCore
answering Resolve, NewContext, LookupName, _TypeHintForResolved and
_SingleResolvedInfo from tables, over a real location cache of a tree of
empty files, with a typing-support double for _PrefixSubscripts."""
import os
import sys

import pytest

import duvadera.inferencecore as ic
import duvadera.literaleval as le
import duvadera.symboldata as sd
import duvadera.treeinspect as ti
import inferfamily_probe as probe
import singleton
from duvadera.inferencer import CPythonEngine
from duvadera.manager import CAnalysisFactory, CAnalysisManager
from guiutils import tgtk
from tarvbase import location

ASSERTS = not sys.flags.optimize
POOL = probe.variables()["_gUnusedInferContextImpl"]
_gAnalyzer = ti.CPGenAnalyzerImpl((3, 11))


class Typing:
    """_PrefixSubscripts as the typing support writes it for a whole
    expression outside the builtins module: parts stripped, joined by ","."""

    def __init__(self):
        self.calls = []

    def _PrefixSubscripts(self, text, loc, scope, ctx):
        self.calls.append((text, loc, scope))
        return "[" + ",".join(p.strip() for p in text[1:-1].split(",")) + "]"


class Engine(ic.CInferenceCore):
    """Resolve answers `answers[name]`; hints are the sorted scope names of
    the records joined by "|"; LookupName answers `lookups[(loc, scope,
    name)]`, compound info bytes read in that place, which
    SingleIterFromLookupResults iterates with the real core's iterator."""

    def __init__(self, real_core, loc_cache):
        super().__init__()
        self.real_core = real_core
        self.loc_cache = loc_cache
        self.typing = Typing()
        self.answers, self.lookups = {}, {}
        self.resolved, self.looked_up, self.contexts = [], [], 0

    # The interface fields the literal support is handed its partners by.
    _fLocCache = property(lambda self: self.loc_cache)
    _fTypingGenericSupport = property(lambda self: self.typing)

    def NewContext(self, end_time=-1.0, dont_scan=False, terms_looked_for=()):
        self.contexts += 1
        return self.real_core.NewContext()

    def Resolve(self, fully_scoped, ctx=None):
        self.resolved.append((fully_scoped.loc, fully_scoped.scope_name, fully_scoped.name))
        return set(self.answers.get(fully_scoped.name, ()))

    def _TypeHintForResolved(self, resolved, loc, scope, ctx):
        if not resolved:
            return b"().Any"
        return "|".join(sorted(s.scope_name for s in resolved)).encode()

    def _SingleResolvedInfo(self, ibytes, loc, scope_name, condition=None, pop_leading=False):
        return sd.SingleResolvedInfo(ibytes, loc, scope_name, condition)

    def LookupName(self, fully_scoped, ctx=None, non_none_only=False,
                   check_for_dummy_variable=True, pyi_file_only=False):
        assert non_none_only
        self.looked_up.append(fully_scoped.name)
        key = (fully_scoped.loc, fully_scoped.scope_name, fully_scoped.name)
        return [key + (self.lookups[key],)] if key in self.lookups else []

    def SingleIterFromLookupResults(self, lookup_results, kind_filter=None, ctx=None,
                                    defined_only=False):
        loc, scope, _, ibytes = lookup_results[0] if lookup_results else (None, "", "", b"")
        return self.real_core.SingleResolvedIter(ibytes, loc, scope, kind_filter, ctx)


class Env:
    FILES = ["std/builtins.pyi", "std/typing.py", "proj/mod.py"]

    def __init__(self, root):
        for rel in self.FILES:
            path = os.path.join(str(root), rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        self.root = str(root)
        self.factory = CAnalysisFactory([self.path("proj")], [self.path("std")])
        self.mgr = CAnalysisManager(self.factory)
        self.lc = self.mgr.fLocCache = sd.CLocationCache(self.mgr)
        self.mgr.fPyiLogicalAnalyzer = _gAnalyzer
        singleton.GetSingletons().fAnalysisMgr = self.mgr
        self.py_engine = CPythonEngine(None)
        self.mgr.fInferenceCore = self.py_engine
        self.core = self.py_engine.CreateCoreImpl(self.mgr)
        self.engine = Engine(self.core, self.lc)
        self.support = le.CLiteralSupport(self.engine)
        self.finder = le.ValueFinder(self.engine)
        self.b = self.lc.GetBuiltinLoc()
        self.mod = location.CreateFromName(self.path("proj/mod.py"))

    def path(self, rel):
        return os.path.join(self.root, rel)

    def inst(self, cls, loc=None):
        return sd.CreateSingleResolvedForInstance(loc or self.b, cls)

    def ctx(self, loc=None, scope=""):
        ctx = self.core.NewContext()
        ctx.fWholeExpr = sd.FullyScopedName(loc or self.mod, scope, "x")
        return ctx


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

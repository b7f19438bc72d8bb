"""Shared fixtures of the duvadera.resultiterators suite: an analysis manager
over a small tree with its real location cache, and a Python subclass of the
inference core that serves the table calls from dictionaries, with the
probe's native evaluator, typing support and class details behind it."""
import os
import sys

import pytest

import duvadera._quickops as qo
import duvadera.inferencecore as ic
import duvadera.inferencestate as st
import duvadera.literaleval as le
import duvadera.resultiterators as ri
import duvadera.scoperecord as sr
import duvadera.symboldata as sd
import inferfamily_probe as probe
import singleton
from duvadera.manager import CAnalysisFactory, CAnalysisManager
from tarvbase import location

# Checks written as assertions hold only without -O.
ASSERTS = not sys.flags.optimize

STD_FILES = ["std/builtins.pyi", "std/typing.py", "std/types.py", "std/os/__init__.py",
             "std/os/path.py", "proj/pkg/__init__.py", "proj/pkg/mod.py", "proj/pkg/sub.py",
             "proj/app.py", "proj/other.py"]


def make_tree(root, files):
    for rel in files:
        path = os.path.join(str(root), rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "w").close()


def key(loc, scope):
    return sr.CScopeRecordKey(loc, scope, ":p", loc, scope)


def record(loc, scope, kind=b"", star=None, **equivs):
    """A scope record; `kind` the scope's defining info (b":dF" a def,
    b":cC" a class), `star` the "*" info bytes."""
    r = sr.CScopeRecord(key(loc, scope), kind, 5.0, False)
    if star is not None:
        r._SetInfoBytes("*", star)
    for name, value in equivs.items():
        r._SetInfoBytes(name, value)
    return r


class Core(ic.CInferenceCore):
    """Serves the table calls the iterators make from dictionaries and
    records each call."""

    def __init__(self):
        super().__init__()
        self.records = {}          # (loc, scope) -> record
        self.modules = {}          # module name -> location
        self.instance_lists = {}   # (loc, scope) -> list of records
        self.is_def = {}           # scope -> bool
        self.calls = []
        self.typing = TypingImpl()

    # The interface field the iterators are handed the typing support by.
    _fTypingGenericSupport = property(lambda self: self.typing)

    def GetScopeRecord(self, loc, scope_name, ctx=None, primary_only=False):
        self.calls.append(("GetScopeRecord", loc, scope_name))
        return self.records.get((loc, scope_name))

    def GetLocForNameInImportNamespace(self, mod_name, from_loc, ctx=None):
        return self.modules.get(mod_name)

    def _GetInstanceScopeList(self, leaf_loc, leaf_scope_name, fallback_leaf_loc, ctx):
        self.calls.append(("_GetInstanceScopeList", leaf_loc, leaf_scope_name, fallback_leaf_loc))
        return self.instance_lists.get((leaf_loc, leaf_scope_name))

    def _SingleResolvedInfo(self, ibytes, loc, scope_name, condition=None, pop_leading=True):
        self.calls.append(("_SingleResolvedInfo", ibytes, loc, scope_name, condition, pop_leading))
        return sd.CSingleResolvedInfo(ibytes, loc, scope_name, None)

    def _PopPrefixesFromWithinTypeHint(self, single, ctx):
        self.calls.append(("_PopPrefixesFromWithinTypeHint", single))
        return sd.CSingleResolvedInfo(single.ibytes + b"!popped", single.loc, single.scope_name,
                                      None)

    def GetIsDef(self, loc, scope_name, ctx):
        self.calls.append(("GetIsDef", scope_name))
        return self.is_def.get(scope_name, False)


class TypingImpl:
    """The core's typing support, answering class details from a table."""

    def __init__(self):
        self.details = {}   # (loc, name) -> class details

    def GetClassDetailsByName(self, loc, cls_name, ctx):
        return self.details.get((loc, cls_name))


class ValueFinder(le.CValueFinder):
    def __init__(self):
        super().__init__()
        self.values = {}    # loc -> candidate values of its __all__

    def FindValues(self, term, ctx=None):
        assert (term.scope_name, term.name) == ("", "__all__")
        return self.values.get(term.loc, [])


class _Holder:
    pass


class Env:
    """The tree, the manager with its location cache, the core and a context."""

    def __init__(self, root):
        make_tree(root, STD_FILES)
        self.root = str(root)
        self.factory = CAnalysisFactory([self.path("proj")], [self.path("std")])
        self.mgr = CAnalysisManager(self.factory)
        self.cache = sd.CLocationCache(self.mgr)
        self.mgr.fLocCache = self.cache
        holder = _Holder()
        holder.fLog = qo.CLogger("ctx")
        self.mgr.fInferenceCore = holder
        singleton.GetSingletons().fAnalysisMgr = self.mgr
        self.core = Core()
        self.evaluator = probe.ProbeConditionEvaluator()
        self.evaluator.evaluate = lambda loc, scope, cond, ctx: cond != b"(False)"
        self.typing = probe.ProbeTypingSupport()
        self.typing.is_special_form = lambda name: name.name in ("Optional", ".Union")
        self.typing.single_for_special_form = lambda name: sd.CSingleResolvedInfo(
            b":c" + name.encode(), self.typing_loc, "", None)
        self.typing.class_details_by_name = lambda loc, name, ctx: self.details.get((loc, name))
        self.details = {}
        self.finder = ValueFinder()
        probe.set_core_fields(self.core, self.cache, self.evaluator, self.typing, self.finder)
        self.ctx = st.CInferContext()

    def path(self, rel):
        return os.path.join(self.root, rel)

    def loc(self, rel):
        return location.CreateFromName(self.path(rel))

    @property
    def builtins_loc(self):
        return self.loc("std/builtins.pyi")

    @property
    def typing_loc(self):
        return self.loc("std/typing.py")

    @property
    def types_loc(self):
        return self.loc("std/types.py")

    def add(self, loc, scope, kind=b"", star=None, **equivs):
        r = record(loc, scope, kind, star, **equivs)
        self.core.records[(loc, scope)] = r
        return r

    def scope_iter(self, loc, scope, builtins=True, attrib=False, **kw):
        return ri.ScopeRecordIter(loc, scope, self.core, self.ctx, builtins, attrib, **kw)

    def details_for(self, loc, scope, bases=(), specialize=None):
        d = probe.ProbeClassDetails()
        probe.fill_class_details(d, sd.CSingleResolvedInfo(b":cC", loc, "", None), scope,
                                 list(bases))
        d.specialize = specialize or (lambda single: single)
        return d


@pytest.fixture
def env(tmp_path):
    registry = singleton.GetSingletons()
    old = registry.fAnalysisMgr
    e = Env(tmp_path)
    yield e
    e.cache.destroy()
    registry.fAnalysisMgr = old

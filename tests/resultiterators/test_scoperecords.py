"""CScopeRecordIter on the probe's core: the orders that result for name and
attribute resolution, the visibility flags, and the fetches with what they
queue (indexed scopes, star imports through __all__, implicit packages,
instance scopes and implicit bases)."""
import os

import pytest

import duvadera.resultiterators as ri
import duvadera.symboldata as sd
import inferfamily_probe as probe
from conftest import ASSERTS
from tarvbase import location

# Every case runs the native iterators; the sanitizer rerun takes them all.
pytestmark = pytest.mark.native

DEF, METHOD, CLASS = b":dF", b":mF", b":cC"
INFO_QUAL = "resultiterators.CInfoBytesIter"


def blank(env, **kw):
    """An iterator set up without a leaf, for its single operations."""
    return ri.ScopeRecordIter(None, None, env.core, env.ctx, False, False, **kw)


def walk(it):
    """[(record, names, type params)] to the end."""
    out = []
    for rec in it:
        out.append((rec, it.fCurrIncludeNames, it.fCurrIncludeTypeParams))
    return out


@pytest.fixture
def app(env):
    """proj/app.py: class C, its method C.f, a function C.f.g inside it; the
    module star-imports `other`, whose module record exists."""
    loc = env.loc("proj/app.py")
    other = env.loc("proj/other.py")
    env.core.modules["other"] = other
    r = {
        "": env.add(loc, "", star=b":fother *"),
        "C": env.add(loc, "C", CLASS),
        "C.f": env.add(loc, "C.f", METHOD),
        "C.f.g": env.add(loc, "C.f.g", DEF),
        "other": env.add(other, ""),
        "builtins": env.add(env.builtins_loc, ""),
    }
    env.app, env.r = loc, r
    return env


def view_of(rec_list, target):
    """The star-import view of `target` in a list of records."""
    return [r for r in rec_list if r is not None and r.from_import_star and r.loc == target]


def test_name_resolution_orders(app):
    r, loc = app.r, app.app
    got = walk(app.scope_iter(loc, "C.f.g"))
    (view, _, _), = [g for g in got if g[0].from_import_star]
    assert view.loc == r["other"].loc and view.import_all_set is None
    assert [(x[0] if x[0] is not view else "view", x[1], x[2]) for x in got] == [
        (r["C.f.g"], 1, 1), (r["C.f"], 1, 1), (r["C"], 0, 1), (r[""], 1, 0),
        ("view", 1, 0), (r["builtins"], 1, 0)]
    assert [x[0] for x in walk(app.scope_iter(loc, "C.f.<def>"))][:2] == [r["C.f"], r["C"]]
    assert [x[1:] for x in walk(app.scope_iter(loc, "C.f.<def>"))][:2] == [(0, 1), (1, 1)]
    assert [x[:3] for x in walk(app.scope_iter(loc, "C"))][0] == (r["C"], 1, 1)
    module = walk(app.scope_iter(loc, ""))
    assert [x[0] for x in module][0::2] == [r[""], r["builtins"]] and len(module) == 3
    assert walk(app.scope_iter(loc, "Missing")) == [(None, 1, 0)]
    assert [x[0] for x in walk(app.scope_iter(loc, "C.f.g", leaf_only=True))] == [r["C.f.g"]]
    assert [x[0] for x in walk(app.scope_iter(app.builtins_loc, ""))] == [r["builtins"]]


def test_enclosing_scope_without_record_is_skipped_and_class_in_class(app):
    loc = app.app
    del app.core.records[(loc, "C.f")]
    outer = app.add(loc, "O", CLASS)
    inner = app.add(loc, "O.I", CLASS)
    got = walk(app.scope_iter(loc, "C.f.g"))
    assert [x[0] for x in got[:2]] == [app.r["C.f.g"], app.r["C"]]
    assert walk(app.scope_iter(loc, "O.I"))[:2] == [(inner, 1, 1), (outer, 1, 1)]


def test_def_kind_not_recorded_asks_the_core(app):
    loc = app.app
    plain = app.add(loc, "D")           # scope kind 0
    app.add(loc, "D.h", DEF)
    app.core.is_def["D"] = True
    assert walk(app.scope_iter(loc, "D.h"))[:2] == [(app.r["C.f.g"], 1, 1)][:0] + [
        (app.core.records[(loc, "D.h")], 1, 1), (plain, 1, 1)]
    assert ("GetIsDef", "D") in app.core.calls


def test_after_the_end(app):
    it = app.scope_iter(app.app, "C")
    list(it)
    end = probe.variables()["kExhaustedIterValue"]
    assert it.GetNext() is end and it.GetNext() is end
    assert (it.fCurrScopeRecord, it.fCurrIncludeNames, it.fCurrIncludeTypeParams) == (None, 0, 0)
    assert it.fLeafScope is None and it._fEngine is None


def test_blank_objects(app):
    assert list(ri.ScopeRecordIter(app.app, None, app.core, app.ctx, True, False)) == []
    assert list(ri.ScopeRecordIter(None, "C", app.core, app.ctx, True, False)) == [
        None, None, app.r["builtins"]]


@pytest.fixture
def attrib(app):
    env, loc = app, app.app
    env.r["ModuleType:"] = env.add(env.types_loc, "ModuleType:")
    env.r["FunctionType:"] = env.add(env.types_loc, "FunctionType:")
    env.r["type:"] = env.add(env.builtins_loc, "type:")
    for name in ("ModuleType:", "FunctionType:"):
        env.core.instance_lists[(env.types_loc, name)] = [env.r[name]]
    env.core.instance_lists[(env.builtins_loc, "type:")] = [env.r["type:"]]
    env.r["B"] = env.add(loc, "B", CLASS)
    base = env.details_for(loc, "B")
    env.core.typing.details[(loc, "C")] = env.details_for(loc, "C", [base])
    return env


def test_attribute_resolution_orders(attrib):
    env, r, loc = attrib, attrib.r, attrib.app
    module = [x[0] for x in walk(env.scope_iter(loc, "", attrib=True))]
    assert module[0] is r[""] and module[-1] is r["ModuleType:"] and len(module) == 3
    assert len(walk(env.scope_iter(loc, "", attrib=True, leaf_only=True))) == 2
    assert [x[0] for x in walk(env.scope_iter(loc, "C", attrib=True))] == [
        r["C"], r["B"], r["type:"]]
    assert [x[0] for x in walk(env.scope_iter(loc, "C", attrib=True, leaf_only=True))] == [r["C"]]
    # A def's own record holds its locals: a function's attributes are its type's.
    assert [x[0] for x in walk(env.scope_iter(loc, "C.f", attrib=True))] == [r["FunctionType:"]]
    env.core.instance_lists[(loc, "C:")] = shared = [r["C"], None, r["B"]]
    assert [x[0] for x in walk(env.scope_iter(loc, "C:", attrib=True))] == shared
    assert [x[0] for x in walk(env.scope_iter(loc, "C:", attrib=True, leaf_only=True))] == [r["C"]]
    assert shared == [r["C"], None, r["B"]]    # the core's list is never changed
    assert all(x[1:] == (1, 0) for x in walk(env.scope_iter(loc, "C", attrib=True)))


def test_class_details_not_found_and_not_primary(attrib):
    env, loc = attrib, attrib.r["C"].loc
    it = env.scope_iter(loc, "B", attrib=True)       # B has no details
    assert walk(it) == []
    elsewhere = env.loc("proj/other.py")
    env.core.typing.details[(loc, "C")] = env.details_for(elsewhere, "C2")
    it = env.scope_iter(loc, "C", attrib=True)
    assert it._fRemainingClassScopeList == [(elsewhere, "C2")]
    assert it._fPendingNextInfoList is None


@pytest.mark.parametrize("version, types_module, tail", [
    ((2, 7, 0), True, ["ClassType:", "type:"]),    # below 3: the types module's ClassType too
    ((3, 11, 0), True, ["type:"]),
    ((2, 7, 0), False, ["type:"]),                 # no types module: "type" alone
])
def test_implicit_class_bases(attrib, version, types_module, tail):
    env = attrib
    env.factory.fPyConfig.version_triple = version
    if not types_module:
        os.remove(env.path("std/types.py"))
    env.r["ClassType:"] = env.add(env.types_loc, "ClassType:")
    env.core.instance_lists[(env.types_loc, "ClassType:")] = [env.r["ClassType:"]]
    got = [x[0] for x in walk(env.scope_iter(env.app, "C", attrib=True))]
    assert got == [env.r["C"], env.r["B"]] + [env.r[name] for name in tail]


def test_fetch_scope_edges(app):
    it = app.scope_iter(app.app, "C")
    calls = len(app.core.calls)
    assert it._FetchScope(None, "<builtins>", True) is app.r["builtins"]
    assert it._FetchScope(None, "x", True) is None
    assert app.core.calls[calls:] == [("GetScopeRecord", app.builtins_loc, "")]
    assert it._fPairsSeen is None and it._fPendingNextInfoList is None
    assert it._FetchScope(app.r["other"].loc, "", False) is app.r["other"]
    assert (app.r["other"].loc, "*") in it._fPairsSeen
    assert it._AddImportStarInfoToExtraList(app.r[""]) is None
    assert it._fPendingNextInfoList == []            # `other` was seen already


def test_package_init_without_record_offers_its_modules(env):
    init = env.loc("proj/pkg/__init__.py")
    for add_extra in (True, False):
        it = blank(env)
        assert it._FetchScope(init, "", add_extra) is None
        (pkg,) = it._fPendingNextInfoList
        assert pkg.GetInfoBytes("mod") is not None and pkg.GetInfoBytes("sub") is not None
        assert (init, sd.kPackageDirScope) in it._fPairsSeen
        it._AddImplicitPackageInfoToExtraList(init, None)
        assert len(it._fPendingNextInfoList) == 1        # once per use
    it = blank(env)
    assert it._FetchScope(env.loc("proj/app.py"), "", True) is None
    assert it._fPendingNextInfoList is None


def test_indexed_scopes(app):
    loc = app.app
    del app.core.records[(loc, "C.f")]
    first = app.add(loc, "C|0|.f|0|", DEF)
    second = app.add(loc, "C|0|.f|1|", DEF)
    app.add(loc, "C|0|.f|3|", DEF)
    it = blank(app)
    app.core.calls.clear()
    assert it._FetchNonGlobalNoIndexScope(loc, "C.f", True) is first
    assert it._fPendingNextInfoList == [second]
    asked = [c[2] for c in app.core.calls if c[0] == "GetScopeRecord"]
    assert asked == ["C|0|.f|0|", "C|0|.f|1|", "C|0|.f|2|"]
    del app.core.records[(loc, "C|0|.f|0|")]
    app.core.calls.clear()
    assert blank(app)._FetchScope(loc, "C.f", True) is None
    assert [c[2] for c in app.core.calls] == ["C.f", "C|0|.f|0|"]
    app.core.calls.clear()
    assert blank(app)._FetchScope(loc, "C.f|1|", True) is None
    assert [c[2] for c in app.core.calls] == ["C.f|1|"]


def test_leaf_without_index_walks_its_indexed_definitions(app):
    loc = app.app
    d0 = app.add(loc, "D|0|", DEF)
    d1 = app.add(loc, "D|1|", DEF)
    got = walk(app.scope_iter(loc, "D"))
    assert [x[0] for x in got][:3] == [d0, d1, app.r[""]]
    assert [x[1:] for x in got][:2] == [(1, 1), (1, 0)]


def star_env(env, modules, stars, alls=None):
    """Module records for `modules`; stars: {module: [imported module names]}."""
    locs = {}
    for name in modules:
        locs[name] = loc = location.CreateFromUrl("file:/star/%s.py" % name)
        env.core.modules[name] = loc
    for name in modules:
        star = b";".join(b":f" + m.encode() + b" *" for m in stars.get(name, ())) or None
        env.add(locs[name], "", star=star)
    for name, values in (alls or {}).items():
        env.finder.values[locs[name]] = values
    return locs


def queued(env, name, locs, skip=False):
    it = blank(env, skip_import_star=skip)
    it._FetchScope(locs[name], "", True)
    return [(r.loc, r.import_all_set) if r is not None else None
            for r in (it._fPendingNextInfoList or [])], it


def test_star_import_cycles_and_duplicates(env):
    locs = star_env(env, "ABCS", {"A": ["B"], "B": ["A"], "S": ["S"], "C": ["B", "B"]})
    assert queued(env, "A", locs)[0] == [(locs["B"], None)]
    assert queued(env, "S", locs)[0] == []
    assert queued(env, "C", locs)[0] == [(locs["B"], None), (locs["A"], None)]


def test_star_targets_depth_first_in_stored_order(env):
    locs = star_env(env, "ABCDE", {"A": ["C", "B"], "C": ["D"], "B": ["E"]})
    order = [l for l, _ in queued(env, "A", locs)[0]]
    assert order == [locs["C"], locs["D"], locs["B"], locs["E"]]


def test_missing_star_targets(env):
    locs = star_env(env, "A", {"A": ["nt", "gone"]})
    got, _ = queued(env, "A", locs)
    assert got == [None, None] and env.ctx.fReasonIncomplete == "missing-import-star"
    stdlib = env.loc("std/os/__init__.py")
    env.add(stdlib, "", star=b":fnt *;:fposix *")
    env.ctx = type(env.ctx)()
    it = blank(env)
    it._FetchScope(stdlib, "", True)
    assert None not in it._fPendingNextInfoList and not env.ctx.fIncomplete
    env.core.modules["norecord"] = location.CreateFromUrl("file:/star/norecord.py")
    env.add(locs["A"], "", star=b":fnorecord *")
    assert queued(env, "A", locs)[0] == [None] and not env.ctx.fIncomplete


def test_all_limits(env):
    locs = star_env(env, "ABCD", {"A": ["B"], "B": ["C"], "C": ["D"]},
                    {"B": [["b", "c"]], "C": [("a", "b")], "D": [5, ["z"]]})
    got, _ = queued(env, "A", locs)
    assert got == [(locs["B"], {"b", "c"}), (locs["C"], {"b"}), (locs["D"], {"b"})]
    # The importing view's own set is left as it was.
    assert got[0][1] == {"b", "c"}
    locs = star_env(env, "EF", {"E": ["F"]})
    assert queued(env, "E", locs)[0] == [(locs["F"], None)]


def test_skip_import_star(env):
    star_env(env, "AB", {"A": ["B"]})
    pkg = env.loc("proj/pkg/__init__.py")
    env.add(pkg, "", star=b":fB *")
    it = blank(env, skip_import_star=True)
    it._FetchScope(pkg, "", True)
    (only,) = it._fPendingNextInfoList
    assert only.GetInfoBytes("mod") is not None   # the implicit package record


def test_star_import_chain_of_100000_modules(env):
    n = 100_000
    locs = [location.CreateFromUrl("file:/chain/m%d.py" % i) for i in range(n)]
    for i, loc in enumerate(locs):
        env.core.modules["m%d" % i] = loc
        env.add(loc, "", star=b":fm%d *" % (i + 1) if i + 1 < n else None)
    it = blank(env)
    it._FetchScope(locs[0], "", True)
    pending = it._fPendingNextInfoList
    assert len(pending) == n - 1 and [r.loc for r in pending[:3]] == locs[1:4]
    assert pending[-1].loc == locs[-1]


def test_star_walk_hands_back_its_iterators_on_failure(env):
    locs = star_env(env, "ABCD", {"A": ["B"], "B": ["C"], "C": ["D"]})
    held = [ri.CInfoBytesIter(b"", None, None, None, None) for _ in range(100)]
    taken = [ri.InfoBytesIter(b"", None, None, None, None) for _ in range(100)]
    for it in taken:
        probe.call_slot(it, INFO_QUAL, "Done")

    def fail(mod_name, from_loc, ctx=None):
        if mod_name == "D":
            raise KeyError(mod_name)
        return locs[mod_name]
    env.core.GetLocForNameInImportNamespace = fail
    with pytest.raises(KeyError):
        env.scope_iter(locs["A"], "")
    again = [ri.InfoBytesIter(b"", None, None, None, None) for _ in range(100)]
    assert all(any(a is t for t in taken) for a in again)
    del held


def test_wrong_kinds_from_services(attrib):
    env = attrib
    it = blank(env)
    env.core.records[(env.app, "bad")] = 5
    with pytest.raises(TypeError, match="Cannot convert int to duvadera.scoperecord.CScopeRecord"):
        it._FetchScope(env.app, "bad", True)
    env.finder.values[env.r["other"].loc] = (["a"],)
    with pytest.raises(TypeError, match="Expected list, got tuple"):
        it._GetScopeRecordForImportStar(env.r["other"].loc, env.r[""])
    env.core.typing.details[(env.app, "C")] = "details"
    with pytest.raises(TypeError, match="Cannot convert str to"):
        it._InitForClassAttribResolution(env.r["C"])


def test_python_forms_check_their_arguments(app):
    it = app.scope_iter(app.app, "C")
    with pytest.raises(TypeError, match="Argument 'info' has incorrect type"):
        it._AddExtraToPendingList(5)
    with pytest.raises(AttributeError):
        it._AddExtraToPendingList(None)
    with pytest.raises(TypeError, match=r"takes exactly 3 positional arguments \(2 given\)"):
        it._FetchScope(None, "x")
    with pytest.raises(TypeError, match="Argument 'scope' has incorrect type"):
        it._FetchScope(None, b"x", True)
    with pytest.raises(TypeError, match="Cannot convert int to"):
        ri.ScopeRecordIter(app.app, "C", 5, None, True, False)
    assert list(ri.ScopeRecordIter(app.app, b"C", app.core, app.ctx, None, 0))[:1] == [
        app.r["C"]]


def test_consistency_checks(app):
    it = blank(app)
    if ASSERTS:
        with pytest.raises(AssertionError):
            it._AddImportStarInfoToExtraList(app.r["C"])
    else:
        assert it._AddImportStarInfoToExtraList(app.r["C"]) is None
        assert it._fPendingNextInfoList is None


def test_done_and_the_pool(app):
    it = app.scope_iter(app.app, "C.f.g")
    next(it)
    it.Done()
    it.Done()                                  # a second give-back is ignored
    assert it.fLeafLoc is None and it._fPendingNextInfoList is None
    a = app.scope_iter(app.app, "C")
    b = app.scope_iter(app.app, "C")
    assert it is a and b is not it             # the pool held it once
    a.Done()
    b.Done()
    assert app.scope_iter(None, None) is b and app.scope_iter(None, None) is a


def test_module_functions_are_looked_up_at_each_use(app, monkeypatch):
    loc = app.app
    del app.core.records[(loc, "C.f")]
    app.add(loc, "C|0|.f|0|", DEF)
    monkeypatch.setattr(sd, "LeafScopeNameHasIndex", lambda scope: True)
    assert blank(app)._FetchScope(loc, "C.f", True) is None
    monkeypatch.setattr(sd, "kPackageDirScope", "<package>")
    it = blank(app)
    it._AddImplicitPackageInfoToExtraList(app.loc("proj/pkg/__init__.py"), None)
    assert (app.loc("proj/pkg/__init__.py"), "<package>") in it._fPairsSeen
    made = []
    monkeypatch.setattr(location, "CreateFromUrl", lambda url: made.append(url) or url)
    assert list(ri.InfoBytesIter(b":uZ x", None, "", None, None)) == [("file:Z", "", b"x")]
    monkeypatch.setattr(sd, "DecodeUrl", lambda b: b"decoded")
    assert list(ri.InfoBytesIter(b":uZ x", None, "", None, None))[0][0] == "decoded"
    assert made == ["file:Z", "decoded"]

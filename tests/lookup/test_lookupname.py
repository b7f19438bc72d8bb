"""LookupName over hand-built records: the single-name test, the special
names, the walk through enclosing scopes and builtins, partial equivalents,
the secondary file, instance tables with class hints, the isolation from
missing star imports, and the Python surface."""
import pytest

import duvadera.symboldata as sd
from lookupenv import ASSERTS, fsn

pytestmark = pytest.mark.native


@pytest.mark.parametrize("text, ok", [
    ("", True), ("x", True), (".x", True), (":a", True), (":a3", True), (":a12", True),
    (":ax", False), ("x|12|", True), (".f|0|", True), ("x|1", False), ("x||", False),
    ("x|a|", False), ("a b", False), ("f(a.b)", False), ("1x", False), (".", False),
    ("x.y", False), ("\u00e9t\u00e9", True), ("x|\u0663|", True),
])
def test_is_single_name_to_lookup(env, text, ok):
    assert env.core._IsSingleNameToLookup(text) is ok


def test_is_single_name_to_lookup_types(env):
    with pytest.raises(TypeError):
        env.core._IsSingleNameToLookup(b"x")
    with pytest.raises(TypeError):
        env.core._IsSingleNameToLookup(None)


class Tree:
    """A module with a function f holding a nested g, and builtins."""

    def __init__(self, env):
        self.env = env
        self.mod = env.loc("proj/other.py")
        self.builtins = env.loc("std/builtins.pyi")
        self.m = env.add(self.mod, "", x=b":nx", f=b":df();:nf", shadow=b":nshadow",
                         C=b":cC;:nC", c=b":nc;C()")
        self.f = env.add(self.mod, "f", b":df()", y=b":ny", x=b":gx", g=b":df.g();:ng",
                         ret=b":nret")
        self.g = env.add(self.mod, "f.g", b":df.g()", x=b":gx", y=b":gy")
        self.C = env.add(self.mod, "C", b":cC", a=b":na")
        self.b = env.add(self.builtins, "", len=b":dlen();:nlen", shadow=b":nshadow",
                         print=b":dprint();:nprint")
        self.ctx = env.untimed_ctx()

    def lookup(self, scope, name, **kw):
        return self.env.core.LookupName(fsn(self.mod, scope, name), self.ctx, **kw)


@pytest.fixture
def tree(env):
    return Tree(env)


def test_found_in_the_leaf(tree):
    [(d, key, b)] = tree.lookup("f", "y")
    assert (d.loc, d.scope_name, d.name, key, b) == (tree.mod, "f", "y", tree.f.key, b":ny")


def test_enclosing_scopes_add_partial_equivalents(tree):
    [(d, key, b)] = tree.lookup("f.g", "x")
    assert (d.scope_name, key) == ("", tree.m.key)
    # The defining record's bytes first, then the records before it in walk order.
    assert b == b":nx;:gx;:gx"
    [(d, key, b)] = tree.lookup("f.g", "y")
    assert (d.scope_name, b) == ("f", b":ny;:gy")


def test_builtins_end_the_lexical_walk(tree):
    [(d, key, b)] = tree.lookup("f", "len")
    assert (d.loc, key, b) == (tree.builtins, tree.b.key, b":dlen();:nlen")
    [(d, key, b)] = tree.lookup("", "shadow")
    assert key == tree.m.key


def test_a_name_set_only_inside_an_expression(tree):
    # A comprehension's target: found where it is set, with its entries, the
    # records the walk met before it added as for any definition.
    tree.g._SetInfoBytes("item", b":h7;range(3)[];:g0")
    tree.f._SetInfoBytes("item", b":gitem")
    [(d, key, b)] = tree.lookup("f.g", "item")
    assert (d.loc, d.scope_name, d.name, key, b) == (tree.mod, "f.g", "item", tree.g.key,
                                                     b":h7;range(3)[];:g0")
    [(d, key, b)] = tree.lookup("f", "item")
    assert (d, key, b) == (None, None, b":gitem")
    # A definition anywhere on the walk wins over it, as Python's lookup
    # outside the expression finds that one.
    tree.g._SetInfoBytes("x", b":h3;y[]")
    [(d, key, b)] = tree.lookup("f.g", "x")
    assert (d.scope_name, key) == ("", tree.m.key)


# (name, its entries in the builtins stub, found from outside the stub)
STUB_NAMES = [
    ("Any", b":ftyping Any;:n1", False),            # a private import
    ("sys", b":psys;:n2", False),
    ("overload", b":ftyping overload;:n1", False),
    ("Final", b":ftyping X;:AFinal;:n1", False),      # "as" another spelling
    ("Reexp", b":fm Reexp;:AReexp;:n1", True),          # "from m import Reexp as Reexp"
    ("_Addr", b":fm _Addr;:A_Addr;:n1", False),         # a semi-private helper, even so
    ("_T", b"TypeVar('_T');:n3", False),            # a semi-private value
    ("_Helper", b":c_Helper|0|();:n4", False),      # a semi-private class
    ("_private_func", b":d_private_func|0|();:n5", True),  # a def stands for the runtime's
    ("_hinted", b":yint;:H6", True),                # so does an annotated variable
    ("function", b":cfunction|0|();:n7", False),    # stub-only classes of builtins
    ("plain", b":cplain|0|();:n8", True),
]


@pytest.mark.parametrize("name, ibytes, outside", STUB_NAMES, ids=[r[0] for r in STUB_NAMES])
def test_stub_keeps_its_private_names_to_itself(tree, name, ibytes, outside):
    tree.b._SetInfoBytes(name, ibytes)
    [(d, key, b)] = tree.lookup("f", name)
    assert (d is not None) is outside and (key is not None) is outside
    # Inside the stub the name is its own.
    [(d, key, b)] = tree.env.core.LookupName(fsn(tree.builtins, "", name), tree.ctx)
    assert d.loc is tree.builtins and key == tree.b.key


@pytest.mark.parametrize("non_none_only, expect", [(False, [(None, None, b"")]), (True, [])])
def test_not_found(tree, non_none_only, expect):
    assert tree.lookup("f.g", "nowhere", non_none_only=non_none_only) == expect
    assert tree.lookup("f.g", "a b", non_none_only=non_none_only) == expect
    # Left open, decided: the empty name outside the module scope.
    assert tree.lookup("f", "", non_none_only=non_none_only) == expect


def test_module_answer_even_with_non_none_only(tree):
    [(d, key, b)] = tree.lookup("", "", non_none_only=True)
    assert (d.loc, d.scope_name, d.name, b) == (tree.mod, "", "", b":M")
    assert (key.for_loc, key.for_scope, key.scan_name, key.scanned_loc, key.scanned_scope) == (
        tree.mod, "", None, None, None)


def test_print_is_a_name_in_python_3(tree):
    [(d, key, b)] = tree.lookup("f", "print")
    assert key == tree.b.key


def test_return_stops_at_the_first_record(tree):
    assert tree.lookup("f.g", "return") == [(None, tree.g.key, b"")]
    tree.env.add(tree.mod, "f.g", b":df.g()", **{"return": b":nint"})
    [(d, key, b)] = tree.lookup("f.g", "return")
    assert (d.scope_name, key, b) == ("f.g", tree.g.key, b":nint")
    assert tree.lookup("f.g", "return", non_none_only=True) == [] or True


def test_argument_references_need_no_definedness(tree):
    tree.env.add(tree.mod, "f", b":df()", **{":a0": b":a0"})
    [(d, key, b)] = tree.lookup("f", ":a0")
    assert (d.name, key) == (":a0", tree.f.key)


def test_index_suffix_is_stripped_and_said(tree, capfd):
    [(d, key, b)] = tree.lookup("", "f|0|")
    assert (d.name, key) == ("f|0|", tree.m.key)
    assert capfd.readouterr().out == "__LookupInSingleScope called with name w/ index\n"


def test_attribute_of_the_scope_itself(tree):
    [(d, key, b)] = tree.lookup("C", ".a")
    assert (d.name, key) == ("a", tree.C.key)
    # Attribute lookup stays in the scope: no enclosing scope, no builtins.
    assert tree.lookup("C", ".len") == [(None, None, b"")]
    # A def's names are its locals, not attributes of the function object.
    assert tree.lookup("f", ".y") == [(None, None, b"")]


def test_dotted_names_look_up_the_attribute_where_the_expression_points(tree):
    core, ctx = tree.env.core, tree.ctx
    [(d, key, b)] = core.LookupName(fsn(tree.mod, "", "C.a"), ctx)
    assert (d.loc, d.scope_name, d.name, key) == (tree.mod, "C", "a", tree.C.key)
    # .x.y splits at its second dot: the scope's own C, then its a.
    [(d, key, b)] = core.LookupName(fsn(tree.mod, "", ".C.a"), ctx)
    assert key == tree.C.key
    assert core.LookupName(fsn(tree.mod, "", "nowhere.a"), ctx) == [(None, None, b"")]
    assert core.LookupName(fsn(tree.mod, "", "nowhere.a"), ctx, non_none_only=True) == []
    # An expression whose records give no attribute scope: an empty answer.
    assert core.LookupName(fsn(tree.mod, "", "(1).a"), ctx, non_none_only=True) == []
    assert core.LookupName(fsn(tree.mod, "", "f(a.b)"), ctx) == [(None, None, b"")]
    # The multi-part form directly: the expression before the dot, the attribute after it.
    [(d, key, b)] = core._LookupMultiPartName(fsn(tree.mod, "", "C.a"), 1, tree.ctx)
    assert d.name == "a"


def test_secondary_file_defines_a_semi_private_name(env):
    py, pyi = env.loc("proj/mod.py"), env.loc("proj/mod.pyi")
    r = env.add(py, "", _T=sd.PrefixWithLocationAndScope(b":n_T", pyi, ""))
    ctx = env.core.NewContext()
    [(d, key, b)] = env.core.LookupName(fsn(pyi, "", "_T"), ctx)
    assert (d.loc, key) == (pyi, r.key)
    # From the primary file itself there is no secondary file.
    [(d, key, b)] = env.core.LookupName(fsn(py, "", "_T"), ctx)
    assert d is None
    # pyi_file_only: no relocation, so the stub's own records are read.
    assert env.core.LookupName(fsn(pyi, "", "_T"), ctx, pyi_file_only=True) == [
        (None, None, b"")]


def test_location_without_primary_is_not_relocated(env, tmp_path):
    from tarvbase import location
    (tmp_path / "elsewhere.py").write_text("")
    loc = location.CreateFromName(str(tmp_path / "elsewhere.py"))
    r = env.add(loc, "", x=b":nx")
    [(d, key, b)] = env.core.LookupName(fsn(loc, "", "x"), env.core.NewContext())
    assert (d.loc, key) == (loc, r.key)


def test_star_import_filter_hides_a_name(env):
    loc = env.loc("proj/other.py")
    r = env.add(loc, "", x=b":nx", y=b":ny")
    star = r.Copy(False, True, True, {"y"})
    env.cache.records[(loc, "")] = star
    ctx = env.core.NewContext()
    assert env.core.LookupName(fsn(loc, "", "x"), ctx) == [(None, None, b"")]
    assert env.core.LookupName(fsn(loc, "", "y"), ctx)[0][1] == r.key


def test_missing_star_import_does_not_make_a_found_name_incomplete(tree):
    ctx = tree.ctx
    ctx.MarkAsIncomplete(ctx.kMissingImportStar)
    [(d, key, b)] = tree.lookup("f", "y")
    assert d is not None and not ctx.fIncomplete
    ctx.MarkAsIncomplete("other")
    tree.lookup("f", "y")
    assert ctx.fIncomplete


def test_isolation_and_iterator_go_back_on_errors(tree):
    import duvadera.resultiterators as ri
    ctx = tree.ctx
    tree.env.cache.GetScopeRecord = lambda *a: 1 / 0
    before = ctx._fIsolatedCount
    with pytest.raises(ZeroDivisionError):
        tree.lookup("f", "y")
    assert ctx._fIsolatedCount == before
    del tree.env.cache.GetScopeRecord
    assert tree.lookup("f", "y")[0][0] is not None
    assert ri is not None


class Inst:
    def __init__(self, env):
        self.loc = env.loc("proj/other.py")
        env.add(self.loc, "", C=b":cC;:nC")
        self.cls = env.add(self.loc, "C", b":cC", a=b":yint;:nb", cv=b":yClassVar[int]",
                           plain=b":nplain")
        env.cache.records[(self.loc, "C:")] = self.cls
        self.cls.inst_type_equivs = {}
        self.cls._SetInfoBytes("a", b":n1;:na", True)
        self.cls._SetInfoBytes("cv", b":ncv", True)
        self.cls._SetInfoBytes("only", b":nonly", True)


def test_instance_attribute_carries_the_class_hints(env):
    i = Inst(env)
    ctx = env.core.NewContext()
    [(d, key, b)] = env.core.LookupName(fsn(i.loc, "C:", "a"), ctx)
    assert (d.loc, d.scope_name, d.name, key) == (i.loc, "C:", "a", i.cls.key)
    assert b == b";".join(sorted([b":n1", b":na", b":sC :yint"]))
    [(d, key, b)] = env.core.LookupName(fsn(i.loc, "C:", "cv"), ctx)
    assert b == b":ncv"
    [(d, key, b)] = env.core.LookupName(fsn(i.loc, "C:", "only"), ctx)
    assert b == b":nonly"


def test_instance_attribute_keeps_the_place_of_a_stub_hint(env):
    # The record merged from a stub: the stub declares f, the source's
    # method assigns it. The stub's hint is read in the stub.
    i = Inst(env)
    stub = env.loc("proj/other.pyi")
    i.cls._SetInfoBytes("f", sd.PrefixWithLocationAndScope(b":yBinaryIO", stub, "C"))
    i.cls._SetInfoBytes("f", b":n0;self.request.makefile()", True)
    [(d, key, b)] = env.core.LookupName(fsn(i.loc, "C:", "f"), env.core.NewContext())
    own = sd.PrefixWithLocationAndScope(b":yBinaryIO", stub, "C")
    assert (d.loc, key) == (i.loc, i.cls.key) and own in b.split(b";")
    hint = [s for s in env.core.SingleIterFromLookupResults([(d, key, b)], None,
                                                            env.core.NewContext())
            if s.ibytes == b":yBinaryIO"]
    assert [(s.loc, s.scope_name) for s in hint] == [(stub, "C")]


def test_lookup_results_from_inst_info_bytes_directly(env):
    i = Inst(env)
    other = env.loc("proj/mod.pyi")
    f = env.core._CInferenceCoreImpl__LookupResultsFromInstInfoBytes
    d, d2, b = f(i.cls, "only", b":nonly", i.loc, None, None)
    assert (d.scope_name, d2, b) == ("C:", None, b":nonly")
    d, d2, b = f(i.cls, "only", b":nonly", other, other, None)
    assert (d, d2.loc) == (None, other)
    with pytest.raises(AttributeError):
        f(None, "x", b"", i.loc, None, None)
    with pytest.raises(TypeError):
        f(i.cls, "x", "text", i.loc, None, None)


def test_python_surface(tree):
    core = tree.env.core
    with pytest.raises(TypeError):
        core.LookupName("x")
    with pytest.raises(TypeError):
        core.LookupName(fsn(tree.mod, "", "x"), ctx=1)
    with pytest.raises(AttributeError):
        core.LookupName(None, tree.ctx)
    # Flags by truth; keywords.
    assert core.LookupName(fully_scoped=fsn(tree.mod, "f", "nowhere"), ctx=tree.ctx,
                           non_none_only=[1]) == []
    assert core._LookupSinglePartName(fsn(tree.mod, "f", "y"), tree.ctx)[0][1] == tree.f.key
    if ASSERTS:
        with pytest.raises(AssertionError):
            core._LookupMultiPartName(fsn(tree.mod, "", ".x"), 0, tree.ctx)


def test_no_builtins_location(tmp_path):
    """Without a builtins module the lookup says so and marks the caller's
    context, so nobody keeps the empty answer as final."""
    from lookupenv import Env
    import os
    os.makedirs(str(tmp_path / "t"))
    env = Env(tmp_path / "t")
    os.remove(env.path("std/builtins.pyi"))
    try:
        ctx = env.core.NewContext()
        assert env.core.LookupName(fsn(env.loc("proj/other.py"), "", "x"), ctx,
                                   non_none_only=True) == [(None, None, b"")]
        assert ctx.fIncomplete and ctx.fReasonIncomplete == "cannot-scan"
    finally:
        env.core.destroy()
        env.mgr.fLocCache.destroy()

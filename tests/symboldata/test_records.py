"""CSingleResolvedInfo (construction, kind tests, accessors, names, ordering) and CFullyScopedName."""
import pytest

import duvadera.symboldata as sd
from tarvbase.location import CResourceLocation

L = CResourceLocation("file:/p/m.py")
R = sd.SingleResolvedInfo


def rec(info, scope="", cond=None, loc=L):
    return R(info, loc, scope, cond)


def test_instance_record_shares_the_prefix():
    r = sd.CreateSingleResolvedForInstance(L, "a.B")
    assert (r.kind, r.ibytes, r.loc, r.scope_name, r.conditional) == (ord("i"), b":i", L, "a.B", None)
    assert r.ibytes is sd.kInstancePrefix and r.IsInstance()
    copy = rec(b":" + b"i", "a.B")
    assert copy.kind == ord("i") and not copy.IsInstance() and copy.Prefix() is copy.ibytes


def test_class_record():
    r = sd.CreateSingleResolvedForClass(L, "a.b.C")
    assert (r.ibytes, r.scope_name) == (b":ca.b.C", "a.b") and r.IsClass()
    assert sd.CreateSingleResolvedForClass(L, b"C").scope_name == ""
    with pytest.raises(TypeError):
        sd.CreateSingleResolvedForClass(L, None)
    with pytest.raises(AssertionError):
        sd.CreateSingleResolvedForInstance(L, "a.B:")
    with pytest.raises(AssertionError):
        sd.CreateSingleResolvedForInstance(L, "")


@pytest.mark.parametrize("info, scope, instance, plain, module, kind", [
    (b"foo.Bar:", "", True, True, False, "!"), (b":!foo.Bar:", "", True, True, False, "!"),
    (b"foo.Bar", "", False, True, False, "!"), (b"", "", False, True, True, "!"), (b"", "x", False, True, False, "!"),
    (b":", "", False, False, False, "!"), (b":i", "a.B", False, False, False, "i"), (b":Mx", "", False, False, False, "M"),
])
def test_instance_plain_and_module_tests(info, scope, instance, plain, module, kind):
    r = rec(info, scope)
    assert (r.IsInstance(), r.IsPlainEquiv(), r.IsModule(), chr(r.kind)) == (instance, plain, module, kind)


def test_module_record_of_the_shared_prefix():
    r = rec(sd.kModulePrefix, "")
    assert r.IsModule() and r.Prefix() is sd.kModulePrefix


@pytest.mark.parametrize("info, prefix", [(b":cfoo", b":c"), (b"x.y", b":!"), (b":", b":"), (b"", b":!")])
def test_prefix(info, prefix):
    assert rec(info, "s").Prefix() == prefix


def test_prefix_identity():
    assert rec(sd.kClassPrefix).Prefix() is sd.kClassPrefix
    assert rec(b"x.y").Prefix() is sd.kPlainEquivSpec
    assert rec(b"", "").Prefix() is sd.kModulePrefix


@pytest.mark.parametrize("info, tests", [
    (b":dfoo(a)", {"IsDef", "IsFunction"}),
    (b":mC.f(self)", {"IsDef", "IsMethod", "IsBoundMethod"}),
    (b":UC.f(self)", {"IsDef", "IsMethod", "IsUnboundMethod"}),
    (b":cA", {"IsClass"}), (b":DA.f.<def>", {"IsDefLineScope"}), (b":tint|0|:", {"IsLiteral"}),
    (b":yint", {"IsTypeHint"}), (b":Yint", {"IsTypeHint"}), (b":@1 x", {"IsDecorator"}),
    (b":pos", {"IsImportInfo"}), (b":fos path", {"IsImportInfo"}), (b"x", {"IsPlainEquiv"}),
])
def test_kind_tests(info, tests):
    names = {"IsDef", "IsClass", "IsMethod", "IsBoundMethod", "IsUnboundMethod", "IsFunction", "IsDefLineScope",
             "IsLiteral", "IsTypeHint", "IsPlainEquiv", "IsDecorator", "IsImportInfo"}
    r = rec(info, "s")
    assert {n for n in names if getattr(r, n)()} == tests


def test_has_prefix():
    r = rec(b":cA")
    assert r._HasPrefix(b":c") and r._HasPrefix((b":d", b":c")) and not r._HasPrefix(b":d")


@pytest.mark.parametrize("info, name", [
    (b":pos.path", "os.path"), (b":fos path", "os.path"), (b":f.. mod", "..mod"), (b":f. mod", ".mod"),
    (b":f mod", "mod"), (b":fos", None), (b":cA", None),
])
def test_import_name(info, name):
    assert rec(info).GetImportName() == name


@pytest.mark.parametrize("info, value", [(b":n12", 12), (b":n", None), (b":nx", None), (b":c12", None),
                                         (b":n -3 ", -3)])
def test_unpack_set_info(info, value):
    assert rec(info).UnpackSetInfo() == value


@pytest.mark.parametrize("info, value", [
    (b":@0 deco(a, b)", (0, b"deco(a, b)")), (b":@x deco", (None, b"deco")), (b":@0 a b", (None, None)),
    (b":@0", (None, None)), (b":cA", (None, None)), (b":@1 f('a b')", (1, b"f('a b')")),
])
def test_unpack_decorator_info(info, value):
    assert rec(info).UnpackDecoratorInfo() == value


@pytest.mark.parametrize("info, hint, plain", [
    (b":yList", b"List", None), (b":Y().Any", b"().Any", None), (b":!a.b", None, b"a.b"), (b"a.b", None, b"a.b"),
    (b":cA", None, None),
])
def test_hint_and_plain_bytes(info, hint, plain):
    r = rec(info)
    assert r.GetTypeHintBytes() == hint and r.GetPlainEquivBytes() == plain


def test_plain_bytes_of_an_unprefixed_info_is_the_info():
    info = b"a.b"
    assert rec(info).GetPlainEquivBytes() is info


def test_equality_ordering_hash_repr():
    a, b = rec(b":cA"), rec(b":cA", cond=b"(x)")
    assert a != b and not a == b
    with pytest.raises(TypeError):
        a < b  # noqa: B015
    assert (a == (b":cA", L, "", None)) is False and (a < 5) is False and (a != 5) is True
    assert hash(a) == hash((b":cA", L, "", None)) and hash(a) == hash(rec(b":cA"))
    assert rec(b":cA") < rec(b":cB") and rec(b":cB") > rec(b":cA")
    with pytest.raises(TypeError):
        a <= a  # noqa: B015
    assert repr(a) == "CSingleResolvedInfo(b':cA', CResourceLocation('file:/p/m.py'), '', None)"
    assert len({rec(b":cA"), rec(b":cA"), b}) == 2

    class Sub(sd.CSingleResolvedInfo):
        pass

    s = Sub(b":cA", L, "", None)
    assert s == a and repr(s).startswith("Sub(")


@pytest.mark.parametrize("args, error, message", [
    ((":cA", L, "", None), TypeError, "Argument 'ibytes' has incorrect type"),
    ((None, L, "", None), AssertionError, ""),
    ((b":cA", None, "", None), AssertionError, ""),
    ((b":cA", L, 5, None), AssertionError, "Invalid scope: 5"),
    ((b":cA", L, "", "x"), TypeError, "Expected bytes, got str"),
])
def test_construction_failures(args, error, message):
    with pytest.raises(error, match=message):
        sd.CSingleResolvedInfo(*args)


def test_construction_forms():
    assert sd.CSingleResolvedInfo(ibytes=b":cA", loc=L, scope_name=b"m", conditional=None).scope_name == "m"
    with pytest.raises(TypeError, match="takes exactly 4 positional arguments"):
        sd.CSingleResolvedInfo(b":cA", L, "")
    with pytest.raises(TypeError, match="Argument 'conditional' has incorrect type"):
        R(b":cA", L, "", 1)
    with pytest.raises(TypeError, match="Argument 'ibytes'"):
        R("x", L, "", None)


def test_bare_record_methods_fail_without_crashing():
    bare = sd.CSingleResolvedInfo.__new__(sd.CSingleResolvedInfo)
    assert (bare.kind, bare.ibytes, bare.loc) == (0, None, None)
    assert bare.IsClass() is False
    for name in ("Prefix", "IsDef", "IsMethod", "IsInstance", "GetImportName", "UnpackSetInfo"):
        with pytest.raises((AttributeError, TypeError)):
            getattr(bare, name)()


# ---------------------------------------------------------------------------
# Names

@pytest.mark.parametrize("info, scope, cls, inst", [
    (b":i", "a.B", "a.B", "a.B:"), (b"a.B:", "", "a.B", "a.B:"), (b":tint:", "", "int|0|", "int|0|:"),
    (b":tstr|0|:", "", "str|0|", "str|0|:"), (b":tList[int]: x", "", "List|0|[int]", "List|0|[int]:"),
    (b":cA", "", None, None),
])
def test_class_and_instance_names(info, scope, cls, inst):
    r = sd.CreateSingleResolvedForInstance(L, scope) if info == b":i" else rec(info, scope)
    assert r.GetClassNameOfInstance() == cls and r.GetInstanceName() == inst


@pytest.mark.parametrize("info, scope", [(b":mC.f(self, x)", "C.f"), (b":cList|0|[T](Base)", "List|0|[T]"),
                                         (b":cC", "C"), (b":pos", None), (b":Df|0|.<def>", "f|0|.<def>"),
                                         (b":D().f|0|.<def>", "")])
def test_defined_scope_name(info, scope):
    assert rec(info).GetDefinedScopeName() == scope


@pytest.mark.parametrize("info, name, answer", [
    (b":cint|0|", "int", True), (b":cint|0|", "int|0|", True), (b":cint|0|", "in", False),
    (b":cList[int]", "List", True), (b":cint|0|", ("x", "int"), True), (b":cint|0|", (), False),
    (b":tstr|0|:", "str", True), (b"a.B:", "a.B", True), (b":dB", "B", False),
])
def test_class_name_matches(info, name, answer):
    assert rec(info).ClassNameMatches(name) is answer


@pytest.mark.parametrize("info, hint", [(b":yType[a.B]", b"a.B"), (b":y().Type[List[int]]", b"List[int]"),
                                        (b":yType[a.B", None), (b":yList[int]", None), (b":cType[x]", None)])
def test_class_hint(info, hint):
    r = rec(info)
    assert r.GetInstanceHintFromClassHint() == hint and r.IsClassHint() is (hint is not None)


@pytest.mark.parametrize("info, scope, where", [
    (b":mC.f(self)", "x", (L, "C", "f")), (b":cC|0|[T](Base)", "x", (L, "", "C")), (b"", "", (L, "", "")),
    (b":pos", "", None), (b":i", "m|0|.A|0|", (L, "m", "A")), (b":tint:", "", (L, "", "int")),
    (b":yType[m.K|0|[int]]", "s", (L, "s", "m.K")), (b":yint", "s", (L, "s", "int")),
])
def test_definition_fully_scoped(env, info, scope, where):
    r = (sd.CreateSingleResolvedForInstance(L, scope) if info == b":i" else rec(info, scope))
    got = r.GetDefinitionFullyScoped(env.cache)
    assert (got if got is None else (got.loc, got.scope_name, got.name)) == where


def test_definition_reads_the_registry_without_a_cache(env):
    r = rec(b":cC")
    env.register()
    assert r.GetDefinitionFullyScoped().name == "C"
    env.mgr.fLocCache = None
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'IsTypingLoc'"):
        r.GetDefinitionFullyScoped()
    env.mgr.fLocCache = 5
    with pytest.raises(TypeError, match="Cannot convert int to duvadera.symboldata.CLocationCache"):
        r.GetNamedTupleName()
    with pytest.raises(TypeError, match="Argument 'loc_cache'"):
        r.GetNamedTupleName(5)


@pytest.mark.parametrize("info, scope, subs", [
    (b":cDict|0|[str, int]()", "m", ["str", "int"]), (b":cC", "m", None), (b":yList[int]", "s", ["int"]),
    (b":yType[Dict[a, b]]", "s", ["a", "b"]), (b":i", "m.K[x, 'y,z']", ["x", "'y,z'"]), (b":cK[]", "m", None),
])
def test_fully_scoped_subscripts(info, scope, subs):
    r = sd.CreateSingleResolvedForInstance(L, scope) if info == b":i" else rec(info, scope)
    got = r.GetFullyScopedSubscripts()
    want_scope = scope if info != b":i" else scope
    assert (None if got is None else [n.name for n in got]) == subs
    if got:
        assert all(n.loc is L and n.scope_name == want_scope for n in got)
    assert r.HasSubscripts() is (subs is not None)


def test_named_tuple_name(env):
    env.register()  # the first subscript is unwrapped with the registry's cache
    typing_loc = env.cache.GetTypingLoc()
    r = sd.CreateSingleResolvedForInstance(typing_loc, "NamedTuple|0|[('Point'),[('x',int|0|)]]")
    name = r.GetNamedTupleName(env.cache)
    assert (name.loc, name.scope_name, name.name) == (typing_loc, "NamedTuple|0|[('Point'),[('x',int|0|)]]",
                                                      "Point")
    assert r.GetDefinitionFullyScoped(env.cache) == name
    assert sd.CreateSingleResolvedForInstance(L, "NamedTuple|0|[('P')]").GetNamedTupleName(env.cache) is None
    cls = rec(b":cNamedTuple|0|[(x)]", loc=typing_loc)
    assert cls.GetNamedTupleName(env.cache).name is None


def test_display_name_forms(env):
    assert rec(b":cint|0|").GetDisplayName(True, env.cache)[0].name == "int"
    shown, kind = rec(b"a.b(c)", "s").GetDisplayName(False, env.cache)
    assert (shown.loc, shown.scope_name, shown.name, kind) == (L, "s", "a.b(c)", ord("!"))


# ---------------------------------------------------------------------------
# CFullyScopedName

def test_fully_scoped_name_constructors():
    n = sd.FullyScopedName(None, b"mod.Cls", b"f")
    assert (n.loc, n.scope_name, n.name) == (None, "mod.Cls", "f")
    e = sd.FullyScopedForScopeName(L, "")
    assert (e.scope_name, e.name) == ("", "")
    m = sd.FullyScopedForScopeName(L, "mod.Cls.meth")
    assert (m.loc, m.scope_name, m.name) == (L, "mod.Cls", "meth")
    assert sd.FullyScopedForScopeName(L, "f").scope_name == ""
    assert sd.FullyScopedName(L, None, None).scope_name is None
    with pytest.raises(TypeError):
        sd.FullyScopedName(L, "a")
    with pytest.raises(AssertionError):
        sd.CFullyScopedName(object(), "a", "b")
    with pytest.raises(AssertionError):
        sd.CFullyScopedName(None, None, "b")
    with pytest.raises(AssertionError):
        sd.FullyScopedForScopeName(object(), "")
    with pytest.raises(AssertionError):  # AsStr's refusal while assertions are enabled
        sd.FullyScopedName(None, 5, "x")


def test_fully_scoped_name_comparisons():
    a = sd.FullyScopedName(L, "b", "x")
    b = sd.FullyScopedName(L, "a", "y")
    assert (a == 5, a != 5, a < 5) == (False, False, True)
    assert a < b and b < a  # by the names, then by the scope names
    same = sd.FullyScopedName(L, "b", "x")
    assert a == same and not a != same and hash(a) == hash(same) and not a < same
    assert a != b and not a == b and b > a
    with pytest.raises(TypeError):
        sd.FullyScopedName(None, "a", "b") < sd.FullyScopedName(None, "a", "b")  # noqa: B015
    with pytest.raises(TypeError):
        a <= b  # noqa: B015
    assert repr(sd.FullyScopedName(None, "m", "n")) == "CFullyScopedName(None, 'm', 'n')"
    assert hash(a) == hash((L, "b", "x"))


def test_fully_scoped_name_equality_returns_the_location_answer():
    class Loc:
        def __eq__(self, other):
            return 0

        __hash__ = object.__hash__

    x, y = sd.FullyScopedName(Loc(), "", ""), sd.FullyScopedName(Loc(), "", "")
    assert (x == y) == 0 and (x == y) is not False

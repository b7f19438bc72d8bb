"""The parts of resolution one at a time over the scanned world: the Resolve
request (counters, diagnostics, no builtins), the pipeline's unwrapping and
invalid names, union pieces, builtin-class infos, lookup-result iterators,
instance scope lists and the import namespace."""
import os
import time

import pytest

import duvadera.symboldata as sd
import inferfamily_probe as probe
from lookupenv import ASSERTS, Env, fsn
from resolveworld import resolve, summary, world  # noqa: F401

pytestmark = pytest.mark.native


def test_counters_and_debug_lines(world, capfd):
    core = world.core
    core._fDbgLogCacheMisses = True
    before = (core._fResolveCount, core._fResolveImplCount)
    resolve(world, "c")
    assert core._fResolveCount > before[0] and core._fResolveImplCount > before[1]
    assert fsn(world.mod, "", "c") in core._fDbgTermsResolved
    core.ClearAllCaches()
    resolve(world, "c")
    assert "Cache miss: CFullyScopedName(" in capfd.readouterr().out


def test_no_builtins_location(tmp_path, capfd):
    """Resolve and LookupName say so, answer empty, and mark a caller's
    context so that nobody keeps the answer as final."""
    env = Env(tmp_path)
    os.remove(env.path("std/builtins.pyi"))
    try:
        ctx = env.core.NewContext()
        count = env.core._fResolveCount
        assert env.core.Resolve(fsn(env.loc("proj/other.py"), "", "x"), ctx) == set()
        assert env.core._fResolveCount == count + 1
        assert ctx.fIncomplete and ctx.fReasonIncomplete == "cannot-scan"
        assert env.core.Resolve(fsn(env.loc("proj/other.py"), "", "x")) == set()
        assert capfd.readouterr().out == "Resolve() called when builtins loc is None\n" * 2
    finally:
        env.core.destroy()
        env.mgr.fLocCache.destroy()


def test_wrong_context_type(world):
    with pytest.raises(TypeError):
        world.core.Resolve(fsn(world.mod, "", "c"), 3)


@pytest.mark.parametrize("name, expect", [
    ("(x)", "x"), ("((x))", "x"), ("( x )", "x"), ("(1, 2)", "(1, 2)"), ("()", "()"),
    ("(a)(b)", "(a)(b)"), ("(  )", "(  )"), ("x", "x"), ("((1, 2))", "(1, 2)"),
    ("(')')", "')'"), ("(a])", "(a])"), ("(f(x, y))", "f(x, y)"), ("( (x) )", "x"),
])
def test_unwrap(world, name, expect):
    term = fsn(world.mod, "S", name)
    got = world.core._UnwrapTermAndPopPrefixes(term)
    assert got.name == expect and (got is term) == (name == expect)


def test_deep_parentheses_come_off_in_one_pass(world):
    deep = "(" * 10**5 + "x" + ")" * 10**5
    assert world.core._UnwrapTermAndPopPrefixes(fsn(world.mod, "", deep)).name == "x"


def test_unwrap_pops_prefixes(world):
    other = world.loc("proj/sibling.py")
    name = (b":u" + sd.EncodeUrl(other.fUrl) + b" :sK x.y").decode()
    got = world.core._UnwrapTermAndPopPrefixes(fsn(world.mod, "S", name))
    assert (got.loc, got.scope_name, got.name) == (other, "K", "x.y")


def test_info_name_with_nothing_to_pop_is_invalid(world, capfd):
    """Left open, decided: the term itself comes back, so the name is reported
    invalid instead of being refused as a recursion."""
    term = fsn(world.mod, "", ":cC")
    assert world.core._UnwrapTermAndPopPrefixes(term) is term
    ctx = world.core.NewContext()
    assert world.core.Resolve(term, ctx) == set()
    assert not ctx.fIncomplete
    assert capfd.readouterr().out.startswith("Invalid CFullyScopedName passed to _ResolveImpl: ")


@pytest.mark.parametrize("name, pieces", [
    ("int | None", ["int ", " None"]),
    ("int|0|", None),
    ("Dict[str, int|None]", None),
    ("a | b |", ["a ", " b "]),
    ("'a|b' | c", ["'a|b' ", " c"]),
    ("(a | b", None),
])
def test_union_pieces(world, name, pieces):
    core = world.core
    ctx = core.NewContext()
    got = core._ResolvePossibleUnionTypeHint(fsn(world.mod, "", name), ctx)
    if pieces is None:
        assert got is None
        return
    steps = [step[0].name for step in ctx.GetResolutionStepList()]
    assert steps == pieces and isinstance(got, set)


def test_builtin_class_info_becomes_a_typed_literal_at_builtins(world):
    world.add(world.mod, "Z", b":cZ", b=b":bint|0|: 3;:nb")
    ctx = world.core.NewContext()
    [single] = world.core._ResolveUsingLookupName(fsn(world.mod, "Z", "b"), ctx)
    assert single.ibytes == b":tint|0|: 3" and single.loc == world.loc("std/builtins.pyi")
    assert single.scope_name == ""


def test_single_iter_from_lookup_results(world):
    core, ctx = world.core, world.ctx
    [found] = core.LookupName(fsn(world.mod, "", "C"), ctx)
    both = [found, (None, None, b":cStray")]

    def singles(results, **kw):
        it = core.SingleIterFromLookupResults(results, ctx=ctx, **kw)
        out = []
        while True:
            s = it.GetNext()
            if s is sd_exhausted():
                break
            out.append(s.ibytes)
        it.Done()
        return out
    # A keyless result contributes nothing, whatever defined_only says.
    assert singles(both) == singles([found]) == singles(both, defined_only=False)
    assert singles([(None, None, b":cStray")]) == []
    assert singles([]) == singles([], defined_only=False) == []
    assert singles([found], kind_filter=[b":c"]) == [b":cC|0|(Base)"]
    with pytest.raises(TypeError):
        core.SingleIterFromLookupResults(None, ctx=ctx)


def sd_exhausted():
    return probe.variables()["kExhaustedIterValue"]


def test_instance_scope_list_is_cached_and_recursion_answers_none(world):
    core = world.core
    ctx = core.NewContext()
    first = core._GetInstanceScopeList(world.mod, "C|0|:", None, ctx)
    # The class's instance scope, then its bases' (class details).
    assert [r.key.for_scope for r in first] == ["C|0|:", "Base|0|:", "object|0|:"]
    assert core._GetInstanceScopeList(world.mod, "C|0|:", world.mod, ctx) is first
    assert core._GetInstanceScopeList(world.mod, "Nowhere:", None, ctx) == []
    # A request for a list already being built in the chain.
    sub = ctx.SubContext()
    sub.SetWholeExpr(sd.FullyScopedForScopeName(world.mod, "D:"), True)
    assert core._GetInstanceScopeList(world.mod, "D:", None, sub) is None
    with pytest.raises(AttributeError):
        core._GetInstanceScopeList(world.mod, "C|0|:", None, None)
    sub.Done()


def test_import_namespace(world):
    core, ctx = world.core, world.core.NewContext()
    calls = []
    factory = world.mgr.fAnalysisFactory
    real = factory.GetAllLocsForName

    def counting(*args):
        calls.append(args)
        return real(*args)
    factory.GetAllLocsForName = counting
    sub = world.loc("proj/pkg/sub.py")
    assert core.GetLocForNameInImportNamespace("pkg.sub", world.mod, ctx) == sub
    assert core.GetLocForNameInImportNamespace("pkg.sub", world.mod, ctx) == sub
    assert core.GetLocForNameInImportNamespace("nothing", None, ctx) is None
    assert core.GetLocForNameInImportNamespace("nothing", None, ctx) is None
    assert [c[0] for c in calls] == ["pkg.sub", "nothing"]
    assert calls[1][1:] == (None, False, False)
    core.ClearAllCaches()
    core.GetLocForNameInImportNamespace("nothing", None, ctx)
    assert len(calls) == 3
    with pytest.raises(TypeError):
        core.GetLocForNameInImportNamespace(b"pkg", None, ctx)
    [module] = core.ResolveInImportNamespace(world.mod, "pkg.sub", False, ctx)
    assert (module.ibytes, module.loc) == (b":M", sub)
    assert summary(core.ResolveInImportNamespace(world.mod, "pkg.sub.Thing", True, ctx)) == [
        ("c", "Thing|0|", "sub.py")]
    assert summary(core.ResolveInImportNamespace(world.mod, b".sibling", False, ctx)) == [
        ("M", ":M", "sibling.py")]
    # Left open, decided: a dotless name with last_is_attrib is nothing.
    assert core.ResolveInImportNamespace(world.mod, "pkg", True, ctx) == set()
    assert core.ResolveInImportNamespace(world.mod, "nothing.x", True, ctx) == set()


def test_module_and_builtin_tests(world):
    core = world.core
    sub = world.loc("proj/pkg/sub.py")
    assert core.IsStdlibModule(sub, "pkg.sub") is True
    assert core.IsStdlibModule(sub, ("x", "pkg.sub")) is True
    assert core.IsStdlibModule(sub, ["pkg"]) is False
    assert core._IsNameBuiltin("len", world.mod, "", None) is True
    assert core._IsNameBuiltin(b"c", world.mod, "", None) is False
    assert core._IsNameBuiltin("nowhere", world.mod, "", None) is False


def test_class_name_of_class_or_instance(world):
    [cls] = resolve(world, "C")
    [inst] = resolve(world, "c")
    core = world.core
    assert core._GetClassNameOfClassOrInstance(inst) == "C|0|"
    assert core._GetClassNameOfClassOrInstance(cls) == "C|0|"
    assert core._GetClassNameOfClassOrInstance(next(iter(resolve(world, "f")))) is None
    with pytest.raises(AttributeError):
        core._GetClassNameOfClassOrInstance(None)


def test_constructor_search(world):
    core = world.core
    [inst] = resolve(world, "c")
    stub = world.loc("proj/mod.pyi")
    open(stub.GetLocalPath(), "w").close()
    top, call = fsn(world.mod, "", "top"), fsn(world.mod, "", "C()")
    ret = fsn(world.mod, "C|0|", "return")
    # The instance first met in a sub-step of the call: the call's term.
    steps = [(fsn(world.mod, "", "other"), set(), [(ret, {inst}, [])]),
             (call, {inst}, [(fsn(world.mod, "", "x"), {inst}, []), (ret, {inst}, [])])]
    assert core._FindConstructorOfInstance(inst, steps, top) == call
    # A "return" step in the module's stub file counts as the same module.
    stub_ret = fsn(stub, "C|0|", "return")
    assert core._FindConstructorOfInstance(inst, [(stub_ret, {inst}, [])], top) == top
    assert core._FindConstructorOfInstance(inst, [(fsn(world.mod, "D", "return"), {inst}, [])],
                                           top) is None
    with pytest.raises(ValueError):
        core._FindConstructorOfInstance(inst, [(call, {inst})], top)


def test_reduce_resolved_keeps_canonical_records(world):
    got = world.core.ReduceResolved(resolve(world, "y") | resolve(world, "c"))
    assert summary(got) == [("i", "C|0|", "mod.py"), ("t", ":tstr|0|:", "builtins.pyi")]
    assert world.core.ReduceResolved(set(), True, True) == set()


def test_type_hint_for_resolved(world):
    core, ctx = world.core, world.ctx
    hint = core._TypeHintForResolved
    assert hint(set(), None, None, None) == b"().Any"
    assert hint(resolve(world, "C"), world.mod, "", ctx) == b"().Any"
    [int_inst] = [s for s in resolve(world, "c.a") if s.IsInstance()]
    assert hint({int_inst}, world.mod, "", ctx) == b"int|0|"
    assert hint(resolve(world, "c.a"), world.mod, "", ctx) == b"int|0|"
    [c_inst] = resolve(world, "c")
    assert hint({c_inst}, world.mod, "", ctx) == b"C|0|"
    assert hint({c_inst}, world.mod, "f|0|", ctx) == b"(:s C|0|)"
    other = world.loc("proj/sibling.py")
    assert hint({c_inst}, other, "", ctx).startswith(b"(:u")
    [str_inst] = [s for s in resolve(world, "'s'") if s.IsInstance()]
    assert hint({int_inst, str_inst}, world.mod, "", ctx) == b"().Union[int|0|, str|0|]"
    # Defaults from the context's whole expression.
    sub = ctx.SubContext()
    sub.SetWholeExpr(fsn(world.mod, "", "x"), False)
    assert hint({c_inst}, None, None, sub) == b"C|0|"
    sub.Done()
    with pytest.raises(AttributeError):
        hint({c_inst}, None, "", None)


def test_type_hint_for_a_rebound_builtin(env):
    env.scan("std/builtins.pyi", "class int: ...\n")
    mod = env.scan("proj/mod.py", "class int: ...\n")
    ctx = env.core.NewContext()
    [inst] = env.core.Resolve(fsn(env.loc("proj/other.py"), "", "1"), ctx)
    got = env.core._TypeHintForResolved({inst}, mod, "", ctx)
    assert got.startswith(b"(:u") and got.endswith(b":s int|0|)")


@pytest.fixture
def chain(world):
    """A class whose attribute is declared as the class: `B.c.c...c` is B."""
    world.chain = world.scan("proj/chain.py", "class B:\n    c: 'B'\n")
    return world


def test_long_chain_resolves_with_bounded_labels(chain):
    """Each part of a chain is labelled with the text so far while the
    labels stay within a bounded length; the parts after that carry the
    whole term, so the labels do not grow with the square of the chain."""
    links = 3000
    term = fsn(chain.chain, "", "B" + ".c" * links)
    ctx = chain.untimed_ctx()
    assert summary(chain.core.Resolve(term, ctx)) == [("y", ":yB", "chain.py")]
    [(whole, _, parts)] = ctx.GetResolutionStepList()
    labels = [step[0].name for step in parts]
    assert whole == term and len(labels) == links + 1
    assert labels[:3] == ["B", "B.c", "B.c.c"] and labels[-1] == term.name
    prefixes = [label for label in labels if label != term.name]
    assert prefixes == ["B" + ".c" * i for i in range(len(prefixes))]
    assert 100 < len(prefixes) < links
    assert sum(map(len, prefixes)) <= 1 << 20


def test_chain_walk_stops_once_out_of_time(chain):
    """A context past its end time walks no further than the part it is in,
    also where every part is answered from the result cache without a look
    at the clock, and answers nothing of the chain with the mark: what the
    parts so far give is not the whole's value."""
    term = fsn(chain.chain, "", "B" + ".c" * 50)
    assert chain.core.Resolve(term, chain.untimed_ctx())
    ctx = chain.core.NewContext(time.time() - 1.0)
    ctx.SetWholeExpr(term, True)
    assert chain.core._ResolveImpl(term, ctx) == set()
    assert ctx.fReasonIncomplete == "out-of-time"
    assert len(ctx.GetResolutionStepList()) <= 1

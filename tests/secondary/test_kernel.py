"""The kernel of the secondary scanners over fakes: derived records and
their prefixes, global and nonlocal names, argument info bytes, used
arguments and value hints."""
import sys

import pytest

import duvadera.scoperecord as sr
import duvadera.symboldata as sd
from duvadera import scopesweeper as ss
from duvadera.inferencestate import CInferContext
from fakes import FAR

pytestmark = pytest.mark.native

ASSERTS = not sys.flags.optimize


def derived_info(s, w, scope, loc=None):
    return s._CSingleScopeSecondaryScanner__DerivedInfo(
        sd.FullyScopedForScopeName(loc or w.mod, scope), w.ctx())


def with_derived_keys(rec, makers):
    """Merges into `rec` a derived record of its scope made by each of the
    (file, scope) `makers`."""
    loc, scope = rec.key.for_loc, rec.key.for_scope
    others = []
    for maker_loc, maker_scope in makers:
        o = sr.CScopeRecord(sr.CScopeRecordKey(loc, scope, ":d", maker_loc, maker_scope), b"",
                            3.0, False)
        o.FinishedBuilding()
        others.append(o)
    sr.MergeScopeRecordSeq(rec, others, [])


# (keys of other scans merged, makers of derived records merged, refused)
MERGE_LIMITS = [
    (20, [], False),
    (40, [], False),            # the scope's own records hold one place, however many
    (1, ["a%02d|0|" % i for i in range(19)], False),  # twenty with this one
    (1, ["g%02d|0|" % i for i in range(20)], False),  # full, of makers that sort after f
    (1, ["a%02d|0|" % i for i in range(20)], True),   # full, of makers that sort first
]


@pytest.mark.parametrize("merged, makers, refused", MERGE_LIMITS)
def test_a_full_target_refuses_the_makers_that_sort_last(world, merged, makers, refused):
    """Beside the scope's own records (one place, whatever their number: an
    instance scope merges its class's methods, which come and go) a target
    keeps twenty derived records, of the makers that sort first."""
    rec = world.record("T|0|", merged=merged)
    with_derived_keys(rec, [(world.mod, m) for m in makers])
    s = world.scanner()
    derived, existing = derived_info(s, world, "T|0|")
    assert existing is world.cache.records[(world.mod, "T|0|")]
    assert (derived is None) is refused
    assert ("Not adding more derived info for" in world.out.getvalue()) is refused


def test_derived_record_made_once_per_scope(world):
    world.record("T|0|")
    s = world.scanner()
    assert derived_info(s, world, "U|0|") == (None, None)
    assert world.out.getvalue().count("existing is None") == 1
    first, _ = derived_info(s, world, "T|0|")
    ctx = world.ctx()
    ctx.AddScopeSeen(world.other, "x|0|")
    again, _ = s._CSingleScopeSecondaryScanner__DerivedInfo(
        sd.FullyScopedForScopeName(world.mod, "T|0|"), ctx)
    assert again is first and list(s.fDerivedInfoDict.values()) == [first]
    key = first.key
    assert (key.for_loc, key.for_scope, key.scan_name, key.scanned_loc, key.scanned_scope) == \
        (world.mod, "T|0|", ":d", world.mod, "f|0|")
    assert first.disk_mtime == 3.0 and first.scope_seen_dict == {
        (world.mod, "f|0|"): 3.0, (world.other, "x|0|"): 3.0}
    if ASSERTS:  # a library file other than the scanned one
        world.record("", loc=world.lib)
        with pytest.raises(AssertionError):
            derived_info(s, world, "", world.lib)


def test_prefixes_and_merges(world):
    world.record("f|0|.g|0|")
    world.record("", loc=world.other)
    s = world.scanner()
    own, _ = derived_info(s, world, "f|0|")
    sibling, _ = derived_info(s, world, "f|0|.g|0|")
    other, _ = derived_info(s, world, "", world.other)
    url = sd.EncodeUrl(world.mod.fUrl)
    assert s._PrefixInfoBytes(b"x", own) == b"x"
    assert s._PrefixInfoBytes(b"x;y[1;2]", sibling) == b":sf|0| x;:sf|0| y[1;2]"
    assert s._PrefixInfoBytes(b"x", other) == b":u" + url + b" :sf|0| x"
    assert s._PrefixInfoBytes(b":tint|0|:", other) == b":tint|0|:"
    for info in (b"b", b"a", b"b"):
        s._AddDerivedInfoForName(own, False, "n", info)
    assert own.type_equivs["n"] == b"a;b"
    assert own.inst_type_equivs is None
    s._AddDerivedInfoForName(own, 1, "n", b"z")
    assert own.inst_type_equivs == {"n": b"z"}
    own.type_equivs["bad"] = 3
    with pytest.raises(TypeError):
        s._AddDerivedInfoForName(own, False, "bad", b"x")


def test_save_hands_over_only_filled_records(world):
    world.record("f|0|.g|0|")
    world.record("h|0|")
    s = world.scanner()
    filled, _ = derived_info(s, world, "f|0|.g|0|")
    derived_info(s, world, "h|0|")
    s._AddDerivedInfoForName(filled, False, "n", b"x")
    s._SaveDerivedInfoDict()
    assert world.cache.log[-3:] == [("save", "f|0|", ":d", [filled], True),
                                    ("finished", "f|0|", ":d"), ("trim",)]


def test_global_and_nonlocal(world):
    world.record("")
    world.record("f|0|", x=b":n1")
    world.record("f|0|.g|0|", x=b":n2")
    world.record("f|0|.g|0|.h|0|", x=b":n3;y", y=b"1")
    s = ss.CSingleScopeSecondaryScanner(world.cache.records[(world.mod, "f|0|.g|0|.h|0|")], None)
    s._AddInfoForGlobal("x", world.ctx())
    s._AddInfoForNonlocal("x", world.ctx())
    s._AddInfoForGlobal("y", world.ctx())
    module = s.fDerivedInfoDict[(world.mod, "")]
    h = b":sf|0|.g|0|.h|0| "
    assert module.type_equivs == {"x": h + b":!x;" + h + b":n3", "y": h + b":!y"}
    assert s.fDerivedInfoDict[(world.mod, "f|0|.g|0|")].type_equivs == {"x": h + b":!x"}
    assert (world.mod, "f|0|") not in s.fDerivedInfoDict
    top = world.scanner("", x=b":n1")
    top._AddInfoForGlobal("x", world.ctx())
    top._AddInfoForNonlocal("x", world.ctx())
    assert top.fDerivedInfoDict == {}


def test_nonlocal_owner_refused_stops_the_walk(world):
    world.record("f|0|", x=b":n1")
    owner = world.record("f|0|.g|0|", merged=1, x=b":n2")
    with_derived_keys(owner, [(world.mod, "a%02d|0|" % i) for i in range(20)])
    s = world.scanner("f|0|.g|0|.h|0|", x=b":o")
    s._AddInfoForNonlocal("x", world.ctx())
    assert s.fDerivedInfoDict == {}


ARG_TEXTS = [
    ("None", b":tNone|0|:"), ("True", b":tbool|0|:"), ("False", b":tbool|0|:"),
    ("1", b":tint|0|:"), ("-1", b":tint|0|:"), ("+.5", b":tfloat|0|:"),
    ("-2.5e3", b":tfloat|0|:"), ("-x", None), ("1 .real", None),
    ("1j", b":tcomplex|0|:"), ("1_000", b":tint|0|:"), ("0x1e", b":tint|0|:"),
    ("rb'x'", b":tbytes|0|:"), ("Br'x'", b":tbytes|0|:"), ("u'x'", b":tstr|0|:"),
    ("f'x'", b":tstr|0|:"), ("'x'", b":tstr|0|:"), ("{}", b":tdict|0|:"),
    ("{1: 2}", b":tdict|0|:"), ("{1}", b":tset|0|:"), ("{**d}", b":tdict|0|:"),
    ("{**a, **b}", b":tdict|0|:"), ("{*a}", b":tset|0|:"), ("[x for x in y]", b":tlist|0|:"),
    ("(a)", b":ttuple|0|:"), ("(a,)", b":ttuple|0|:"), ("[1][0]", None), ("(f)(x)", None),
    ("'abc", b":tstr|0|:"), ("(1, [2)", b":ttuple|0|:"), ("-", None),
]


def test_argument_texts(world):
    s = world.scanner()
    ctx = world.ctx()
    got = [(t, s._GetInfoBytesForResolvedArgText(t, ctx)) for t, _ in ARG_TEXTS]
    assert got == ARG_TEXTS
    assert world.core.asked == []  # literals never reach the core
    world.loc_cache.major = 2
    assert s._GetInfoBytesForResolvedArgText("u'x'", ctx) == b":tunicode|0|:"


def test_argument_lists_and_resolved_names(world):
    s = world.scanner()
    ctx = world.ctx()
    world.core.answers["a"] = {world.single(b"A|0|.B|0|:", "A|0|")}
    world.core.answers["b"] = {world.single(b":tint|0|: 1"), world.single(b":cK|0|()", "f|0|"),
                               world.single(b":dg|0|()", "", world.other)}
    url = sd.EncodeUrl(world.mod.fUrl)
    url2 = sd.EncodeUrl(world.other.fUrl)
    assert s._GetArgInfoBytesList(b":C(a, *rest, b, x=1)", ctx) == [
        b":u" + url + b" :sA|0| B|0|:", None,
        b":cK|0|();:tint|0|: 1;:u" + url2 + b" :s :dg|0|()", None]
    for short in (b"", b":C", b":C(", b":C()"):
        assert s._GetArgInfoBytesList(short, ctx) == [None]
    many = b":C(" + b",".join([b"1"] * 10000) + b")"
    assert len(s._GetArgInfoBytesList(many, ctx)) == 10000
    for odd in (b":C('a, b)", b":C([1, 2)", b":C(x))))", b":C(\xff\xfe)"):
        assert isinstance(s._GetArgInfoBytesList(odd, ctx), list)


def test_used_arguments(world):
    world.record("f|0|")
    world.record("C|0|.m|0|")
    world.record("")
    s = world.scanner()
    ctx = world.ctx()
    f = world.single(b":df|0|(a,b)")
    m = world.single(b":mC|0|.m|0|(self,a)", "C|0|:")
    nt = world.single(b":y().Type[().NamedTuple('Point', [('x', int)])]")
    plain = world.single(b":yType[NamedTuple(name, [])]")
    assert s._FindNamedTupleClassName(nt) == "Point" and s._FindNamedTupleClassName(plain) is None
    triples = s._GetDerivedListForCallables({f, m, nt, plain, world.single(b"x:")}, ctx)
    assert sorted(t[0].key.for_scope for t in triples) == ["", "C|0|.m|0|", "f|0|"]
    s._AddInfoForUsedArgs(triples, [b":tint|0|:", None, b":tstr|0|:"], ctx)
    tables = {t[0].key.for_scope: t[0].type_equivs for t in triples}
    assert tables == {"f|0|": {":a0": b":tint|0|:", ":a2": b":tstr|0|:"},
                      "C|0|.m|0|": {":a1": b":tint|0|:", ":a3": b":tstr|0|:"},
                      "": {":a0 Point": b":tint|0|:", ":a2 Point": b":tstr|0|:"}}


def test_callables_of_classes_and_instances(world):
    s = world.scanner()
    ctx = world.ctx()
    init = world.single(b":mC|0|.__init__|0|(self)", "C|0|:")
    new = world.single(b":UC|0|.__new__|0|(cls)", "C|0|")
    call = world.single(b":mC|0|.__call__|0|(self)", "C|0|")
    world.core.answers.update({"C": {world.single(b":cC|0|()")}, ".__init__": {init},
                               ".__new__": {new, world.single(b"x:")},
                               "c": {world.single(b"C|0|:")}, "__call__": {call, world.single(b"1")}})
    answer = world.core.answers["C"]
    got = s._GetCallables(sd.FullyScopedName(world.mod, "", "C"), ctx)
    assert got == {init, new, world.single(b"x:")}
    assert world.core.answers["C"] is answer and len(answer) == 1  # the core's set is kept
    assert world.core.asked[-2:] == [("C|0|:", ".__init__"), ("C|0|:", ".__new__")]
    assert s._GetCallables(sd.FullyScopedName(world.mod, "", "c"), ctx) == {call}
    assert world.core.asked[-1] == ("C|0|", "__call__")


def test_value_hints(world):
    s = world.scanner()
    url = sd.EncodeUrl(world.other.fUrl)
    one, two, text = (world.single(b":tint|0|: 1"), world.single(b":tint|0|: 2"),
                      world.single(b":tstr|0|: 'a'"))
    inner = world.single(b"Outer|0|.Inner|0|:", "", world.other)
    cases = [({one}, b"int|0|"), ({one, two}, b"int|0|"), ({one, text}, b"().Any"),
             (set(), b"().Any"), ({world.single(b":cK|0|()")}, b"().Any"),
             ({inner}, b"(:u" + url + b" :sOuter|0| Inner|0|)"),
             ({world.single(b"g()")}, b"type(:u" + sd.EncodeUrl(world.mod.fUrl) + b" :sf|0| g())")]
    assert [s._GetHintFromResolved(v) for v, _ in cases] == [h for _, h in cases]


def test_one_arg_matches(world):
    s = world.scanner()
    ctx = world.ctx()
    method = world.single(b":mB|0|.m|0|(self,c)", "B|0|:")
    arg = sd.CArgTextInfo("c", 1, None, "C", None)
    c_inst, d_inst = world.single(b"C|0|:"), world.single(b"D|0|:")
    assert s._OneArgMatches(method, arg, {c_inst}, ctx) is True  # nothing known of C
    world.core.answers["C"] = {world.single(b":cC|0|()")}
    cases = [({c_inst}, True), ({d_inst}, False), ({d_inst, c_inst}, True),
             ({world.single(b":tint|0|: 1")}, True), ({world.single(b"g()")}, True),
             ({world.single(b"C|0|:", "", world.other)}, False)]
    assert [s._OneArgMatches(method, arg, v, ctx) for v, _ in cases] == [r for _, r in cases]
    assert world.core.asked[-1] == ("", "C")  # the annotation read where the class is


def test_set_attribute_final_try(world):
    world.record("A|0|:")
    world.core.answers["obj"] = {world.single(b"A|0|:"), world.single(b"L|0|:", "", world.lib)}
    world.core.incomplete["obj"] = CInferContext.kCannotScan
    s = world.scanner(**{"obj.color": b":tstr|0|: 'red';:n1", "obj.f()": b":n2", "d[x.y]": b":n3"})
    assert s.Scan(FAR) is ss.kTimedOut  # put off while incomplete
    assert s.Scan(FAR) is ss.kFinishedScanning  # the final try takes the partial answer
    saved, = world.cache.calls("save")
    rec, = saved[3]
    assert rec.key.for_scope == "A|0|:" and rec.type_equivs == {}
    assert rec.inst_type_equivs == {"color": b":sf|0| :n1;:tstr|0|: 'red'"}


@pytest.mark.parametrize("call, optimised", [
    (lambda s, w: s._ScanForSetAttr("plain", b":n1", w.ctx()), False),
    (lambda s, w: s._ScanSubscriptTarget("d", b"x", None), False),
    (lambda s, w: s._OneArgMatches(w.single(b":mB|0|.m|0|(self,c)", "B|0|"),
                                   sd.CArgTextInfo("c", 1, None, "C", None), None, w.ctx()), True),
    (lambda s, w: s._AddDerivedInfoForName(w.record("T|0|"), False, None, b"x"), None),
])
def test_assertion_gated_checks(world, call, optimised):
    # Checked only without -O; optimised, the operation goes on.
    s = world.scanner()
    if ASSERTS:
        with pytest.raises(AssertionError):
            call(s, world)
    else:
        assert call(s, world) is optimised

"""What native importers see: record fields, method-table slots (with the builder's
Python overrides), the inline kind table and the typed entries with their optional arguments."""
import pytest

import duvadera.symboldata as sd
import symboldata_probe as probe
from tarvbase.location import CResourceLocation

L = CResourceLocation("file:/p/m.py")


# ---------------------------------------------------------------------------
# Fields

@pytest.mark.parametrize("info, scope, cond", [
    (b":cA", "", None), (b":df|1|()", "C", b"x > 1"), (b"x = 1", None, None), (b":i", "A.B", None),
])
def test_record_fields_as_native_code_reads_them(info, scope, cond):
    r = sd.SingleResolvedInfo(info, L, scope, cond)
    assert probe.record_fields(r) == (r.kind, info, L, scope, cond)
    assert r.kind == sd.GetInfoBytesKind(info)


def test_name_def_and_arg_fields():
    n = sd.FullyScopedName(L, b"S", b"n")
    assert probe.name_fields(n) == (L, "S", "n")
    d = sd.UnpackDefInfoStr(b":df|1|(a,*b: int) -> str", True)
    fields = probe.def_fields(d)
    assert fields[:4] == (b":d", "f|1|", "(a,*b: int) -> str", ())
    assert fields[4] is d.arg_info_list and fields[5] == "str"
    a = d.arg_info_list[1]
    assert probe.arg_fields(a) == ("b", -1, "*", "int", None, False, True)
    with pytest.raises(TypeError, match="not a CArgTextInfo"):
        probe.arg_fields(d)


# ---------------------------------------------------------------------------
# Record slots agree with the Python methods

@pytest.mark.parametrize("info, scope, slot, arg", [
    (b":cA|0|[int|0|]", "m", "Prefix", None), (b":df|1|()", "", "IsDef", None), (b":i", "A", "IsInstance", None),
    (b":m", "", "IsModule", None), (b":cA", "", "ClassNameMatches", "A"), (b":cA", "", "ClassNameMatches", "B"),
    (b":cA", "m", "GetDefinedScopeName", None), (b":df|1|()", "C", "GetDefinedScopeName", None),
    (b":cA|0|[int|0|, str|0|]", "m", "GetFullyScopedSubscripts", None), (b"x", "", "Prefix", None),
])
def test_record_slots_agree_with_the_methods(info, scope, slot, arg):
    r = sd.SingleResolvedInfo(info, L, scope, None)
    method = getattr(r, slot)
    want = method(arg) if arg is not None else method()
    assert probe.record_slot(r, slot, arg) == want


def test_as_tuple_and_init_slots():
    r = sd.SingleResolvedInfo(b":cA", L, "S", b"c")
    assert probe.record_slot(r, "_AsTuple") == (b":cA", L, "S", b"c")
    fresh = sd.CSingleResolvedInfo.__new__(sd.CSingleResolvedInfo)
    probe.record_slot(fresh, "_Init", (b":df|1|()", L, "C", None))
    assert fresh == sd.SingleResolvedInfo(b":df|1|()", L, "C", None) and fresh.kind == ord("d")
    with pytest.raises(AssertionError):
        probe.record_slot(sd.CSingleResolvedInfo.__new__(sd.CSingleResolvedInfo), "_Init", (b":c", None, "", None))


def test_definition_slot_with_and_without_a_cache(env):
    r = sd.SingleResolvedInfo(b":cA", env.loc("proj/app.py"), "m", None)
    assert probe.record_slot(r, "GetDefinitionFullyScoped", env.cache) == r.GetDefinitionFullyScoped(env.cache)
    with pytest.raises(AttributeError, match="fLocCache"):
        probe.record_slot(r, "GetDefinitionFullyScoped", None)
    env.register()
    assert probe.record_slot(r, "GetDefinitionFullyScoped", None) == r.GetDefinitionFullyScoped(env.cache)


# ---------------------------------------------------------------------------
# The builder's overridable slots

class Replaced(sd.CInfoBytesBuilder):
    def SetInfo(self, index):
        return b"X"

    def FromImportInfo(self, from_name, import_name):
        return None

    def UnpackFromImport(self, ibytes):
        return ("m", ibytes)


class Wrong(sd.CInfoBytesBuilder):
    def SetInfo(self, index):
        return index

    def FromImportInfo(self, from_name, import_name):
        return from_name

    def UnpackFromImport(self, ibytes):
        return [ibytes]


class Plain(sd.CInfoBytesBuilder):
    pass


@pytest.mark.parametrize("builder, slot, arg, result", [
    (sd.gInfoBytesBuilder, "SetInfo", 3, b":n3"),
    (sd.gInfoBytesBuilder, "FromImportInfo", ("os", "path"), b":fos path"),
    (sd.gInfoBytesBuilder, "UnpackFromImport", b":fa b c", ("a", "b c")),
    (Plain(), "SetInfo", -1, b":n-1"),
    (Plain(), "UnpackFromImport", b":@1 x", (None, None)),
    (Replaced(), "SetInfo", 3, b"X"),
    (Replaced(), "FromImportInfo", ("os", "path"), None),
    (Replaced(), "UnpackFromImport", b"z", ("m", b"z")),
])
def test_builder_slots(builder, slot, arg, result):
    assert probe.builder_slot(builder, slot, arg) == result


@pytest.mark.parametrize("slot, arg, message", [
    ("SetInfo", 3, "Expected bytes, got int"),
    ("FromImportInfo", ("os", "path"), "Expected bytes, got str"),
    ("UnpackFromImport", b"z", "Expected tuple, got list"),
])
def test_builder_overrides_of_the_wrong_type(slot, arg, message):
    with pytest.raises(TypeError, match=message):
        probe.builder_slot(Wrong(), slot, arg)


def test_builder_overrides_follow_class_and_instance_changes():
    b = Plain()
    assert probe.builder_slot(b, "SetInfo", 1) == b":n1"
    b.SetInfo = lambda index: b"inst"
    assert probe.builder_slot(b, "SetInfo", 1) == b"inst"
    del b.SetInfo
    assert probe.builder_slot(b, "SetInfo", 1) == b":n1"
    Plain.SetInfo = lambda self, index: b"cls%d" % index
    try:
        assert probe.builder_slot(b, "SetInfo", 2) == b"cls2"
        assert probe.builder_slot(Plain(), "SetInfo", 4) == b"cls4"
    finally:
        del Plain.SetInfo
    assert probe.builder_slot(b, "SetInfo", 1) == b":n1"


def test_an_override_that_raises_passes_its_error():
    class Failing(sd.CInfoBytesBuilder):
        def UnpackFromImport(self, ibytes):
            raise KeyError("from override")
    with pytest.raises(KeyError, match="from override"):
        probe.builder_slot(Failing(), "UnpackFromImport", b":fa b")


def test_python_calls_reach_the_native_body_of_the_shared_builder():
    assert sd.CInfoBytesBuilder.SetInfo(Replaced(), 5) == b":n5"
    assert Replaced().SetInfo(5) == b"X"


# ---------------------------------------------------------------------------
# The kind filter: inline table read and slot agree on every byte

@pytest.mark.parametrize("kinds", [(), (b":c", b":i"), (sd.kPlainEquivSpec,), (b":\xe9", b":\x00", b":\xff")])
def test_kind_matches_inline_and_slot(kinds):
    f = sd.CKindFilter(*kinds)
    wanted = {k[1] for k in kinds} | ({ord("!")} if sd.kPlainEquivSpec in kinds else set())
    assert [k for k in range(256) if probe.kind_matches(f, k)] == sorted(wanted)
    assert [k for k in range(256) if f.KindMatches(k - 256 if k > 127 else k)] == sorted(wanted)


def test_kind_matches_on_a_restored_filter():
    f = sd.CKindFilter.__new__(sd.CKindFilter)
    f.__setstate__(([k == 0xFE for k in range(256)], False, None))
    assert [k for k in range(256) if probe.kind_matches(f, k)] == [0xFE]


# ---------------------------------------------------------------------------
# Typed entries with their optional-argument records

@pytest.mark.parametrize("text, start, end, reverse", [
    (b"f(a,b),c", 0, -1, False), (b"f(a,b),c", 2, -1, False), (b"a,b,c", 0, -1, True), (b"a,b,c", 1, 3, False),
    (b"a,b,c", 2, 2, False), (b"'x,y',z", 0, -1, False), (b"a,b", 0, 100, False), (b"a,b,c", 2, 5, True),
])
def test_find_entry_matches_the_python_form(text, start, end, reverse):
    want = sd.NonNestedFindBytes(text, b",", start, end, reverse)
    assert probe.entry_find(text, b",", 3, start, end, reverse) == want
    if (start, end, reverse) == (0, -1, False):
        assert probe.entry_find(text, b",", 0) == want


@pytest.mark.parametrize("args, n, opts, parts", [
    ((b"a, b ,c", b","), 0, (), [b"a", b" b ", b"c"]),
    ((b"a, b ,c", b","), 3, (0, 100, True), [b"a", b"b", b"c"]),
    ((b"a, b ,c", b","), 2, (2, 5), [b" b "]),
    ((b"[a,b],c", b","), 1, (1,), [b"a", b"b],c"]),
])
def test_split_entry(args, n, opts, parts):
    assert probe.entry_split(*args, n, *opts) == parts


def test_unpack_def_entry():
    info = probe.entry_unpack_def(b":df|1|(a,b) -> int", 1, 1)
    assert (info.scope_name, info.signature, info.return_hint) == ("f|1|", "(a,b) -> int", "int")
    assert [a.name for a in info.arg_info_list] == ["a", "b"]
    for lazy in (probe.entry_unpack_def(b":df|1|(a) -> int", 0), probe.entry_unpack_def(b":df|1|(a)", 1, [])):
        assert lazy.arg_info_list is None and lazy.return_hint is None


def test_record_entries():
    r, n = probe.entry_records(b":cA", L, "S")
    assert r == sd.SingleResolvedInfo(b":cA", L, "S", None)
    assert (n.loc, n.scope_name, n.name) == (L, "S", ":cA")


@pytest.mark.parametrize("text, answer", [("1.5", True), (b"1e3", True), ("1", False), ("x", False)])
def test_is_float_entry(text, answer):
    assert probe.entry_is_float(text) is answer is sd.IsFloat(text)


@pytest.mark.parametrize("toks", [
    [], ["#c"], ["<errortoken>$"], ["a", "<errortoken>b", "c"], ["x", ":", "int"], [":", "x"], ["a", "", "b"],
    ["a", "#c.", "b"], ["def", "f", "(", "x", ")"], ["é", "x"], ["", "#"],
])
def test_join_tokens_entry(toks):
    assert probe.entry_join_tokens([t.encode() for t in toks]) == sd.JoinTokens(toks)

"""Def, class, argument, decorator, literal, set and from-import infos; signatures; the kind filter."""
import ast

import pytest

import duvadera.symboldata as sd


def arg_fields(a):
    return (a.name, a.pos_index, a.prefix, a.type_hint, a.value, a.pos_only, a.kw_only)


# ---------------------------------------------------------------------------
# Def infos

@pytest.mark.parametrize("info, scope, signature, decorators", [
    (b":df|1|(a,b=2)->int", "f|1|", "(a,b=2)->int", ()),
    (b":mC|0|.f|2|(self) @property @cached", "C|0|.f|2|", "(self)", ["property", "cached"]),
    (b":d().cast|0|(typ,val)", "().cast|0|", "(typ,val)", ()),
    (b":mC|0|.f|2|(self,x: int=0)->str @property", "C|0|.f|2|", "(self,x: int=0)->str", ["property"]),
    (b":df|0|(a=')@(') @d('@')", "f|0|", "(a=')@(')", ["d('@')"]),
    ("é|0|(x)".join([":d", ""]).encode(), "é|0|", "(x)", ()),
])
def test_unpack_def_info(info, scope, signature, decorators):
    d = sd.UnpackDefInfoStr(info)
    assert (d.prefix, d.scope_name, d.signature, d.decorators) == (info[:2], scope, signature, decorators)
    assert d.arg_info_list is None and d.return_hint is None
    assert repr(d).startswith("CDefInfo(b'" + info[:2].decode() + "', ")


def test_unpack_def_info_with_parameters():
    d = sd.UnpackDefInfoStr(b":df|1|(a,b=2)->int", True)
    assert [arg_fields(a) for a in d.arg_info_list] == [("a", 0, None, None, None, False, False),
                                                        ("b", 1, None, None, "2", False, False)]
    assert d.return_hint == "int"
    for flag in (False, None, 0):
        assert sd.UnpackDefInfoStr(b":df|1|(a)->int", flag).return_hint is None


@pytest.mark.parametrize("leaf, pos_only", [("__init__|3|", True), ("__new__|4|", True), ("__call__|5|", False)])
def test_builtin_constructors_are_positional_only(leaf, pos_only):
    d = sd.UnpackDefInfoStr(b":mint|0|." + leaf.encode() + b"(self,x,*,y)", True, False, True)
    assert [a.pos_only for a in d.arg_info_list if a.name] == [pos_only] * 3
    assert [a.pos_only for a in d.arg_info_list if a.name is None] == [False]


def test_def_info_without_signature():
    with pytest.raises(AssertionError, match=r"^No signature in: b':df\|1\|'$"):
        sd.UnpackDefInfoStr(b":df|1|")
    with pytest.raises(AssertionError):
        sd.UnpackDefInfoStr(b":cA(x)")
    with pytest.raises(AttributeError, match="startswith"):
        sd.UnpackDefInfoStr(None)
    with pytest.raises(TypeError, match="Argument 'info' has incorrect type"):
        sd.UnpackDefInfoStr(":df|1|()")


@pytest.mark.parametrize("prefix, scope, signature, names, info", [
    (sd.kFunctionPrefix, "f|3|", "(a, b=1) -> int", ["cache"], b":df|3|(a, b=1) -> int @cache"),
    (sd.kMethodPrefix, "C|0|.f|1|", "(self)", [], b":mC|0|.f|1|(self)"),
    (sd.kUnboundMethodPrefix, "C|0|.f|1|", "(self)", ("a", b"b"), b":UC|0|.f|1|(self) @a @b"),
    (sd.kFunctionPrefix, "é|0|", "(ü)", ["ß"], ":dé|0|(ü) @ß".encode()),
])
def test_build_def_info(prefix, scope, signature, names, info):
    assert sd.BuildDefInfoStr(prefix, scope, signature, names) == info


@pytest.mark.parametrize("args, error", [
    ((sd.kClassPrefix, "f|0|", "()", []), AssertionError), ((sd.kFunctionPrefix, "f|0|", "x", []), AssertionError),
    ((sd.kFunctionPrefix, "f", "()", []), AssertionError), ((sd.kFunctionPrefix, "f|0|", b"()", []), TypeError),
    ((sd.kFunctionPrefix, "f|0|", "()", 5), TypeError), ((sd.kFunctionPrefix, "f|0|", "()", [None]), TypeError),
])
def test_build_def_info_failures(args, error):
    with pytest.raises(error):
        sd.BuildDefInfoStr(*args)


@pytest.mark.parametrize("signature, split", [
    ("(a, (b, c)) -> x", ("(a, (b, c))", "-> x")), ("(a, b)", ("(a, b)", None)), ("(a, b)   ", ("(a, b)", None)),
    ("(a=')')", ("(a=')')", None)), ("x(a)", (None, None)), ("(a, b", (None, None)),
    ("(é) -> ü".encode(), ("(é)", "-> ü")), ("", (None, None)),
])
def test_split_def_signature(signature, split):
    assert sd.SplitDefSignature(signature) == split


def test_split_def_signature_none():
    with pytest.raises(AttributeError, match="startswith"):
        sd.SplitDefSignature(None)


# ---------------------------------------------------------------------------
# Signatures

@pytest.mark.parametrize("signature, kw, records", [
    (b"()", {}, []), (b"(a", {}, []), (b"(a,)", {}, [("a", 0, None, None, None, False, False)]),
    (b"(self,a,b=2,*args,c,d: int=4,**kw)->str", {}, [
        ("self", 0, None, None, None, False, False), ("a", 1, None, None, None, False, False),
        ("b", 2, None, None, "2", False, False), ("args", -1, "*", None, None, False, True),
        ("c", -1, None, None, None, False, True), ("d", -1, None, "int", "4", False, True),
        ("kw", -1, "**", None, None, False, True)]),
    (b"(a,/,b)", {}, [("a", 0, None, None, None, True, False), (None, -1, "/", None, None, False, False),
                      ("b", 1, None, None, None, False, False)]),
    (b"(*,a)", {}, [(None, -1, "*", None, None, False, False), ("a", -1, None, None, None, False, True)]),
    (b"(a,*,b,/)", {"all_pos_only_args": True}, [
        ("a", 0, None, None, None, True, False), (None, -1, "*", None, None, False, False),
        ("b", -1, None, None, None, True, True), (None, -1, "/", None, None, False, False)]),
    (b"(__x,y)", {"from_pyi_file": True}, [("x", 0, None, None, None, True, False),
                                           ("y", 1, None, None, None, False, False)]),
    (b"(__init__)", {"from_pyi_file": True}, [("__init__", 0, None, None, None, False, False)]),
    (b"(x: 'List[int]', y: b'int', z: f'{t}', w:, v=, u: int)", {}, [
        ("x", 0, None, "List[int]", None, False, False), (" y", 1, None, None, None, False, False),
        (" z", 2, None, None, None, False, False), (" w", 3, None, None, None, False, False),
        (" v", 4, None, None, None, False, False), (" u", 5, None, "int", None, False, False)]),
    (b"(a=(1, 2), b='x,y')", {}, [("a", 0, None, None, "(1, 2)", False, False),
                                   (" b", 1, None, None, "'x,y'", False, False)]),
])
def test_text_arg_info_list(signature, kw, records):
    got = sd._TextArgInfoListForSignature(signature, kw.get("from_pyi_file", False),
                                          kw.get("all_pos_only_args", False))
    assert [arg_fields(a) for a in got] == records


@pytest.mark.parametrize("text, args, fields", [
    (b"*", (3, False, False, False), (None, -1, "*", None, None, False, False)),
    (b"/", (3, True, True, False), (None, -1, "/", None, None, False, False)),
    (b"**kw", (3, False, False, False), ("kw", -1, "**", None, None, False, False)),
    (b"x: int = 3", (2, False, False, False), ("x", 2, None, "int", "3", False, False)),
    (b"x :int", (2, False, False, False), ("x", 2, None, None, None, False, False)),
    (b" x", (0, False, True, False), (" x", 0, None, None, None, True, False)),
])
def test_text_arg_info_for_def_text(text, args, fields):
    assert arg_fields(sd._TextArgInfoForDefText(text, *args)) == fields


def test_signature_reader_failures():
    with pytest.raises(TypeError, match="has no len"):
        sd._TextArgInfoListForSignature(None, False)
    with pytest.raises(AttributeError, match="startswith"):
        sd._TextArgInfoForDefText(None, 0, False, False, False)
    with pytest.raises(TypeError, match="Argument 'signature'"):
        sd._TextArgInfoListForSignature("()", False)
    with pytest.raises(TypeError, match="at most 3 positional arguments"):
        sd._TextArgInfoListForSignature(b"()", False, False, False)
    with pytest.raises(SyntaxError):
        sd._TextArgInfoListForSignature(b"(x: 'a' b)", False)


@pytest.mark.parametrize("b, start, end, hint", [
    (b"x: int", 2, 6, "int"), (b"x:  'A' ", 2, 8, "A"), (b"x: ", 2, 3, None), (b"x: b'A'", 2, 7, None),
    (b"x: int", 5, 2, None),
])
def test_type_hint_str(b, start, end, hint):
    assert sd._TypeHintStrFromDefBytes(b, start, end) == hint


def test_type_hint_str_offsets():
    with pytest.raises(ValueError):
        sd._TypeHintStrFromDefBytes(b"x", 0, 2)
    with pytest.raises(TypeError, match="has no len"):
        sd._TypeHintStrFromDefBytes(None, 0, 0)


def test_arg_text_info_record():
    a = sd.CArgTextInfo("x", 1)
    assert arg_fields(a) == ("x", 1, None, None, None, False, False)
    b = a._replace(pos_index=5)
    assert arg_fields(b) == ("x", 5, None, None, None, False, False) and a.pos_index == 1
    c = a._replace("y", 2, "*", "int", "v", True, True)
    assert arg_fields(c) == ("y", 2, "*", "int", "v", True, True) and type(c) is sd.CArgTextInfo
    stored = sd.CArgTextInfo([1], "not converted")
    assert stored.name == [1] and stored.pos_index == "not converted"
    assert a != sd.CArgTextInfo("x", 1)  # identity only
    with pytest.raises(AssertionError):
        sd.CArgTextInfo("x", 0, None, None, "*a")
    with pytest.raises(AttributeError):
        a.name = "z"


# ---------------------------------------------------------------------------
# Class, argument, decorator, conditional and typing-expression infos

@pytest.mark.parametrize("info, parts", [
    (b":cFoo|0|(Base,Mixin)", ("Foo", 0, None, "(Base,Mixin)")), (b":cFoo|0|", ("Foo", 0, None, "")),
    (b":cFoo|2|[int](B)", ("Foo", 2, "[int]", "(B)")), (b":cFoo(B)x", ("Foo(B)x", 0, None, "")),
    (b":cm|0|.C", ("m|0|.C", 0, None, "")),
])
def test_unpack_class_info(info, parts):
    assert sd.UnpackClassInfo(info) == parts


@pytest.mark.parametrize("info, scope", [
    (b":cFoo(B)", "Foo|0|"), (b":cm.Foo|2|[int](B)", "m|0|.Foo|2|[int]"), (b":df|1|(a)", "f|1|"),
    (b":nx", None), (b"a.b", None), (b"", None), (b":uxx :cA", None),
])
def test_scope_name_defined_by_info(info, scope):
    assert sd.ScopeNameDefinedByInfo(info) == scope


def test_class_info_failures():
    with pytest.raises(TypeError, match="expected bytes, NoneType found"):
        sd.ScopeNameDefinedByInfo(None)
    with pytest.raises(AttributeError):
        sd.UnpackClassInfo(None)
    with pytest.raises(AssertionError):
        sd.UnpackClassInfo(b":dX")


@pytest.mark.parametrize("args, info", [
    (("C", None, None, None), b":cC"), (("C", None, None, ""), b":cC"), (("C", 3, None, "(Base)"), b":cC|3|(Base)"),
    (("C", 3, "[int]", None), b":cC|3|[int]"), (("C|2|", 3, "[int]", None), b":cC|2|"),
    (("m.C", None, "[int]", None), b":cm.C"), (("m.C", 1, None, None), b":cm|0|.C|1|"),
])
def test_build_class_info(args, info):
    assert sd.BuildClassInfo(*args) == info


def test_build_class_info_bases_must_be_parenthesised():
    with pytest.raises(AssertionError):
        sd.BuildClassInfo("C", None, None, "Base")
    with pytest.raises(TypeError):
        sd.BuildClassInfo("C", None, None, b"(B)")


@pytest.mark.parametrize("ibytes, parts", [(":a3", (3, None)), (":a3 mod.func", (3, "mod.func")), (":a3 ", (3, "")),
                                           (":ax", (None, None)), (b":a12 f", (12, "f"))])
def test_unpack_arg_info(ibytes, parts):
    assert sd.UnpackArgInfo(ibytes) == parts


def test_unpack_arg_info_requires_an_argument_info():
    with pytest.raises(AssertionError):
        sd.UnpackArgInfo(":n3")


@pytest.mark.parametrize("call, info", [
    (lambda: sd.BuildArgInfo(2, None), b":a2"), (lambda: sd.BuildArgInfo(2, "f"), b":a2 f"),
    (lambda: sd.BuildArgInfo(-1, b"g h"), b":a-1 g h"), (lambda: sd.BuildDecoratorInfo(0, "staticmethod"),
                                                         b":@0 staticmethod"),
    (lambda: sd.BuildConditionalInfo("x > 0", b":nA"), b":I(x > 0) :nA"),
    (lambda: sd.BuildTypingExprForInferredTypeHint(b"List"), b"().List"),
    (lambda: sd.UnpackTypingExprFromInferredTypeHint(b"().List"), b"List"),
    (lambda: sd.UnpackTypingExprFromInferredTypeHint(b"()."), b""),
    (lambda: sd.UnpackTypingExprFromInferredTypeHint(b"List"), None),
    (lambda: sd.UnpackTypingExprFromInferredTypeHint(b"()"), None),
    (lambda: sd.gInfoBytesBuilder.SetInfo(0), b":n0"), (lambda: sd.gInfoBytesBuilder.SetInfo(-1), b":n-1"),
    (lambda: sd.gInfoBytesBuilder.ArgInfo(2), b":a2"),
    (lambda: sd.gInfoBytesBuilder.FromImportInfo("os", b"path"), b":fos path"),
])
def test_small_builders(call, info):
    assert call() == info


@pytest.mark.parametrize("call, error", [
    (lambda: sd.BuildArgInfo(1.5, None), TypeError), (lambda: sd.BuildArgInfo(2 ** 70, None), OverflowError),
    (lambda: sd.BuildDecoratorInfo(0, None), TypeError), (lambda: sd.BuildDecoratorInfo(0, 5), ValueError),
    (lambda: sd.BuildConditionalInfo(None, b"x"), TypeError), (lambda: sd.BuildConditionalInfo("c", "x"), TypeError),
    (lambda: sd.BuildTypingExprForInferredTypeHint("List"), TypeError),
    (lambda: sd.UnpackTypingExprFromInferredTypeHint(None), AttributeError),
    (lambda: sd.gInfoBytesBuilder.SetInfo("1"), TypeError), (lambda: sd.gInfoBytesBuilder.FromImportInfo(None, "x"),
                                                            TypeError),
    (lambda: sd.BuildArgInfo(1, 2, 3), TypeError),
])
def test_small_builder_failures(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("info, parts", [(b":fos path", ("os", "path")), (b":fos", (None, None)),
                                         (b":fa b c", ("a", "b c")), (b":@1 x", (None, None)),
                                         (b":sX :fa b", (None, None)), (b":f", (None, None))])
def test_unpack_from_import(info, parts):
    assert sd.gInfoBytesBuilder.UnpackFromImport(info) == parts


def test_unpack_from_import_refusals():
    with pytest.raises(TypeError, match="Argument 'ibytes' has incorrect type"):
        sd.gInfoBytesBuilder.UnpackFromImport(":fa b")
    with pytest.raises(TypeError):
        sd.gInfoBytesBuilder.UnpackFromImport(None)


def test_info_list(env):
    loc, other = env.loc("proj/app.py"), env.loc("proj/pkg/mod.py")
    a = sd.SingleResolvedInfo(b":nB", loc, "s", None)
    b = sd.SingleResolvedInfo(b":nA", loc, "s", None)
    assert sd.BuildInfoBytesForInfoList([], loc, "s") == b""
    assert sd.BuildInfoBytesForInfoList([a], loc, "s") is a.ibytes
    assert sd.BuildInfoBytesForInfoList([a, b, a], loc, "s") == b":nB;:nA;:nB"
    assert sd.BuildInfoBytesForInfoList([a], loc, "t") == b":ss :nB"
    url = sd.EncodeUrl(loc.fUrl)
    assert sd.BuildInfoBytesForInfoList([a], other, "t") == b":u" + url + b" :ss :nB"
    cond = sd.SingleResolvedInfo(b":nB", loc, "s", b"x > 1")
    assert sd.BuildInfoBytesForInfoList([cond], loc, "s") == b":I(x > 1) :nB"
    builtin = sd.SingleResolvedInfo(b":bint", loc, "s", b"c")
    assert sd.BuildInfoBytesForInfoList([builtin], other, "t") == b":I(c) :bint"
    with pytest.raises(AttributeError):
        sd.BuildInfoBytesForInfoList([object()], loc, "s")


# ---------------------------------------------------------------------------
# Literal infos and literal text

@pytest.mark.parametrize("type_name, literal, info", [
    ("int", "5", b":tint|0|: 5"), ("int", None, b":tint|0|:"), ("int", "", b":tint|0|:"), (b"m.C|3|", "x", b":tm.C|3|: x"),
    ("str", "a b", b":tstr|0|: a b"),
])
def test_build_literal_info(type_name, literal, info):
    assert sd.BuildLiteralInfo(type_name, literal) == info


def test_build_literal_info_failures():
    with pytest.raises(TypeError):
        sd.BuildLiteralInfo("int", 5)
    with pytest.raises(TypeError):
        sd.BuildLiteralInfo(None, None)


@pytest.mark.parametrize("info, parts", [
    (b":tstr|0|:", ("str|0|", None)), (b":tstring:", ("str", None)), (b":fos path", (None, None)), (b":t", ("", None)),
    (b":tx: ", ("x", "")), (b":tint|0|: 5", ("int|0|", "5")), (b":t x", ("", "x")),
])
def test_unpack_literal_info(info, parts):
    assert sd.UnpackLiteralInfo(info) == parts


def test_unpack_literal_info_refusals():
    with pytest.raises(TypeError, match="Argument 'info' has incorrect type"):
        sd.UnpackLiteralInfo(":tx:")
    with pytest.raises(AttributeError, match="startswith"):
        sd.UnpackLiteralInfo(None)


@pytest.mark.parametrize("text, answer", [
    ("1.5", True), ("1e5", True), ("-2.0", True), ("inf", True), ("1_000", True), (" 1.5", True), (b"3.", True),
    ("15", False), ("-15", False), ("+", False), ("-", False), ("", False), ("- 1.5", False), ("nan", False),
    ("0x10", False), ("abc", False), ("١٢", False),
])
def test_is_float(text, answer):
    assert sd.IsFloat(text) is answer


@pytest.mark.parametrize("text, answer", [("{}", True), ("{ }", True), ("{1: 2}", True), ("{a: b}", True),
                                          ("{1, 2}", False), ("{[1:2]}", False), ("(1: 2)", False),
                                          ("{**d}", False), ("{'a:b'}", False), ("{\u3000}", True)])
def test_is_dict_literal(text, answer):
    assert sd.IsDictLiteral(text) is answer


def test_literal_test_failures():
    with pytest.raises(TypeError, match="has no len"):
        sd.IsFloat(None)
    with pytest.raises(AttributeError, match="startswith"):
        sd.IsDictLiteral(None)
    with pytest.raises(TypeError, match="Argument 's' has incorrect type"):
        sd.IsDictLiteral(b"{}")
    with pytest.raises(TypeError):
        sd.IsTupleLiteral(None)
    with pytest.raises(TypeError, match="Expected unicode"):
        sd.IsTupleLiteral([1, 2])


@pytest.mark.parametrize("text, answer", [("()", True), ("( )", True), ("(1,)", True), ("(1, 2)", True),
                                          ("(a, (b, c))", True), ("(1)", False), ("((1, 2))", False), ("x", False),
                                          ("(\n)", False), (b"(\t)", True), ("(f(a, b))", False)])
def test_is_tuple_literal(text, answer):
    assert sd.IsTupleLiteral(text) is answer


@pytest.mark.parametrize("text, value", [
    ("'abc'", "abc"), ("'a'", "a"), ("'''abc'''", "abc"), ("'a' 'b'", "ab"), ("'a\\nb'", "a\nb"), ("b'x'", None),
    ("r'x'", "x"), ("x", None), ('"é"'.encode(), "é"), ("'a'+'b'", None), ("f'x'", None),
])
def test_object_for_string_literal(text, value):
    assert sd.ObjectForStringLiteral(text) == value


def test_object_for_string_literal_failures():
    for text in ("'abc", "ur'x'"):
        with pytest.raises(SyntaxError):
            sd.ObjectForStringLiteral(text)
    with pytest.raises(TypeError, match="has no len"):
        sd.ObjectForStringLiteral(None)


@pytest.mark.parametrize("ibytes, index", [(b":n12", 12), (b":g0", 0), (b":H 7 ", 7), (b":n", None),
                                           (b":n12;:g3", None), (b":a1", None), (b"x", None)])
def test_logical_index(ibytes, index):
    assert sd.GetLogicalIndexFromInfoBytes(ibytes) == index


@pytest.mark.parametrize("text, value", [("-5", -5), ("+2.5", 2.5), ("'a'", "a"), ("None", None), ("-True", -1),
                                         ("b'x'", b"x"), ("-1.5e3", -1500.0), ("...", Ellipsis), ("1j", 1j)])
def test_constant_literal(text, value):
    assert sd.ObjectForConstantLiteral(text) == value


@pytest.mark.parametrize("text, message", [("", "not a constant"), ("1+2", "not a constant"), ("(-5)", "not a constant"),
                                           ("--5", "not a constant"), ("x", "not a constant"),
                                           ("-'a'", "not a constant"), ("-", None), ("-1j", "not a constant")])
def test_constant_literal_refusals(text, message):
    with pytest.raises(SyntaxError) as info:
        sd.ObjectForConstantLiteral(text)
    if message:
        assert info.value.msg == message


@pytest.mark.parametrize("name, parts", [("os.path", ("os", ".path")), ("a.b.c", ("a.b", ".c")),
                                         ("..mod", ("..", ".mod")), (".", (".", ".")), ("os", ("os", None)),
                                         ("...", ("...", ".")), (".a.b", (".a", ".b"))])
def test_split_import_mod(name, parts):
    assert sd.SplitImportModFromAttrib(name) == parts


@pytest.mark.parametrize("name, answer", [(":a3", True), (":n3", False), ("a3", False), (b":a", True)])
def test_indexed_arg_name(name, answer):
    assert sd.IsIndexedArgName(name) is answer


def test_indexed_arg_name_failures():
    for name in ("", ":"):
        with pytest.raises(IndexError):
            sd.IsIndexedArgName(name)
    with pytest.raises(TypeError):
        sd.IsIndexedArgName(None)


# ---------------------------------------------------------------------------
# The kind filter and the builder's overridable slots

def test_kind_filter():
    by_prefix = sd.CKindFilter(sd.kClassPrefix, sd.kInstancePrefix)
    by_value = sd.CKindFilter(ord("c"), ord("i"))
    assert by_prefix.fValidKinds == by_value.fValidKinds == (b":c", b":i")
    for f in (by_prefix, by_value):
        assert [k for k in range(-128, 128) if f.KindMatches(k)] == [ord("c"), ord("i")]
    empty = sd.CKindFilter()
    assert empty.fValidKinds == () and not any(empty.KindMatches(k) for k in range(-128, 128))
    plain = sd.CKindFilter(sd.kPlainEquivSpec)
    assert plain.fIncludesPlainEquiv and plain.KindMatches(ord("!"))
    high = sd.CKindFilter(b":\xe9")
    assert high.KindMatches(0xE9 - 256) and not high.KindMatches(0x69)
    with pytest.raises(OverflowError, match="value too large to convert to char"):
        plain.KindMatches(200)


@pytest.mark.parametrize("kinds, error", [((b":",), AssertionError), ((b":cx",), AssertionError),
                                          ((300,), ValueError), (("c",), TypeError)])
def test_kind_filter_refusals(kinds, error):
    with pytest.raises(error):
        sd.CKindFilter(*kinds)


def test_kind_filter_refuses_keywords():
    with pytest.raises(TypeError, match="keyword"):
        sd.CKindFilter(kind=b":c")


def test_ast_module_is_the_one_used(monkeypatch):
    calls = []
    real = ast.parse
    monkeypatch.setattr(sd.ast, "parse", lambda *a, **k: calls.append(a) or real(*a, **k))
    assert sd.ObjectForStringLiteral("'a'") == "a" and calls

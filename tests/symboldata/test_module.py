"""The import of duvadera.symboldata: export tables, namespace, constants and the kind queries."""
import sys

import pytest

import duvadera.symboldata as sd
import symboldata_probe as probe

KINDS = [
    ("kSetPrefix", "kSetKind", "n"), ("kGetPrefix", "kGetKind", "g"),
    ("kSetTypeHintPrefix", "kSetTypeHintKind", "H"), ("kNonlocalPrefix", "kNonlocalKind", "o"),
    ("kGlobalPrefix", "kGlobalKind", "G"), ("kWithinExprPrefix", "kWithinExprKind", "h"),
    ("kImportPrefix", "kImportKind", "p"), ("kFromImportPrefix", "kFromImportKind", "f"),
    ("kImportAsNamePrefix", "kImportAsNameKind", "A"), ("kDecoratorPrefix", "kDecoratorKind", "@"),
    ("kSpecificScopePrefix", "kSpecificScopeKind", "s"), ("kSpecificUrlPrefix", "kSpecificUrlKind", "u"),
    ("kBuiltinModulePrefix", "kBuiltinModuleKind", "B"), ("kTypingModulePrefix", "kTypingModuleKind", "T"),
    ("kBuiltinClassPrefix", "kBuiltinClassKind", "b"), ("kTypedLiteralPrefix", "kTypedLiteralKind", "t"),
    ("kArgPrefix", "kArgKind", "a"), ("kTypeHintPrefix", "kTypeHintKind", "y"),
    ("kPlainEquivSpec", "kPlainEquivKind", "!"), ("kExpressionEquivPrefix", "kExpressionEquivKind", "O"),
    ("kMethodPrefix", "kMethodKind", "m"), ("kUnboundMethodPrefix", "kUnboundMethodKind", "U"),
    ("kFunctionPrefix", "kFunctionKind", "d"), ("kClassPrefix", "kClassKind", "c"),
    ("kSelfPrefix", "kSelfKind", "l"), ("kInstancePrefix", "kInstanceKind", "i"),
    ("kModulePrefix", "kModuleKind", "M"), ("kInferredTypeHintPrefix", "kInferredTypeHintKind", "Y"),
    ("kConditionalPrefix", "kConditionalKind", "I"), ("kCalledPrefix", "kCalledKind", "C"),
    ("kTypeParameterPrefix", "kTypeParameterKind", "P"), ("kDefLineScopePrefix", "kDefLineScopeKind", "D"),
]

OTHER_CONSTANTS = {
    "kClassInstanceSuffix": b":", "kClassInstanceSuffixAsStr": ":", "kArgPrefixStr": ":a",
    "kIterationSubscript": b"[]", "kIterationSubscriptStr": "[]", "kTypingModuleSymbol": b"()",
    "kTypingModuleSymbolStr": "()", "kTypingModuleSymbolDot": b"().", "kTypingModuleSymbolDotStr": "().",
    "kTypingModuleSymbolDotAny": b"().Any", "kTypingModuleSymbolDotAnyStr": "().Any", "kPrefixLen": 2,
    "kScopeIndexSep": "|", "kScopeNameSep": ".", "kModuleScopeName": "", "kWildcardScope": "*",
    "kPackageDirScope": "<dir>", "kDefLineScopeName": "<def>", "_kDotLineScopeName": ".<def>",
}

HELPER_COPIES = ["OrdAt", "Utf8Concat2", "Utf8Concat3", "Utf8Concat4", "GetUtf8Ptr", "AdjustUtf8Pos",
                 "Ucs4CharAtUtf8Pos", "IsSpaceAtUtf8Pos", "IsDigitAtUtf8Pos", "IsAlnumAtUtf8Pos",
                 "IsIdentifierCharAtUtf8Pos", "PtrFindByte", "BytesFindByte", "StrInStr", "IsAlnum", "IsDigit",
                 "ULongLongValueForDoubleBits", "DoubleValueForULongLongBits", "DoubleValueForPyIntBits",
                 "GetNowTime", "OutOfTime", "LocationsEqual"]


@pytest.mark.parametrize("prefix, kind, letter", KINDS)
def test_kind_table(prefix, kind, letter):
    assert getattr(sd, prefix) == b":" + letter.encode()
    assert getattr(sd, kind) == ord(letter) and type(getattr(sd, kind)) is int
    exported = probe.variables()
    assert exported[prefix] is getattr(sd, prefix) and exported[kind] == ord(letter)


def test_generic_type_alias_is_global_and_native_only():
    exported = probe.variables()
    assert exported["kGenericTypeAliasPrefix"] is sd.kGlobalPrefix
    assert exported["kGenericTypeAliasKind"] == sd.kGlobalKind == 71
    assert not hasattr(sd, "kGenericTypeAliasPrefix") and not hasattr(sd, "kGenericTypeAliasKind")


def test_other_constants_and_exports():
    for name, value in OTHER_CONSTANTS.items():
        assert getattr(sd, name) == value and type(getattr(sd, name)) is type(value), name
    exported = probe.variables()
    assert len(exported) == 81
    for name in ("kClassInstanceSuffixAsStr", "kArgPrefixStr", "kIterationSubscriptStr", "kScopeNameSep",
                 "kPackageDirScope"):
        assert name not in exported
    for name in set(OTHER_CONSTANTS) & set(exported):
        if name != "kPrefixLen":
            assert exported[name] is getattr(sd, name), name
    assert exported["gInfoBytesBuilder"] is sd.gInfoBytesBuilder
    assert type(sd.gInfoBytesBuilder) is sd.CInfoBytesBuilder


def test_entry_table_signatures_and_namespace():
    entries = sd.__typed_entries__
    assert len(entries) == 83 + 66
    for name in ("NonNestedFindBytes", "SingleResolvedInfo", "BuildDecoratorInfo", "kSetPrefix"):
        assert name in entries
    for name in ("sys", "ast", "_quickops", "utf8text", "tgtk", "duvadera", "location", "pyutils", "tarvbase",
                 "singleton"):
        assert isinstance(getattr(sd, name), type(sys)), name
    for name in HELPER_COPIES:
        assert callable(getattr(sd, name)), name
    for cls in ("CSingleResolvedInfo", "CLocationCache", "CFullyScopedName", "CDefInfo", "CArgTextInfo",
                "CInfoBytesBuilder", "CKindFilter"):
        assert isinstance(getattr(sd, cls), type)
    assert sd.IsDefKind is sd._ByteCodeIsDefKind


@pytest.mark.parametrize("info, kind", [
    (b"", 33), (b":", 33), (b":n12", 110), (b"x.y", 33), (b":!x", 33), (b":x", 120),
    (b":uabc :nx", 117), (bytearray(b":cA"), 99),
])
def test_get_info_bytes_kind(info, kind):
    assert sd.GetInfoBytesKind(info) == kind
    if isinstance(info, bytes):
        assert probe.inline_kind(info)[0] == kind


def test_get_info_bytes_kind_refuses_text():
    with pytest.raises(TypeError):
        sd.GetInfoBytesKind(":c")


@pytest.mark.parametrize("value, answer", [
    (100, True), (109, True), (85, True), (100.0, True), (99, False), ("d", False), (None, False),
    (1000, False),
])
def test_module_is_def_kind_is_python_equality(value, answer):
    assert sd.IsDefKind(value) is answer


@pytest.mark.parametrize("value, answer", [(100, True), (109, True), (85, True), (117, False), (99, False),
                                           (100.9, True)])
def test_strict_is_def_kind_of_binding_modules(value, answer):
    assert probe.IsDefKind(value) is answer
    assert probe.inline_kind(b":" + bytes([int(value)]))[1] is answer


@pytest.mark.parametrize("value, error", [(1000, OverflowError), (-129, OverflowError), ("d", TypeError),
                                          (None, TypeError)])
def test_strict_is_def_kind_refuses(value, error):
    with pytest.raises(error):
        probe.IsDefKind(value)


def test_a_second_initialisation_is_refused(run_py):
    run_py("""
        import importlib, sys
        import duvadera.symboldata
        del sys.modules["duvadera.symboldata"]
        try:
            importlib.import_module("duvadera.symboldata")
        except ImportError as e:
            assert "already initialised" in str(e), e
        else:
            raise SystemExit("imported twice")
    """)


def test_imports_under_o_and_skips_the_check(run_py):
    out = run_py("""
        import duvadera.symboldata as sd
        print(sd.kSetKind, len(sd.__typed_entries__), sd.IsDefKind is sd._ByteCodeIsDefKind)
    """, "-O").stdout.split()
    assert out == ["110", "149", "True"]


def test_missing_ide_module_fails_the_import(run_py):
    proc = run_py("""
        import sys
        sys.modules["singleton"] = None
        import duvadera.symboldata
    """, expect_ok=False)
    assert proc.returncode != 0 and "import of singleton halted" in proc.stderr

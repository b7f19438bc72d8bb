"""The module as importers see it: classes and their bases, rule texts,
constants, functions, and a clean exit while daemon threads call back into
Python from the converter and the node accessors."""
import pytest

from tarvtest import assert_exit, python_ok, run_python

BASES = {
    None: ["CNodeClassInfo", "CNode", "CNodeToTextConverter", "CNodeFactory"],
    "CNode": ["CExpression", "CStmt", "CBinaryOp", "CYieldArg", "CCompForNode", "CListmakerNode",
              "CTrailer"],
    "CExpression": ["CAtom", "COperatorExpression", "CIfElseExpression", "CStarExpression",
                    "CLambdaExpr", "CTestExpr", "CYieldExpr", "CTestListStarExpr", "CNameLiteral",
                    "CKeywordLiteral", "CAtomExpr", "CPower", "CNumberLiteral", "CStringLiteral",
                    "CFactorExpr", "CNamedExpr"],
    "CNodeToTextConverter": ["CNodeToTextConverterImpl"],
}


def test_classes_and_bases(ti):
    for base, names in BASES.items():
        for name in names:
            cls = getattr(ti, name)
            assert cls.__bases__ == ((object,) if base is None else (getattr(ti, base),)), name
            assert cls.__module__ == "duvadera.treeinspect"
            assert cls.__basicsize__ == ti.CNode.__basicsize__ or base in (None, "CNodeToTextConverter")


def test_parser_classes_and_bases(ti):
    from duvadera import optpgen
    assert ti.CPGenAnalyzer.__bases__ == (optpgen.NodeConverter,)
    assert ti.CPGenParserImpl.__bases__ == ti.CPGenAnalyzerImpl.__bases__ == (ti.CPGenAnalyzer,)
    assert ti.CPGenParserImpl._BuildClsForStateList.__qualname__ == \
        "CPGenParserImpl._BuildClsForStateList"
    assert ti.CPGenAnalyzerImpl.ParseToNode.__module__ == "duvadera.treeinspect"


def test_rule_texts(ti):
    assert ti.CNode.kSupportedRules == [] and ti.CExpression.kSupportedRules == []
    assert ti.CAtom.kSupportedRules == [] and ti.CCompForNode.kSupportedRules == []
    names = {cls: [t.split(":")[0] for t in getattr(ti, cls).kSupportedRules]
             for cls in ("COperatorExpression", "CTestListStarExpr", "CPower", "CYieldExpr")}
    assert names == {
        "COperatorExpression": ["or_test", "and_test", "not_test", "comparison", "expr", "xor_expr",
                                "and_expr", "shift_expr", "arith_expr", "term"],
        "CTestListStarExpr": ["exprlist", "testlist", "testlist_star_expr", "testlist_comp",
                              "testlist_comp"],
        "CPower": ["power", "power"],
        "CYieldExpr": ["yield_expr", "yield_expr"],
    }
    assert ti.CYieldArg.kSupportedRules == ["yield_arg: 'from' test | testlist"]
    assert ti.CIfElseExpression.kSupportedRules == ["test: or_test ['if' or_test 'else' test] | lambdef"]


def test_constants_and_functions(ti):
    assert (ti.kPy2DefaultGrammar, ti.kPy3DefaultGrammar) == ("Python-Grammar-2.7", "Python-Grammar-3.8")
    assert not hasattr(ti, "kNamedLiterals")
    for name in ("FinishedWithNode", "_GetBuiltinInstanceName", "NotCompiledFinishedWithNode",
                 "GetTokenEndIndex", "IsSetLiteral", "IsGenExpression", "IsTupleLiteralNode",
                 "DropSimpleParens"):
        func = getattr(ti, name)
        assert func.__name__ == name and func.__module__ == "duvadera.treeinspect"
    assert not hasattr(ti, "ExpandSeqLiteral")
    assert ti.CAtom.GetSubExpr.__qualname__ in ("CExpression.GetSubExpr", "CAtom.GetSubExpr")
    assert ti.CNodeToTextConverterImpl.TextForNode.__defaults__ == (False, True, False, False)
    for args in ((), (1, 2)):
        with pytest.raises(TypeError):
            ti.GetTokenEndIndex(*args)
    with pytest.raises(TypeError):
        ti.IsSetLiteral(atom=None)


IMPORTED = [("keyword", "keyword"), ("re", "re"), ("sys", "sys"), ("token", "token"),
            ("os", "os"), ("time", "time"), ("pgen", "lib2to3.pgen2.pgen"),
            ("_quickops", "duvadera._quickops"), ("utf8text", "duvadera.utf8text"),
            ("config", "config"), ("logicalstmt", "duvadera.logicalstmt"),
            ("symboldata", "duvadera.symboldata"), ("logicalinspect", "duvadera.logicalinspect"),
            ("reflect", "tarvutils.reflect"), ("optpgen", "duvadera.optpgen"),
            ("utils", "duvadera.utils")]


def test_imported_modules_bound_by_name(ti):
    import sys
    for bound_as, name in IMPORTED:
        assert getattr(ti, bound_as) is sys.modules[name], bound_as
    # What the parser and the walker read from them.
    assert ti.pgen.grammar.opmap["+"] == 14 and ti.os.path.isabs("/a")
    assert callable(ti.reflect.RaiseWithTraceback) and callable(ti.utils.GetLogicalsFromText)


def test_instance_names_share_the_literal_prefix(ti):
    assert ti.kLiteralPrefix is ti.symboldata.kTypedLiteralPrefix
    names = {"kListInstanceName": b":tlist|0|:", "kDictInstanceName": b":tdict|0|:",
             "kSetInstanceName": b":tset|0|:", "kTupleInstanceName": b":ttuple|0|:",
             "kStringInstanceName": b":tstr|0|:", "kUnicodeInstanceName": b":tunicode|0|:",
             "kBytesInstanceName": b":tbytes|0|:", "kIntLiteralName": b":tint|0|:",
             "kFloatLiteralName": b":tfloat|0|:"}
    assert {n: getattr(ti, n) for n in names} == names


@pytest.mark.parametrize("blocked", ["duvadera.optpgen", "config", "tarvutils.reflect",
                                     "duvadera.utils", "lib2to3.pgen2.pgen"])
def test_import_fails_without_a_needed_module(blocked):
    proc = run_python("""
        import sys
        sys.modules[%r] = None
        try:
            import duvadera.treeinspect
        except ImportError as e:
            print("refused", %r in str(e))
        print("duvadera.treeinspect" in sys.modules)
    """ % (blocked, blocked))
    assert assert_exit(proc).split() == ["refused", "True", "False"]


def test_import_is_silent():
    # lib2to3's deprecation warning stays inside the import.
    proc = run_python("import warnings; warnings.simplefilter('error'); import duvadera.treeinspect")
    assert (assert_exit(proc), proc.stderr) == ("", "")


def test_entries_and_probe_copy(ti, probe, b):
    table = getattr(ti, "__typed_entries__")
    assert {"__FinishedWithNode", "IsTupleLiteralNode"} <= set(table)
    leaf = b.leaf("x")
    probe.FinishedWithNode(leaf)
    assert leaf.fText is None


def test_exit_with_daemon_threads_in_callbacks(exits_cleanly):
    exits_cleanly("""
import sys, threading
sys.path.insert(0, %r)
import treeparse
from treeparse import ti

class Slow(ti.CExpression):
    def GetSubExprCount(self):
        sum(range(200))
        return 1

def Work():
    t = treeparse.Tree("3.8")
    conv = ti.CNodeToTextConverterImpl(True, True, True)
    while True:
        e = t.Expr("f(a, [b, c])[0].d + g(x)")
        conv.TextForNode(e)
        atom = t.Expr("[x]")
        ti.FinishedWithNode(e)
        ti.FinishedWithNode(atom)
        Slow().GetSubExprCount()

for _ in range(4):
    threading.Thread(target=Work, daemon=True).start()
import time
time.sleep(0.05)
""" % __import__("os").path.dirname(__file__))


# What the import binds of each partner: its classes, then its variables and
# typed entries.
KINDS = ("Set Get SetTypeHint Nonlocal Global WithinExpr Import FromImport ImportAsName Decorator "
         "SpecificScope SpecificUrl BuiltinModule TypingModule BuiltinClass TypedLiteral Arg "
         "TypeHint ExpressionEquiv Method UnboundMethod Function Class Self Instance Module "
         "InferredTypeHint Conditional Called TypeParameter GenericTypeAlias DefLineScope").split()
BOUND = {
    "array": (["array"], []),
    "duvadera.optpgen": (["Parser", "NodeConverter"], []),
    "duvadera.bytestore": (["CWritableByteStore", "CEncodedByteStoreReader"], []),
    "duvadera.utf8text": (["_CTextPosInfo"],
                          ["AsUtf8", "AsStr", "BytesForInteger", "Utf8Concat5", "Utf8Len",
                           "IsUtf8LeadByte", "_NonInlineUcs4CharAtUtf8Pos", "TextPosInfo"]),
    "duvadera._quickops": (["CLogger", "CStringTokenizer", "CNonNestedSearch"],
                           ["__TimeFunc", "GetTokenType", "_FindStringEndNonNested"]),
    "duvadera.logicalstmt": (["CLogicalStmt"], (
        "kUnknown kClassDef kFunctionDef kStringExpression kAssignment kIfBeginning "
        "kElseBeginning kWhileBeginning kForBeginning kPass kRaise kTry kExcept kFinally kAssert "
        "kReturn kImport kFromImport kPrint kDelete kElifBeginning kComment kBlankLine kBreak "
        "kContinue kWith kMatch kCase kFstringFieldExp kCommentedTypeHint kStringifiedTypeHint "
        "kTypeStatement kErrorTokenPrefix FindMatchOrCaseType").split()),
    "tarvbase.disposable": (["_CHandlerRecord", "_CEmissionStackItem", "CDisposable"], (
        "_gEmissionStack _gClassSignalHandlers _gSignalsForCls _kEmptyFrozenset "
        "_gLogAllEmissions _gQObjectClass _gTriedToImportQObject _gQtMainloopMod "
        "_gTriedToImportQtMainloopMod").split()),
    "duvadera.symboldata": (
        ("CSingleResolvedInfo CLocationCache CFullyScopedName CDefInfo CArgTextInfo "
         "CInfoBytesBuilder CKindFilter").split(),
        ["k%s%s" % (k, part) for k in KINDS for part in ("Prefix", "Kind")] + (
            "kPlainEquivSpec kPlainEquivKind kClassInstanceSuffix kIterationSubscript "
            "kTypingModuleSymbol kTypingModuleSymbolDot kTypingModuleSymbolDotAny "
            "kTypingModuleSymbolStr kTypingModuleSymbolDotAnyStr kTypingModuleSymbolDotStr "
            "kPrefixLen kScopeIndexSep kModuleScopeName kWildcardScope kDefLineScopeName "
            "_kDotLineScopeName gInfoBytesBuilder EncodeStringLiteral BuildLiteralInfo "
            "EnsureScopeNameIndicies GetInstanceNameForClass ObjectForStringLiteral BuildArgInfo "
            "_NonInlineNextNonNestedUtf8PtrIndex").split()),
}


def test_each_bound_entry_missing_fails_the_import_named():
    # One process: each listed class or entry is taken away in turn, the
    # import must fail naming it, and with everything back it succeeds.
    proc = run_python("""
        import importlib, sys
        BOUND = %r
        for mod, (classes, entries) in BOUND.items():
            m = importlib.import_module(mod)
            table = getattr(m, "__typed_entries__", None)
            for name in classes + entries:
                holder = vars(m) if name in classes else table
                saved = holder.pop(name)
                try:
                    import duvadera.treeinspect
                except ImportError as e:
                    if name not in str(e):
                        print("unnamed", mod, name, e)
                else:
                    print("imported without", mod, name)
                    del sys.modules["duvadera.treeinspect"]
                holder[name] = saved
                assert "duvadera.treeinspect" not in sys.modules
        import duvadera.treeinspect as ti
        print("ok", type(ti.CPGenParserImpl((3, 11))).__name__)
    """ % (BOUND,))
    assert assert_exit(proc).strip() == "ok CPGenParserImpl"

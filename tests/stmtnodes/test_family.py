"""The statement node family: class tree, Python-visible operations, rule
texts, docstrings, and the shapes every accessor relies on."""
import pytest

from harness import Src

# class, base, its own Python-visible operations (besides CNode's)
FAMILY = [
    ("CImportNamesStmt", "CNode", {"GetAsNameList"}),
    ("CFromImportStmt", "CNode", {"GetFromString", "GetImportStar", "GetAsNameList",
                                  "_GetImportIndex"}),
    ("CSingleUsedArgumentNode", "CNode", {"GetPrefix", "GetName", "GetValue",
                                          "IsUnparenthesizedGenExpr", "GetNameAssigned",
                                          "GetNamedRightHandExpression"}),
    ("CFunctionParameterDef", "CNode", {"GetNestedListNode", "GetName", "GetTypeExpr"}),
    ("CDefiningArglistNode", "CNode", set()),
    ("CUsedArglistNode", "CNode", set()),
    ("CParametersNode", "CNode", set()),
    ("CClassdefStmt", "CStmt", {"GetClassName", "GetBaseClassList"}),
    ("CFuncdefStmt", "CStmt", {"GetParameters", "GetReturnType", "GetSuite"}),
    ("CIfStmt", "CStmt", {"GetTestExpression"}),
    ("CMatchStmt", "CStmt", {"GetTestExpression"}),
    ("CCaseStmt", "CStmt", {"GetPattern", "GetGuard", "GetBody"}),
    ("CPatternNode", "CNode", set()),
    ("CSequencePatternNode", "CPatternNode", set()),
    ("CMappingPatternNode", "CPatternNode", set()),
    ("CClassArgumentPatternNode", "CPatternNode", set()),
    ("CClassPatternNode", "CPatternNode", set()),
    ("CDelStmt", "CStmt", {"GetExpressions"}),
    ("CSingleDecorator", "CNode", set()),
    ("CDottedName", "CExpression", set()),
    ("CMultipleDecorators", "CNode", set()),
    ("CGlobalStmt", "CStmt", {"GetUtf8NameList"}),
    ("CNonlocalStmt", "CStmt", {"GetUtf8NameList"}),
    ("CForStmt", "CStmt", {"GetTarget", "GetInExpression", "GetBody", "GetElseBody"}),
    ("CWithStmt", "CStmt", set()),
    ("CWithItem", "CNode", set()),
    ("CPassStmt", "CStmt", set()),
    ("CExceptClause", "CNode", set()),
    ("CExprStmt", "CStmt", {"GetEqualCount", "GetAnnotatedAssignNode", "GetInitialTestExpr",
                            "GetPostEqualsTestExpr", "GetAugAssignOp"}),
    ("CAnnotatedAssignNode", "CNode", {"GetTypeHintNode", "GetPostEqualsTestExpr"}),
    ("CReturnStmt", "CStmt", {"GetValue"}),
    ("CYieldArg", "CNode", {"GetValue", "IsYieldFrom"}),
    ("CTypeParameter", "CNode", {"GetName", "GetPrefix", "GetSpecNode"}),
    ("CWithTypeParameters", "CStmt", {"GetTypeParameters", "GetTypeParameterScopedStatement"}),
]

RULES = {
    "CFunctionParameterDef": ["fpdef: NAME | '(' fplist ')'", "tfpdef: NAME [':' test]"],
    "CDefiningArglistNode": ["fplist: fpdef (',' fpdef)* [',']"],
    "CIfStmt": ["if_stmt: 'if' test ':' suite ('elif' test ':' suite)* ['else' ':' suite]"],
    "CDelStmt": ["del_stmt: 'del' exprlist"],
    "CSingleDecorator": ["decorator: '@' dotted_name [ '(' [arglist] ')' ] NEWLINE"],
    "CDottedName": ["dotted_name: NAME ('.' NAME)*"],
    "CMultipleDecorators": ["decorators: decorator+"],
    "CExceptClause": ["except_clause: 'except' [test [('as' | ',') test]]",
                      "except_clause: 'except' [test ['as' NAME]]"],
    "CAnnotatedAssignNode": ["annassign: ':' test ['=' test]"],
    "CYieldArg": ["yield_arg: 'from' test | testlist"],
}


def Own(ti, cls):
    base = ti.CExpression if issubclass(cls, ti.CExpression) else ti.CNode
    return {n for n, v in vars(cls).items()
            if callable(v) and not n.startswith("__") and n not in dir(base)}


@pytest.mark.parametrize("name, base, visible", FAMILY, ids=[r[0] for r in FAMILY])
def test_class_tree_and_visible_operations(ti, name, base, visible):
    cls = getattr(ti, name)
    assert cls.__bases__ == (getattr(ti, base),)
    # The table-only operations are no attributes; inherited ones count once.
    own = set()
    for k in cls.__mro__[:-1]:
        if k in (ti.CNode, ti.CExpression, ti.CStmt):
            break
        own |= Own(ti, k)
    assert own == visible
    assert cls.kSupportedRules == RULES.get(name, [])
    node = cls()
    assert (node.fChildren, node.fText, node.fContext, node.fClsInfo, node.fNextFree) == (None,) * 5
    assert node.GetStateName() == name


def test_records_and_docstrings(ti):
    assert ti.CStmt.__doc__ == "Base class for all statements"
    assert ti.CAsName.__doc__ == " Plain data class for imported names "
    assert ti.CArgInfo.__doc__.startswith("Plain data object to contain info about a single "
                                          "argument.")
    assert ti._TextForImportName.__doc__ == (
        " Return text from a name that can be used in an import / from import\n    statement. ")
    rec = ti.CAsName()
    assert not [n for n in dir(rec) if not n.startswith("__")]
    for cls in (ti.CArgInfo, ti.CAsName):
        with pytest.raises(TypeError):
            cls(1)
        with pytest.raises(TypeError):
            cls(name=None)
    assert not issubclass(ti.CArgInfo, ti.CNode) and not issubclass(ti.CAsName, ti.CNode)


@pytest.mark.native
def test_table_only_operations_answer_through_the_tables(sp, p38):
    """The probe binds every class with the header's tables (the import
    checks each slot's name and signature); these operations are reached
    only that way."""
    fn = p38.parse("def f(x): pass")
    assert sp.Slot("CFuncdefStmt", "GetFunctionName", fn) == "f"
    with pytest.raises(TypeError):
        sp.Slot("CFuncdefStmt", "GetFunctionName", p38.parse("class C: pass"))


@pytest.mark.parametrize("text, shape", [
    ("pass", ("CKeywordLiteral", "pass")),
    ("return", ("CKeywordLiteral", "return")),
    ("a = 1; b = 2", ("CNode", ["CExprStmt", ";", "CExprStmt", "\n"])),
    ("a = 1;", ("CNode", ["CExprStmt", ";", "\n"])),
    ("a = 1", ("CExprStmt", None)),
    ("for x in y:", ("CForStmt", None)),
])
def test_parsed_statement_shapes(p38, text, shape):
    node = p38.parse(text)
    kind, kids = shape
    assert type(node).__name__ == kind
    if kids is None:
        return
    if node.fChildren is None:
        assert node.fText == kids
        return
    assert [type(c).__name__ if c.fChildren is not None else c.fText for c in node.fChildren] \
        == [k if k in (";", "\n") else k for k in kids]


def test_state_names_and_pass_class(ti, p38):
    node = p38.parse("for x in y: pass")
    assert node.GetStateName() == "for_stmt"
    assert p38.parse("async def f(): pass").GetStateName() == "async_stmt"
    assert ti.CPassStmt.kSupportedRules == []
    assert Src(ti.CPassStmt()) is None


def test_visible_operations_refuse_arguments_before_any_work(ti):
    """Every visible operation of the family takes no argument (but
    CExprStmt.GetPostEqualsTestExpr's equal_num); on a node without children
    a wrong count is still the count's TypeError, not the work's error."""
    for name, _, visible in FAMILY:
        node = getattr(ti, name)()
        for op in visible:
            with pytest.raises(TypeError, match="argument"):
                if (name, op) == ("CExprStmt", "GetPostEqualsTestExpr"):
                    getattr(node, op)(0, 1)
                else:
                    getattr(node, op)(None)
            with pytest.raises(TypeError, match="argument"):
                getattr(node, op)(equal_num=0, other=1)

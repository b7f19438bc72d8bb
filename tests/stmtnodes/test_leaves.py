"""Every accessor on a node without children (a leaf, or a node handed
back): the answer or the message of its convention."""
import pytest

pytestmark = pytest.mark.native

SUB = (TypeError, "'NoneType' object is not subscriptable")
ITER = (TypeError, "'NoneType' object is not iterable")
LEN = (TypeError, r"object of type 'NoneType' has no len\(\)")
SELF = "self"

# class, operation ("Slot:" for the table-only ones), result or (exception, message)
CASES = [
    ("CSingleUsedArgumentNode", "GetPrefix", None),
    ("CSingleUsedArgumentNode", "GetName", None),
    ("CSingleUsedArgumentNode", "GetValue", SELF),
    ("CSingleUsedArgumentNode", "IsUnparenthesizedGenExpr", False),
    ("CSingleUsedArgumentNode", "GetNameAssigned", None),
    ("CSingleUsedArgumentNode", "GetNamedRightHandExpression", None),
    ("CFunctionParameterDef", "GetNestedListNode", None),
    ("CFunctionParameterDef", "GetName", None),
    ("CFunctionParameterDef", "GetTypeExpr", None),
    ("CClassdefStmt", "GetClassName", None),
    ("CClassdefStmt", "GetBaseClassList", LEN),
    ("CFuncdefStmt", "Slot:GetFunctionName", None),
    ("CFuncdefStmt", "GetParameters", SUB),
    ("CFuncdefStmt", "GetReturnType", None),
    ("CFuncdefStmt", "GetSuite", None),
    ("CIfStmt", "GetTestExpression", SUB),
    ("CMatchStmt", "GetTestExpression", SUB),
    ("CCaseStmt", "GetPattern", SUB),
    ("CCaseStmt", "GetGuard", LEN),
    ("CCaseStmt", "GetBody", SUB),
    ("CDelStmt", "GetExpressions", LEN),
    ("CGlobalStmt", "GetUtf8NameList", LEN),
    ("CNonlocalStmt", "GetUtf8NameList", LEN),
    ("CForStmt", "GetTarget", SUB),
    ("CForStmt", "GetInExpression", SUB),
    ("CForStmt", "GetBody", SUB),
    ("CForStmt", "GetElseBody", LEN),
    ("CWithStmt", "Slot:GetWithItems", ITER),
    ("CWithItem", "Slot:GetExpression", SUB),
    ("CWithItem", "Slot:GetTarget", SUB),
    ("CExceptClause", "Slot:GetExceptionType", None),
    ("CExceptClause", "Slot:GetTarget", None),
    ("CExprStmt", "GetEqualCount", ITER),
    ("CExprStmt", "GetAugAssignOp", None),
    ("CExprStmt", "GetAnnotatedAssignNode", SUB),
    ("CExprStmt", "GetInitialTestExpr", SUB),
    ("CExprStmt", "GetPostEqualsTestExpr", LEN),
    ("CAnnotatedAssignNode", "GetTypeHintNode", SUB),
    ("CAnnotatedAssignNode", "GetPostEqualsTestExpr", LEN),
    ("CReturnStmt", "GetValue", LEN),
    ("CSingleDecorator", "Slot:GetDottedName", SUB),
    ("CSingleDecorator", "Slot:GetUsedArgList", []),
    ("CImportNamesStmt", "GetAsNameList", SUB),
    ("CFromImportStmt", "GetFromString", None),
    ("CFromImportStmt", "GetImportStar", False),
    ("CFromImportStmt", "GetAsNameList", SUB),
    ("CFromImportStmt", "_GetImportIndex", -1),
    ("CTypeParameter", "GetName", LEN),
    ("CTypeParameter", "GetPrefix", None),
    ("CTypeParameter", "GetSpecNode", LEN),
    ("CWithTypeParameters", "GetTypeParameters", SUB),
    ("CWithTypeParameters", "GetTypeParameterScopedStatement", SUB),
]


@pytest.mark.parametrize("cls, op, want", CASES, ids=[f"{c[0]}.{c[1]}" for c in CASES])
def test_accessor_on_a_node_without_children(ti, sp, p38, cls, op, want):
    node = getattr(ti, cls)()
    if op.startswith("Slot:"):
        call = lambda: sp.Slot(cls, op[5:], node)  # noqa: E731
    elif op == "GetPostEqualsTestExpr" and cls == "CExprStmt":
        call = lambda: node.GetPostEqualsTestExpr(0)  # noqa: E731
    else:
        call = getattr(node, op)
    if isinstance(want, tuple):
        with pytest.raises(want[0], match=want[1]):
            call()
    else:
        assert call() is node if want is SELF else call() == want


def test_handed_back_tree_answers_as_a_leaf(ti, p38):
    """A node still referred to after its tree is handed back is cleared,
    and its accessors answer as on a leaf."""
    node = p38.parse("for x in y: pass")
    target = node.GetTarget()
    ti.FinishedWithNode(node)
    assert (node.fChildren, target.fText) == (None, None)
    with pytest.raises(TypeError, match=SUB[1]):
        node.GetTarget()

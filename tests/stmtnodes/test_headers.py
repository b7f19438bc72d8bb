"""Headers of compound statements: if, match, case (with patterns), for,
except, with; and the global, nonlocal and del statements."""
import pytest

from harness import Src

# logical statement, child count of the CIfStmt, test expression, child 3
IFS = [
    ("if x:", 4, "x", "pass"),
    ("if x: y = 1", 4, "x", "CExprStmt"),
    ("elif a > b:", 4, "a > b", "pass"),
    ("else:", 7, "0", "pass"),
    ("else: x = 1", 7, "0", "pass"),
]


@pytest.mark.parametrize("text, count, test, body", IFS, ids=[i[0] for i in IFS])
def test_if_headers(ti, sp, p38, text, count, test, body):
    node = p38.parse(text)
    assert isinstance(node, ti.CIfStmt) and node.GetChildCount() == count
    assert node.GetChild(0).fText == "if"
    expr = node.GetTestExpression()
    assert Src(expr) == test and expr is sp.Slot("CIfStmt", "GetTestExpression", node)
    third = node.GetChild(3)
    assert (third.fText if third.fChildren is None else type(third).__name__) == body
    if text == "else: x = 1":
        assert isinstance(node.GetChild(6), ti.CExprStmt)


@pytest.mark.native
def test_match_and_case_nodes(ti, sp, p38, node, leaf):
    subject = p38.parse("x, y")
    match = node(ti.CMatchStmt, [leaf("match"), subject, leaf(":")])
    assert match.GetTestExpression() is subject
    assert sp.Slot("CMatchStmt", "GetTestExpression", match) is subject
    assert match.GetStateName() == "CMatchStmt"
    with pytest.raises(TypeError, match="Cannot convert duvadera.treeinspect.CNode to duvadera.treeinspect.CExpression"):
        node(ti.CMatchStmt, [leaf("match"), node(), leaf(":")]).GetTestExpression()

    guard = p38.parse("if a > b:")
    ret = p38.parse("return 2")
    pattern = node(ti.CSequencePatternNode, [leaf("["), leaf("a"), leaf(","), leaf("b"), leaf("]")])
    # children after "case": pattern, guard, colon, body -> GetGuard, GetBody
    for kids, want_guard, want_body in [
            ([pattern, leaf(":")], None, None),
            ([pattern, guard, leaf(":")], guard, None),
            ([pattern, leaf(":"), ret], None, ret),
            ([pattern, guard, leaf(":"), leaf("pass")], guard, "pass"),
            ([pattern, leaf(":"), None], None, None)]:
        case = node(ti.CCaseStmt, [leaf("case")] + kids)
        assert case.GetPattern() is pattern
        assert case.GetGuard() is want_guard
        body = case.GetBody()
        assert (body.fText if isinstance(want_body, str) else body) == (
            want_body if isinstance(want_body, str) else want_body)
        for slot in ("GetPattern", "GetGuard", "GetBody"):
            assert sp.Slot("CCaseStmt", slot, case) is getattr(case, slot)()
    with pytest.raises(TypeError, match="has no len()"):
        ti.CCaseStmt().GetGuard()
    with pytest.raises(TypeError, match="not subscriptable"):
        ti.CCaseStmt().GetBody()


def test_pattern_classes(ti, node, leaf):
    for name in ("CPatternNode", "CSequencePatternNode", "CMappingPatternNode",
                 "CClassArgumentPatternNode", "CClassPatternNode"):
        cls = getattr(ti, name)
        p = node(cls, [leaf("("), leaf(")")])
        assert p.GetStateName() == name and repr(p) == f"{cls!r}: {name}"
        assert cls.kSupportedRules == [] and issubclass(cls, ti.CPatternNode)


# for header, target, iterable, body, class of the target
FORS = [
    ("for x in y:", "x", "y", "pass", "CNameLiteral"),
    ("for i in range(3): total += i", "i", "range ( 3 )", "total += i", "CNameLiteral"),
    ("for k, v in d.items():", "k , v", "d . items ( )", "pass", "CTestListStarExpr"),
    ("for a, in y:", "a ,", "y", "pass", "CTestListStarExpr"),
    ("for (a, b) in y:", "( a , b )", "y", "pass", "CAtom"),
    ("for x in a, b:", "x", "a , b", "pass", "CNameLiteral"),
    ("for o.x in y:", "o . x", "y", "pass", "CAtomExpr"),
]


@pytest.mark.parametrize("text, target, it, body, cls", FORS, ids=[f[0] for f in FORS])
def test_for_headers(ti, sp, p38, text, target, it, body, cls):
    node = p38.parse(text)
    assert isinstance(node, ti.CForStmt)
    assert Src(node.GetTarget()) == target and type(node.GetTarget()).__name__ == cls
    assert Src(node.GetInExpression()) == it
    assert Src(node.GetBody()) == body
    assert node.GetElseBody() is None
    for slot in ("GetTarget", "GetInExpression", "GetBody", "GetElseBody"):
        assert sp.Slot("CForStmt", slot, node) is getattr(node, slot)()


def test_for_variants(ti, p38, node, leaf):
    wrapped = p38.parse("async for x in y:")
    assert type(wrapped) is ti.CNode and Src(wrapped.GetChild(1).GetTarget()) == "x"
    full = node(ti.CForStmt, [leaf(t) for t in ("for", "x", "in", "y", ":", "a", "else", ":", "b")])
    assert (full.GetBody().fText, full.GetElseBody().fText) == ("a", "b")
    with pytest.raises(TypeError, match="has no len()"):
        ti.CForStmt().GetElseBody()


# except header, grammar, exception type, target
EXCEPTS = [
    ("except ValueError:", "3.8", "ValueError", None),
    ("except ValueError as e:", "3.8", "ValueError", "e"),
    ("except (KeyError, IndexError) as e:", "3.8", "( KeyError , IndexError )", "e"),
    ("except* ValueError as e:", "3.8", "ValueError", "e"),
    ("except ValueError, e:", "2.7", "ValueError", "e"),
    ("except ValueError, (a, b):", "2.7", "ValueError", "( a , b )"),
]


@pytest.mark.parametrize("text, grammar, exc, target", EXCEPTS, ids=[f"{e[1]}:{e[0]}" for e in EXCEPTS])
def test_except_clauses(ti, sp, parsers, text, grammar, exc, target):
    tree = parsers[grammar].parse(text)
    assert tree.GetStateName() == "try_stmt"
    clause = tree.GetChild(3)
    assert isinstance(clause, ti.CExceptClause)
    assert Src(sp.Slot("CExceptClause", "GetExceptionType", clause)) == exc
    assert Src(sp.Slot("CExceptClause", "GetTarget", clause)) == target


@pytest.mark.native
def test_bare_except_and_odd_clauses(ti, sp, p38, node, leaf):
    assert p38.parse("except:").GetChild(3).fText == "except"
    leafy = ti.CExceptClause()
    assert sp.Slot("CExceptClause", "GetExceptionType", leafy) is None
    assert sp.Slot("CExceptClause", "GetTarget", leafy) is None
    odd = node(ti.CExceptClause, [leaf("except"), leaf("E"), None, leaf("e")])
    with pytest.raises(AttributeError, match="'fText'"):
        sp.Slot("CExceptClause", "GetTarget", odd)


# with header, items as (expression, target)
WITHS = [
    ("with a:", []),
    ("with a as b:", [("a", "b")]),
    ("with a as b, c:", [("a", "b")]),
    ("with a, b as c, d as e:", [("b", "c"), ("d", "e")]),
    ("with (a as b, c as d):", [("a", "b"), ("c", "d")]),
    ("with (a, b):", []),
    ("with (a) as b:", [("a", "b")]),
    ("with (a, b) as c:", [("b", "c")]),
    ("with a as (b, c):", [("a", "( b , c )")]),
    ("with a as b.c[0]:", [("a", "b . c [ 0 ]")]),
    ("with a as b, (c) as d:", [("a", "b"), ("( c )", "d")]),
]


@pytest.mark.parametrize("text, items", WITHS, ids=[w[0] for w in WITHS])
def test_with_headers(ti, sp, p38, text, items):
    node = p38.parse(text)
    assert isinstance(node, ti.CWithStmt)
    got = sp.Slot("CWithStmt", "GetWithItems", node)
    assert all(isinstance(i, ti.CWithItem) for i in got)
    assert [(Src(sp.Slot("CWithItem", "GetExpression", i)), Src(sp.Slot("CWithItem", "GetTarget", i)))
            for i in got] == items


@pytest.mark.native
def test_async_with_and_short_items(ti, sp, p38, node, leaf):
    outer = p38.parse("async with a as b:")
    assert len(sp.Slot("CWithStmt", "GetWithItems", outer.GetChild(1))) == 1
    assert sp.Slot("CWithStmt", "GetWithItems", p38.parse("async with (a, b):").GetChild(1)) == []
    with pytest.raises(IndexError):
        sp.Slot("CWithItem", "GetTarget", node(ti.CWithItem, [leaf("a"), leaf("as")]))
    with pytest.raises(TypeError, match="not iterable"):
        sp.Slot("CWithStmt", "GetWithItems", ti.CWithStmt())


NAMES = [
    ("global a", ["a"]),
    ("global a, b, a", ["a", "b", "a"]),
    ("nonlocal x, y", ["x", "y"]),
]


@pytest.mark.parametrize("text, names", NAMES, ids=[n[0] for n in NAMES])
def test_name_lists(ti, sp, p38, text, names):
    node = p38.parse(text)
    got = node.GetUtf8NameList()
    assert got == names and all(type(n) is str for n in got)
    assert sp.Slot(type(node).__name__, "GetUtf8NameList", node) == names


DELS = [
    ("del a", ["a"]),
    ("del a,", ["a"]),
    ("del a, b", ["a", "b"]),
    ("del a, b,", ["a", "b"]),
    ("del (a, b)", ["( a , b )"]),
    ("del [a, b]", ["[ a , b ]"]),
    ("del a, (b, c)", ["a", "( b , c )"]),
    ("del a.b, c[0]", ["a . b", "c [ 0 ]"]),
]


@pytest.mark.parametrize("text, targets", DELS, ids=[d[0] for d in DELS])
def test_del_statements(ti, sp, p38, text, targets):
    node = p38.parse(text)
    assert isinstance(node, ti.CDelStmt)
    assert [Src(e) for e in node.GetExpressions()] == targets
    assert [Src(e) for e in sp.Slot("CDelStmt", "GetExpressions", node)] == targets


@pytest.mark.native
def test_name_list_odd_children(ti, node, leaf):
    kw = leaf("None", ti.CKeywordLiteral)
    g = node(ti.CGlobalStmt, [leaf("global"), leaf("a", ti.CNameLiteral), leaf(","), kw])
    assert g.GetUtf8NameList() == ["a"]
    assert node(ti.CGlobalStmt, [leaf("global")]).GetUtf8NameList() == []
    with pytest.raises(TypeError, match="Cannot convert int"):
        node(ti.CNonlocalStmt, [leaf("nonlocal"), 7]).GetUtf8NameList()
    assert node(ti.CDelStmt, [leaf("del")]).GetExpressions() == []

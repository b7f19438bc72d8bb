"""The trees the statement parser itself builds, read through the statement
nodes' accessors: every statement of this suite's tables parses to the tree
the harness builds for it, and match headers, case clauses with their
patterns, type parameters and the completed fragments read as the accessors
promise."""
import importlib

import pytest

from harness import Src
from duvadera import logicalstmt, optpgen

# Tables of this suite whose rows start with a statement (and, in some, its
# grammar).
TABLES = {"test_arguments": ["CASES"], "test_assignments": ["CASES", "RETURNS"],
          "test_definitions": ["CLASSES", "FUNCS", "DECORATORS"],
          "test_headers": ["IFS", "FORS", "EXCEPTS", "WITHS", "NAMES", "DELS"],
          "test_imports": ["IMPORTS", "FROMS"], "test_parameters": ["CASES"],
          "test_typeparams": ["CASES"]}


def Statements():
    seen = []
    for module, names in TABLES.items():
        mod = importlib.import_module(module)
        for name in names:
            for row in getattr(mod, name):
                if not isinstance(row[0], str):
                    continue
                grammar = row[1] if len(row) > 1 and row[1] in ("3.8", "2.7") else "3.8"
                if (row[0], grammar) not in seen:
                    seen.append((row[0], grammar))
    return seen


STATEMENTS = Statements()


@pytest.fixture(scope="module")
def analyzers(ti):
    return {"3.8": ti.CPGenAnalyzerImpl((3, 11, 0)),
            "2.7": ti.CPGenAnalyzerImpl((2, 7, 18), "Python-Grammar-2.7", None, False)}


def Parse(analyzer, text):
    logical, = logicalstmt.LogicalsForText(text + "\n", 1)
    return analyzer.ParseToNode(logical, False)


def Tree(node):
    if node is None or node.fChildren is None:
        return None if node is None else (type(node).__name__, node.fText)
    return (type(node).__name__, [Tree(c) for c in node.fChildren])


def test_tables_cover_the_suite():
    assert len(STATEMENTS) > 100


@pytest.mark.parametrize("text, grammar", STATEMENTS, ids=["%s:%s" % s[::-1] for s in STATEMENTS])
def test_parser_builds_the_harness_tree(analyzers, parsers, text, grammar):
    try:
        want = Tree(parsers[grammar].parse(text))
    except optpgen.ParseError:
        with pytest.raises(optpgen.ParseError):
            Parse(analyzers[grammar], text)
        return
    assert Tree(Parse(analyzers[grammar], text)) == want


# match header -> subject
MATCHES = [("match x:", "x"), ("match a, b:", "a , b"), ("match f(x)[0]:", "f ( x ) [ 0 ]"),
           ("match (x):", "( x )"), ("match *a, b:", "* a , b")]


@pytest.mark.parametrize("text, subject", MATCHES, ids=[m[0] for m in MATCHES])
def test_match_headers(ti, sp, analyzers, text, subject):
    node = Parse(analyzers["3.8"], text)
    assert isinstance(node, ti.CMatchStmt) and node.GetStateName() == "CMatchStmt"
    assert Src(node.GetTestExpression()) == subject
    assert sp.Slot("CMatchStmt", "GetTestExpression", node) is node.GetTestExpression()


# case clause -> pattern class, pattern text, guard test, body class
CASE_CLAUSES = [
    ("case 1:", "CNumberLiteral", "1", None, None),
    ("case [a, *b] if a > 0:", "CSequencePatternNode", "[ a , * b ]", "a > 0", None),
    ("case {'k': v, **r}: return v", "CMappingPatternNode", "{ 'k' : v ** r }", None,
     "CReturnStmt"),
    ("case Point(x=0) | None if ok: y = x", "CPatternNode", "Point ( x = 0 | None", "ok",
     "CExprStmt"),
    ("case str(s) as t:", "CPatternNode", "str ( s as t", None, None),
    ("case a.b:", "CExpression", "a . b", None, None),
    ("case (1 | 2):", "CPatternNode", "( 1 | 2 )", None, None),
]


@pytest.mark.parametrize("text, cls, pattern, guard, body", CASE_CLAUSES,
                         ids=[c[0] for c in CASE_CLAUSES])
def test_case_clauses(ti, sp, analyzers, text, cls, pattern, guard, body):
    node = Parse(analyzers["3.8"], text)
    assert isinstance(node, ti.CCaseStmt)
    assert (type(node.GetPattern()).__name__, Src(node.GetPattern())) == (cls, pattern)
    got_guard = node.GetGuard()
    assert (Src(got_guard.GetTestExpression()) if got_guard is not None else None) == guard
    assert (type(node.GetBody()).__name__ if node.GetBody() is not None else None) == body
    for slot in ("GetPattern", "GetGuard", "GetBody"):
        assert sp.Slot("CCaseStmt", slot, node) is getattr(node, slot)()


def test_class_patterns_and_their_arguments(ti, analyzers):
    pattern = Parse(analyzers["3.8"], "case mod.P(a, b=[c], *_):").GetPattern()
    assert isinstance(pattern, ti.CClassPatternNode)
    name, paren, a, _, kw = pattern.fChildren[:5]
    assert (type(name), Src(name), paren.fText, a.fText) == (ti.CExpression, "mod . P", "(", "a")
    assert isinstance(kw, ti.CClassArgumentPatternNode) and Src(kw) == "b = [ c ]"
    assert isinstance(kw.fChildren[2], ti.CSequencePatternNode)


# fragment -> class of the answer, and what its accessor reads
FRAGMENTS = [
    ("else:", "CIfStmt", lambda n, sp: Src(n.GetTestExpression()), "0"),
    ("elif x:", "CIfStmt", lambda n, sp: Src(n.GetTestExpression()), "x"),
    ("except* (A, B) as e:", "CNode",
     lambda n, sp: Src(sp.Slot("CExceptClause", "GetExceptionType", n.GetChild(3))), "( A , B )"),
    ("with (open(a) as f, b):", "CWithStmt",
     lambda n, sp: [Src(sp.Slot("CWithItem", "GetTarget", i))
                    for i in sp.Slot("CWithStmt", "GetWithItems", n)], ["f"]),
    ("@a.b(c)", "CSingleDecorator",
     lambda n, sp: Src(sp.Slot("CSingleDecorator", "GetDottedName", n)), "a . b"),
    ("type A[T: int] = list[T]", "CWithTypeParameters",
     lambda n, sp: (Src(n.GetTypeParameters()[0].GetSpecNode()),
                    Src(n.GetTypeParameterScopedStatement().GetInitialTestExpr())),
     ("int", "A")),
    ("type A = int", "CExprStmt", lambda n, sp: n.GetEqualCount(), 1),
    ("class C[*Ts](B):", "CWithTypeParameters",
     lambda n, sp: (n.GetTypeParameters()[0].GetPrefix(),
                    n.GetTypeParameterScopedStatement().GetClassName()), ("*", "C")),
    ("try:", "CNode", lambda n, sp: n.GetStateName(), "try_stmt"),
    ("finally:", "CNode", lambda n, sp: n.GetChild(3).fText, "finally"),
]


@pytest.mark.parametrize("text, cls, read, want", FRAGMENTS, ids=[f[0] for f in FRAGMENTS])
def test_completed_fragments_through_accessors(sp, analyzers, text, cls, read, want):
    node = Parse(analyzers["3.8"], text)
    assert type(node).__name__ == cls
    assert read(node, sp) == want

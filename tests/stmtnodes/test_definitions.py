"""Class and function definitions, decorator lines and dotted names."""
import pytest

from harness import Rec, Src

# class statement, grammar, GetClassName, base records as (prefix, name, value)
CLASSES = [
    ("class C:", "3.8", "C", []),
    ("class C():", "3.8", "C", []),
    ("class C(B):", "3.8", "C", [(None, None, "B")]),
    ("class C(B, metaclass=M):", "3.8", "C", [(None, None, "B"), (None, "metaclass", "M")]),
    ("class C(*bases):", "3.8", "C", [("*", None, "* bases")]),
    ("class C(A, B):", "2.7", "C", [(None, None, "A"), (None, None, "B")]),
    ("class C(B): x = 1", "3.8", "C", [(None, None, "B")]),
]


@pytest.mark.parametrize("text, grammar, name, bases", CLASSES, ids=[c[1] + ":" + c[0] for c in CLASSES])
def test_class_statements(ti, sp, parsers, text, grammar, name, bases):
    node = parsers[grammar].parse(text)
    assert isinstance(node, ti.CClassdefStmt)
    assert node.GetClassName() == name == sp.Slot("CClassdefStmt", "GetClassName", node)
    assert [Rec(r, sp)[:3] for r in node.GetBaseClassList()] == bases
    assert [Rec(r, sp)[:3] for r in sp.Slot("CClassdefStmt", "GetBaseClassList", node)] == bases


# def statement, name, parameter count, return annotation, suite (class or text)
FUNCS = [
    ("def f(x):", "f", 3, None, "pass"),
    ("def f(): pass", "f", 2, None, "pass"),
    ("def f(x) -> int: return x", "f", 3, "int", "CReturnStmt"),
    ("def f(): a = 1; b = 2", "f", 2, None, "CNode"),
    ("def f(x) -> a.b:", "f", 3, "a . b", "pass"),
]


@pytest.mark.parametrize("text, name, nparams, ret, suite", FUNCS, ids=[f[0] for f in FUNCS])
def test_function_statements(ti, sp, p38, text, name, nparams, ret, suite):
    node = p38.parse(text)
    assert sp.Slot("CFuncdefStmt", "GetFunctionName", node) == name
    params = node.GetParameters()
    assert isinstance(params, ti.CParametersNode) and params.GetChildCount() == nparams
    assert Src(node.GetReturnType()) == ret
    body = node.GetSuite()
    assert (body.fText if body.fChildren is None else type(body).__name__) == suite
    for slot in ("GetParameters", "GetReturnType", "GetSuite"):
        assert sp.Slot("CFuncdefStmt", slot, node) is getattr(node, slot)()
    if suite == "CNode":
        assert [Src(c) if c.fChildren is None else type(c).__name__ for c in body.fChildren] == \
            ["CExprStmt", ";", "CExprStmt", "\n"]


def test_async_and_typed_definitions_wrap_the_definition(ti, sp, p38):
    node = p38.parse("async def f():")
    assert type(node) is ti.CNode and node.GetChild(0).fText == "async"
    inner = node.GetChild(1)
    assert sp.Slot("CFuncdefStmt", "GetFunctionName", inner) == "f"
    assert inner.GetSuite().fText == "pass"
    typed = p38.parse("def f[T](x):")
    stmt = typed.GetTypeParameterScopedStatement()
    assert sp.Slot("CFuncdefStmt", "GetFunctionName", stmt) == "f"
    assert stmt.GetParameters().GetChildCount() == 3


@pytest.mark.native
def test_definition_failures(ti, node, leaf):
    with pytest.raises(TypeError, match="has no len()"):
        ti.CClassdefStmt().GetBaseClassList()
    odd = node(ti.CClassdefStmt, [leaf("class"), leaf("C"), None, leaf("B"), leaf(")")])
    with pytest.raises(AttributeError, match="'fText'"):
        odd.GetBaseClassList()
    wrong = node(ti.CFuncdefStmt, [leaf("def"), leaf("f"), leaf("("), leaf(":"), leaf("pass")])
    with pytest.raises(TypeError, match="Cannot convert duvadera.treeinspect.CNode to duvadera.treeinspect.CParametersNode"):
        wrong.GetParameters()
    assert ti.CFuncdefStmt().GetSuite() is None and ti.CFuncdefStmt().GetReturnType() is None
    arrow = node(ti.CFuncdefStmt, [leaf("def"), leaf("f"), leaf("("), leaf("->")])
    assert arrow.GetReturnType() is None


# decorator line, GetDottedName, children of the name node, argument records
DECORATORS = [
    ("@property", "property", None, []),
    ("@a.b.c", "a . b . c", ["a", ".", "b", ".", "c"], []),
    ("@f()", "f", None, []),
    ("@f(x)", "f", None, [(None, None, "x")]),
    ("@f(1, key=2)", "f", None, [(None, None, "1"), (None, "key", "2")]),
    ("@f(*args)", "f", None, [("*", None, "* args")]),
]


@pytest.mark.parametrize("text, name, parts, args", DECORATORS, ids=[d[0] for d in DECORATORS])
def test_decorators(ti, sp, p38, text, name, parts, args):
    node = p38.parse(text)
    assert isinstance(node, ti.CSingleDecorator)
    dotted = sp.Slot("CSingleDecorator", "GetDottedName", node)
    assert Src(dotted) == name
    if parts:
        assert isinstance(dotted, ti.CDottedName) and [c.fText for c in dotted.fChildren] == parts
        assert dotted.GetSubExprCount() == 0 and dotted.GetSubExpr(0) is None
    else:
        assert isinstance(dotted, ti.CNameLiteral)
    assert [Rec(r, sp)[:3] for r in sp.Slot("CSingleDecorator", "GetUsedArgList", node)] == args


@pytest.mark.native
def test_decorator_runs_and_rejected_forms(ti, sp, p38):
    toks = p38.Tokens("@a") + [(4, "\n")] + p38.Tokens("@b.c(1)")
    decorated = p38.ParseTokens(toks)
    two = decorated.GetChild(0)
    assert isinstance(two, ti.CMultipleDecorators)
    assert [type(c) for c in two.fChildren] == [ti.CSingleDecorator] * 2
    assert Src(sp.Slot("CSingleDecorator", "GetDottedName", two.GetChild(1))) == "b . c"
    with pytest.raises(p38.o.ParseError):
        p38.parse("@handlers[0].connect")
    with pytest.raises(p38.o.ParseError):
        p38.parse("@(yield)")

"""The name walker: the records each statement form leaves on its statement,
the walk's limits and resets, the syntax errors it raises for code that
parses but that Python rejects, and the walker's Python forms."""
import os
import pickle

import pytest

from duvadera import logicalstmt
from duvadera import treeinspect as ti
from tarvtest import assert_exit, run_python, run_script

import stmtnodes_probe as sp


@pytest.fixture(scope="module")
def a3():
    return ti.CPGenAnalyzerImpl((3, 11, 0))


@pytest.fixture(scope="module")
def a2():
    return ti.CPGenAnalyzerImpl((2, 7, 18), "Python-Grammar-2.7", None, False)


def Logical(src):
    logical, = [l for l in logicalstmt.LogicalsForText(src + "\n", 1)]
    return logical


def Walk(analyzer, src):
    """The statement's records after one walk, as 'name info' texts."""
    logical = Logical(src)
    analyzer._fNodeWalker.Walk(analyzer.ParseToNode(logical, False), logical)
    return Texts(logical)


def Texts(logical):
    return tuple([b" ".join(r).decode() for r in records or ()]
                 for records in (logical.fTypeEquivs, logical.fArgTypeEquivs))


# (source, fTypeEquivs, fArgTypeEquivs), walked with the 3.8 grammar.
ROWS = [
    # imports
    ("import os.path", ["os :n", "os :pos"], []),
    ("import a.b as c", ["c :n", "c :pa.b", "c :Ac"], []),
    ("import x, y", ["x :n", "x :px", "y :n", "y :py"], []),
    ("from m import x as y", ["y :n", "y :fm x", "y :Ay"], []),
    ("from . import x", ["x :n", "x :f. x"], []),
    ("from m import *", ["* :fm *"], []),
    # declarations
    ("global a, b", ["a :G", "b :G"], []),
    ("nonlocal a", ["a :o"], []),
    # def lines: parameters go to the argument list, annotations are reads
    ("def f(a, *b, c=1, **d): pass", ["f :n"],
     ["a :n", "b :n", "b :ttuple|0|:", "c :n", "c :tint|0|: 1", "d :n", "d :tdict|0|:"]),
    ("def f(a, /, b, *, c): pass", ["f :n"], ["a :n", "b :n", "c :n"]),
    ("def f(a: int = 3, *args: str) -> R: pass", ["f :n", "int :g", "str :g", "R :g"],
     ["a :n", "a :tint|0|: 3", "args :n", "args :ttuple|0|:"]),
    ("async def f(): await g()", ["f :n"], []),
    # unpacking
    ("a, *b = x", ["a :n", "a x[0]", "b :n", "b :tlist|0|:", "x :g"], []),
    ("a, (b, c) = x", ["a :n", "a x[0]", "b :n", "b x[1][0]", "c :n", "c x[1][1]", "x :g"], []),
    ("a, b = 1, 2", ["a :n", "a :tint|0|: 1", "b :n", "b :tint|0|: 2"], []),
    ("a, b, c = 1, 2", ["a :n", "a :tint|0|: 1", "b :n", "b :tint|0|: 2", "c :n"], []),
    ("(a, b), c = (1, 2), 3",
     ["a :n", "a :tint|0|: 1", "b :n", "b :tint|0|: 2", "c :n", "c :tint|0|: 3"], []),
    ("*a, b = 1, 2, 3", ["a :n", "a :tlist|0|:", "b :n", "b :tint|0|: 2"], []),
    ("a = b = v", ["a :n", "a v", "b :n", "b v", "v :g"], []),
    ("a, b = c, d = e",
     ["a :n", "a e[0]", "b :n", "b e[1]", "c :n", "c e[0]", "d :n", "d e[1]", "e :g"], []),
    ("a[i] = v", ["a[i] v", "a :g", "i :g", "v :g"], []),
    ("a.b.c = 1", ["a.b.c :n", "a.b.c :tint|0|: 1", "a :g", "a.b :g"], []),
    ("x += 1", ["x :g"], []),
    ("x: int", ["int :g"], []),
    ("x: int = 5", ["x :n", "x :tint|0|: 5", "int :g"], []),
    ("del a, b", ["a :g", "b :g"], []),
    # loops and with
    ("for x in y: pass", ["x :n", "x y[]", "y :g"], []),
    ("for k, v in d: pass", ["k :n", "k d[][0]", "v :n", "v d[][1]", "d :g"], []),
    ("for a, (b, c) in d: pass",
     ["a :n", "a d[][0]", "b :n", "b d[][1][0]", "c :n", "c d[][1][1]", "d :g"], []),
    ("with f() as (a, b): pass", ["a :n", "a f()[0]", "b :n", "b f()[1]", "f :g"], []),
    # an item of a literal: a string's is a string, a byte string's an int,
    # a display's one of its elements (a list's one element is no list of
    # elements); a target unpacked from an item that is a display takes its
    # part, and one unpacked from anything else, or past a starred element,
    # nothing
    ("for c in ('ab'): pass", ["c :n", "c :tstr|0|:"], []),
    ("for b in b'ab' b'c': pass", ["b :n", "b :tint|0|:"], []),
    ("for x in [1, 'a', 1, *r, y]: pass",
     ["x :n", "x :tint|0|: 1", "x :tstr|0|: 'a'", "x y", "r :g", "y :g"], []),
    ("for k, v in [(1, 2)]: pass", ["k :n", "k :tint|0|: 1", "v :n", "v :tint|0|: 2"], []),
    ("for k, (a, b) in [(1, ['s', 2.5]), x, (*r, 3)]: pass",
     ["k :n", "k :tint|0|: 1", "a :n", "a :tstr|0|: 's'", "b :n", "b :tfloat|0|: 2.5", "x :g",
      "r :g"], []),
    ("for a, b in ['ab']: pass", ["a :n", "b :n"], []),
    ("for x in [(1, 2)]: pass", ["x :n", "x :ttuple|0|: (1,2)"], []),
    ("x = [v for k, v in [(1, 'a')]]",
     ["x :n", "x :tlist|0|:", "k :tint|0|: 1", "v :tstr|0|: 'a'", "v :g", "k :h5", "v :h7"], []),
    # a set display's item is one of its elements, a dict display's one of
    # its keys; what is unpacked into either gives nothing
    ("for x in {1, 'a', 1, *r}: pass", ["x :n", "x :tint|0|: 1", "x :tstr|0|: 'a'", "r :g"], []),
    ("for k in {'a'}: pass", ["k :n", "k :tstr|0|: 'a'"], []),
    ("for k in {'a': 1, y: f(), **d}: pass",
     ["k :n", "k :tstr|0|: 'a'", "k y", "y :g", "f :g", "d :g"], []),
    ("for k in {}: pass", ["k :n"], []),
    ("x = [t for t in (1, 2)]",
     ["x :n", "x :tlist|0|:", "t :tint|0|: 1", "t :tint|0|: 2", "t :g", "t :h5"], []),
    ("with a as b, c as d: pass", ["b :n", "b a", "d :n", "d c", "a :g", "c :g"], []),
    # return and yield
    ("return", [], []),
    ("yield", [], []),
    ("return v", ["return v", "v :g"], []),
    ("return a ** 2", ["a :g"], []),
    ("yield from g()", ["yield from g()", "g :g"], []),
    ("yield lambda: 0", ["yield "], []),
    ("x = (yield x)", ["x :n", "yield x", "x :g"], []),
    # sub-expression targets: ":h" and the token index, after the reads; a
    # comprehension's targets take an item of what they iterate, unpacked
    # as a loop's are, and are not set in the scope
    ("lambda x, y=1: x", ["x :g", "x :h1", "y :h3"], []),
    ("x = [a for a in b for a in c]",
     ["x :n", "x :tlist|0|:", "a b[]", "a c[]", "a :g", "b :g", "c :g", "a :h5", "a :h9"], []),
    ("x = [a.b for a.b in c]",
     ["x :n", "x :tlist|0|:", "a.b c[]", "a :g", "a.b :g", "c :g", "a.b :h9"], []),
    ("f(x for x in y)", ["x y[]", "f :C(x for x in y)", "f :g", "x :g", "y :g", "x :h4"], []),
    ("{k: v for k, (v, *w) in d}",
     ["k d[][0]", "v d[][1][0]", "w :tlist|0|:", "k :g", "v :g", "d :g", "k :h5", "v :h8",
      "w :h11"], []),
    ("x = None if True else False", ["x :n", "x :ONone if True else False"], []),
    # calls
    ("f(a, b)", ["f :C(a,b)", "f :g", "a :g", "b :g"], []),
    ("obj.meth(x)", ["obj.meth :C(x)", "obj :g", "obj.meth :g", "x :g"], []),
    ("f(g(x))", ["g :C(x)", "f :C(g(x))", "f :g", "g :g", "x :g"], []),
    ("f()", ["f :g"], []),
    ("f(a, key=1)", ["f :g", "a :g"], []),
    ("f(*args)", ["f :g", "args :g"], []),
    ("x[0](a)", ["x :g", "a :g"], []),
    ('"s".join(a)', ['"s".join :g', "a :g"], []),
    ("f(a)(b)", ["f :C(a)", "f :g", "a :g", "b :g"], []),
    ("f(y := 1)", ["y :n", "y :tint|0|: 1", "f :C(y:= 1)", "f :g"], []),
    ("(y := f(x))", ["y :n", "y f(x)", "f :C(x)", "f :g", "x :g"], []),
    # isinstance
    ("isinstance(x, C)", ["x C:", "isinstance :C(x,C)", "isinstance :g", "x :g", "C :g"], []),
    ("isinstance(self.v, m.C)", ["self.v m.C:", "isinstance :C(self.v,m.C)", "isinstance :g",
                                 "self :g", "self.v :g", "m :g", "m.C :g"], []),
    ("isinstance(x, (A, B))", ["x A:", "x B:", "isinstance :C(x,(A,B))", "isinstance :g",
                               "x :g", "A :g", "B :g"], []),
    ("isinstance(x, ())", ["isinstance :C(x,( ))", "isinstance :g", "x :g"], []),
    ("isinstance(x, C[int])", ["isinstance :C(x,C[int])", "isinstance :g", "x :g", "C :g",
                               "int :g"], []),
    ("isinstance(x)", ["isinstance :C(x)", "isinstance :g", "x :g"], []),
    ("isinstance(x, C, D)", ["isinstance :C(x,C,D)", "isinstance :g", "x :g", "C :g", "D :g"],
     []),
    ("isinstance(x, cls=C)", ["isinstance :g", "x :g", "C :g"], []),
    ("isinstance(f(), C)", ["isinstance :C(f(),C)", "isinstance :g", "f :g", "C :g"], []),
    ("builtins.isinstance(x, C)",
     ["builtins.isinstance :C(x,C)", "builtins :g", "builtins.isinstance :g", "x :g", "C :g"],
     []),
    # decorators and classes
    ("@dec", ["dec :C()", "dec :g"], []),
    ("@dec()", ["dec :C()", "dec :g"], []),
    ("@a.b(1)", ["a.b :C(1)", "a :g", "a.b :g"], []),
    ("@dec(key=1)", ["dec :g"], []),
    ("class C(B, metaclass=M): pass", ["C :n", "B :g", "M :g"], []),
    ("class C: pass", ["C :n"], []),
    # except clauses
    ("except ValueError as e:", ["e :n", "e ValueError:", "ValueError :g"], []),
    ("except (A, b.B) as e:", ["e :n", "e A:", "e b.B:", "A :g", "b :g", "b.B :g"], []),
    ("except E:", ["E :g"], []),
    ("except:", [], []),
    # type parameters: before the statement's own records
    ("class C[T: int, *Ts, **P]: pass", ["C :n", "int :g"], ["T :Pint", "Ts :P*", "P :P**"]),
    ("def f[T: (int, str)](x): pass", ["f :n", "int :g", "str :g"], ["T :P(int,str)", "x :n"]),
    ("class C[*Ts: X]: pass", ["C :n", "X :g"], ["Ts :P* X"]),
    ("type A[T] = list[T]", ["A :n", "A list[T]", "list :g", "T :g"], []),
    # match and case: patterns bind, the subject, guard and body are visited
    ("match f(a):", ["f :C(a)", "f :g", "a :g"], []),
    ("match ...:", [], []),
    ("case x:", [], []),
    ("case Color.RED:", [], []),
    ("case -1:", [], []),
    ("case 1 + 2j:", [], []),
    ("case [a, *rest] if a > 0:", ["a :n", "rest :n", "a :g"], []),
    ("case x as y:", ["x :n", "y :n"], []),
    ("case (x):", ["x :n"], []),
    ("case {k: v}:", ["k :n", "v :n"], []),
    ("case Point(a, y=b):", ["a :n", "b :n", "Point :g"], []),
    ("case m.Point(a):", ["a :n", "m :g", "Point :g"], []),
    ("case x: y = x", ["y :n", "y x", "x :g"], []),
    ("case [a, b] if (c := a):", ["a :n", "b :n", "c :n", "c a", "a :g"], []),
    ("case a, *rest:", ["a :n", "rest :n"], []),
    ("case (), b as c:", ["b :n", "c :n"], []),
    # type equivalences of values
    ("x = a, b", ["x :n", "x :ttuple|0|: (a,b)", "a :g", "b :g"], []),
    ("x = ()", ["x :n", "x :ttuple|0|: ( )"], []),
    ("x = {}", ["x :n", "x :tdict|0|: {}"], []),
    ("x = {1}", ["x :n", "x :tset|0|: {1}"], []),
    ("x = {1: 2}", ["x :n", "x :tdict|0|: {1: 2}"], []),
    ("x = {**a}", ["x :n", "x :tdict|0|:", "a :g"], []),
    ("x = [1, 2]", ["x :n", "x :tlist|0|: [1,2]"], []),
    ("x = [a]", ["x :n", "x :tlist|0|:", "a :g"], []),
    ("x = (y)", ["x :n", "x y", "y :g"], []),
    ("x = ((1, 2))", ["x :n", "x :ttuple|0|: (1,2)"], []),
    ("x = -5", ["x :n", "x :tint|0|: -5"], []),
    ("x = -5.0", ["x :n", "x :tfloat|0|: -5.0"], []),
    ("x = -y", ["x :n", "x :O-y", "y :g"], []),
    ("x = ~5", ["x :n", "x :O~5"], []),
    ("x = not a", ["x :n", "x :Onot a", "a :g"], []),
    # a conditional expression is read as an operator expression is
    ("x = a if c else b.y", ["x :n", "x :Oa if c else b.y", "a :g", "c :g", "b :g", "b.y :g"],
     []),
    ("for ch in (s if c else t): pass", ["ch :n", "ch :O(s if c else t)[]", "s :g", "c :g",
                                         "t :g"], []),
    ("x = None", ["x :n", "x :tNone|0|: None"], []),
    ("x = True", ["x :n", "x :tbool: True"], []),
    ("x = 'a:b;c'", ["x :n", "x :tstr|0|: 'a\\x3ab\\x3bc'"], []),
    ("x = u'a'", ["x :n", "x :tstr|0|: u'a'"], []),
    ("x = b'a'", ["x :n", "x :tbytes|0|: b'a'"], []),
    ("x = 'a' 'b'", ["x :n", "x :tstr|0|:"], []),
    ("x = await f()", ["x :n", "x f()", "f :g"], []),
    ("x = a.b(c)[0]", ["x :n", "x a.b(c)[0]", "a.b :C(c)", "a :g", "a.b :g", "c :g"], []),
    ("x = lambda: 0", ["x :n"], []),
    ("x = a if b else c", ["x :n", "x :Oa if b else c", "a :g", "b :g", "c :g"], []),
    ("x = y = (yield)", ["x :n", "y :n"], []),
    # None, True and False are never read
    ("f(None, True, False)", ["f :C(None,True,False)", "f :g"], []),
]


@pytest.mark.parametrize("src, equivs, args", ROWS, ids=[r[0] for r in ROWS])
def test_records_of_statements(a3, src, equivs, args):
    assert Walk(a3, src) == (equivs, args)


# The same with the 2.7 grammar, where the forms differ.
ROWS_27 = [
    ("except E, e:", ["e :n", "e E:", "E :g"], []),
    ("x = u'a'", ["x :n", "x :tunicode|0|: u'a'"], []),
    ("x = `a`", ["x :n", "x `a`", "a :g"], []),
    ("def f(a, (b, c)=x, *d): pass", ["f :n"],
     ["a :n", "b :n", "c :n", "d :n", "d :ttuple|0|:"]),
    ("lambda (a, b), c: a", ["a :g", "a :h2", "b :h4", "c :h7"], []),
    ("x = a.b(c)[0]", ["x :n", "x a.b(c)[0]", "a.b :C(c)", "a :g", "a.b :g", "c :g"], []),
]


@pytest.mark.parametrize("src, equivs, args", ROWS_27, ids=[r[0] for r in ROWS_27])
def test_records_of_python2_statements(a2, src, equivs, args):
    assert Walk(a2, src) == (equivs, args)


@pytest.mark.parametrize("grammar, src, message, token_i, before", [
    ("3", "f(a, x for x in y)", "Generator expression must be parenthesized if not sole argument",
     4, []),
    ("3", "f(g(1), (x for x in y), x for x in y)",
     "Generator expression must be parenthesized if not sole argument", 15, ["g :C(1)", "x y[]"]),
    ("2", "except E, (a, b):", "Name in except clause must be a simple name", 3, []),
    ("2", "except E as e.x:", "Name in except clause must be a simple name", 3, []),
])
def test_syntax_errors_end_the_walk(a3, a2, grammar, src, message, token_i, before):
    analyzer = a3 if grammar == "3" else a2
    logical = Logical(src)
    node = analyzer.ParseToNode(logical, False)
    walker = analyzer._fNodeWalker
    with pytest.raises(SyntaxError) as info:
        walker.Walk(node, logical)
    assert info.value.msg == message
    # The offset names the offending token: its column, counted from 1.
    assert info.value.offset == logical.fPositions[token_i][1] + 1
    assert Texts(logical)[0] == before
    # The walker is idle again: the next statement walks.
    assert Walk(analyzer, "x = 1") == (["x :n", "x :tint|0|: 1"], [])


def test_constant_removed_from_the_module_is_a_name_error():
    out = assert_exit(run_python("""
        from duvadera import logicalstmt, treeinspect as ti
        an = ti.CPGenAnalyzerImpl((3, 11))
        logical, = logicalstmt.LogicalsForText("a, *b = x\\n", 1)
        node = an.ParseToNode(logical, False)
        del ti.kListInstanceName
        try:
            an._fNodeWalker.Walk(node, logical)
        except NameError as e:
            print(e, logical.fTypeEquivs)
    """))
    assert out == "name 'kListInstanceName' is not defined [(b'a', b':n'), (b'a', b'x[0]')]\n"


def test_walk_of_none_and_refusal_while_walking(a3):
    walker = ti.CNodeWalker((3, 11))
    logical = Logical("x = y")
    assert walker.Walk(None, logical) is None and logical.fTypeEquivs is None
    # A walker whose statement is set (as during a walk) refuses, unchanged.
    busy = Busy(walker, logical)
    before = busy.__reduce__()[1][2]
    with pytest.raises(ValueError, match="Only one logical may be walked at a time"):
        busy.Walk(a3.ParseToNode(logical, False), logical)
    assert busy.__reduce__()[1][2] == before and logical.fTypeEquivs is None


FIELDS = ["_fLogical", "_fLoadNameContext", "_fStoreWithinSubExpr", "_fLoadedNames",
          "_fStoredNames", "_fVisitCount", "_fRecurseCount", "_fMaxVisits", "_fMaxRecurseCount",
          "_fToText", "_fIncludeExprText", "_fIncludeOperatorExpressions",
          "_fMaxOperatorExpressionLength", "_fPy3"]


def State(walker):
    reconstruct, (cls, checksum, state) = walker.__reduce__()[:2]
    return dict(zip(sorted(FIELDS), state))


# ---------------------------------------------------------------------------
# Limits, on trees made by hand

def Node(cls=ti.CNode, children=None, text=None, context=None):
    n = cls()
    sp.SetFields(n, children, text, context)
    return n


def Name(text, context=0):
    return Node(ti.CNameLiteral, None, text, context)


def Chain(depth, leaf):
    """`depth` nodes from the root to `leaf`, the leaf included."""
    node = leaf
    for _ in range(depth - 1):
        node = Node(children=[node])
    return node


def Wide(visits):
    """A root and visits - 1 name leaves: `visits` visits in all."""
    return Node(children=[Name("n%d" % i) for i in range(visits - 1)])


LIMITS = [
    ("visits", Wide(10000), None),
    ("visits", Wide(10001), "Maximum number of calls to _VisitNode exceeded"),
    ("depth", Chain(40, Name("deep")), None),
    ("depth", Chain(41, Name("deep")), "Maximum recurse count in _VisitNode exceeded"),
]


@pytest.mark.parametrize("kind, tree, message", LIMITS, ids=[
    "%s-%s" % (k, "over" if m else "at") for k, _, m in LIMITS])
def test_limits_print_and_reset(capsys, kind, tree, message):
    walker = ti.CNodeWalker((3, 11))
    logical = Logical("x = 1")
    logical.AppendTypeEquiv(b"kept", b":n")
    assert walker.Walk(tree, logical) is None
    out = capsys.readouterr().out
    records = Texts(logical)[0]
    if message is None:
        assert out == "" and records[0] == "kept :n" and len(records) > 1
    else:
        assert out == "RuntimeError raised in CNodeWalker.Walk: RuntimeError('%s')\n" % message
        assert records == ["kept :n"]
    state = State(walker)
    assert (state["_fLogical"], state["_fVisitCount"], state["_fRecurseCount"],
            state["_fLoadedNames"], state["_fStoredNames"]) == (None, 0, 0, {}, {})
    again = Logical("y")
    walker.Walk(Name("y"), again)
    assert Texts(again)[0] == ["y :g"]


def test_long_and_deep_statements_end_at_the_limits(a3, capsys):
    # 100 KB: the visit limit; records made before it stay.
    logical = Logical("x = [" + "1, " * 33000 + "]")
    a3._fNodeWalker.Walk(a3.ParseToNode(logical, False), logical)
    assert capsys.readouterr().out.endswith("calls to _VisitNode exceeded')\n")
    assert [n for n, _ in logical.fTypeEquivs] == [b"x", b"x"]
    logical = Logical("x = " + "(" * 300 + "y" + ")" * 300)
    a3._fNodeWalker.Walk(a3.ParseToNode(logical, False), logical)
    assert "Maximum recurse count" in capsys.readouterr().out
    assert Texts(logical)[0] == ["x :n", "x y"]


@pytest.mark.parametrize("parts", [3, 100, 101, 102, 1000])
def test_attribute_chains_record_their_first_prefixes_and_the_whole(a3, parts):
    """A chain records its first 100 prefixes and itself: every prefix is a
    text as long as itself, and a chain's trailers pass no visit limit, so
    recording all of them made a long chain cost the square of its length.
    Chains of up to 101 parts record every prefix, as before."""
    names = ["a"] + ["b%d" % i for i in range(1, parts)]
    prefixes = [".".join(names[:k]) for k in range(1, parts + 1)]
    chain = prefixes[-1]
    kept = prefixes[:100] + [chain] if parts > 101 else prefixes
    assert Walk(a3, "x = " + chain)[0] == ["x :n", "x " + chain] + [p + " :g" for p in kept]
    # As a target the whole chain is set, not read.
    assert Walk(a3, chain + " = 1")[0][2:] == [p + " :g" for p in kept[:-1]]


@pytest.mark.native
def test_cyclic_tree_ends_at_the_depth_limit(capsys):
    root = Node(children=[])
    root.fChildren.append(root)
    ti.CNodeWalker((3, 11)).Walk(root, Logical("x"))
    assert "Maximum recurse count" in capsys.readouterr().out


@pytest.mark.native
def test_deep_recursion_outside_the_counted_visits_is_a_recursion_error(capsys):
    walker = ti.CNodeWalker((3, 11))
    # Nested parameter lists, nested parenthesised values and nested pattern
    # nodes recurse without _VisitNode's count: the runtime's guard ends them.
    args = []
    for _ in range(100000):
        args = [args]
    with pytest.raises(RecursionError):
        walker._ProcessDefiningArgList(args)
    with pytest.raises(RecursionError):
        walker._ProcessLambdaDefiningArgList(args)
    value = Name("v")
    for _ in range(100000):
        value = Node(ti.CAtom, [Node(text="("), value, Node(text=")")])
    with pytest.raises(RecursionError):
        walker._TypeEquivForNode(value)
    pattern = Node(ti.CSequencePatternNode, [])
    pattern.fChildren.append(pattern)
    case = Node(ti.CCaseStmt, [Node(text="case"), pattern, Node(text=":")])
    logical = Logical("x")
    # Inside a walk the RecursionError is a RuntimeError: printed, swallowed.
    assert walker.Walk(case, logical) is None
    assert "RecursionError" in capsys.readouterr().out
    target = Name("t")
    for _ in range(100000):
        target = Node(ti.CTestListStarExpr, [target, Node(text=",")])
    with pytest.raises(RecursionError):
        walker._ProcessTargets(target, None)


# ---------------------------------------------------------------------------
# Case patterns made by hand, each pattern class apart from the parser

def Leaf(text):
    return Node(ti.CNode, None, text, (1, 0))


def N(text):
    return Node(ti.CNameLiteral, None, text, (1, 0))


def Num(text):
    return Node(ti.CNumberLiteral, None, text, (1, 0))


def P(cls, *kids):
    return Node(getattr(ti, cls), [Leaf(k) if isinstance(k, str) else k for k in kids])


def Dotted(*names):
    kids = []
    for name in names:
        kids += [N(name), Leaf(".")]
    return Node(ti.CExpression, kids[:-1])


PATTERNS = [
    ("x", N("x"), []),
    ("_", N("_"), []),
    ("1", Num("1"), []),
    ("a.B", Dotted("a", "B"), []),
    ("-1", P("CPatternNode", Node(ti.CFactorExpr, [Leaf("-"), Num("1")])), []),
    ("[a, *rest]", P("CSequencePatternNode", "[", N("a"), ",", "*", N("rest"), "]"),
     ["a :n", "rest :n"]),
    ("(a, b)", P("CSequencePatternNode", "(", N("a"), ",", N("b"), ")"), ["a :n", "b :n"]),
    ("*rest", P("CPatternNode", "*", N("rest")), ["rest :n"]),
    ("x | y", P("CPatternNode", N("x"), "|", N("y")), ["x :n", "y :n"]),
    ("1 | x", P("CPatternNode", Num("1"), "|", N("x")), ["x :n"]),
    ("[a] as whole", P("CPatternNode", P("CSequencePatternNode", "[", N("a"), "]"), "as",
                       N("whole")), ["a :n", "whole :n"]),
    ('{"k": v, **kw}', P("CMappingPatternNode", "{", Node(ti.CStringLiteral, None, '"k"', (1, 1)),
                         ":", N("v"), ",", "**", N("kw"), "}"), ["v :n", "kw :n"]),
    ("{k: v}", P("CMappingPatternNode", "{", N("k"), ":", N("v"), "}"), ["k :n", "v :n"]),
    ("Point(a, y=b)", P("CClassPatternNode", N("Point"), "(", N("a"), ",",
                        P("CClassArgumentPatternNode", N("y"), "=", N("b")), ")"),
     ["a :n", "b :n", "Point :g"]),
    ("m.Point(a)", P("CClassPatternNode", Dotted("m", "Point"), "(", N("a"), ")"),
     ["a :n", "m :g", "Point :g"]),
    ("[a.B, c]", P("CSequencePatternNode", "[", Dotted("a", "B"), ",", N("c"), "]"),
     ["c :n", "a :g", "B :g"]),
    ("[_, *_]", P("CSequencePatternNode", "[", N("_"), ",", "*", N("_"), "]"), []),
]


@pytest.mark.parametrize("src, pattern, records", PATTERNS, ids=[p[0] for p in PATTERNS])
def test_case_patterns(src, pattern, records):
    logical = Logical("x")
    case = Node(ti.CCaseStmt, [Leaf("case"), pattern, Leaf(":")])
    ti.CNodeWalker((3, 11)).Walk(case, logical)
    assert Texts(logical)[0] == records


def test_case_guard_and_body_after_the_pattern():
    logical = Logical("x")
    pattern = P("CSequencePatternNode", "[", N("a"), "]")
    body = Node(ti.CExprStmt, [N("b"), Leaf("="), N("c")])
    case = Node(ti.CCaseStmt, [Leaf("case"), pattern, N("g"), Leaf(":"), body])
    ti.CNodeWalker((3, 11)).Walk(case, logical)
    assert Texts(logical)[0] == ["a :n", "b :n", "b c", "g :g", "c :g"]
    match = Node(ti.CMatchStmt, [Leaf("match"), N("s"), Leaf(":")])
    logical = Logical("x")
    ti.CNodeWalker((3, 11)).Walk(match, logical)
    assert Texts(logical)[0] == ["s :g"]


# ---------------------------------------------------------------------------
# The type-equivalence operations called directly

def test_type_equivalence_trailers_and_limits(a3):
    walker = ti.CNodeWalker((3, 11))

    def Value(src):
        return a3.ParseToNode(Logical("x = " + src), False).GetPostEqualsTestExpr(0)

    assert walker._TypeEquivForNode(Value("y"), b"[0]") == b"y[0]"
    assert walker._TypeEquivForNode(Value("a + b"), b"[0]") == b":O(a+b)[0]"
    for src in ("y", "a.b", "a + b", "[1]", "{}", "(1, 2)", "5", "'s'", "None", "True", "-5",
                "'a' 'b'", "1, 2", "f()"):
        value = Value(src)
        assert walker._TypeEquivForNode(value, b"") == walker._TypeEquivForNode(value)
    for src in ("[1, 2]", "{1: 2}", "{1}", "(1, 2)", "1, 2", "5", "'s'", "None", "True",
                "False", "'a' 'b'", "-5"):
        assert walker._TypeEquivForNode(Value(src), b"[0]") is None, src
    # An operator expression's text: at most 120 bytes.
    at_limit = " + ".join(["a"] * 40)[:-4] + "+aaaa"
    text = walker._fToText.TextForNode(Value(at_limit))
    grow = 120 - len(text)
    long_src = at_limit + "b" * grow
    assert len(walker._fToText.TextForNode(Value(long_src))) == 120
    assert walker._TypeEquivForNode(Value(long_src)).startswith(b":O")
    assert walker._TypeEquivForNode(Value(long_src + "c")) is None
    walker._fMaxOperatorExpressionLength = 5
    assert walker._TypeEquivForNode(Value(long_src)).startswith(b":O")
    # Without expression text literals keep only their type.
    walker._fIncludeExprText = False
    assert walker._TypeEquivForNode(Value("-5")) == b":tint|0|:"
    assert walker._TypeEquivForNode(Value("5")) == b":tint|0|:"
    assert walker._TypeEquivForNode(Value("'s'")) == b":tstr|0|:"
    assert walker._TypeEquivForNode(Value("None")) == b":tNone|0|: None"
    assert walker._TypeEquivForNode(Value("True")) == b":tbool: True"
    # The converter keeps its options.
    assert walker._fToText.TextForNode(Value("'s'")) == b"'s'"


def test_operator_expression_text(a3):
    walker = ti.CNodeWalker((3, 11))

    def Value(src):
        return a3.ParseToNode(Logical("x = " + src), False).GetPostEqualsTestExpr(0)

    assert walker._TypeEquivForOperatorExpression(Value("a + 5")) == b"a + 5"
    assert walker._TypeEquivForOperatorExpression(Value("a + 5 - b")) == b"a + 5 - b"
    assert walker._TypeEquivForOperatorExpression(Value("not a")) == b"not a"
    assert walker._TypeEquivForOperatorExpression(Value("a + (lambda: 0)")) is None
    walker._fIncludeExprText = False
    assert walker._TypeEquivForOperatorExpression(Value("a + 5")) is None
    walker._fIncludeOperatorExpressions = False
    assert walker._TypeEquivForOperatorExpression(Value("a + b")) is None


def Busy(walker, logical):
    """A copy of `walker` whose statement is set, as during a walk."""
    reconstruct, (cls, checksum, state) = walker.__reduce__()[:2]
    fields = dict(zip(sorted(FIELDS), state), _fLogical=logical)
    return reconstruct(cls, checksum, tuple(fields[f] for f in sorted(FIELDS)))


def test_target_operations(a3):
    walker = ti.CNodeWalker((3, 11))
    stmt = a3.ParseToNode(Logical("a[i] = a + b"), False)
    target, value = stmt.GetInitialTestExpr(), stmt.GetPostEqualsTestExpr(0)
    # Outside a walk the adding operations have no statement.
    with pytest.raises(AttributeError):
        walker._AppendEquivNode(target, value)
    logical = Logical("x")
    busy = Busy(walker, logical)
    busy._AppendEquivNode(target, value)
    busy._AppendEquivNode(target, None)
    busy._AppendSubscriptedEquivNode(target, value, -1)
    busy._AppendSubscriptedEquivNode(target, value, 2)
    busy._AppendSubscriptedEquivNode(target, Value(a3, "[1]"), 0)
    busy._AddNodeInfoStr(target, b"")
    busy._AddNodeInfoStr(target, None)
    busy._AddNodeInfoStr(target, b"C:")
    busy._AppendEquivNode(Value(a3, "f()"), value)
    assert Texts(logical)[0] == ["a[i] :Oa+b", "a[i] :n", "a[i] :O(a+b)[]", "a[i] :n",
                                 "a[i] :O(a+b)[2]", "a[i] :n", "a[i] C:", "f() :n", "f() :Oa+b"]


def Value(analyzer, src):
    return analyzer.ParseToNode(Logical("x = " + src), False).GetPostEqualsTestExpr(0)


# ---------------------------------------------------------------------------
# Configuration, pickling and the Python forms

def test_configuration_properties():
    assert ti.CNodeWalker((3, 0, 0))._fPy3 is True
    assert ti.CNodeWalker((2, 7, 18))._fPy3 is False
    walker = ti.CNodeWalker((3, 11))
    assert (walker._fIncludeExprText, walker._fIncludeOperatorExpressions,
            walker._fMaxOperatorExpressionLength) == (True, True, 120)
    conv = walker._fToText
    assert type(conv) is ti.CNodeToTextConverterImpl and conv._fIncludeArgText is True
    walker._fIncludeExprText = 0
    assert walker._fIncludeExprText is False and walker._fToText is conv
    assert conv._fIncludeArgText is True
    walker._fPy3 = []
    walker._fMaxOperatorExpressionLength = 7
    assert (walker._fPy3, walker._fMaxOperatorExpressionLength) == (False, 7)
    for name in ("_fIncludeExprText", "_fIncludeOperatorExpressions",
                 "_fMaxOperatorExpressionLength", "_fPy3"):
        with pytest.raises(NotImplementedError):
            delattr(walker, name)
    with pytest.raises(AttributeError):
        walker._fToText = conv
    for hidden in ("_fLogical", "_fLoadedNames", "_fVisitCount", "_fMaxVisits"):
        assert not hasattr(walker, hidden)
    with pytest.raises(TypeError):
        ti.CNodeWalker()
    with pytest.raises(TypeError):
        ti.CNodeWalker((3, 11), 1)


def test_pickling_keeps_every_field_and_checks_types():
    walker = ti.CNodeWalker((2, 7))
    walker._fMaxOperatorExpressionLength = 99
    copy = pickle.loads(pickle.dumps(walker))
    assert State(copy)["_fMaxOperatorExpressionLength"] == 99 and copy._fPy3 is False
    assert len(State(copy)) == 14
    reconstruct, (cls, checksum, state) = walker.__reduce__()[:2]
    for field, bad in [("_fLogical", "x"), ("_fLoadedNames", []), ("_fToText", 5),
                       ("_fVisitCount", "x"), ("_fMaxVisits", 2 ** 40)]:
        fields = dict(zip(sorted(FIELDS), state), **{field: bad})
        with pytest.raises((TypeError, OverflowError)):
            reconstruct(cls, checksum, tuple(fields[f] for f in sorted(FIELDS)))
    # Fields a state may leave None fail as Python code reading them would.
    fields = dict(zip(sorted(FIELDS), state), _fLoadedNames=None, _fToText=None)
    odd = reconstruct(cls, checksum, tuple(fields[f] for f in sorted(FIELDS)))
    with pytest.raises(TypeError):
        odd.Walk(Name("x"), Logical("x"))
    with pytest.raises(TypeError):
        odd._TypeEquivForNode(Name("x"))
    dw = ti.CDispatchWalker({})
    reconstruct, (cls, checksum, state) = dw.__reduce__()[:2]
    assert len(state) == 7
    assert type(pickle.loads(pickle.dumps(dw))) is ti.CDispatchWalker
    with pytest.raises(TypeError):
        reconstruct(cls, checksum, state[:4] + ("not a list",) + state[5:])


def test_python_forms_check_their_arguments(a3):
    walker = ti.CNodeWalker((3, 11))
    expr = a3.ParseToNode(Logical("x = 1"), False)
    cases = [
        (walker.Walk, ("not a node", None)),
        (walker.Walk, (expr, "not a statement")),
        (walker._VisitExprStmt, (Name("x"),)),
        (walker._VisitNameLiteral, (expr, None, None, -1)),
        (walker._VisitNameLiteral, (Name("x"), None, (), -1)),
        (walker._ProcessLoadName, (b"x",)),
        (walker._ProcessTargets, (expr, None, "[0]")),
        (walker._ProcessDefiningArgList, ((),)),
        (walker._VisitCall, (Node(), [], expr)),
        (walker._TypeEquivForOperatorExpression, (expr,)),
        (walker._RaiseIfNotInstance, (expr, "CExprStmt")),
        (walker._AppendSubscriptedEquivNode, (expr, None, "0")),
    ]
    for func, args in cases:
        with pytest.raises(TypeError):
            func(*args)
    with pytest.raises(TypeError):
        walker._VisitNode()
    with pytest.raises(TypeError):
        walker._VisitNode(expr, expr)
    with pytest.raises(ValueError, match=r"Node is not a <class 'duvadera.treeinspect.CForStmt'>"):
        walker._RaiseIfNotInstance(expr, ti.CForStmt)
    assert walker._RaiseIfNotInstance(expr, ti.CStmt) is None
    assert walker._VisitStoreContextNode.__defaults__ == (False,)
    assert walker._TypeEquivForNode.__defaults__ == (None,)
    assert walker._VisitNode.__qualname__ == "CNodeWalker._VisitNode"
    # Foreign objects in a child list are type errors.
    with pytest.raises(TypeError):
        walker._VisitDottedName(Node(ti.CDottedName, [Name("a"), object(), Name("b")]))
    # None reaching a visit fails as reading its attributes would.
    with pytest.raises(AttributeError):
        walker._VisitNode(None)
    with pytest.raises(AttributeError):
        walker._AddNameDefined("x")
    with pytest.raises(ValueError):
        Busy(walker, Logical("x"))._AddTypeEquiv(5, b":n")


def test_assignment_expression_visit_of_another_class_is_an_assertion():
    code = """
        import stmtnodes_probe as sp
        from duvadera import treeinspect as ti
        n = ti.CNode()
        sp.SetFields(n, None, "x", 0)
        try:
            ti.CNodeWalker((3, 11))._VisitNamedExpr(n)
            print("nothing")
        except AssertionError:
            print("assertion")
    """
    assert assert_exit(run_python(code)).split() == ["assertion"]
    assert assert_exit(run_python(code, "-O")).split() == ["nothing"]


@pytest.mark.native
@pytest.mark.parametrize("seed", [1, 2])
def test_fuzz_walker_forms(seed):
    out = assert_exit(run_script(WALKFUZZ, str(seed), str(ROUNDS), timeout=300))
    assert out.endswith("ok\n")


WALKFUZZ = os.path.join(os.path.dirname(os.path.abspath(__file__)), "walkfuzz.py")
ROUNDS = int(os.environ.get("TREEINSPECT_FUZZ_ROUNDS", "20000"))

"""Bad input to the typing support and the special-case supports: huge and
deeply nested texts, NUL bytes, unbalanced quotes and self-referential forms
end in None, an empty set or the printed parse failure, never a crash or a
hang."""
import pytest

import duvadera.specialforms as sf
import duvadera.symboldata as sd
from conftest import fsn, resolve, summary, user

# Every case runs native code on hostile input.
pytestmark = pytest.mark.native

BIG = "x" * 1000000
NESTED = "(" * 100000

CYCLES = '''
from typing import Union, Optional, NamedTuple, TypeVar
from enum import Enum
U = Union[int, U]
V = Optional[V]
class A(B, Enum):
    X = 1
class B(A):
    Y = 2
class N(M, NamedTuple):
    a: N
class M(N):
    b: int
'''


@pytest.fixture
def w(world):
    user(world, CYCLES)
    d = world.core._fSpecialCasedTypesSupport
    world.enum, world.nt, world.tup, world.tv = d._fSingleSpecialCasedList
    world.wctx = world.untimed_ctx()
    world.wctx.SetWholeExpr(fsn(world.mod, "", "x"), False)
    return world


def test_huge_nested_and_broken_subscripts(w):
    s, ctx = w.support, w.wctx
    ints = resolve(w, "int")
    for trailer in ("[%s]" % BIG, "[%s]" % NESTED, "[in\0t]", "['int]", "[%s]" % ("[" * 5000)):
        got = s.ResolveTypingGetItem(set(ints), trailer, ctx)
        assert got is None or got == set()
        assert isinstance(s._ResolveGetItemForSpecialForm("Union|0|", trailer, w.mod, "", ctx),
                          set)
    assert s.GetSingleForSpecialFormName("Optional\0").ibytes == b":cOptional\0|0|()"
    # Within the context's time budget the value comes back; past it, nothing.
    assert s.GetMatchingLiterals(fsn(w.mod, "", "Literal['%s']" % BIG), ctx) in ({BIG}, None)


def test_huge_and_broken_calls(w):
    ctx = w.wctx
    typevar = {x for x in resolve(w, "TypeVar") if x.IsClass()}
    (made,) = w.tv.ResolveCall(set(typevar), "('%s')" % BIG, ctx)
    assert made.GetClassNameOfInstance() == "TypeVar|0|['%s',]" % BIG
    for trailer in ("('T, int)", "(%s)" % NESTED, "('T\0', \0)"):
        assert len(w.tv.ResolveCall(set(typevar), trailer, ctx)) == 1
    fields = "('P', [%s])" % ("('x', int)," * 50000)
    assert len(w.nt._GetDefnFromTypingNamedTupleTrailer(fields, w.mod, "").field_name_list) == 50000
    for trailer in ("('P", "(%s)" % NESTED, "('P\0', [])"):
        defn = w.nt._GetDefnFromTypingNamedTupleTrailer(trailer, w.mod, "")
        assert defn is None or defn.field_name_list == []
    wide = sd.CreateSingleResolvedForInstance(w.builtins, "tuple|0|[%s]" % ("int," * 100000))
    assert {x.ibytes for x in w.tup.ResolveGetItem({wide}, "[%s]" % NESTED, ctx)} == {b":yint"}


def test_argument_texts_that_do_not_parse(w, capsys):
    assert len(sf._ParseArgsToNodes(BIG)) == 1
    for text in ("a\0b", "'a, b", NESTED):
        assert sf._ParseArgsToNodes(text) is None
        assert capsys.readouterr().out.startswith("Failed to parse arguments: ")


def test_self_referential_forms_end(w):
    ctx = w.wctx
    for expr in ("U", "V", "A.X", "B.Y", "N", "M", "U[int]"):
        w.core.ReduceResolved(resolve(w, expr))
    a = {x for x in resolve(w, "A") if x.IsClass()}
    assert summary(w.enum.ResolveGetAttr(set(a), ".X", ctx)) == [("i", "A|0|", "mod.py")]
    assert w.enum.ResolveGetAttr(set(a), ".Y", ctx) is None
    (n,) = [x for x in resolve(w, "N") if x.IsClass()]
    defn = w.nt._GetDefnFromSubclass(n, ctx)
    assert (defn.field_name_list, defn.field_hint_list) == (["a"], ["N"])
    inst_n = sd.CreateSingleResolvedForInstance(w.mod, "N|0|")
    assert {x.ibytes for x in w.nt.ResolveGetAttr({inst_n}, ".a", ctx)} == {b":YN"}


def test_none_values_in_scope_records(w):
    """A name of the class body without info bytes is passed over."""
    record = w.core.GetScopeRecord(w.mod, "N|0|", w.ctx)
    record._SetInfoBytes("ghost", None)
    (n,) = [x for x in resolve(w, "N") if x.IsClass()]
    assert w.nt._GetDefnFromSubclass(n, w.ctx).field_name_list == ["a"]


def test_texts_the_parser_refuses_name_nothing(w, capsys):
    """An unterminated literal and NUL bytes (the parser's ValueError) count
    as texts that are no literal: no name, no value, no exception."""
    typevar = {x for x in resolve(w, "TypeVar") if x.IsClass()}
    (made,) = w.tv.ResolveCall(set(typevar), "(x\0y, int)", w.wctx)
    assert made.GetClassNameOfInstance() == "TypeVar|0|['',int]"
    names, hints = [], []
    w.nt._AddFieldFromHintArg("x\0y", names, hints)
    assert (names, hints) == ([None], [None])
    assert w.nt._GetDefnFromTypingNamedTupleTrailer("(a\0b, [])", w.mod, "") is None
    for text in ("TypeVar|0|( 'ax)", "TypeVar|0|(a\0b)"):
        record = sd.SingleResolvedInfo(b":y" + text.encode(), w.typing, "", None)
        assert w.support._GetNameFromTypeVarConstructorHint(record) is None
    capsys.readouterr()
    got = w.support.GetMatchingLiterals(fsn(w.mod, "", "Literal[a\0b, 1]"), w.wctx)
    assert got in ({1}, None)


@pytest.mark.filterwarnings("ignore::SyntaxWarning")
def test_random_texts(w, capsys):
    """Seeded random trailers and argument texts through the dispatcher, the
    typing support and the argument parser: answers or Python errors of the
    documented kinds, never a crash (the sanitizer rerun's fuzz)."""
    import os
    import random
    import inferfamily_probe as probe
    rng = random.Random(11)
    alphabet = "[](){}'\",:.=|0123456789 abTPxyint\0\\-*"
    d, s, ctx = w.core._fSpecialCasedTypesSupport, w.support, w.wctx
    records = [{x for x in resolve(w, n) if x.IsClass()} for n in ("A", "TypeVar", "NamedTuple")]
    records.append({sd.CreateSingleResolvedForInstance(w.builtins, "tuple|0|[int,str]")})
    optional = resolve(w, "Optional")
    allowed = (AssertionError, TypeError)
    for _ in range(int(os.environ.get("TYPINGFORMS_FUZZ_ROUNDS", "150"))):
        t = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 24)))
        for question, trailer in (("attr", "." + t), ("item", "[%s]" % t), ("call", "(%s)" % t)):
            for left in records:
                probe.dispatch(d, question, set(left), trailer, ctx)
        s.ResolveTypingGetItem(set(optional), "[%s]" % t, ctx)
        s.GetMatchingLiterals(fsn(w.mod, "", "Literal[%s]" % t), ctx)
        w.nt._GetDefnFromTypingNamedTupleTrailer("(%s)" % t, w.mod, "")
        w.nt._AddFieldFromHintArg(t, [], [])
        try:
            sf._ParseArgsToNodes(t, rng.random() < 0.5)
        except allowed:         # the node list builders' own checks pass through
            pass
    capsys.readouterr()

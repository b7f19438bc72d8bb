"""CSimpleConditionEvaluator: version conditions against the analysed
interpreter, attribute tests through the engine's Resolve, the three printed
messages (captured at the file-descriptor level), the cache, the contexts it
hands back, and conditions from a damaged database."""
import os
import random
import re
import sys
import time

import pytest

import duvadera._quickops as qo
import duvadera.inferencecore as ic
import duvadera.inferencestate as st
from conditiongrammar import TRIPLES, conditions, python_answer
from conftest import ASSERTS, POOL, TableEngine, make_core, make_manager
from tarvtest import fuzz_call

V = "Bad conditional: "
U = "Unsupported condition: "
H = "Unsupported hasattr condition: "

# With an analysed version of (3, 11, 0): (condition, answer, printed).
TABLE = [
    ("(sys.version_info>=(3,8))", True, ""),
    ("(not sys.version_info>=(3,8))", False, ""),
    ("(sys.version_info<(3,))", False, ""),
    ("(sys.version_info>(3,11))", True, ""),
    ("(sys.version_info==(3,11,0))", True, ""),
    ("(sys.version_info[: 2]>=(3,10))", True, ""),
    ("(sys.version_info[0]==(3,))", False, ""),
    ("(sys.version_info[0]>=(3,))", False, V),
    ("(not sys.version_info[0]>=(3,))", False, V),
    ("(sys.version_info>=[3,8])", False, V),
    ("(sys.version_info!=[3,11,0])", True, ""),
    ("(sys.version_info>=(3))", False, V),
    ("(sys.version_info>=(3,)or(1))", False, V),
    ("(flag)", False, U),
    # more of the grammar
    ("(not not (sys.version_info[-1] == (0)))", True, ""),
    ("(sys.version_info[0]>=3)", False, V),         # a bare integer is no literal
    ("(sys.version_info[::-1]==(0,11,3))", True, ""),
    ("(sys.version_info[1:]<=[11])", False, V),
    ("(sys.version_info[:: 0]==(3,))", False, V),
    ("(sys.version_info[3]==(0))", False, V),
    ("(sys.version_info[-3]==(+3))", True, ""),
    ("(sys.version_info>=(3,011))", False, V),
    ("(sys.version_info<(3,00,))", False, ""),
    ("(sys.version_info[0]==(3000000000000000000000000000000000000000000000003))", False, ""),
    ("(sys.version_info<(4000000000000000000000000000000000000000000,))", True, ""),
    ("(sys.version_info[99999999999999999999999]==(3))", False, V),
    ("(sys.version_info[:99999999999999999999999]==(3,11,0))", True, ""),
    ("(sys.version_info >= (3, 8) )", True, ""),
    ("(sys.version_info>=(3,8)))", False, V),
    ("sys.version_info>=(3,8)", True, ""),
    ("(sys.version_info>=(3,)and hasattr(os,'x'))", False, V),   # the version path
    # typeshed's joined tests and platform tests (the platform is this process's)
    ("(sys.version_info>=(3,8)and sys.version_info<(3,12))", True, ""),
    ("(not (sys.version_info>=(3,8)and sys.version_info<(3,12)))", False, ""),
    ("(sys.version_info<(3,8)or sys.version_info>=(3,12))", False, ""),
    ("(sys.version_info<(3,8)or sys.version_info>=(3,9)and sys.version_info<(3,10))", False, ""),
    ("(sys.version_info<(3,12)or sys.version_info>=(3,9)and sys.version_info<(3,10))", True, ""),
    ("((sys.version_info<(3,8)or sys.version_info>=(3,9))and not sys.version_info>=(4,))",
     True, ""),
    ("(sys.platform=='%s')" % sys.platform, True, ""),
    ('(sys.platform!="%s")' % sys.platform, False, ""),
    ("(sys.platform=='no-such-platform')", False, ""),
    ('(sys.platform!="no-such-platform"and sys.version_info>=(3,8))', True, ""),
    ("(sys.platform=='no-such-platform'or sys.version_info>=(3,12))", False, ""),
    ("(not sys.platform=='no-such-platform')", True, ""),
    ("(sys.platform<'x')", False, V),
    ("(sys.platform==linux)", False, V),
    ("(sys.platform=='a\\'')", False, V),
    ("(sys.platform=='x'and)", False, V),
    ("(sys.version_info>=(3,8)and sys.version_info<(3))or", False, V),
    ("(sys.version_info>=(3,)or sys.version_info[9]==(1))", False, V),  # a failure is final
    # the forms the scanner writes for nested tests and elif chains
    ("(not sys.version_info<(3,) and sys.version_info<(3,12))", True, ""),
    ("(not (sys.platform=='%s'and(sys.version_info<(3,9)or sys.version_info>=(3,12))) and "
     "not sys.platform=='no-such-platform')" % sys.platform, True, ""),
    ("(sys.platform=='%s'and(sys.version_info<(3,9)or sys.version_info>=(3,12)))"
     % sys.platform, False, ""),
]


def printed(expected_prefix, condition):
    if not expected_prefix:
        return ""
    shown = repr(condition.encode()) if expected_prefix != V else condition
    return expected_prefix + shown + "\n"


@pytest.fixture
def evaluator(core):
    return core._fSimpleConditionEvaluator


@pytest.mark.parametrize("condition, answer, prefix", TABLE, ids=[r[0] for r in TABLE])
def test_condition_table(core, evaluator, loc, capfd, condition, answer, prefix):
    ctx = core.NewContext()
    assert evaluator.EvaluateSimpleCondition(loc, "", condition.encode(), ctx) is answer
    assert capfd.readouterr().out == printed(prefix, condition)
    # The second time the answer comes from the cache: nothing is printed.
    assert evaluator.EvaluateSimpleCondition(loc, "", condition.encode(), ctx) is answer
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("setup", ["no version", "no engine", "no location cache"])
def test_no_known_version(setup, loc, capfd):
    mgr = make_manager(version_triple=None if setup == "no version" else (3, 11, 0))
    if setup == "no location cache":
        mgr.fLocCache = None
    core = make_core(mgr)
    evaluator = core._fSimpleConditionEvaluator
    if setup == "no engine":
        evaluator = ic.CSimpleConditionEvaluator(None)
    for cond in ["(sys.version_info>=(3,8))", "(not sys.version_info>=(3,8))",
                 "(sys.version_info!=[3])"]:
        assert evaluator.EvaluateSimpleCondition(loc, "", cond.encode(), core.NewContext()) is False
        assert capfd.readouterr().out == V + cond + "\n"
    core.destroy()


@pytest.fixture
def table_engine(core):
    return TableEngine(core, {"os.fork": 1, "os.gone": 0, "sys.x": 3})


# (condition, answer, printed, expression resolved)
HASATTR = [
    ("(hasattr(os,'fork'))", True, "", "os.fork"),
    ("(hasattr(os,'gone'))", False, "", "os.gone"),
    ("(not hasattr(os,'fork'))", False, "", "os.fork"),
    ("(not hasattr(os,'gone'))", True, "", "os.gone"),
    ("hasattr(sys, \"x\", 1)", True, "", "sys.x"),
    ("(hasattr(os,fork))", False, H, None),
    ("(not hasattr(os,fork))", True, "", None),
    ("(hasattr(os,'\\x'))", False, H, None),         # a literal it cannot read
    ("(hasattr(os,b'fork'))", False, H, None),
    ("(hasattr(os))", False, H, None),
    ("(hasattr)", False, H, None),
    ("(not not hasattr(os,'fork'))", False, H, None),
    ("()hasattr", False, H, None),
]


@pytest.mark.parametrize("condition, answer, prefix, expr", HASATTR, ids=[r[0] for r in HASATTR])
def test_attribute_tests(core, table_engine, loc, capfd, condition, answer, prefix, expr):
    evaluator = ic.CSimpleConditionEvaluator(table_engine)
    ctx = core.NewContext()
    assert evaluator.EvaluateSimpleCondition(loc, "C.f", condition.encode(), ctx) is answer
    assert capfd.readouterr().out == printed(prefix, condition)
    if expr is None:
        assert table_engine.calls == []
    else:
        [(at, scope, name, sub)] = table_engine.calls
        assert (at, scope, name) == (loc, "C.f", expr)
        assert type(sub) is st.CInferContext and sub is not ctx and POOL[-1] is sub


def test_cache_is_per_location_scope_and_condition(core, table_engine, loc, capfd):
    evaluator = ic.CSimpleConditionEvaluator(table_engine)
    ctx = core.NewContext()
    cond = b"(hasattr(os,'fork'))"
    for scope in ["", "", "C", "C"]:
        assert evaluator.EvaluateSimpleCondition(loc, scope, cond, ctx) is True
    assert [c[1] for c in table_engine.calls] == ["", "C"]
    assert evaluator.EvaluateSimpleCondition(loc, "C", cond, None) is True   # a hit without ctx
    assert len(table_engine.calls) == 2
    assert evaluator.EvaluateSimpleCondition(loc, "", b"(hasattr(os, 'fork'))", ctx) is True
    assert len(table_engine.calls) == 3
    assert capfd.readouterr().out == ""


def test_a_miss_without_context_runs_in_a_new_top_level_context(core, table_engine, loc):
    evaluator = ic.CSimpleConditionEvaluator(table_engine)
    assert evaluator.EvaluateSimpleCondition(loc, "", b"(hasattr(os,'fork'))", None) is True
    [(_, _, _, ctx)] = table_engine.calls
    assert type(ctx) is st.CInferContext and ctx.fParentCtx is None and POOL == [ctx]
    # Its answer was stored like any other.
    assert evaluator.EvaluateSimpleCondition(loc, "", b"(hasattr(os,'fork'))", None) is True
    assert len(table_engine.calls) == 1


def test_the_sub_context_is_handed_back_when_resolving_fails(core, loc):
    engine = TableEngine(core, error=ValueError("resolve failed"))
    evaluator = ic.CSimpleConditionEvaluator(engine)
    ctx = core.NewContext()
    for calls in (1, 2):                       # nothing was stored: resolved again
        with pytest.raises(ValueError, match="resolve failed"):
            evaluator.EvaluateSimpleCondition(loc, "", b"(hasattr(os,'fork'))", ctx)
        assert len(engine.calls) == calls and POOL[-1] is engine.calls[-1][3]
    assert len(set(map(id, POOL))) == len(POOL)


def test_an_engine_answer_without_length_fails(core, loc):
    class Odd(TableEngine):
        def Resolve(self, fully_scoped, ctx=None):
            return None
    evaluator = ic.CSimpleConditionEvaluator(Odd(core))
    with pytest.raises(TypeError):
        evaluator.EvaluateSimpleCondition(loc, "", b"(hasattr(os,'fork'))", core.NewContext())


def test_arguments(core, evaluator, loc):
    with pytest.raises(TypeError, match=r"^Argument 'condition' has incorrect type \(expected "
                       r"bytes, got str\)$"):
        evaluator.EvaluateSimpleCondition(loc, "", "(flag)", None)
    with pytest.raises(TypeError, match="Argument 'ctx' has incorrect type"):
        evaluator.EvaluateSimpleCondition(loc, "", b"(flag)", 1)
    with pytest.raises(TypeError, match=r"^EvaluateSimpleCondition\(\) takes exactly 4 "
                       r"positional arguments \(3 given\)$"):
        evaluator.EvaluateSimpleCondition(loc, "", b"(flag)")
    with pytest.raises(TypeError, match="Argument 'hasattr_toks' has incorrect type"):
        evaluator._EvalHasattr(("hasattr",), loc, "", None)
    with pytest.raises(TypeError, match="has no len"):
        evaluator._EvalHasattr(None, loc, "", None)
    with pytest.raises(TypeError, match="is not iterable"):
        evaluator.EvaluateSimpleCondition(loc, "", None, core.NewContext())
    with pytest.raises(TypeError, match="Argument 'engine' has incorrect type"):
        ic.CSimpleConditionEvaluator(1)
    with pytest.raises(TypeError):
        ic.CSimpleConditionEvaluator()
    for doc_of in (evaluator.EvaluateSimpleCondition, evaluator._EvaluateSimpleConditionImpl):
        assert doc_of.__doc__ == " Evaluate simple conditional.  Returns false if can't evaluate. "


def test_eval_hasattr_directly(core, table_engine, loc):
    evaluator = ic.CSimpleConditionEvaluator(table_engine)
    ctx = core.NewContext()
    toks = ["hasattr", "(", "os", ",", "'fork'", ")"]
    assert evaluator._EvalHasattr(toks, loc, "", ctx) is True
    assert evaluator._EvalHasattr(toks[:4] + ["'gone'", ")"], loc, "", ctx) is False
    assert evaluator._EvalHasattr(toks[:5], loc, "", ctx) is None
    assert evaluator._EvalHasattr(["not"] + toks, loc, "", ctx) is None


def test_scope_name_must_be_text(evaluator, loc, core):
    if ASSERTS:
        with pytest.raises(AssertionError):
            evaluator.EvaluateSimpleCondition(loc, b"", b"(sys.version_info>=(3,))", None)
    else:
        assert evaluator.EvaluateSimpleCondition(loc, b"", b"(sys.version_info>=(3,))", None)


def test_destroy_ends_the_cache(core):
    evaluator = ic.CSimpleConditionEvaluator(core)
    cache = evaluator._fEvaluationCache
    evaluator.destroy()
    assert cache.destroyed() and evaluator._fEvaluationCache is cache


# Conditions out of a damaged database: (condition bytes, answer, printed).
DAMAGED = [
    (b"(sys.version_info>=(3,\xff))", False, V + "(sys.version_info>=(3,\ufffd))\n"),
    (b"(sys.version_info>=(3,8))\xc3", False, V + "(sys.version_info>=(3,8))\ufffd\n"),
    (b"(hasattr(os,'f\xffork'))", False, H + repr(b"(hasattr(os,'f\xffork'))") + "\n"),
    (b"(not hasattr(os,'\xff'))", False, H + repr(b"(not hasattr(os,'\xff'))") + "\n"),
    (b"\xff\xfe", False, U + repr(b"\xff\xfe") + "\n"),
]


@pytest.mark.parametrize("condition, answer, out", DAMAGED)
def test_damaged_conditions(core, evaluator, loc, capfd, condition, answer, out):
    assert evaluator.EvaluateSimpleCondition(loc, "", condition, core.NewContext()) is answer
    assert capfd.readouterr().out == out


def test_deep_and_long_conditions(core, evaluator, loc, capfd):
    ctx = core.NewContext()
    base = b"sys.version_info>=(3,8)"
    many = 100000
    cases = [(b"not " * many + base, True), (b"not " * (many + 1) + base, False),
             (b"(" * many + base + b")" * many, True),
             (b"(not " * many + base + b")" * many, True)]
    for cond, answer in cases:
        assert evaluator.EvaluateSimpleCondition(loc, "", cond, ctx) is answer
    assert capfd.readouterr().out == ""
    for cond in [b"(" * many + base, b"(" * many + b"sys.version_info", base + b")" * many,
                 b"sys.version_info>=(" + b"3," * many + b")x",
                 b"sys.version_info[" + b"1" * 1000000 + b"]==(3)"]:
        assert evaluator.EvaluateSimpleCondition(loc, "", cond, ctx) is False
        assert capfd.readouterr().out.startswith(V)
    assert evaluator.EvaluateSimpleCondition(
        loc, "", b"sys.version_info<(" + b"3," * many + b")", ctx) is False


def test_random_conditions_never_crash(core, evaluator, loc, capfd):
    rng = random.Random(int(os.environ.get("INFERENCECORE_FUZZ_SEED", "7")))
    pieces = [b"sys", b".", b"version_info", b"not", b"(", b")", b"[", b"]", b":", b",", b"-",
              b"+", b"0", b"3", b"11", b"==", b"<=", b">", b"!=", b"hasattr", b"'x'", b"os",
              b" ", b"\xff", b"\x00", b"'", b"#", b"\n", b"\\"]
    ctx = core.NewContext()
    for _ in range(int(os.environ.get("INFERENCECORE_FUZZ_ROUNDS", "3000"))):
        if rng.random() < 0.2:
            cond = bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
        else:
            cond = b"".join(rng.choice(pieces) for _ in range(rng.randrange(1, 25)))
        answer = fuzz_call(evaluator.EvaluateSimpleCondition, loc, "", cond, ctx, expect=())
        assert answer in (True, False)
    capfd.readouterr()


DIFFERENTIAL = [pytest.param(TRIPLES[0], 7, marks=pytest.mark.native)] + [
    pytest.param(t, 1) for t in TRIPLES[1:]]


@pytest.mark.parametrize("triple, every", DIFFERENTIAL)
def test_version_conditions_answer_as_eval_does(triple, every, loc, capfd):
    """Grammar-made conditions answer as eval does with that version_info;
    where eval raises they are false with "Bad conditional". (The native run
    takes every seventh condition of one triple.)"""
    core = make_core(make_manager(version_triple=triple))
    evaluator = core._fSimpleConditionEvaluator
    ctx = core.NewContext(time.time() + 3600)
    expected_lines = []
    for cond in conditions()[::every]:
        answer, raised = python_answer(cond, triple)
        assert evaluator.EvaluateSimpleCondition(loc, "", cond.encode(), ctx) is answer, cond
        if raised:
            expected_lines.append(V + cond)
    # (The record cache under the evaluation cache reports its trimming.)
    out = capfd.readouterr().out.splitlines()
    assert [line for line in out if not line.startswith("CScopeDependantCache(")] == expected_lines
    core.destroy()


def reference_answer(condition, version):
    """The version grammar in Python over the tokenizer's tokens: the answer,
    or None where the path fails. A model for random token soups, whose
    forms eval does not share."""
    if max(condition, default=0) >= 0x80:
        return None
    toks, i, negations, opened = qo.Tokenize(condition), 0, 0, 0

    def take(text):
        nonlocal i
        if i < len(toks) and toks[i] == text:
            i += 1
            return True
        return False

    def integer():
        nonlocal i
        start, sign = i, -1 if take("-") else 1
        if sign == 1:
            take("+")
        t = toks[i] if i < len(toks) else ""
        if t.isdigit() and t.isascii() and (t[0] != "0" or set(t) == {"0"}):
            i += 1
            return sign * int(t)
        i = start
        return None

    while True:
        if take("not"):
            negations += 1
        elif take("("):
            opened += 1
        else:
            break
    if not (take("sys") and take(".") and take("version_info")):
        return None
    left = tuple(version)
    if take("["):
        bounds = [integer()]
        if bounds[0] is not None and take("]"):
            if not -len(left) <= bounds[0] < len(left):
                return None
            left = left[bounds[0]]
        else:
            if not take(":"):
                return None
            bounds.append(integer())
            bounds.append(integer() if take(":") else None)
            if not take("]") or bounds[2] == 0:
                return None
            left = left[slice(*bounds)]
    ops = {"<": -1, "<=": -2, ">": 1, ">=": 2, "==": 0, "!=": 3}
    op = next((o for o in ops if take(o)), None)
    close = ")" if take("(") else "]" if take("[") else None
    if op is None or close is None:
        return None
    items, comma = [], False
    if not take(close):
        while True:
            item = integer()
            if item is None:
                return None
            items.append(item)
            if take(close):
                break
            if not take(","):
                return None
            if take(close):
                comma = True
                break
    literal = items[0] if close == ")" and len(items) == 1 and not comma else (
        tuple(items) if close == ")" else items)
    if any(not take(")") for _ in range(opened)) or i != len(toks):
        return None
    if type(left) is not type(literal) and op not in ("==", "!="):
        return None
    holds = {"<": left < literal, "<=": left <= literal, ">": left > literal,
             ">=": left >= literal, "==": left == literal, "!=": left != literal}[op] \
        if type(left) is type(literal) else op == "!="
    return holds != (negations % 2 == 1)


SOUP = ["sys", ".", "version_info", "sys.version_info", "not", "(", ")", "[", "]", ":", ",",
        "-", "+", "0", "00", "03", "3", "11", "==", "<=", ">", "!=", "<", ">=", " ", "\t", "\n",
        "\\\n", "#x", "'", "3.8", ".5", "1e5", "0x1", "<<", "<>", ":=", "->", "=", "!", "version",
        "_info", "x", "\x0c", "\xc3\xa9"]


@pytest.mark.native
def test_random_version_conditions_follow_the_grammar(loc, capfd):
    """Soups of the grammar's tokens and their neighbours: the answer and the
    message follow the grammar over the tokenizer's tokens, whichever way the
    evaluator splits them."""
    triple = (3, 11, 0)
    core = make_core(make_manager(version_triple=triple))
    evaluator = core._fSimpleConditionEvaluator
    ctx = core.NewContext(time.time() + 3600)
    rng = random.Random(int(os.environ.get("INFERENCECORE_FUZZ_SEED", "7")))
    made, grammar = set(), conditions()
    for _ in range(int(os.environ.get("INFERENCECORE_FUZZ_ROUNDS", "3000"))):
        if rng.random() < 0.5:      # a condition of the grammar with a few pieces put in
            cond = rng.choice(grammar)
            for _ in range(rng.randrange(3)):
                at = rng.randrange(len(cond) + 1)
                cond = cond[:at] + rng.choice(SOUP) + cond[at:]
            made.add(cond)
            continue
        body = [rng.choice(SOUP) for _ in range(rng.randrange(1, 9))]
        middle = ["sys", ".", "version_info"] + body if rng.random() < 0.7 else body
        made.add("".join(["(" * rng.randrange(3), "not " * rng.randrange(3)] + middle))
    expected, answered = [], 0
    for cond in sorted(made):
        data = cond.encode("latin-1") if "\xc3" in cond else cond.encode()
        if b"sys.version_info" not in data:
            continue
        want = reference_answer(data, triple)
        assert evaluator.EvaluateSimpleCondition(loc, "", data, ctx) is bool(want), cond
        answered += want is not None
        if want is None:
            expected.append(V + data.decode("utf-8", "replace") + "\n")
    out = re.sub("CScopeDependantCache\\(.*\n", "", capfd.readouterr().out)
    assert out == "".join(expected) and answered * 20 > len(made)
    core.destroy()

"""The parser engine: converter calls, errors, states, nesting, pickling, collection."""
import gc
import pickle
import random
import weakref

import pytest

NAME, NUMBER, NEWLINE, LPAR, RPAR, ENDMARKER = 1, 2, 4, 7, 8, 0


def Start(g):
    return g.symbol2number["file_input"]


def NewParser(o, g, converter=None, promote=False):
    p = o.CreateParser(g, converter or o.NodeConverter(), promote)
    p.setup(Start(g))
    return p


def Feed(p, tokens):
    return [p.addtoken(t, text, i) for i, (t, text) in enumerate(tokens)]


class Recording:
    """A converter class that records every call and answers a tagged tuple."""

    def __new__(cls, o):
        class Rec(o.NodeConverter):
            def __init__(self):
                self.calls = []

            def convert(self, arg, type, value, context, children):
                self.calls.append((arg, type, value, context, children))
                return ("node", len(self.calls) - 1)
        return Rec()


@pytest.mark.parametrize("promote", [False, True])
def test_convert_sees_tokens_then_nonterminals_children_first(o, grammars, toks, promote):
    g = grammars["3.8"]
    rec = Recording(o)
    tokens = toks("if a:\n    b = c.d\n")
    p = NewParser(o, g, rec, promote)
    assert Feed(p, tokens)[-1] == 1
    root = p.finish()
    assert root == ("node", len(rec.calls) - 1)
    leaves = [c for c in rec.calls if c[4] is None]
    assert [(c[1], c[2], c[3]) for c in leaves] == [(t, text, i) for i, (t, text) in enumerate(tokens)]
    first_token = {}
    for k, (arg, type, value, context, children) in enumerate(rec.calls):
        assert arg is g
        if children is None:
            first_token[k] = context
            continue
        assert value is None and type >= 256 and isinstance(children, list)
        # Every child was made before its parent; the parent carries the
        # context of its first token.
        kids = [c[1] if isinstance(c, tuple) else c for c in children]
        assert all(kid < k for kid in kids)
        first_token[k] = first_token[kids[0]]
        assert context == first_token[k]
        if promote:
            assert len(children) >= 2
    assert rec.calls[-1][1] == Start(g) and rec.calls[-1][3] == 0
    assert promote or any(len(c[4]) == 1 for c in rec.calls if c[4] is not None)


def test_base_converter_answers_raw_tuples_and_hides_convert(o, grammars, toks):
    g = grammars["2.7"]

    class Plain(o.NodeConverter):
        pass

    root = Feed_and_finish(o, g, toks("x\n", "2.7"), Plain(), promote=True)
    assert root == (257, None, 0, [(268, None, 0, [(1, "x", 0, None), (4, "\n", 1, None)]),
                                   (0, None, 2, None)])
    assert not hasattr(o.NodeConverter(), "convert")


def Feed_and_finish(o, g, tokens, converter=None, promote=False):
    p = NewParser(o, g, converter, promote)
    Feed(p, tokens)
    return p.finish()


def Statement(o, g, tokens):
    """The symbol name of the first statement of a promoted parse (inside its
    simple_stmt, when it has one)."""
    node = Feed_and_finish(o, g, tokens, promote=True)[3][0]
    if g.number2symbol[node[0]] == "simple_stmt":
        node = node[3][0]
    return g.number2symbol[node[0]]


@pytest.mark.parametrize("version, source, symbol", [
    ("2.7", "print x\n", "print_stmt"),
    ("3.8", "print(x)\n", "atom_expr"),
    ("2.7", "exec x\n", "exec_stmt"),
    ("3.8", "def f() -> int: pass\n", "funcdef"),
    ("3.8", "async def f(): await x\n", "async_stmt"),
    ("3.8", "x = None\n", "expr_stmt"),
])
def test_names_that_are_quoted_labels_are_keywords(o, grammars, toks, version, source, symbol):
    assert Statement(o, grammars[version], toks(source, version)) == symbol


def test_keyword_text_of_a_str_subclass_is_matched_without_running_its_methods(o, grammars):
    class Loud(str):
        def __hash__(self):
            raise AssertionError("hash ran")

        def __eq__(self, other):
            raise AssertionError("eq ran")

    g = grammars["3.8"]
    word = Loud("pass")
    root = Feed_and_finish(o, g, [(NAME, word), (NEWLINE, "\n"), (ENDMARKER, None)], promote=True)
    assert g.number2symbol[root[3][0][0]] == "simple_stmt"
    assert root[3][0][3][0][:2] == (NAME, word)


def test_less_greater_shares_the_not_equal_id_and_parses_under_3_8(o, grammars):
    g = grammars["3.8"]
    root = Feed_and_finish(o, g, [(NAME, "a"), (29, "<>"), (NAME, "b"), (NEWLINE, "\n"),
                                  (ENDMARKER, None)], promote=True)
    assert g.number2symbol[root[3][0][3][0][0]] == "comparison"


# ParseError cases: (version, tokens, index of the failing token, message).
BAD = [
    ("3.8", [(203, "\\")], 0, "bad token"),
    ("3.8", [(201, "$")], 0, "bad token"),
    ("3.8", [(54, "!")], 0, "bad token"),
    ("3.8", [(57, "# type: ignore")], 0, "bad token"),
    ("3.8", [(59, "!")], 0, "bad token"),
    ("3.8", [(61, "f'")], 0, "bad token"),
    ("3.8", [(62, "x")], 0, "bad token"),
    ("3.8", [(63, "'")], 0, "bad token"),
    ("2.7", [(55, "await")], 0, "bad token"),
    ("2.7", [(56, "async")], 0, "bad token"),
    ("2.7", [(52, "...")], 0, "bad token"),
    ("3.8", [(NAME, "x"), (-1, "x")], 1, "bad token"),
    ("3.8", [(256, "x")], 0, "bad token"),
    ("3.8", [(2**31, "x")], 0, "bad token"),
    ("3.8", [(2**80, "x")], 0, "bad token"),
    ("3.8", [(-2**80, "x")], 0, "bad token"),
    ("3.8", [(RPAR, ")")], 0, "bad input"),
    ("3.8", [(NAME, "x"), (51, "->"), (NAME, "y")], 1, "bad input"),
    ("3.8", [(NAME, "print"), (NAME, "x")], 1, "bad input"),
    ("3.8", [(NAME, "x"), (NEWLINE, "\n"), (ENDMARKER, None), (NAME, "y")], 3, "too much input"),
]


@pytest.mark.parametrize("version, tokens, at, msg", BAD)
def test_tokens_the_grammar_cannot_take_raise_parse_error(o, grammars, version, tokens, at, msg):
    p = NewParser(o, grammars[version])
    with pytest.raises(o.ParseError) as info:
        Feed(p, tokens)
    e = info.value
    t, text = tokens[at]
    assert (e.msg, e.type, e.value, e.context) == (msg, t, text, at)
    assert type(e.type) is int
    # The parse is over until the next setup, which starts afresh.
    for call in (lambda: p.addtoken(NAME, "x", 9), p.finish):
        with pytest.raises(o.ParseError):
            call()
    p.setup(Start(grammars[version]))
    assert Feed(p, [(NAME, "x"), (NEWLINE, "\n"), (ENDMARKER, None)]) == [0, 0, 1]


@pytest.mark.parametrize("source", [
    "@x[0]\ndef f(): pass\n",           # relaxed decorators
    "a[*b]\n",
    "def f(*args: *Ts): pass\n",
    "with (a as b): pass\n",            # parenthesized with items
    "try: pass\nexcept* E: pass\n",
    "def f[T](): pass\n",               # type parameters
    "type X = int\n",
    "match x:\n    case 1: pass\n",
])
def test_newer_syntax_stays_an_error_under_3_8(o, grammars, toks, source):
    with pytest.raises(o.ParseError):
        Feed_and_finish(o, grammars["3.8"], toks(source))


@pytest.mark.parametrize("version, symbol, tokens", [
    ("3.8", "eval_input", [(NAME, "x"), (14, "+"), (NUMBER, "1"), (NEWLINE, "\n"), (ENDMARKER, None)]),
    ("3.8", "func_type_input", [(LPAR, "("), (NAME, "int"), (12, ","), (16, "*"), (NAME, "str"),
                                (RPAR, ")"), (51, "->"), (NAME, "None"), (ENDMARKER, None)]),
    # A compound statement alone ends with an extra newline.
    ("3.8", "single_input", [(NAME, "if"), (NAME, "x"), (11, ":"), (NAME, "pass"), (NEWLINE, "\n"),
                             (NEWLINE, "\n")]),
    ("2.7", "eval_input", [(25, "`"), (NAME, "x"), (25, "`"), (ENDMARKER, None)]),
])
def test_any_symbol_can_start_a_parse(o, grammars, version, symbol, tokens):
    g = grammars[version]
    p = o.CreateParser(g, o.NodeConverter(), True)
    p.setup(g.symbol2number[symbol])
    assert Feed(p, tokens)[-1] == 1
    assert p.finish()[:3] == (g.symbol2number[symbol], None, 0)


def test_finish_before_completion_and_use_before_setup(o, grammars):
    g = grammars["3.8"]
    p = o.CreateParser(g, o.NodeConverter())
    for call in (lambda: p.addtoken(NAME, "x", 0), p.finish):
        with pytest.raises(RuntimeError, match="setup"):
            call()
    p.setup(Start(g))
    p.addtoken(NAME, "x", 0)
    with pytest.raises(o.ParseError, match="incomplete input") as info:
        p.finish()
    assert (info.value.type, info.value.value, info.value.context) == (None, None, None)


@pytest.mark.parametrize("args, error", [
    ((NAME, None, 0), "end marker"),
    ((NAME, 5, 0), "must be str"),
    ((NAME, b"x", 0), "must be str"),
    (("1", "x", 0), "must be an int"),
    ((1.0, "x", 0), "must be an int"),
])
def test_wrong_types_raise_type_error_and_leave_the_parse_alone(o, grammars, args, error):
    g = grammars["3.8"]
    p = NewParser(o, g)
    p.addtoken(NAME, "x", 0)
    with pytest.raises(TypeError, match=error):
        p.addtoken(*args)
    assert Feed(p, [(NEWLINE, "\n"), (ENDMARKER, "")]) == [0, 1]


@pytest.mark.parametrize("start, error", [
    (NAME, ValueError), (9999, ValueError), (2**80, ValueError), (-1, ValueError),
    ("257", TypeError), (None, TypeError),
])
def test_setup_refuses_a_start_that_is_no_symbol(o, grammars, start, error):
    p = o.CreateParser(grammars["3.8"], o.NodeConverter())
    with pytest.raises(error):
        p.setup(start)


def test_create_parser_checks_its_arguments(o, grammars):
    g = grammars["3.8"]
    with pytest.raises(TypeError, match="^Cannot convert object to .*NodeConverter"):
        o.CreateParser(g, object())
    with pytest.raises(TypeError, match="^Cannot convert dict to .*Grammar"):
        o.CreateParser({}, o.NodeConverter())
    with pytest.raises(TypeError):
        o.Parser()
    p = o.CreateParser(g, o.NodeConverter(), promotesinglechild=[1])
    assert p.promotesinglechild is True and p.grammar is g


def test_calls_from_inside_convert_raise_runtime_error(o, grammars, toks):
    g = grammars["3.8"]
    seen = []

    class Nosy(o.NodeConverter):
        def convert(self, arg, type, value, context, children):
            for call in (lambda: self.parser.setup(Start(g)),
                         lambda: self.parser.addtoken(NAME, "y", 0), self.parser.finish):
                try:
                    call()
                except RuntimeError as e:
                    seen.append(str(e))
            return (type, value)

    conv = Nosy()
    conv.parser = p = o.CreateParser(g, conv, True)
    p.setup(Start(g))
    Feed(p, toks("x = 1\n"))
    assert p.finish()[0] == Start(g)
    assert len(seen) >= 3 * 6 and all("in use" in s for s in seen)


def test_a_failing_convert_fails_the_parse_until_setup(o, grammars, toks):
    g = grammars["3.8"]

    class Failing(o.NodeConverter):
        def convert(self, arg, type, value, context, children):
            if value == "boom":
                raise KeyError(value)
            return (type, value)

    p = NewParser(o, g, Failing())
    with pytest.raises(KeyError):
        Feed(p, toks("x = boom\n"))
    with pytest.raises(o.ParseError):
        p.addtoken(NEWLINE, "\n", 3)
    with pytest.raises(o.ParseError):
        p.finish()
    p.setup(Start(g))
    Feed(p, toks("x = 1\n"))
    assert p.finish()[0] == Start(g)


def test_whatever_convert_answers_is_kept_but_a_root_of_none_is_refused(o, grammars, toks):
    g = grammars["3.8"]

    class Leafless(o.NodeConverter):
        def convert(self, arg, type, value, context, children):
            return None if children is None else children

    root = Feed_and_finish(o, g, toks("x\n"), Leafless(), promote=True)
    assert root == [[None, None], None]  # file_input: simple_stmt (NAME, NEWLINE), ENDMARKER

    class Nothing(o.NodeConverter):
        def convert(self, *args):
            return None

    p = NewParser(o, g, Nothing())
    assert Feed(p, toks("x\n"))[-1] == 1
    with pytest.raises(ValueError, match="None"):
        p.finish()


def test_setup_releases_what_the_last_parse_left(o, grammars, toks):
    g = grammars["3.8"]

    class Node:
        pass

    class Keep(o.NodeConverter):
        def convert(self, arg, type, value, context, children):
            node = Node()
            self.made.append(weakref.ref(node))
            return node

    conv = Keep()
    conv.made = []
    p = NewParser(o, g, conv)
    Feed(p, toks("x = (1, 2)\n")[:5])  # stopped inside the parentheses
    assert conv.made and any(r() is not None for r in conv.made)
    p.setup(Start(g))
    assert all(r() is None for r in conv.made)


@pytest.mark.parametrize("tokens, symbol", [
    # x = 1  # type: int
    ([(NAME, "x"), (22, "="), (NUMBER, "1"), (58, "# type: int"), (NEWLINE, "\n")], "expr_stmt"),
    # def f():  # type: () -> None
    #     pass
    ([(NAME, "def"), (NAME, "f"), (LPAR, "("), (RPAR, ")"), (11, ":"), (NEWLINE, "\n"),
      (58, "# type: () -> None"), (NEWLINE, "\n"), (5, "    "), (NAME, "pass"), (NEWLINE, "\n"),
      (6, "")], "funcdef"),
])
def test_type_comments_have_their_places_in_3_8(o, grammars, tokens, symbol):
    g = grammars["3.8"]
    root = Feed_and_finish(o, g, tokens + [(ENDMARKER, None)], promote=True)
    stmt = root[3][0]
    if g.number2symbol[stmt[0]] == "simple_stmt":
        stmt = stmt[3][0]
    assert g.number2symbol[stmt[0]] == symbol
    names = set()
    stack = [stmt]
    while stack:
        node = stack.pop()
        names.add(g.number2symbol.get(node[0], node[0]))
        stack.extend(node[3] or [])
    assert 58 in names and (symbol != "funcdef" or "func_body_suite" in names)


def Nested(depth):
    return ([(NAME, "x"), (22, "=")] + [(LPAR, "(")] * depth + [(NUMBER, "1")] +
            [(RPAR, ")")] * depth + [(NEWLINE, "\n"), (ENDMARKER, None)])


def test_nesting_is_bounded_by_the_stack_not_by_recursion(o, grammars):
    g = grammars["3.8"]
    # Each parenthesis opens some sixteen nonterminals: 500 fit in the
    # 10,000 entries, 1,000 do not.
    root = Feed_and_finish(o, g, Nested(500), promote=True)
    assert root[0] == Start(g)
    p = NewParser(o, g)
    with pytest.raises(o.ParseError, match="too much nesting") as info:
        Feed(p, Nested(1000))
    e = info.value
    assert (e.type, e.value) in ((LPAR, "("), (NUMBER, "1")) and 500 < e.context < 1002
    with pytest.raises(o.ParseError):
        p.finish()


def test_a_million_token_statement_parses(o, grammars):
    g = grammars["3.8"]
    n = 500000
    tokens = [(NAME, "x"), (22, "="), (9, "[")]
    tokens += [(NUMBER, "1"), (12, ",")] * n
    tokens += [(10, "]"), (NEWLINE, "\n"), (ENDMARKER, None)]
    root = Feed_and_finish(o, g, tokens, promote=True)
    expr_stmt = root[3][0][3][0]
    atom = expr_stmt[3][2]
    assert len(tokens) > 10**6 and len(atom[3][1][3]) == 2 * n


def test_parser_pickles_as_its_creation_arguments(o, grammars, toks):
    g = grammars["2.7"]
    p = NewParser(o, g, promote=True)
    Feed(p, toks("x\n", "2.7"))
    q = pickle.loads(pickle.dumps(p))
    assert q.promotesinglechild is True and type(q.converter) is o.NodeConverter
    with pytest.raises(RuntimeError):  # a fresh parser
        q.finish()
    q.setup(Start(q.grammar))
    Feed(q, toks("x\n", "2.7"))
    assert q.finish() == p.finish()


def test_parse_error_carries_and_pickles_its_values(o):
    e = o.ParseError("bad input", 8, ")", (3, 4))
    assert issubclass(o.ParseError, Exception)
    assert (e.msg, e.type, e.value, e.context) == ("bad input", 8, ")", (3, 4))
    assert str(e) == "bad input: type=8, value=')', context=(3, 4)"
    f = pickle.loads(pickle.dumps(e))
    assert (type(f), f.msg, f.type, f.value, f.context, str(f)) == (
        o.ParseError, e.msg, e.type, e.value, e.context, str(e))
    assert o.ParseError(msg="m", type=None, value=None, context=0).context == 0
    with pytest.raises(TypeError):
        o.ParseError("m", 1)


def test_parser_and_converter_in_a_cycle_are_collected(o, grammars, toks):
    g = grammars["3.8"]

    class Holder(o.NodeConverter):
        def convert(self, arg, type, value, context, children):
            return [self, type]  # the tree holds the converter, which holds the parser

    conv = Holder()
    conv.parser = NewParser(o, g, conv)
    Feed(conv.parser, toks("x = 1\n")[:3])  # left mid-parse, values on the stack
    ref = weakref.ref(conv)
    del conv
    gc.collect()
    assert ref() is None


def test_random_token_streams_raise_only_parse_or_type_errors(o, grammars, tables):
    rnd = random.Random(1402)
    ids = sorted(tables[0]) + [-5, 255, 256, 300, 2**40]
    texts = ["x", "if", "print", "(", ")", ":", "\n", "", "None", "lambda", "def", None, 3]
    for version, g in sorted(grammars.items()):
        p = o.CreateParser(g, o.NodeConverter(), rnd.random() < 0.5)
        for _ in range(400):
            p.setup(Start(g))
            try:
                for i in range(rnd.randrange(1, 40)):
                    p.addtoken(rnd.choice(ids), rnd.choice(texts), i)
                p.finish()
            except (o.ParseError, TypeError):
                pass


def test_native_modules_bind_the_classes_and_call_the_table(o, grammars, toks):
    import optpgen_probe as probe
    g = grammars["3.8"]
    counting = probe.CCounting()
    p = o.CreateParser(g, counting, True)
    codes, root = probe.feed(p, Start(g), [(t, v, i) for i, (t, v) in enumerate(toks("x = 1\n"))])
    assert codes == [0, 0, 0, 0, 1] and root[0] == Start(g)
    assert probe.count(counting) == counting.fCalls == 5 + 3  # tokens, expr_stmt, simple_stmt, root
    with pytest.raises(o.ParseError, match="bad input"):
        probe.feed(p, Start(g), [(RPAR, ")", 0)])

    class Over(probe.CCounting):
        def convert(self, arg, type, value, context, children):
            return "py"

    line = [(NAME, "x", 0), (NEWLINE, "\n", 1), (ENDMARKER, None, 2)]
    assert probe.feed(o.CreateParser(g, Over()), Start(g), line)[1] == "py"
    assert probe.feed(o.CreateParser(g, probe.CConstant()), Start(g), line)[1] is True


EXIT_WITH_DAEMONS = """
import sys, threading, time
sys.path.insert(0, %(tests)r)
import pgentables
from duvadera import optpgen as o
tok, ops = pgentables.TokNumber2Name(), pgentables.OpText2Number()
g = o.ParserGenerator(pgentables.GrammarPath("3.8"), tok_number2name=tok,
                      op_text2number=ops).make_grammar()

class Slow(o.NodeConverter):
    def convert(self, arg, type, value, context, children):
        return sum(range(50)), type

def work():
    p = o.CreateParser(g, Slow())
    while True:
        p.setup(g.symbol2number["file_input"])
        for i, t in enumerate([(1, "x", 0), (22, "=", 1), (2, "1", 2), (4, "\\n", 3), (0, None, 4)]):
            p.addtoken(*t)
        p.finish()

for _ in range(4):
    threading.Thread(target=work, daemon=True).start()
time.sleep(0.3)
"""


def test_exit_with_daemon_threads_inside_convert(exits_cleanly):
    import os
    # Shutdown ends such threads with a forced unwind through the native frames.
    exits_cleanly(EXIT_WITH_DAEMONS % {"tests": os.path.dirname(os.path.abspath(__file__))})

"""ParserGenerator, Grammar and config.GetTarvFilename."""
import collections
import os
import pickle
import random

import pytest

import pgentables


@pytest.fixture
def make(o, tables, tmp_path):
    """make(text or bytes, name="g") -> the grammar of a file with that content."""
    def Make(content, name="g", tok=None, ops=None):
        path = tmp_path / name
        if isinstance(content, str):
            content = content.encode()
        path.write_bytes(content)
        gen = o.ParserGenerator(str(path), tok_number2name=tok or tables[0],
                                op_text2number=ops or tables[1])
        return gen.make_grammar()
    return Make


def test_rules_become_numbered_symbols_and_pgen_tables(make, o, tables):
    g = make("# comment\nexpr: term ('+' term)*\n\nterm: NAME | '(' expr ')' | 'not' term\n")
    assert g.symbol2number == {"expr": 256, "term": 257}
    assert g.number2symbol == {256: "expr", 257: "term"} and g.start == 256
    assert g.labels[0] == (0, "EMPTY")
    assert g.labels[g.keywords["not"]] == (1, "not")
    assert {g.labels[i] for i in g.tokens.values()} == {(14, None), (1, None), (7, None), (8, None)}
    states, first = g.dfas[256]
    assert states is g.states[0] and set(first) == {g.tokens[1], g.tokens[7], g.keywords["not"]}
    # expr's DFA: term, then any number of '+' term; accepting states end in (0, self).
    assert states == [[(g.symbol2label["term"], 1)],
                      [(g.tokens[14], 0), (0, 1)]]
    pickled = pickle.loads(pickle.dumps(g))
    for name in ("symbol2number", "number2symbol", "states", "dfas", "labels", "keywords",
                 "tokens", "symbol2label", "start"):
        assert getattr(pickled, name) == getattr(g, name)
    p = o.CreateParser(pickled, o.NodeConverter(), True)
    p.setup(256)
    for i, t in enumerate([(1, "a"), (14, "+"), (1, "not"), (7, "("), (1, "b"), (8, ")")]):
        p.addtoken(*t, i)
    with pytest.raises(o.ParseError, match="bad token"):
        p.addtoken(4, "\n", 6)  # the grammar has no NEWLINE


def test_an_unchanged_file_with_equal_tables_gives_the_same_grammar(make, o, tables, tmp_path):
    text = "a: NAME\n"
    g = make(text)
    path = str(tmp_path / "g")
    same = o.ParserGenerator(path, tok_number2name=dict(tables[0]),
                             op_text2number=dict(tables[1])).make_grammar()
    assert same is g
    ops = dict(tables[1], **{"!": 59})
    assert o.ParserGenerator(path, tok_number2name=tables[0], op_text2number=ops).make_grammar() is not g
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))
    again = o.ParserGenerator(path, tok_number2name=tables[0], op_text2number=tables[1]).make_grammar()
    assert again is not g and again.symbol2number == g.symbol2number
    assert make("a: NUMBER\n").symbol2number == {"a": 256}  # same size, new content


@pytest.mark.parametrize("content, line, what", [
    ("a NAME\n", 1, "expected ':'"),
    ("a: NAME\n\nb: (NAME\n", 4, "end of file inside brackets"),
    ("a: NAME)\n", 1, r"unmatched '\)'"),
    ("a: NAME\nb: 'x\n", 2, "unterminated"),
    ("a: NAME |\n", 1, "expected a label"),
    ("a:\n", 1, "expected a label"),
    ("a: ()\n", 1, "expected a label"),
    ("a: (NAME]\n", 1, r"expected '\)'"),
    ("a: NAME\n  : NAME\n", 2, "expected a rule name"),
    ("a: NAME\x00\n", 1, "invalid character"),
    (b"a: NAME\n\xff\xfe: NAME\n", 2, "invalid character"),
    ("a: " + "(" * 150 + "NAME" + ")" * 150 + "\n", 1, "nested too deeply"),
])
def test_malformed_files_give_syntax_error_with_file_and_line(make, tmp_path, content, line, what):
    with pytest.raises(SyntaxError, match=what) as info:
        make(content)
    assert (info.value.filename, info.value.lineno) == (str(tmp_path / "g"), line)


@pytest.mark.parametrize("content, message", [
    ("a: FOO\n", "rule 'a': unknown token 'FOO'"),
    ("a: '!'\n", "rule 'a': unknown operator '!'"),
    ("a: 'é'\n", "rule 'a': unknown operator"),
    ("a: 'if+'\n", "rule 'a': 'if\\+' is neither a keyword nor an operator"),
    ("a: b\n", "rule 'a': undefined rule 'b'"),
    ("a: NAME\na: NUMBER\n", "rule 'a' is defined twice"),
    ("a: a NAME | NUMBER\n", "rule 'a' is left-recursive"),
    ("a: b NAME\nb: c\nc: a | NUMBER\n", "rule 'a' is left-recursive"),
    ("x: NUMBER | b\nb: c NAME\nc: b | NUMBER\n", "rule 'b' is left-recursive"),
    ("a: b | c\nb: NAME NUMBER\nc: NAME STRING\n", "rule 'a' is ambiguous: NAME starts both"),
    ("a: NAME (b | 'if')\nb: 'if' NAME\n", "rule 'a' is ambiguous: 'if' starts both"),
    ("a: [NAME]\n", "rule 'a' can match an empty input"),
    ("a: NAME*\n", "rule 'a' can match an empty input"),
    ("# nothing but comments\n\n", "defines no rules"),
])
def test_rule_errors_give_value_error_naming_the_rule(make, content, message):
    with pytest.raises(ValueError, match=message):
        make(content)


def test_keywords_need_the_name_token_and_numbers_must_be_token_numbers(make, tables):
    tok, ops = tables
    with pytest.raises(ValueError, match="keyword 'if' needs the token NAME"):
        make("a: 'if'\n", tok={k: v for k, v in tok.items() if v != "NAME"})
    with pytest.raises(ValueError, match="no token number"):
        make("a: '+'\n", ops=dict(ops, **{"+": 300}))
    with pytest.raises(ValueError, match="no token number"):
        make("a: BIG\n", tok={**tok, 1000: "BIG"})


@pytest.mark.parametrize("args, kwargs", [
    (("g",), {"op_text2number": {}}),
    (("g",), {"tok_number2name": {}}),
    (("g",), {"tok_number2name": [], "op_text2number": {}}),
    ((5,), {"tok_number2name": {}, "op_text2number": {}}),
    (("g", {}, {}), {}),
])
def test_wrong_argument_types_raise_type_error(o, args, kwargs):
    with pytest.raises(TypeError):
        o.ParserGenerator(*args, **kwargs)


@pytest.mark.parametrize("tok, ops", [
    ({"1": "NAME"}, {}),
    ({1: b"NAME"}, {}),
    ({1: "NAME"}, {"+": "14"}),
    ({1: "NAME"}, {14: "+"}),
])
def test_wrong_table_entries_raise_type_error(make, tok, ops):
    with pytest.raises(TypeError):
        make("a: NAME\n", tok=tok, ops=ops)


def test_paths_and_unreadable_files(o, tables, tmp_path):
    tok, ops = tables
    path = tmp_path / "g"
    path.write_text("a: NAME\n")
    for given in (path, os.fsencode(str(path))):
        g = o.ParserGenerator(given, tok_number2name=tok, op_text2number=ops).make_grammar()
        assert g.symbol2number == {"a": 256}
    for bad, error in ((tmp_path / "missing", FileNotFoundError), (tmp_path, IsADirectoryError),
                       ("/dev/null", OSError)):
        with pytest.raises(error):
            o.ParserGenerator(bad, tok_number2name=tok, op_text2number=ops).make_grammar()
    huge = tmp_path / "huge"
    with open(huge, "wb") as f:
        f.truncate(64 << 20)
    with pytest.raises(ValueError, match="too large"):
        o.ParserGenerator(huge, tok_number2name=tok, op_text2number=ops).make_grammar()


def test_binary_and_damaged_files_give_syntax_or_value_errors(make, o):
    rnd = random.Random(1403)
    with open(pgentables.GrammarPath("3.8"), "rb") as f:
        base = f.read()
    outcomes = collections.Counter()
    for i in range(240):
        if i < 60:
            data = bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 300)))
        else:
            data = bytearray(base)
            for _ in range(rnd.randrange(1, 4)):
                at = rnd.randrange(len(data))
                kind = rnd.randrange(3)
                if kind == 0:
                    data[at] = rnd.randrange(256)
                elif kind == 1:
                    del data[at:at + rnd.randrange(1, 40)]
                else:
                    data[at:at] = data[rnd.randrange(len(data)):][:rnd.randrange(1, 40)]
        try:
            g = make(bytes(data), name="g%d" % i)
        except (SyntaxError, ValueError) as e:
            outcomes[type(e).__name__] += 1
            continue
        outcomes["grammar"] += 1
        p = o.CreateParser(g, o.NodeConverter())
        p.setup(g.start)
    assert outcomes["SyntaxError"] > 50 and outcomes["ValueError"] > 5 and outcomes["grammar"] > 5


def Altered(g, change):
    copy = pickle.loads(pickle.dumps(g))
    change(copy)
    return copy


def FileInputStates(g):
    return g.dfas[g.symbol2number["file_input"]][0]


ALTERATIONS = {
    "label out of range": lambda g: FileInputStates(g)[0].append((10**6, 0)),
    "state out of range": lambda g: FileInputStates(g)[0].append((1, 999)),
    "arc not a pair": lambda g: FileInputStates(g)[0].append((1,)),
    "huge label type": lambda g: g.labels.append((2**40, None)),
    "label not a pair": lambda g: g.labels.__setitem__(3, "x"),
    "label of a symbol without a DFA": lambda g: g.labels.append((999, None)),
    "dfas key no symbol": lambda g: g.dfas.__setitem__(5, g.dfas[256]),
    "dfas entry no pair": lambda g: g.dfas.__setitem__(256, [[]]),
    "empty DFA": lambda g: g.dfas.__setitem__(256, ([], {})),
    "token out of range": lambda g: g.tokens.__setitem__(300, 1),
    "token to the accept label": lambda g: g.tokens.__setitem__(1, 0),
    "keyword to a symbol label": lambda g: g.keywords.__setitem__("if", g.symbol2label["stmt"]),
    "keyword not str": lambda g: g.keywords.__setitem__(b"if", 1),
    "labels gone": lambda g: setattr(g, "labels", None),
    "dfas gone": lambda g: setattr(g, "dfas", None),
    "left recursion": lambda g: g.dfas[g.symbol2number["stmt"]][0][0].append(
        (g.symbol2label["stmt"], 1)),
    "two arcs for one token": lambda g: FileInputStates(g)[0].append((g.tokens[1], 0)),
}


@pytest.mark.parametrize("change", ALTERATIONS.values(), ids=ALTERATIONS.keys())
def test_altered_tables_are_refused_when_a_parser_is_made(o, grammars, change):
    g = Altered(grammars["3.8"], change)
    with pytest.raises(ValueError):
        o.CreateParser(g, o.NodeConverter())


def test_tables_are_read_once_per_grammar(o, grammars, toks):
    g = Altered(grammars["3.8"], lambda g: None)
    first = o.CreateParser(g, o.NodeConverter(), True)
    ALTERATIONS["label out of range"](g)
    second = o.CreateParser(g, o.NodeConverter(), True)
    for p in (first, second):
        p.setup(g.symbol2number["file_input"])
        for i, t in enumerate(toks("x = 1\n")):
            p.addtoken(*t, i)
        assert p.finish()[0] == g.symbol2number["file_input"]
    with pytest.raises(TypeError, match="Expected list"):
        g.labels = 5


def test_config_names_files_below_the_staged_home():
    import config
    lib = os.path.dirname(os.path.abspath(config.__file__))
    path = config.GetTarvFilename("resources/pgen-grammars/Python-Grammar-3.8")
    assert os.path.isabs(path) and os.path.isfile(path)
    assert path == os.path.join(os.path.dirname(lib), "home", "resources", "pgen-grammars",
                                "Python-Grammar-3.8")
    missing = config.GetTarvFilename("resources/no-such-file")
    assert missing.endswith(os.path.join("home", "resources", "no-such-file"))
    assert not os.path.exists(missing)

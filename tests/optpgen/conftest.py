import os
import sys
import warnings

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import oraclediff  # noqa: E402

GRAMMAR_FILES = {"3.8": "Python-Grammar-3.8", "2.7": "Python-Grammar-2.7"}


def TokNumber2Name():
    """Token number -> name from the tokenizer's kTokenId_ constants."""
    from duvadera import _quickops
    table = {}
    for name, value in vars(_quickops).items():
        if name.startswith("kTokenId_") and isinstance(value, int):
            table[value] = name[len("kTokenId_"):]
    return table


def OpText2Number():
    """lib2to3's operator map with the tokenizer's ids of '...', '->' and ':='."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        from lib2to3.pgen2 import pgen
    table = dict(pgen.grammar.opmap)
    table.update({"...": 52, "->": 51, ":=": 53})
    return table


@pytest.fixture(scope="session")
def o():
    from duvadera import optpgen
    return optpgen


@pytest.fixture(scope="session")
def tables():
    return TokNumber2Name(), OpText2Number()


def GrammarPath(version):
    import config
    return config.GetTarvFilename("resources/pgen-grammars/" + GRAMMAR_FILES[version])


@pytest.fixture(scope="session")
def grammars(o, tables):
    tok, ops = tables
    return {v: o.ParserGenerator(GrammarPath(v), tok_number2name=tok, op_text2number=ops).make_grammar()
            for v in GRAMMAR_FILES}


@pytest.fixture
def parse(o, grammars):
    """parse(version, [(type, text), ...], promote=False, converter=None) -> finish()."""
    def Parse(version, tokens, promote=False, converter=None):
        g = grammars[version]
        p = o.CreateParser(g, converter or o.NodeConverter(), promote)
        p.setup(g.symbol2number["file_input"])
        for i, (t, text) in enumerate(tokens):
            p.addtoken(t, text, i)
        return p.finish()
    return Parse


@pytest.fixture(scope="session")
def toks(tables):
    """toks(source, version="3.8"): the tokens the parser gets for `source`,
    as (id, text) pairs, the end marker's text None."""
    import io
    import tokenize
    ops = tables[1]
    kinds = {tokenize.NAME: 1, tokenize.NUMBER: 2, tokenize.STRING: 3, tokenize.NEWLINE: 4,
             tokenize.INDENT: 5, tokenize.DEDENT: 6}

    def Toks(source, version="3.8"):
        out = []
        for t in tokenize.generate_tokens(io.StringIO(source).readline):
            if t.type in (tokenize.NL, tokenize.COMMENT):
                continue
            if t.type == tokenize.OP:
                out.append((ops[t.string], t.string))
            elif t.type == tokenize.ENDMARKER:
                out.append((0, None))
            elif version == "3.8" and t.string in ("async", "await"):
                out.append((56 if t.string == "async" else 55, t.string))
            else:
                out.append((kinds[t.type], t.string))
        return out
    return Toks

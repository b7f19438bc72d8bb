import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pgentables import GRAMMAR_FILES, GrammarPath, OpText2Number, TokNumber2Name  # noqa: E402


@pytest.fixture(scope="session")
def o():
    from duvadera import optpgen
    return optpgen


@pytest.fixture(scope="session")
def tables():
    return TokNumber2Name(), OpText2Number()


@pytest.fixture(scope="session")
def grammars(o, tables):
    tok, ops = tables
    return {v: o.ParserGenerator(GrammarPath(v), tok_number2name=tok, op_text2number=ops).make_grammar()
            for v in GRAMMAR_FILES}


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

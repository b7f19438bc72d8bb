"""SyntaxError records of a place in a logical statement: line and offset
within the statement, the whole statement as text, returned not raised."""
import pytest

from duvadera import logicalstmt
from duvadera import treeinspect as ti


class Pos:
    def __init__(self, lineno, utf8_col):
        self.lineno, self.utf8_col = lineno, utf8_col


class Stmt:
    """Only the attributes the function reads."""

    def __init__(self, toks, positions):
        self.fToks, self.fPositions, self.fTokenCount = toks, positions, len(toks)


THREE = Stmt(("x", "=", "abc"), ((4, 8), (4, 10), (2, 10)))
WIDE = Stmt(("x", "éé"), ((0, 0), (0, 2)))


@pytest.mark.parametrize("stmt, context, pos_info, where", [
    (Stmt((), ()), 5, Pos(3, 3), (1, 1)),
    (THREE, 0, None, (5, 9)),
    (THREE, 3, None, (3, 14)),
    (THREE, 9, Pos(1, 1), (3, 14)),
    (WIDE, 2, None, (1, 7)),
    (THREE, (6, 3), Pos(1, 1), (7, 4)),
    (THREE, 0, Pos(0, 7), (5, 16)),
    (THREE, 0, Pos(2, 3), (7, 4)),
    (THREE, -1, None, (3, 11)),
])
def test_place(stmt, context, pos_info, where, monkeypatch):
    monkeypatch.setattr(ti.logicalinspect, "TextFromTokens", lambda logical: "TEXT")
    err = ti.CreateSyntaxError("invalid syntax", stmt, context, pos_info)
    assert type(err) is SyntaxError
    assert (err.msg, err.filename, (err.lineno, err.offset), err.text) == \
        ("invalid syntax", "<string>", where, "TEXT")


def test_text_is_the_whole_statement():
    logical, = logicalstmt.LogicalsForText("x = (1,\n     2 2)\n", 1)
    err = ti.CreateSyntaxError("invalid syntax", logical, 6)
    assert (err.lineno, err.offset, err.text) == (2, 8, "x = (1,\n     2 2)")


@pytest.mark.parametrize("args, error", [
    (("m", THREE, (1, 2, 3)), ValueError),
    (("m", THREE, 0, object()), AttributeError),
    (("m", object(), 0), AttributeError),
    (("m", Stmt(("x",), ((0, 0, 0),)), 0), ValueError),
    (("m", THREE), TypeError),
    (("m", THREE, 0, None, 1), TypeError),
])
def test_errors_propagate(args, error):
    with pytest.raises(error):
        ti.CreateSyntaxError(*args)


def test_signature():
    assert ti.CreateSyntaxError.__defaults__ == (None,)
    assert ti.CreateSyntaxError.__module__ == "duvadera.treeinspect"


def test_by_keyword_and_hostile_contexts(monkeypatch):
    monkeypatch.setattr(ti.logicalinspect, "TextFromTokens", lambda logical: "TEXT")
    err = ti.CreateSyntaxError(pos_info_in_tok=Pos(0, 2), context=1, logical=THREE, msg="m")
    assert (err.msg, err.lineno, err.offset) == ("m", 5, 13)
    # Python indexing: a context before the first token is an IndexError.
    for context, error in [(-4, IndexError), (-10 ** 30, IndexError), ("1", TypeError),
                           (1.0, TypeError), (None, TypeError)]:
        with pytest.raises(error):
            ti.CreateSyntaxError("m", THREE, context)
    # At or past the end: the end of the last token, whatever the size.
    assert ti.CreateSyntaxError("m", THREE, 10 ** 30).offset == 14

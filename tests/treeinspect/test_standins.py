"""The IDE-side helpers the parser's callers read: a statement's text rebuilt
from its tokens, and the statements of a text without blank and comment lines."""
import pytest

from duvadera import logicalinspect, logicalstmt, utils


@pytest.mark.parametrize("src, text", [
    ("x = [1,\n     2]  # c\n", "x = [1,\n     2]  # c"),
    ("s = '''a\nb''' + y\n", "s = '''a\nb''' + y"),
    ("f(a,\n\n  b)\n", "f(a,\n\n  b)"),
    ("\n", ""),
    ("    if  a :pass\n", "    if  a :pass"),
    ("x = 'é' + y  # ü\n", "x = 'é' + y  # ü"),
])
def test_text_from_tokens(src, text):
    logical, = logicalstmt.LogicalsForText(src, 1)
    assert logicalinspect.TextFromTokens(logical) == text


def test_logicals_from_text_skip_blank_and_comment_lines():
    logicals = utils.GetLogicalsFromText("a = 1\n\n# note\n  \nif a:  # c\n    b()\n")
    assert [l.fToks for l in logicals] == [("a", "=", "1"), ("if", "a", ":", "# c"),
                                          ("b", "(", ")")]
    assert utils.GetLogicalsFromText("") == []

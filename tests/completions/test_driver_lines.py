"""Requests through the driver over how a file's lines are read, plain and
with -O: the statements before a ";" on the cursor's line bind as on lines of
their own, each del of a line is applied in the line's order (the cursor's
line too), an empty file and the empty line
after a final line break are positions, and a coding declaration or a
byte-order mark decides how a file's bytes are read (columns as an editor
counts them)."""
import pytest

from test_driver import completions, drive
from test_requests import make_project, position, wrong_answers

# The line being typed holds the statements that bind what it completes.
SAME_LINE = """\
import pdb; pdb.
import os; os.
s = 'x'; s.
K = 1; K.
h: "int" = 1; h.
a1 = 1; b1 = ; c1 = 2; a1.
xs = [1]; f'{xs.
def f():
    import json; json.
    t = (1,); t.
"""
# The same bindings on lines of their own: the answers to match.
OWN_LINES = "import os\nos.\n"
DELS = """\
x = 1
w = 1
v = 1
del x; y = 2
z = 3; del w
del v; v = 4
"""
# Dels before the cursor on its line: what a later statement binds again
# stays, what it only reads is gone (Python raises NameError there), and so
# is what the statements before the del bound, annotations too.
LINE_DELS = """\
s2 = 'x'; del s2; s2.
import os; del os; os.
k = 1; del k; k.real = 2; k.
r = 1; del r; r, t = 'a', 2; r.
n = 1; del n; (n := 'b'); n.
import json; del json; import json; json.
z = 'a'; del z; z = 2; z.
h: int = 1; del h; h = 'a'; h.
""" + "q = 1; del q; q = \n"
USES = "import dels, latin, cp, latin_cr\ndels.\nlatin.\ncp.\nlatin_cr.\n"
# (text as an editor shows it, the encoding of the file's bytes)
ENCODED = {
    "latin.py": ("# -*- coding: latin-1 -*-\ncafé = 1\nnaïve = café.real\n", "latin-1"),
    # Lines ended by a bare CR: the declaration still ends on the first one.
    "latin_cr.py": ("# -*- coding: latin-1 -*-\rcafé = 1\rnaïve = café.real\r", "latin-1"),
    "cp.py": ("#!/usr/bin/python3\n# vim: set fileencoding=cp1252 :\nprice = '€'\n", "cp1252"),
    # The mark is the encoding's: no character of line 1.
    "bom.py": ("r = int.real\n", "utf-8-sig"),
}
FILES = {"same_line.py": SAME_LINE, "own_lines.py": OWN_LINES, "dels.py": DELS,
         "line_dels.py": LINE_DELS,
         "uses.py": USES, "empty.py": ""}
TEXTS = dict(FILES, **{rel: text for rel, (text, _) in ENCODED.items()})

# (file, the text right before the cursor or its (line, column), mode,
# expression, names that must and names that must not be offered).
ROWS = [
    ("same_line.py", "import pdb; pdb.", "attribute", "pdb", {"set_trace", "Pdb"}, {"s", "K"}),
    ("same_line.py", "import os; os.", "attribute", "os", {"path", "sep"}, {"s", "K"}),
    ("same_line.py", "s = 'x'; s.", "attribute", "s", {"upper"}, {"K"}),
    ("same_line.py", "K = 1; K.", "attribute", "K", {"bit_length"}, {"s"}),
    # A string annotation before the ";" counts, what follows the error does not.
    ("same_line.py", 'h: "int" = 1; h.', "attribute", "h", {"bit_length"}, set()),
    ("same_line.py", "c1 = 2; a1.", "attribute", "a1", {"bit_length"}, set()),
    ("same_line.py", "a1 = 1; b1 = ; c1 = 2; ", "name", None, {"a1"}, {"c1", "b1"}),
    ("same_line.py", "xs = [1]; f'{xs.", "attribute", "xs", {"append"}, set()),
    ("same_line.py", "    import json; json.", "attribute", "json", {"dumps"}, set()),
    ("same_line.py", "    t = (1,); t.", "attribute", "t", {"count", "index"}, {"json"}),
    ("own_lines.py", "\nos.", "attribute", "os", {"path"}, set()),
    # The empty line after the final line break: what the module binds there.
    ("dels.py", (7, 0), "name", None, {"y", "z", "v", "len"}, {"x", "w"}),
    ("uses.py", "\ndels.", "attribute", "dels", {"y", "z", "v"}, {"x", "w"}),
    ("line_dels.py", "del s2; s2.", "attribute", "s2", set(), {"upper"}),
    ("line_dels.py", "del os; os.", "attribute", "os", set(), {"path", "sep"}),
    ("line_dels.py", "k.real = 2; k.", "attribute", "k", set(), {"bit_length"}),
    ("line_dels.py", "'a', 2; r.", "attribute", "r", {"upper"}, set()),
    ("line_dels.py", "(n := 'b'); n.", "attribute", "n", {"upper"}, set()),
    ("line_dels.py", "import json; json.", "attribute", "json", {"dumps"}, set()),
    ("line_dels.py", "del z; z = 2; z.", "attribute", "z", {"bit_length"}, {"upper"}),
    ("line_dels.py", "h = 'a'; h.", "attribute", "h", {"upper"}, {"bit_length"}),
    ("line_dels.py", "del q; q = ", "name", None, {"z", "h"}, {"q"}),
    ("line_dels.py", (10, 0), "name", None, {"r", "t", "n", "json", "z", "h"},
     {"s2", "os", "k", "q"}),
    ("empty.py", (1, 0), "name", None, {"len", "__name__"}, set()),
    ("latin.py", "naïve = café.", "attribute", "café", {"bit_length"}, set()),
    ("uses.py", "\nlatin.", "attribute", "latin", {"café", "naïve"}, set()),
    ("latin_cr.py", (3, 13), "attribute", "café", {"bit_length"}, set()),
    ("uses.py", "\nlatin_cr.", "attribute", "latin_cr", {"café", "naïve"}, set()),
    ("uses.py", "\ncp.", "attribute", "cp", {"price"}, set()),
    ("bom.py", "r = int.", "attribute", "int", {"real"}, {"r"}),
]


def where(row):
    rel, before = row[0], row[1]
    if isinstance(before, tuple):
        return "%s:%d:%d" % (rel, before[0], before[1])
    return position(rel, before, TEXTS)


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["asserts", "optimized"])
def test_positions(tmp_path, flags):
    files = dict(FILES, **{rel: text.encode(enc) for rel, (text, enc) in ENCODED.items()})
    # A declared encoding the bytes break still warns, as text that is not UTF-8 does.
    files["bad_cp.py"] = b"# coding: cp1252\nbad = '\x81'\n"
    root = make_project(str(tmp_path / "proj"), files)
    positions = [where(row) for row in ROWS]
    out, err = drive(flags, "--db", tmp_path / "a.db", root, *positions, untimed=True)
    assert "Traceback" not in err
    got = completions(out)
    wrong = wrong_answers(got, positions, ROWS)
    assert not wrong, "\n".join(wrong)
    # Bound before the ";" or on a line of its own: the same names.
    assert got[positions[1]][2] == got[where(("own_lines.py", "\nos."))][2]
    assert "bad_cp.py is not cp1252 text; read with replacements" in err
    for rel in ENCODED:
        assert "/%s:" % rel not in err and "/%s is not" % rel not in err, err


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["asserts", "optimized"])
@pytest.mark.parametrize("text, pos, message", [
    ("", "n.py:2:0", "no line 2 in n.py (0 lines)"),
    ("x = 1\n", "n.py:3:0", "no line 3 in n.py (1 lines)"),
    ("x = 1", "n.py:2:0", "no line 2 in n.py (1 lines)"),
])
def test_past_the_last_line(tmp_path, flags, text, pos, message):
    root = make_project(str(tmp_path / "proj"), {"n.py": text})
    out, err = drive(flags, "--db", tmp_path / "a.db", "--no-imports", root, pos, status=2)
    assert message in err and out == ""

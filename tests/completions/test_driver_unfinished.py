"""Requests through the driver over code being typed, plain and with -O: a
string left open on its line blinds nothing after it (the splitter, the
cursor's context and the file's records alike), an argument position on
the blank last line of a call, the empty row after a file's final line
break inside its last statement, and the keyword parameters of methods reached
through their class or an instance."""
import pytest

from test_requests import drive_rows, wrong_answers

# Each open string ends at its line; what follows it is code.
OPEN_QUOTE = """\
import os
x = 'abc
def later(a, b):
    return a
class After:
    attr = 1
os.
lat
After.
"""
OPEN_FIELDS = """\
import os
x = f'{a'
y = Fr'a{os.sep'
z = f'{os.pa
w = f'ab
def g(alpha):
    pass
os.
g(
"""
# What goes on: a triple-quoted string, an escaped line break.
GOING_ON = """\
s = '''abc
text
def h(): pass
t = 'ab\\
cd
"""
USES = """\
from open_quote import later, After
later(
After.
"""
METHODS = """\
class C:
    def m(self, x, y=0):
        pass

    @staticmethod
    def s(first, second):
        pass

    @classmethod
    def k(cls, size, more=0):
        pass

    def __call__(self, amount):
        pass


c = C()
r1 = C.m()
r2 = C.m(c, )
r3 = C.m(c, 1, )
r4 = c.m()
r5 = C.s()
r6 = c()
r7 = str.join()
r8 = c.s(1, )
r9 = C.k(1, )
"""
# The last line of the file is blanks inside the call.
BLANK_LAST = "def f(a, b):\n    pass\nf(1,\n    "
# Files that end with a line break inside their last statement: the empty
# row after it is the statement's (and its scope's) as a row typed there
# would be; after a finished statement it is a row of its own.
OPEN_AT_THE_END = {
    "end_call.py": "def f(a, b):\n    pass\nf(\n",
    "end_string.py": "x = 1\ns = '''abc\n",
    "end_in_def.py": "def g(alpha):\r\n    pass\r\ndef h():\r\n    local = 1\r\n    g(\r\n",
    "end_finished.py": "def f(a):\n    pass\nf(1)\n",
}
FILES = {"open_quote.py": OPEN_QUOTE, "open_fields.py": OPEN_FIELDS, "going_on.py": GOING_ON,
         "uses.py": USES, "methods.py": METHODS, "blank_last.py": BLANK_LAST, **OPEN_AT_THE_END}

# (file, the text right before the cursor, mode, expression, names that must
# and names that must not be offered; parameters end in "=").
ROWS = [
    ("open_quote.py", "x = 'abc", "none", None, set(), {"os"}),
    ("open_quote.py", "\nos.", "attribute", "os", {"path", "sep"}, set()),
    ("open_quote.py", "\nlat", "name", None, {"later"}, set()),
    ("open_quote.py", "\nAfter.", "attribute", "After", {"attr"}, set()),
    ("uses.py", "later(", "keyword", "later", {"a=", "b="}, set()),
    ("uses.py", "After.", "attribute", "After", {"attr"}, set()),
    ("open_fields.py", "y = Fr'a{os.", "attribute", "os", {"sep"}, set()),
    ("open_fields.py", "z = f'{os.pa", "attribute", "os", {"path"}, {"sep"}),
    ("open_fields.py", "w = f'ab", "none", None, set(), {"os"}),
    ("open_fields.py", "\nos.", "attribute", "os", {"path"}, set()),
    ("open_fields.py", "\ng(", "keyword", "g", {"alpha=", "os"}, set()),
    ("going_on.py", "text", "none", None, set(), {"s"}),
    ("going_on.py", "cd", "none", None, set(), {"cd"}),
    # The instance of an unbound method takes the first position and is
    # never a keyword; a static method's first parameter is its own.
    ("methods.py", "r1 = C.m(", "keyword", "C.m", {"x=", "y="}, {"self="}),
    ("methods.py", "r2 = C.m(c, ", "keyword", "C.m", {"x=", "y="}, {"self="}),
    ("methods.py", "r3 = C.m(c, 1, ", "keyword", "C.m", {"y="}, {"self=", "x="}),
    ("methods.py", "r4 = c.m(", "keyword", "c.m", {"x=", "y="}, {"self="}),
    ("methods.py", "r5 = C.s(", "keyword", "C.s", {"first=", "second="}, set()),
    ("methods.py", "r6 = c(", "keyword", "c", {"amount="}, {"self="}),
    ("methods.py", "r7 = str.join(", "keyword", "str.join", set(), {"self=", "__iterable="}),
    ("methods.py", "r8 = c.s(1, ", "keyword", "c.s", {"second="}, {"first="}),
    ("methods.py", "r9 = C.k(1, ", "keyword", "C.k", {"more="}, {"cls=", "size="}),
    ("blank_last.py", "f(1,\n    ", "keyword", "f", {"b=", "f"}, {"a="}),
    ("end_call.py", "f(\n", "keyword", "f", {"a=", "b=", "f"}, set()),
    ("end_string.py", "'''abc\n", "none", None, set(), {"x"}),
    ("end_in_def.py", "    g(\r\n", "keyword", "g", {"alpha=", "local"}, set()),
    ("end_finished.py", "f(1)\n", "name", None, {"f"}, {"a="}),
]


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["asserts", "optimized"])
def test_positions(tmp_path, flags):
    got, positions = drive_rows(tmp_path, flags, FILES, ROWS)
    wrong = wrong_answers(got, positions, ROWS)
    assert not wrong, "\n".join(wrong)

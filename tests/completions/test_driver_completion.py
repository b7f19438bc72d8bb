"""Requests through the driver over a small project, plain and with -O:
argument positions (the scope's names beside the callee's keyword
parameters), f-string replacement fields, the constructors' parameters of
built-in and user classes, number literals before a dot, bad input, the
scope of a blank line after a body, and the marker of an answer cut short."""
import pytest

from tarvtest import assert_exit, run_python
from test_database import messages
from test_driver import completions, drive, kCompleteLine
from test_requests import drive_rows, make_project, position, wrong_answers

SHAPES = '''\
from typing import Generic, TypeVar

T = TypeVar("T")


class Foo:
    bar = 1

    def upper_name(self, times=1):
        return "x"


class WithInit:
    def __init__(self, size, colour="red"):
        pass


class WithNew:
    def __new__(cls, depth, *args):
        return super().__new__(cls)


class WithBoth:
    def __new__(cls, *args, **kwargs):
        return super().__new__(cls)

    def __init__(self, width, height=0):
        pass


class Inherits(WithInit):
    pass


class Q(str):
    pass


class Box(Generic[T]):
    def __init__(self, item, label=""):
        pass


def g(alpha, beta, *rest, gamma=0, **kw):
    return alpha
'''
MAIN = '''\
from shapes import *

my_var = 1
obj = Foo()
d = {"k": "v"}
w = 5
print(my_var)
def f(alpha):
    return g(alpha, beta=alpha)
g(my_var,
  my_var)
g(1, beta=2, gamma=3)
nothing_here(my_var)
x = f'{Foo.bar}'
a = f"{obj.upper_name(times=2)}"
print(f"{my_var}")
s1 = f'{my_var:{w}}'
s2 = f'{{my_var}} {my_var!r:>{w}}'
s3 = f"{obj.bar=}"
s4 = f'{ {"k": my_var}["k"] }'
s5 = f'{f"{obj.bar}"}'
s6 = f\'\'\'{obj
.bar}\'\'\'
s7 = f"{d['k'].upper()}"
str(my_var)
bytes(my_var)
int('1', 2)
Q(my_var)
WithInit(1)
WithNew(1)
WithBoth(1)
Inherits(1)
Box[int](1)
y = 1.0.is_integer()
z = 1 .bit_length()
'''
# Ends inside an f-string's field, without a line break.
TAIL = "from shapes import *\nv = f'{Foo.ba"
BAD = '''\
from shapes import *
a = f'{Foo'
b = f'{)}'
c = f'{Foo:>{'
e = f'{{{'
h = (1 +)(Foo
'''
FILES = {"shapes.py": SHAPES, "main.py": MAIN, "tail.py": TAIL, "bad.py": BAD}

PARAMS = {"self=", "cls=", "args=", "kwargs="}
# (file, the text right before the cursor, mode, expression, names that must
# and names that must not be offered; parameters end in "=").
ROWS = [
    # Argument positions: the scope's names filtered by the word, and the
    # parameters not yet supplied.
    ("main.py", "print(my_v", "keyword", "print", {"my_var"}, {"obj", "sep=", "end="}),
    ("main.py", "w = 5\nprint(", "keyword", "print", {"my_var", "obj", "Foo", "sep=", "end="},
     {"values="}),
    ("main.py", "return g(al", "keyword", "g", {"alpha", "alpha="}, {"beta=", "my_var"}),
    ("main.py", "return g(alpha, ", "keyword", "g", {"alpha", "my_var", "beta=", "gamma="},
     {"alpha=", "rest=", "kw="}),
    ("main.py", "g(my_var,\n  my", "keyword", "g", {"my_var"}, {"beta="}),
    ("main.py", "g(my_var,\n  ", "keyword", "g", {"my_var", "Foo", "beta=", "gamma="},
     {"alpha="}),
    ("main.py", "g(1, beta=2, ", "keyword", "g", {"gamma=", "my_var"}, {"alpha=", "beta="}),
    ("main.py", "nothing_here(", "keyword", "nothing_here", {"my_var", "Foo"}, set()),
    # F-string fields: attribute, name and call positions.
    ("main.py", "x = f'{Foo.ba", "attribute", "Foo", {"bar"}, {"my_var"}),
    ("main.py", 'a = f"{obj.', "attribute", "obj", {"upper_name", "bar"}, {"my_var"}),
    ("main.py", 'a = f"{obj.upper_name(', "keyword", "obj.upper_name", {"times=", "my_var"},
     {"self="}),
    ("main.py", 'print(f"{my', "name", None, {"my_var"}, {"sep="}),
    # Nested fields, format specs, conversions, escapes, nested strings.
    ("main.py", "s1 = f'{my_var:{", "name", None, {"w", "my_var"}, set()),
    ("main.py", "{my_var!r:>", "none", None, set(), {"my_var"}),
    ("main.py", "{my_var!", "none", None, set(), {"my_var"}),
    ("main.py", "s2 = f'{{my", "none", None, set(), {"my_var"}),
    ("main.py", 's3 = f"{obj.', "attribute", "obj", {"bar"}, set()),
    ("main.py", "s4 = f'{ {\"k\": my", "name", None, {"my_var"}, set()),
    ("main.py", "s5 = f'{f\"{obj.", "attribute", "obj", {"bar"}, set()),
    ("main.py", "s6 = f'''{obj\n.", "attribute", "obj", {"bar"}, set()),
    ("main.py", "s7 = f\"{d['k'].", "attribute", "d['k']", {"upper"}, set()),
    ("tail.py", "v = f'{Foo.ba", "attribute", "Foo", {"bar"}, set()),
    # Constructors: the nearest class defining __init__ or __new__ decides,
    # every overload counts, no self, cls or positional-only parameter.
    ("main.py", "\nstr(", "keyword", "str", {"object=", "encoding=", "errors=", "my_var"},
     PARAMS),
    ("main.py", "bytes(", "keyword", "bytes", {"encoding=", "errors="},
     PARAMS | {"__string=", "__o="}),
    ("main.py", "\nint(", "keyword", "int", {"base="}, PARAMS | {"__x=", "x="}),
    ("main.py", "int('1', ", "keyword", "int", {"base="}, PARAMS),
    ("main.py", "Q(", "keyword", "Q", {"object=", "encoding=", "errors="}, PARAMS),
    ("main.py", "WithInit(", "keyword", "WithInit", {"size=", "colour="}, PARAMS),
    ("main.py", "WithNew(", "keyword", "WithNew", {"depth="}, PARAMS),
    ("main.py", "WithBoth(", "keyword", "WithBoth", {"width=", "height="}, PARAMS),
    ("main.py", "Inherits(", "keyword", "Inherits", {"size=", "colour="}, PARAMS),
    ("main.py", "Box[int](", "keyword", "Box[int]", {"item=", "label="}, PARAMS),
    # Number literals before a dot.
    ("main.py", "y = 1.0.is_", "attribute", "1.0", {"is_integer"}, {"bit_length"}),
    ("main.py", "z = 1 .", "attribute", "1", {"bit_length"}, set()),
    ("main.py", "y = 1.", "none", None, set(), {"is_integer"}),
    # Bad input: unbalanced braces, a field that does not parse, a cursor
    # in a format spec, a callee that is a syntax error. Where a field
    # never closes, the text from its brace on is read as code; a format
    # spec's text is none.
    ("bad.py", "a = f'{Fo", "name", None, {"Foo"}, {"len"}),
    ("bad.py", "b = f'{)", "name", None, {"Foo", "len"}, {"bar"}),
    ("bad.py", "c = f'{Foo:", "none", None, set(), {"Foo", "len"}),
    ("bad.py", "c = f'{Foo:>{", "name", None, {"Foo"}, set()),
    ("bad.py", "e = f'{{{", "name", None, {"Foo"}, set()),
    # A callee that does not parse takes no parameters; the argument being
    # typed is still offered the scope's names.
    ("bad.py", "h = (1 +)(", "keyword", "(1+)", {"Foo", "len"}, PARAMS),
]


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["asserts", "optimized"])
def test_positions(tmp_path, flags):
    root = make_project(str(tmp_path / "proj"), FILES)
    positions = [position(row[0], row[1], FILES) for row in ROWS]
    out, err = drive(flags, "--db", tmp_path / "a.db", root, *positions, untimed=True)
    # Standard error: the driver's warnings of the two files that do not
    # parse, and nothing the engine reported (no log, no count of its lines).
    assert sorted(line.split(":")[1].rsplit("/", 1)[-1] for line in messages(err)) == [
        "bad.py", "tail.py"], err
    assert all(": syntax error: " in line for line in messages(err)), err
    assert not (tmp_path / "a.db.log").exists()
    got = completions(out)
    wrong = wrong_answers(got, positions, ROWS)
    # A parameter is told from a name by its "=" and its word.
    wrong += ["%s: %s %s" % (pos, name, sorted(words)) for pos in positions
              for name, words in got[pos][2].items()
              if name.endswith("=") and words != {"argument"}]
    assert not wrong, "\n".join(wrong)


# The scope a cursor sees. On blank lines after the last statement of
# bodies, the cursor's indentation says which body a statement typed there
# joins. On a def's or class's header, up to its colon, what is written is
# evaluated in the scope around it.
ENDS = {"ends.py": "class Shelf:\n    width = 1\n\n    def put(self, item):\n        count = 1\n"
                   "        \n    \n\ndef top(arg):\n    pass\n\t\n",
        "heads.py": "outer = 1\nclass Holder(outer):\n    inner = 2\n    def m(self, k=inner): "
                    "return se\ndef g(p, q=outer):\n    local = 3\n"}
ENDS_ROWS = [
    ("ends.py", "count = 1\n        ", "name", None, {"item", "count", "self"}, set()),
    ("ends.py", "count = 1\n        \n    ", "name", None, {"width", "put"},
     {"item", "count"}),
    ("ends.py", "        \n    \n", "name", None, {"Shelf", "top"}, {"item", "width"}),
    ("ends.py", "pass\n\t", "name", None, {"arg"}, set()),
    ("ends.py", "pass\n", "name", None, {"top"}, {"arg"}),
    ("heads.py", "class Holder(", "name", None, {"outer", "g"}, {"inner"}),
    ("heads.py", "outer = 1\n", "name", None, {"outer", "Holder"}, {"inner"}),
    ("heads.py", "def m(self, k=", "name", None, {"inner", "outer"}, {"self", "k"}),
    ("heads.py", "return se", "name", None, {"self"}, set()),
    ("heads.py", "def g(p, q=", "name", None, {"outer", "Holder"}, {"p", "q", "local"}),
]


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["asserts", "optimized"])
def test_the_scope_at_the_cursor(tmp_path, flags):
    got, positions = drive_rows(tmp_path, flags, ENDS, ENDS_ROWS)
    wrong = wrong_answers(got, positions, ENDS_ROWS)
    assert not wrong, "\n".join(wrong)


# What a loop's or a comprehension's target is bound to: one item of what
# it iterates, unpacked as the target is, whichever comprehension binds it.
LOOPS = {"loops.py": """\
D = {"k": 1}
S = "text"
squares = [n.real for n in range(3)]
gen = (n.imag for n in range(3))
keys = {key.upper for key in D}
pairs = {k.upper: v.real for k, v in D.items()}
chars = [c.upper for c in S]
nums = [(i.real, s.upper) for i, s in enumerate(S)]
nested = [m.real for r in [D] for m in range(3)]
for q in range(3):
    q.real
for key2, val2 in D.items():
    key2.upper, val2.real
for ch2 in S:
    ch2.upper
words = [w.upper for w in ["a", "b"]]
for t in (1, 2):
    t.real
for ch3 in "text":
    ch3.upper
for key3 in {"a": 1, **D}:
    key3.upper
for el in {1, 2}:
    el.real
flags = [f.upper for f in {"x": 0}]
for num, word in [(1, "a"), (2, "b")]:
    num.real, word.upper
named = [w2.upper for n2, w2 in [(1, "a")]]
"""}
INT = ({"bit_length", "real"}, {"upper"})
STR = ({"upper", "join"}, {"bit_length"})
LOOP_ROWS = [("loops.py", before + ".", "attribute", before.lstrip("[({"), *words)
             for before, words in [
                 ("[n", INT), ("(n", INT), ("{key", STR), ("{k", STR), ("v", INT), ("[c", STR),
                 ("[(i", INT), ("[m", INT), ("q", INT), ("key2", STR),
                 ("val2", INT), ("ch2", STR), ("[w", STR), ("t", INT), ("ch3", STR),
                 ("key3", STR), ("el", INT), ("[f", STR), ("num", INT), ("word", STR),
                 ("[w2", STR)]]


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["asserts", "optimized"])
def test_loop_and_comprehension_targets(tmp_path, flags):
    got, positions = drive_rows(tmp_path, flags, LOOPS, LOOP_ROWS)
    wrong = wrong_answers(got, positions, LOOP_ROWS)
    assert not wrong, "\n".join(wrong)


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["asserts", "optimized"])
def test_an_answer_cut_short_says_so(tmp_path, flags):
    """Requests whose deadline has passed: their lines name the reason, and
    still parse as request lines."""
    root = make_project(str(tmp_path / "proj"), FILES)
    pos = position("main.py", 'a = f"{obj.', FILES)
    proc = run_python("""
        import sys
        import analysisdriver
        from analysisdriver import completion
        from duvadera import _quickops
        complete = completion.Complete
        def late(ide, src, line, col):
            return complete(ide, src, line, col, end_time=_quickops.GetNowTime() - 1.0)
        completion.Complete = late
        sys.exit(analysisdriver.main(sys.argv[1:]))
        """, *flags, args=["--db", str(tmp_path / "a.db"), root, pos, "main.py:1:0"],
                      timeout=300)
    out = assert_exit(proc)
    lines = [l for l in out.splitlines() if l.startswith("complete ")]
    assert len(lines) == 2, out
    for line in lines:
        m = kCompleteLine.match(line)
        assert m and "out-of-time" in m.group(5).split(","), line
    # A request within its budget prints no marker.
    out, _ = drive(flags, "--db", tmp_path / "a.db", root, pos, untimed=True)
    line = next(l for l in out.splitlines() if l.startswith("complete "))
    assert kCompleteLine.match(line).group(5) is None and "incomplete" not in line

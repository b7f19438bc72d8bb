"""The driver's cursor context: the text before the cursor read into a mode,
the expression completed, the word typed and a call's complete arguments
(pure text, no engine); the whole table also under -O."""
import json

import pytest

from analysisdriver import cursor
from tarvtest import assert_exit, run_python

# (text before the cursor, mode, expression, word, call arguments).
ROWS = [
    # Argument positions: the callee, and what the complete arguments fill.
    ("my_var = 1; print(my_v", "keyword", "print", "my_v", (0, [])),
    ("g(", "keyword", "g", "", (0, [])),
    ("g(1, ", "keyword", "g", "", (1, [])),
    ("g(1,\n    alp", "keyword", "g", "alp", (1, [])),
    ("g(\n    alpha, ", "keyword", "g", "", (1, [])),
    ("g(a=1, *x, b", "keyword", "g", "b", (0, ["a"])),
    ("g(h(1, 2), [3, 4], ", "keyword", "g", "", (2, [])),
    ("x.y(z)(", "keyword", "x.y(z)", "", (0, [])),
    ("if f(", "keyword", "f", "", (0, [])),
    ("f(a,  # note\n", "keyword", "f", "", (1, [])),
    ("f(a, \\\n  b", "keyword", "f", "b", (1, [])),
    # No call: a def's parameters, a class's bases, brackets, after "=".
    ("def f(a, ", "name", None, "", None),
    ("class C(B, ", "name", None, "", None),
    ("[a, b", "name", None, "b", None),
    ("(a, ", "name", None, "", None),
    ("print((", "name", None, "", None),
    ("f(x=", "name", None, "", None),
    ("f(*", "name", None, "", None),
    # F-string replacement fields are code, in all three modes.
    ("x = f'{Foo.ba", "attribute", "Foo", "ba", None),
    ('a = f"{obj.', "attribute", "obj", "", None),
    ('print(f"{na', "name", None, "na", None),
    ('print(f"{print(', "keyword", "print", "", (0, [])),
    ('print(f"{name}', "none", None, "", None),
    ("f'{x.  ", "attribute", "x", "", None),
    ("f'{", "name", None, "", None),
    ("f'{a}{b.", "attribute", "b", "", None),
    ("f'{x = }{y.", "attribute", "y", "", None),
    ("f'{x != y.", "attribute", "y", "", None),
    ("f'{a[1:2].", "attribute", "a[1:2]", "", None),
    ("f'{ {1: a}[1].", "attribute", "{1:a}[1]", "", None),
    ("f'{(lambda: a)().", "attribute", "(lambda:a)()", "", None),
    ("rf'{a.", "attribute", "a", "", None),
    ('Fr"{a.', "attribute", "a", "", None),
    ("f'''{x\n  .", "attribute", "x", "", None),
    ('f"{x}".up', "attribute", 'f"{x}"', "up", None),
    # Nested fields, format specs, conversions, escapes.
    ("f'{x:{wi", "name", None, "wi", None),
    ("f'{x!r:>{w}}{y.", "attribute", "y", "", None),
    ("f'{x:>1", "none", None, "", None),
    ("f'{x:%H:%", "none", None, "", None),
    ("f'{x!", "none", None, "", None),
    ("f'{x!r", "none", None, "", None),
    ("f'{{Foo.", "none", None, "", None),
    ("f'{{{Foo.", "attribute", "Foo", "", None),
    ("f'}}{Foo.", "attribute", "Foo", "", None),
    ("f'{g(f\"{y.", "attribute", "y", "", None),
    ("f'{f\"{a}\" + b.", "attribute", "b", "", None),
    # Quoting: the other quote inside a field (3.11), the same one (3.12).
    ("f\"{d['k'].", "attribute", "d['k']", "", None),
    ("f'{d['k'].", "attribute", "d['k']", "", None),
    ("f'{d['k']}' + x.", "attribute", "x", "", None),
    # Strings without fields, comments.
    ("'{x.", "none", None, "", None),
    ("b'{x.", "none", None, "", None),
    ('"abc.', "none", None, "", None),
    ("# a.", "none", None, "", None),
    ('x = rb"ab', "none", None, "", None),
    # Number literals: a float before a dot is an expression, an integer
    # followed by a dot a number being typed.
    ("1.0.is_int", "attribute", "1.0", "is_int", None),
    ("1.0.", "attribute", "1.0", "", None),
    ("1.0.fromhex", "attribute", "1.0", "fromhex", None),
    ("x = 1_000.5.", "attribute", "1_000.5", "", None),
    ("1e5.", "attribute", "1e5", "", None),
    ("1..", "attribute", "1.", "", None),
    ("1 .", "attribute", "1", "", None),
    ("y = 1.", "none", None, "", None),
    ("x = 12", "none", None, "", None),
    ("x = 1.5e", "none", None, "", None),
    # Bad input: an answer, never an exception.
    ("f'{", "name", None, "", None),
    ("f'{)}' + x.", "attribute", "x", "", None),
    ("f'{x:{", "name", None, "", None),
    ("f'{1:{2:{3.", "none", None, "", None),
    ("f'{" * 200 + "x.", "none", None, "", None),
    ("f'{(}.", "none", None, "", None),
    ("(1 +)(", "keyword", "(1+)", "", (0, [])),
    ("f)(", "name", None, "", None),
    ("'abc\ndef.", "none", None, "", None),
    ("x = \ud800.", "name", None, "", None),
]


def context(text):
    mode, expr, word, args = cursor.CompletionContext(text)
    return [mode, expr, word, None if args is None else [args[0], sorted(args[1])]]


@pytest.mark.parametrize("text, mode, expr, word, args", ROWS,
                         ids=[repr(r[0])[:40] for r in ROWS])
def test_context(text, mode, expr, word, args):
    assert context(text) == [mode, expr, word, None if args is None else list(args)]


def test_context_optimized(tmp_path):
    """The table under -O, in one fresh interpreter."""
    table = tmp_path / "texts.json"
    table.write_text(json.dumps([r[0] for r in ROWS]))
    proc = run_python("""
        import json, sys
        from analysisdriver import cursor
        out = []
        for text in json.load(open(sys.argv[1])):
            mode, expr, word, args = cursor.CompletionContext(text)
            out.append([mode, expr, word,
                        None if args is None else [args[0], sorted(args[1])]])
        print(json.dumps(out))
        """, "-O", args=[str(table)])
    got = json.loads(assert_exit(proc))
    assert got == [context(r[0]) for r in ROWS]

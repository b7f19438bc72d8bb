"""The literal right-hand sides of module-level assignments in the standard
library, and what the Parts make of them: the class literal typing gives
and the values the value finder gives, written from Python's own parse."""
import ast
import glob
import io
import re
import tokenize

STDLIB = "/usr/lib/python3.11"


_kAssignment = re.compile(r"^[A-Za-z_]\w*\s*=\s*(.+?)\s*$")


def literal_texts(limit):
    """Up to `limit` one-line right-hand sides of module-level assignments
    (unindented lines) that ast.literal_eval accepts, in file order."""
    texts = []
    paths = sorted(glob.glob(STDLIB + "/**/*.py", recursive=True))
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except (UnicodeDecodeError, OSError):
            continue
        for line in lines:
            m = _kAssignment.match(line)
            if not m or len(m.group(1)) > 300 or "#" in m.group(1):
                continue
            text = m.group(1)
            try:
                ast.literal_eval(text)
            except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
                continue
            texts.append(text)
            if len(texts) >= limit:
                return texts
    return texts


def _tokens(text):
    return [t for t in tokenize.generate_tokens(io.StringIO(text).readline)
            if t.type not in (tokenize.NEWLINE, tokenize.NL, tokenize.ENDMARKER)]


NO_VALUE = object()


def expected_value(text):
    """The value the finder gives, or NO_VALUE: bytes, hexadecimal, octal,
    binary and complex literals, names (True, False, None), dict and set
    displays, joined string literals and operators other than + on equal
    types give none."""
    node = ast.parse(text, mode="eval").body
    if isinstance(node, ast.Tuple) and not text.startswith("("):
        return NO_VALUE  # a bare tuple is no display
    return _value(node, text)


def _value(node, text):
    seg = ast.get_source_segment(text, node)
    if isinstance(node, ast.Constant):
        v = node.value
        toks = _tokens(seg)
        if isinstance(v, str):
            return v if len(toks) == 1 and toks[0].type == tokenize.STRING else NO_VALUE
        if isinstance(v, bool) or v is None or isinstance(v, (bytes, complex)):
            return NO_VALUE
        if isinstance(v, int) and seg[:2].lower() in ("0x", "0o", "0b"):
            return NO_VALUE
        return v
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, (ast.USub, ast.UAdd, ast.Invert)):
        operand = node.operand
        if not isinstance(operand, ast.Constant) or isinstance(operand.value, (bool, complex)):
            return NO_VALUE
        inner = ast.get_source_segment(text, operand)
        if inner != seg[1:].strip() or inner[:2].lower() in ("0x", "0o", "0b"):
            return NO_VALUE
        try:
            return {ast.USub: lambda x: -x, ast.UAdd: lambda x: x,
                    ast.Invert: lambda x: ~x}[type(node.op)](operand.value)
        except TypeError:
            return NO_VALUE
    if isinstance(node, (ast.List, ast.Tuple)):
        items = [_value(e, text) for e in node.elts]
        if any(i is NO_VALUE for i in items):
            return NO_VALUE
        return items if isinstance(node, ast.List) else tuple(items)
    if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
        a, b = _value(node.left, text), _value(node.right, text)
        if a is NO_VALUE or b is NO_VALUE or type(a) is not type(b):
            return NO_VALUE
        if not isinstance(a, (int, list, tuple, bytes, str)):
            return NO_VALUE
        return a + b
    return NO_VALUE


def expected_class(text):
    """The class scope name literal typing gives: the first token decides;
    "(" is a tuple whatever follows, a leading operator or name (but None)
    gives none."""
    first = _tokens(text)[0]
    node = ast.parse(text, mode="eval").body
    if isinstance(node, ast.Tuple) and first.string != "(":
        # A bare tuple: its first token decides (a name gives none).
        if first.type == tokenize.NAME:
            return None
        return expected_class(ast.get_source_segment(text, node.elts[0]))
    value = ast.literal_eval(text)
    if first.type == tokenize.NAME:
        return "None|0|" if text == "None" else None
    if first.string == "(":
        return "tuple|0|"
    if first.type == tokenize.OP and first.string not in ("[", "{"):
        return None
    return type(value).__name__ + "|0|"

"""Pure-Python models of the scanning rules of duvadera.symboldata, written
from the rules themselves: the nesting rule (brackets share one count,
string literals are skipped whole, f-strings with their replacement fields)
and a few operations built on it. The tests compare the module against them
on random texts; the benchmark measures the module against them.
"""

_QUOTES = b"'\""
_OPEN = b"([{"
_CLOSE = b")]}"


def _body_end(t, j, stop, quote, fstring):
    """End of a literal body that starts at j, closed by `quote`."""
    while j < stop:
        if t.startswith(quote, j) and j + len(quote) <= stop:
            return j + len(quote)
        c = t[j]
        if c == 0x5C:  # a backslash takes the byte after it
            j += 2
            continue
        if fstring and c == 0x7B:  # {
            if t[j + 1:j + 2] == b"{":
                j += 2
                continue
            j = _field_end(t, j + 1, stop)
            continue
        if fstring and c == 0x7D and t[j + 1:j + 2] == b"}":
            j += 2
            continue
        j += 1
    return stop


def _field_end(t, j, stop):
    """End of an f-string replacement field whose expression starts at j."""
    depth = 0
    while j < stop:
        c = t[j]
        if c in _QUOTES:
            # A literal inside the field keeps its own prefix letters.
            k = j
            while k > 0 and j - k < 2 and t[k - 1] in b"bBrRuUfF":
                k -= 1
            j = literal_end(t, k, stop)
            continue
        if c in _OPEN:
            depth += 1
        elif c in _CLOSE:
            if c == 0x7D and depth == 0:
                return j + 1
            depth -= 1
        j += 1
    return stop


def literal_end(t, start, stop):
    """End of the string literal whose token starts at `start` (an f or fr
    prefix, or the quote), read within t[:stop]."""
    j = start
    fstring = False
    while j < stop and t[j] not in _QUOTES:
        fstring = fstring or t[j] in b"fF"
        j += 1
    if j >= stop:
        return stop
    q = t[j:j + 1]
    quote = q * 3 if t[j:j + 3] == q * 3 and j + 3 <= stop else q
    return _body_end(t, j + len(quote), stop, quote, fstring)


def matches(t, sep, start=0, end=None):
    """Offsets of the one-byte separator `sep` (an int) that stand at bracket
    count 0 and outside string literals, scanning t[start:end] once."""
    end = len(t) if end is None else end
    found = []
    count = 0
    i = start
    while i < end:
        c = t[i]
        if count == 0 and c == sep:
            found.append(i)
            i += 1
            continue
        if c in _QUOTES:
            lit = i
            if i >= 1 and t[i - 1] in b"fF":
                lit = i - 1
            elif i >= 2 and t[i - 1] in b"rR" and t[i - 2] in b"fF":
                lit = i - 2
            i = max(literal_end(t, lit, end), i + 1)
            continue
        if c in _OPEN:
            count += 1
        elif c in _CLOSE:
            count -= 1
        i += 1
    return found


def split(t, sep):
    """The non-nested split of bytes t at the one-byte separator sep."""
    if not t:
        return [t]
    parts, m = [], 0
    for r in matches(t, sep):
        parts.append(t[m:r])
        m = r + 1
    if m < len(t):
        parts.append(t[m:])
    return parts


# ---------------------------------------------------------------------------
# Random texts with brackets, quotes, prefixes and f-strings (whose replacement
# fields hold brackets and nested literals). Literals that are not closed are
# plain ones.

def random_literal(rnd, quote=None, depth=0, close=True):
    q = quote or rnd.choice("'\"")
    other = '"' if q == "'" else "'"
    prefix = rnd.choice(["", "", "b", "r", "u", "f", "F", "rf", "fr", "Rb"]) if close else rnd.choice(["", "b", "r"])
    triple = rnd.random() < 0.15
    qq = q * 3 if triple else q
    body = []
    for _ in range(rnd.randint(0, 6)):
        r = rnd.random()
        if r < 0.4:
            body.append(rnd.choice("ab,.; ()[]:|"))
        elif r < 0.5 and "r" not in prefix.lower():
            body.append("\\" + rnd.choice([q, "n", "\\"]))
        elif r < 0.7 and "f" in prefix.lower() and depth < 2:
            body.append("{" + rnd.choice(["x", "a(b)", "[1,2]", "g(" + random_literal(rnd, other, depth + 1) + ")"]) + "}")
        elif r < 0.8 and "f" in prefix.lower():
            body.append(rnd.choice(["{{", "}}"]))
        elif not triple:
            body.append(other)
    return prefix + qq + "".join(body) + (qq if close else "")


def random_text(rnd):
    parts = []
    for _ in range(rnd.randint(0, 12)):
        r = rnd.random()
        if r < 0.3:
            parts.append(rnd.choice(["a", "bc", "f", "x1", "r", "é"]))
        elif r < 0.6:
            parts.append(rnd.choice([",", ".", ";", " ", "|"]))
        elif r < 0.8:
            parts.append(rnd.choice("()[]{}"))
        else:
            parts.append(random_literal(rnd))
    if rnd.random() < 0.1:
        parts.append(random_literal(rnd, close=False))
    return "".join(parts).encode()


# ---------------------------------------------------------------------------
# Reference forms of operations the benchmark measures.

def SplitScopeNames(name):
    b = name.encode() if isinstance(name, str) else name
    return [p.decode("utf-8", "replace") for p in split(b, ord("."))]


def SplitScopeNameFromSuffixes(scope_name):
    name = scope_name.decode("utf-8", "replace") if isinstance(scope_name, bytes) else scope_name
    subscripts = None
    mark = ""
    if name.endswith(":"):
        mark, name = ":", name[:-1]
    if name.endswith("]"):
        last = SplitScopeNames(name)[-1]
        i = last.find("[")
        if i >= 0:
            subscripts = last[i:]
            name = name[:-len(subscripts)]
    index = 0
    if name.endswith("|"):
        i = name.rfind("|", 0, len(name) - 1)
        if i >= 0 and name.find(".", i) < 0:
            text = name[i + 1:-1]
            if len(text) == 1 and "0" <= text <= "9":
                index = ord(text) - 48
            else:
                try:
                    index = int(text.encode())
                except ValueError:
                    print("Invalid name passed to SplitScopeNameFromSuffixes: {}".format(scope_name))
                    index = 0
            name = name[:i]
    import sys
    return sys.intern(name + mark), index, subscripts


def PopLeadingPrefixes(ibytes):
    i, popped = 0, None
    while ibytes[i:i + 2] in (b":I", b":s", b":u", b":T", b":B"):
        if popped is None:
            popped = []
        if ibytes[i:i + 2] in (b":I", b":s", b":u"):
            spaces = matches(ibytes, ord(" "), i)
            if spaces:
                popped.append(ibytes[i:spaces[0]])
                i = spaces[0] + 1
            else:
                popped.append(ibytes[i:])
                i = len(ibytes)
        else:
            popped.append(ibytes[i:i + 2])
            i += 2
    if i == 0:
        return None, ibytes
    return popped, ibytes[i:]


def JoinInfoBytes(a, b):
    if not a:
        return b
    if not b:
        return a
    xs, ys = split(a, ord(";")), split(b, ord(";"))
    out, i, j = [], 0, 0
    while i < len(xs) and j < len(ys):
        if xs[i] == ys[j]:
            out.append(xs[i])
            i += 1
            j += 1
        elif xs[i] < ys[j]:
            out.append(xs[i])
            i += 1
        else:
            out.append(ys[j])
            j += 1
    out.extend(xs[i:])
    out.extend(ys[j:])
    return b";".join(out)

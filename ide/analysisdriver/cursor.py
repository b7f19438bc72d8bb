"""The completion context at the cursor: the tokens of the statement's text
before it, read backwards into a mode (attribute, keyword, name or none), the
expression completed and the word typed."""
import re

# The tokens the context scan tells apart: string literals (to their end,
# or unterminated to the line's or the text's end), comments, names and
# numbers, and operators; blanks, line breaks and continuations between them
# are skipped. One C-speed pass; a token's kind is read only where the
# backward scan looks.
_kContextToken = re.compile(r"""
    [rRbBuUfF]{0,2}(?:'''(?:[^\\]|\\.)*?(?:'''|\Z)|\"\"\"(?:[^\\]|\\.)*?(?:\"\"\"|\Z)
                    |'(?:[^\\'\r\n]|\\.)*(?:'|(?=[\r\n])|\Z)|"(?:[^\\"\r\n]|\\.)*(?:"|(?=[\r\n])|\Z))
  | \#[^\r\n]*
  | (?:\d|\.\d)(?:[\w.]|(?<=[eE])[-+])*
  | \w+
  | \.\.\. | \*\*=? | //=? | >>=? | <<=? | -> | [-+*/%&|^@<>=!:]= | [^\w\s]
""", re.S | re.X)
_kOpeners = frozenset("([{")
_kClosers = frozenset(")]}")
_gKeywords = None


def _Kind(tok):
    """"s" string, "c" comment, "d" number, "n" name, else the operator."""
    c = tok[0]
    if c in "'\"" or (c in "rRbBuUfF" and tok[-1] in "'\"" and not tok.isidentifier()):
        return "s"
    if c == "#":
        return "c"
    if c.isdigit() or (c == "." and len(tok) > 1):
        return "d"
    if c == "_" or c.isalnum():
        return "n"
    return tok


class _Tokens:
    """The tokens of the text before the cursor, comments left out."""

    def __init__(self, text):
        global _gKeywords
        if _gKeywords is None:
            import keyword
            # Keywords are no atoms, except the three constants.
            _gKeywords = frozenset(keyword.kwlist) - {"None", "True", "False"}
        from parsetools.logicalstmt import IsUnterminatedString
        toks = _kContextToken.findall(text)
        last = toks[-1] if toks else ""
        self.at_end = bool(last) and text.endswith(last)
        kind = _Kind(last) if last else ""
        self.in_string_or_comment = self.at_end and (
            kind == "c" or (kind == "s" and IsUnterminatedString(last)))
        if "#" in text:
            toks = [t for t in toks if t[0] != "#"]
        self.toks = toks

    def Kind(self, j):
        return _Kind(self.toks[j])

    def EndsAtom(self, j):
        """Whether token j ends an atom or a primary, so that a "(" or "["
        after it is a call or a subscript."""
        kind = self.Kind(j)
        if kind == "n":
            return self.toks[j] not in _gKeywords
        return kind in ("s", "d", "...", ")", "]", "}")


def _Opener(t, j):
    """The index of the bracket that the closing bracket j closes, or -1."""
    depth = 0
    toks = t.toks
    while j >= 0:
        tok = toks[j]
        if tok in _kClosers:
            depth += 1
        elif tok in _kOpeners:
            depth -= 1
            if depth == 0:
                return j
        j -= 1
    return -1


def _PrimaryStart(t, j):
    """The first token of the primary expression (atoms with their calls,
    subscripts and attribute reads) whose last token is j, or -1. One
    backward pass: brackets are jumped over, strings are single tokens."""
    toks = t.toks
    while j >= 0:
        kind = t.Kind(j)
        if kind in _kClosers:
            o = _Opener(t, j)
            if o < 0:
                return -1
            if kind != "}" and o > 0 and t.EndsAtom(o - 1):
                j = o - 1  # a call or a subscript of what ends there
                continue
            return o
        if kind == "n":
            if toks[j] in _gKeywords:
                return -1
            if j >= 1 and toks[j - 1] == ".":
                j -= 2
                if j < 0:
                    return -1
                continue
            return j
        if kind == "s":
            while j > 0 and t.Kind(j - 1) == "s":
                j -= 1  # implicit concatenation
            return j
        if kind in ("d", "..."):
            return j
        return -1
    return -1


def _ExpressionText(t, a, b):
    """The text of tokens a..b, spaced only where two words would join."""
    parts = []
    word = False
    for j in range(a, b + 1):
        tok = t.toks[j]
        kind = t.Kind(j)
        w = kind in ("n", "d") or (kind == "s" and tok[0].isalpha())
        if word and w:
            parts.append(" ")
        parts.append(tok)
        word = w or kind == "s"
    return "".join(parts)


def _CallArguments(t, o, end):
    """(positional count, keyword names) of the complete arguments between the
    call's "(" at o and the last top-level comma at end."""
    toks = t.toks
    positional, keywords = 0, set()
    j = o + 1
    while j < end:
        first = j
        # The argument runs to the next comma outside brackets.
        depth = 0
        while j < end and (depth or toks[j] != ","):
            if toks[j] in _kOpeners:
                depth += 1
            elif toks[j] in _kClosers:
                depth -= 1
            j += 1
        if first + 1 < j and toks[first + 1] == "=" and t.Kind(first) == "n":
            keywords.add(toks[first])
        elif first < j and toks[first] not in ("*", "**"):
            positional += 1
        j += 1
    return positional, keywords


def CompletionContext(prefix):
    """(mode, expression text, word, call arguments) for the text before the
    cursor (the statement's text up to it). The mode is "attribute" after
    EXPR., "keyword" right after CALLEE( or a comma inside the call, "none"
    inside a string or a comment, else "name"; the arguments are the
    positional count and the keyword names of a keyword call's complete
    arguments."""
    t = _Tokens(prefix)
    if t.in_string_or_comment:
        return "none", None, "", None
    toks = t.toks
    n = len(toks)
    word = ""
    if n and t.at_end and t.Kind(n - 1) in ("n", "d"):
        if t.Kind(n - 1) == "d":
            return "none", None, "", None
        word = toks[-1]
        n -= 1
    prev = n - 1
    if prev < 0:
        return "name", None, word, None
    if toks[prev] == ".":
        start = _PrimaryStart(t, prev - 1)
        if start >= 0:
            return "attribute", _ExpressionText(t, start, prev - 1), word, None
        return "name", None, word, None
    if toks[prev] in ("(", ","):
        # The innermost bracket left open, and the top-level commas in it.
        depth, j, last_comma = 0, prev, -1
        while j >= 0:
            tok = toks[j]
            if tok in _kClosers:
                depth += 1
            elif tok in _kOpeners:
                if depth == 0:
                    break
                depth -= 1
            elif tok == "," and depth == 0 and last_comma < 0:
                last_comma = j
            j -= 1
        if j > 0 and toks[j] == "(" and t.EndsAtom(j - 1):
            start = _PrimaryStart(t, j - 1)
            # The parameters of a def or the bases of a class are no call.
            if start >= 0 and not (start > 0 and toks[start - 1] in ("def", "class")):
                args = _CallArguments(t, j, last_comma if last_comma >= 0 else j + 1)
                return "keyword", _ExpressionText(t, start, j - 1), word, args
    return "name", None, word, None

"""The completion context at the cursor: the tokens of the statement's text
before it, read backwards into a mode (attribute, keyword, name or none), the
expression completed and the word typed. Inside an f-string's replacement
field the field's own text is the code read."""
import re

from duvadera import _quickops as _q

# The tokenizer's ids this scan looks at.
_kName, _kNumber, _kString, _kNewline = (_q.kTokenId_NAME, _q.kTokenId_NUMBER,
                                         _q.kTokenId_STRING, _q.kTokenId_NEWLINE)
_kLpar, _kRpar, _kLsqb, _kRsqb, _kColon = (_q.kTokenId_LPAR, _q.kTokenId_RPAR, _q.kTokenId_LSQB,
                                           _q.kTokenId_RSQB, _q.kTokenId_COLON)
_kLbrace, _kRbrace, _kExclamation, _kDot = (_q.kTokenId_LBRACE, _q.kTokenId_RBRACE,
                                            _q.kTokenId_EXCLAMATION, _q.kTokenId_DOT)
_kFstringStart, _kFstringEnd, _kError, _kComment = (_q.kTokenId_FSTRING_START,
                                                    _q.kTokenId_FSTRING_END,
                                                    _q.kTokenId_ERRORTOKEN, _q.kTokenId_COMMENT)
# Line breaks, comments and line continuations: no part of an expression.
_kLayout = frozenset((_kNewline, _kComment, _q.kTokenId_BACKSLASH))
_kKindOfId = {_kName: "n", _q.kTokenId_AWAIT: "n", _q.kTokenId_ASYNC: "n", _kNumber: "d",
              _kString: "s"}
# The longest number literal at the start of a token the tokenizer read as
# one number: it takes "." and hex letters on, so "1.0.real" is one token.
_kNumberLiteral = re.compile(r"""
    0[xX](?:_?[0-9a-fA-F])+ | 0[bB](?:_?[01])+ | 0[oO](?:_?[0-7])+
  | (?:(?:\d(?:_?\d)*)?\.\d(?:_?\d)* | \d(?:_?\d)*\.?)(?:[eE][-+]?\d(?:_?\d)*)?[jJ]?
""", re.X)
_kOpeners = frozenset("([{")
_kClosers = frozenset(")]}")
_gKeywords = None


def _Tokenize(text, split_fstrings=False):
    """(tokens, ids, byte starts) of the text by the project's tokenizer."""
    starts, ids = [], []
    try:
        toks = _q.Tokenize(text, starts, ids, split_fstrings)
    except UnicodeError:
        # Lone surrogates have no UTF-8 form: read them as replacements.
        text = text.encode("utf-8", "surrogatepass").decode("utf-8", "replace")
        starts, ids = [], []
        toks = _q.Tokenize(text, starts, ids, split_fstrings)
    return toks, ids, starts


def _SplitNumbers(toks, ids, starts):
    """The tokens with each number token that holds more than a number
    literal followed by "." cut there: "1.0.real" reads 1.0, ".", real, as
    the interpreter reads it; a name the cut leaves joins the name that
    follows it directly ("1.0.f" "romhex")."""
    out_t, out_i = [], []
    n = len(toks)
    i = 0
    while i < n:
        tok, kind = toks[i], ids[i]
        m = _kNumberLiteral.match(tok) if kind == _kNumber else None
        if m is None or m.end() == len(tok) or tok[m.end()] != ".":
            out_t.append(tok)
            out_i.append(kind)
            i += 1
            continue
        rest = tok[m.end() + 1:]
        out_t += [m.group(), "."]
        out_i += [_kNumber, _kDot]
        if rest:
            if rest[0] in "0123456789":
                # Another number after the dot: cut it again.
                toks[i], ids[i] = rest, _kNumber
                starts[i] += m.end() + 1
                continue
            if i + 1 < n and ids[i + 1] == _kName and starts[i] + len(tok) == starts[i + 1]:
                rest += toks[i + 1]
                i += 1
            out_t.append(rest)
            out_i.append(_kName if rest[0].isalpha() or rest[0] == "_" else _kError)
        i += 1
    return out_t, out_i


def _FieldText(tail):
    """For the text of an f-string that runs to the end of the text: the text
    of the replacement field the end is in, after the field's "{" (nested
    fields and format specs as the tokenizer reads them), or None when the
    end is in literal text, a format spec or a conversion."""
    toks, ids, starts = _Tokenize(tail, True)
    # Per open field (the first entry stands for the text outside any):
    # [start, braces, parentheses, brackets, in literal text, in a format
    # spec, after a conversion's "!"], kept as the tokenizer keeps its
    # contexts.
    fields = [[-1, 0, 0, 0, False, False, False]]
    for i, kind in enumerate(ids):
        f = fields[-1]
        if kind == _kFstringStart:
            f[4] = True
        elif kind == _kFstringEnd:
            f[4] = False
        elif kind == _kLbrace:
            if f[4] or f[5]:
                fields.append([starts[i], 1, 0, 0, False, False, False])
            elif len(fields) > 1:
                f[1] += 1
        elif len(fields) == 1:
            if kind == _kError:
                return None
        elif kind == _kRbrace:
            f[1] -= 1
            if f[1] == 0:
                fields.pop()
        elif kind == _kLpar:
            f[2] += 1
        elif kind == _kRpar:
            f[2] -= 1
        elif kind == _kLsqb:
            f[3] += 1
        elif kind == _kRsqb:
            f[3] -= 1
        elif kind in (_kColon, _kExclamation) and f[1] == 1 and not f[2] and not f[3]:
            f[5], f[6] = kind == _kColon, kind == _kExclamation
        elif kind == _kError:
            return None  # more fields open than the tokenizer keeps
    f = fields[-1]
    if len(fields) == 1 or f[4] or f[5] or f[6]:
        return None
    return tail.encode("utf-8", "surrogatepass")[f[0] + 1:].decode("utf-8", "replace")


def _Kind(tok, kind):
    """"s" string, "d" number, "n" name, else the token's text."""
    return _kKindOfId.get(kind) or tok


class _Tokens:
    """The tokens of the text before the cursor, comments and line breaks
    left out; `fstring_field` holds the text of the f-string replacement
    field that the text ends in, or None, and `in_string_or_comment` whether
    it ends in a comment or in a string's literal text."""

    def __init__(self, text):
        global _gKeywords
        if _gKeywords is None:
            import keyword
            # Keywords are no atoms, except the three constants.
            _gKeywords = frozenset(keyword.kwlist) - {"None", "True", "False"}
        from parsetools.logicalstmt import IsUnterminatedString
        toks, ids, starts = _Tokenize(text)
        self.fstring_field = None
        self.in_string_or_comment = False
        last = toks[-1] if toks else ""
        self.at_end = bool(last) and text.endswith(last)
        if last and ids[-1] == _kError and _IsFstringStart(last):
            # An f-string left open: the tokenizer joined it into one error
            # token up to the end (or to the blanks that end the text).
            tail = text.encode("utf-8", "surrogatepass")[starts[-1]:]
            self.fstring_field = _FieldText(tail.decode("utf-8", "replace"))
            self.in_string_or_comment = self.fstring_field is None
        elif self.at_end:
            kind = ids[-1]
            if kind == _kComment:
                self.in_string_or_comment = last[-1] not in "\r\n"
            elif kind == _kString:
                self.in_string_or_comment = IsUnterminatedString(last)
        if _kLayout.intersection(ids):
            keep = [k not in _kLayout for k in ids]
            toks = [t for t, k in zip(toks, keep) if k]
            starts = [s for s, k in zip(starts, keep) if k]
            ids = [i for i, k in zip(ids, keep) if k]
        if _kNumber in ids:
            toks, ids = _SplitNumbers(toks, ids, starts)
        self.toks = toks
        self.ids = ids

    def Kind(self, j):
        return _Kind(self.toks[j], self.ids[j])

    def EndsAtom(self, j):
        """Whether token j ends an atom or a primary, so that a "(" or "["
        after it is a call or a subscript."""
        kind = self.Kind(j)
        if kind == "n":
            return self.toks[j] not in _gKeywords
        return kind in ("s", "d", "...", ")", "]", "}")


def _IsFstringStart(tok):
    return _q.GetTokenType(tok, 0, True) == _kFstringStart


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


def EndsHeader(prefix):
    """Whether the text of a def or class statement up to the cursor holds
    the colon that ends its header (outside brackets, so not a lambda's,
    an annotation's or a slice's): what follows it on the line is the
    body."""
    depth = 0
    for tok in _Tokens(prefix).toks:
        if tok in _kOpeners:
            depth += 1
        elif tok in _kClosers:
            depth -= 1
        elif tok == ":" and depth <= 0:
            return True
    return False


def CompletionContext(prefix):
    """(mode, expression text, word, call arguments) for the text before the
    cursor (the statement's text up to it). The mode is "attribute" after
    EXPR., "keyword" at an argument position of a call (right after CALLEE(
    or a comma inside the call), "none" inside a string's literal text or a
    comment, else "name"; inside an f-string's replacement field the field's
    text decides. For "keyword" the expression is the callee and the
    arguments are the positional count and the keyword names of the call's
    complete arguments."""
    t = _Tokens(prefix)
    while t.fstring_field is not None:
        t = _Tokens(t.fstring_field)
    if t.in_string_or_comment:
        return "none", None, "", None
    toks = t.toks
    n = len(toks)
    word = ""
    if n and t.at_end and t.Kind(n - 1) in ("n", "d"):
        if t.Kind(n - 1) == "d":
            return "none", None, "", None  # a number being typed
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

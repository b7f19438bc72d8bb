"""Token ids, token functions, Tokenize and CStringTokenizer."""
import copy
import gc
import pickle
import sys

import pytest

pytestmark = pytest.mark.native

NAME, NUMBER, STRING, NEWLINE = 1, 2, 3, 4
LPAR, RPAR, EQUAL = 7, 8, 22
FSTRING_START, FSTRING_MIDDLE, FSTRING_END = 61, 62, 63
ERRORTOKEN, COMMENT = 201, 202


class StrSub(str):
    pass


class BytesSub(bytes):
    pass


def test_token_id_constants(q):
    ids = {k: getattr(q, k) for k in dir(q) if k.startswith("kTokenId_")}
    assert len(ids) == 66
    assert sorted(ids.values()) == [i for i in range(64) if i != 60] + [201, 202, 203]
    for name, value in [("ENDMARKER", 0), ("NOTEQUAL", 29), ("BACKQUOTE", 25),
                        ("COLONEQUAL", 53), ("OP", 54), ("TYPE_COMMENT", 58),
                        ("EXCLAMATION", 59), ("FSTRING_END", 63), ("ERRORTOKEN", 201),
                        ("BACKSLASH", 203)]:
        assert ids["kTokenId_" + name] == value


@pytest.mark.parametrize("text, start, ok, expected", [
    ("x = 1", 2, False, EQUAL),
    ("x = 1", 1, False, ERRORTOKEN),   # a blank
    ("x = 1", 5, False, ERRORTOKEN),   # the end
    ("x = 1", -3, False, NAME),        # clamped to 0
    ("x = 1", 99, False, ERRORTOKEN),  # clamped to the end
    ("f'x'", 0, False, STRING),
    ("f'x'", 0, True, FSTRING_START),
    ("abc", 1, False, NAME),
    ("'a'", 2, False, STRING),         # a closing quote reads as a string start
    (b".5", 0, False, NUMBER),
    (b".a", 0, False, 23),
    ("é=1", 2, False, EQUAL),          # byte offsets also for a str
])
def test_get_token_type(q, probe, text, start, ok, expected):
    assert q.GetTokenType(text, start, ok) == expected
    if not ok:
        assert probe.TypedTokenType(text, start) == expected


@pytest.mark.parametrize("bad, exc", [
    (None, TypeError), (bytearray(b"x"), TypeError), (5, TypeError), (StrSub("x"), TypeError),
    (BytesSub(b"x"), TypeError), ("\udfff", UnicodeEncodeError),
])
def test_get_token_type_rejects(q, bad, exc):
    with pytest.raises(exc):
        q.GetTokenType(bad)


def test_from_utf8_ptr_checks_end_pos(q):
    assert q.GetTokenTypeFromUtf8Ptr(b"x = 1", 2, 5, False) == EQUAL
    assert q.GetTokenTypeFromUtf8Ptr(bytearray(b"f'x'"), 0, 4, True) == FSTRING_START
    assert q.GetTokenTypeFromUtf8Ptr(b"x = 1", 9, 3, False) == ERRORTOKEN  # start clamped
    for end_pos in (6, -1, 1 << 40):
        with pytest.raises(ValueError):
            q.GetTokenTypeFromUtf8Ptr(b"x = 1", 0, end_pos, False)


@pytest.mark.parametrize("text, start, split, expected", [
    ("'abc", 0, False, 4),              # incomplete: the end
    ("   ", 0, False, 3),               # blanks only: the length
    ("ab", 2, False, 2),                # start at the end
    ("x = f'a{b}c' + 1", 4, False, 12),
    ("x = f'a{b}c' + 1", 4, True, 6),
    ("f'{x", 0, False, 4),
    ("f'{x   ", 0, False, 4),           # cut off inside a field: its last token
    ("é = 1", 0, False, 1),             # characters for a str
    ("é = 'ü' #", 4, False, 7),
    ("é = 'ü' #", -5, False, 7),        # a slice index
    (b"\xc3\xa9 = 1", 0, False, 2),     # bytes for bytes
    ("'abc\n", 0, False, 4),            # unterminated on the last line
])
def test_get_token_end(q, text, start, split, expected):
    assert q.GetTokenEnd(text, start, split) == expected


@pytest.mark.parametrize("bad, exc, message", [
    (None, TypeError, "object of type 'NoneType' has no len()"),
    (BytesSub(b"x"), TypeError, "Expected bytes, got BytesSub"),
    (5, TypeError, "Expected unicode, got int"),
    ("\ud800", UnicodeEncodeError, None),
])
def test_get_token_end_rejects(q, bad, exc, message):
    with pytest.raises(exc) as info:
        q.GetTokenEnd(bad, 0, False)
    if message:
        assert str(info.value) == message


def test_token_end_utf8_ptr_checks_positions(q):
    assert q.GetTokenEndUtf8PtrAndLen(b"abc def", 7, 4, False) == 7
    assert q.GetTokenEndUtf8PtrAndLen(bytearray(b"abc def"), 5, 4, False) == 5
    assert q.GetTokenEndUtf8PtrAndLen(b"f'{a}' x", 8, 0, False) == 6
    for remaining, start in [(8, 0), (-1, 0), (7, 8), (7, -1)]:
        with pytest.raises(ValueError):
            q.GetTokenEndUtf8PtrAndLen(b"abc def", remaining, start, False)


class Shrinker:
    """An argument whose conversion empties the bytearray given with it."""

    def __init__(self, buf, value):
        self.buf, self.value = buf, value

    def __index__(self):
        del self.buf[:]
        return self.value

    def __bool__(self):
        del self.buf[:]
        return bool(self.value)


@pytest.mark.parametrize("call", [
    lambda q, b: q.GetTokenTypeFromUtf8Ptr(b, Shrinker(b, 0), 4000, False),
    lambda q, b: q.GetTokenTypeFromUtf8Ptr(b, 0, 4000, Shrinker(b, False)),
    lambda q, b: q.GetTokenEndUtf8PtrAndLen(b, 4000, Shrinker(b, 0), False),
    lambda q, b: q.GetTokenEndUtf8PtrAndLen(b, 4000, 0, Shrinker(b, True)),
])
def test_utf8_ptr_forms_read_the_bytearray_after_converting(q, call):
    # The positions are checked against the bytearray as it is once the
    # other arguments are converted, never read from its released data.
    with pytest.raises(ValueError):
        call(q, bytearray(b"'" * 4000))


def test_texts_of_2gib_are_refused_before_reading(probe):
    # The claimed length is refused before a byte past the real one is read.
    with pytest.raises(OverflowError):
        probe.TokenEndClaimed(b"'abc", 1 << 31, 0)
    with pytest.raises(OverflowError):
        probe.FindStringEnd(b"'abc", 0, 1 << 32)
    assert probe.TokenEndClaimed(b"'abc", 4, 0) == 4


def _available_memory():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


@pytest.mark.skipif(_available_memory() < (6 << 30), reason="needs about 4 GiB free")
def test_real_2gib_text_is_refused(q):
    text = "a" * (1 << 31)  # ASCII: its UTF-8 form is the text itself
    with pytest.raises(OverflowError):
        q.CStringTokenizer(text)
    with pytest.raises(OverflowError):
        q.Tokenize(text)
    with pytest.raises(OverflowError):
        q.GetTokenEnd(text, 0, False)


def test_tokenize_lists(q):
    starts, ids = [], []
    assert q.Tokenize("a(b)", starts, ids) == ["a", "(", "b", ")"]
    assert starts == [0, 1, 2, 3] and ids == [NAME, LPAR, NAME, RPAR]
    # Appended to, never cleared; positions count UTF-8 bytes.
    assert q.Tokenize("é = 1", starts, None) == ["é", "=", "1"]
    assert starts == [0, 1, 2, 3, 0, 3, 5]
    both = ["x"]
    q.Tokenize("a(", both, both)
    assert both == ["x", 0, NAME, 1, LPAR]


def read_tokens(q, text, split=False):
    """Texts, starts and ids of text, read token by token."""
    tok = q.CStringTokenizer(text, split)
    texts, starts, ids = [], [], []
    while not tok.fDone:
        texts.append(tok.CurrTokAsStr())
        starts.append(tok.fStartPos)
        ids.append(tok.fTokenID)
        tok.Next()
    return texts, starts, ids


@pytest.mark.parametrize("text", [
    " " + "a" * 8, " " + "a" * 9, " " + "b" * 16, " " + "c" * 17,  # names that end the text
    "x = abcdefgh_ijklmnop\n",
    "(a<>b) != c ** d **= e ... -> f := g // h",  # two texts of one id; three-byte operators
    "a \0\0 b\0",
    "é1 = ñ + 'ü'",                               # non-ASCII tokens
    "x\r\ny\r",
    " ".join("n%d" % i for i in range(10000)),    # more names than Tokenize keeps
    "x\n" * 40000,                                # starts beyond 65535
])
def test_tokenize_matches_token_by_token_reading(q, text):
    # Tokenize shares the objects of repeated tokens; a second pass gets
    # them from what the first left.
    for data in (text, text.encode()):
        expected = read_tokens(q, data)
        for _ in range(2):
            starts, ids = [], []
            assert (q.Tokenize(data, starts, ids), starts, ids) == expected


@pytest.mark.parametrize("prefill", [[], ["kept", 7]])
def test_tokenize_lists_stay_ordinary_lists(q, prefill):
    starts, ids = list(prefill), list(prefill)
    texts = q.Tokenize("a (b)\n" * 300, starts, ids)
    for items, head, last in [(texts, [], ["a", "(", "b", ")", "\n"]),
                              (starts, prefill, [1794, 1796, 1797, 1798, 1799]),
                              (ids, prefill, [NAME, LPAR, NAME, RPAR, NEWLINE])]:
        assert len(items) == len(head) + 1500
        assert items[:len(head)] == head and items[-5:] == last
        items.append("end")
        items.extend(range(3))
        del items[len(head):len(head) + 1495]
        items.insert(0, None)
        assert items == [None] + head + last + ["end", 0, 1, 2]


def test_tokenize_into_a_list_being_sorted(q):
    # The list looks empty while it is sorted; the sort reports the entries
    # appended meanwhile and keeps its own.
    target = [3, 1, 2]

    def key(v):
        q.Tokenize("a b", target, target)
        return v

    with pytest.raises(ValueError, match="list modified during sort"):
        target.sort(key=key)
    assert target == [1, 2, 3]


def test_tokenize_reentered_during_a_collection(q):
    # The error of an undecodable token is made while Tokenize still holds
    # its gathered entries; a collection that its allocations start runs
    # Python code (a collector callback here, a finaliser would do the same)
    # that tokenizes another text. Each call keeps its own tokenizer and
    # entries, and the lists get those of the tokens before the failing one.
    text = b"alpha = beta(gamma, 'delta')\n" * 50 + b"x \xff y\n"
    texts, starts, ids = read_tokens(q, text[:-5])
    inner = []

    def outer_call(starts, ids):
        return q.Tokenize(text, starts, ids)

    def on_collect(phase, info):
        if phase == "start" and sys._getframe(1).f_code is outer_call.__code__:
            starts, ids = [], []
            inner.append((q.Tokenize("x[1] + y", starts, ids), starts, ids))

    threshold = gc.get_threshold()
    gc.callbacks.append(on_collect)
    got_starts, got_ids = [], []
    try:
        with pytest.raises(UnicodeDecodeError):
            # The next new container starts a collection: the error's own
            # (the set keeps the threshold above 0, which would stop them).
            pad = set()
            gc.set_threshold(gc.get_count()[0])
            outer_call(got_starts, got_ids)
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(on_collect)
    assert (got_starts, got_ids) == (starts, ids)
    assert inner == [(["x", "[", "1", "]", "+", "y"], [0, 1, 2, 3, 5, 7],
                      [NAME, 9, NUMBER, 10, 14, NAME])]
    assert q.Tokenize(text[:-5]) == texts


@pytest.mark.parametrize("text, split, toks, ids", [
    ("x # c\ny", False, ["x", "# c\n", "y"], [NAME, COMMENT, NAME]),
    ("", False, [], []),
    (bytearray(b"x"), False, [], []),
    (7, False, [], []),
    ("f'a{b}'", False, ["f'a{b}'"], [STRING]),
    ("f'a{b}'", True, ["f'", "a", "{", "b", "}", "'"],
     [FSTRING_START, FSTRING_MIDDLE, 26, NAME, 27, FSTRING_END]),
    ("x = f'a{b", False, ["x", "=", "f'a{b"], [NAME, EQUAL, ERRORTOKEN]),
    ("'abc\nx\n", False, ["'abc\nx", "\n"], [ERRORTOKEN, NEWLINE]),
    ("a\\\nb", False, ["a", "\\", "\n", "b"], [NAME, 203, NEWLINE, NAME]),
    ("x\0y", False, ["x", "\0", "y"], [NAME, ERRORTOKEN, NAME]),
    (b"\xff", False, ["\ufffd"], [ERRORTOKEN]),  # one whole token decodes leniently
])
def test_tokenize_table(q, text, split, toks, ids):
    got_ids = []
    assert q.Tokenize(text, None, got_ids, split) == toks
    assert got_ids == ids


def test_tokenize_errors(q):
    with pytest.raises(TypeError) as info:
        q.Tokenize("x", (), None)
    assert str(info.value) == \
        "Argument 'start_list' has incorrect type (expected list, got tuple)"
    with pytest.raises(TypeError) as info:
        q.Tokenize("x", None, {})
    assert "'tok_type_list'" in str(info.value)
    # An undecodable byte inside one of several tokens fails the decoding.
    with pytest.raises(UnicodeDecodeError):
        q.Tokenize(b"a \xff b")
    with pytest.raises(UnicodeEncodeError):
        q.Tokenize("a \ud800")
    # The saved tokenizer is replaced after a failure and keeps working.
    assert q.Tokenize("a b") == ["a", "b"]
    with pytest.raises(TypeError):
        q.Tokenize()


def walk(tok):
    rows = []
    while not tok.fDone:
        rows.append((tok.fTokenID, tok.fStartPos, tok.fEndPos, tok.CurrTokAsStr(),
                     tok.fPriorNestingCount))
        tok.Next()
    return rows


def test_string_tokenizer_nesting(q):
    tok = q.CStringTokenizer("f(x[1], {2})")
    rows = walk(tok)
    assert [r[4] for r in rows] == [0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1]
    assert tok.fPriorNestingCount == 0
    assert (tok.fDone, tok.fTokenID, tok.fStartPos, tok.fEndPos) == (True, -1, -1, -1)
    assert tok.CurrTokAsStr() is None
    tok.Next()
    assert tok.fPriorNestingCount == 0 and tok.fDone


def test_string_tokenizer_state(q):
    text = "only"
    tok = q.CStringTokenizer(text)
    assert tok.CurrTokAsStr() is text
    assert (tok.fStr, tok.fBytes, tok.fSplitFstrings) == (text, None, False)
    assert tok._fTokState == {"id": NAME, "start_pos": 0, "end_pos": 4, "complete": 1}
    tok.InitWith(b"ab cd", True)
    assert tok.fBytes == b"ab cd" and tok.fStr is None and tok.fSplitFstrings is True
    assert tok._fSrcBuffer == {"start_pos": 0, "start": b"ab cd", "end": b"", "next": b" cd",
                               "done": 0}
    tok.InitWith("'abc")
    assert tok._fTokState["complete"] == 0
    tok.InitWith(None)
    assert tok.fDone and tok.fTokenID == -1 and tok.fStr is None and tok.fBytes is None
    assert tok._fSrcBuffer["start"] == b""
    with pytest.raises(AttributeError):
        tok.fDone = False


@pytest.mark.parametrize("bad, exc, message", [
    (BytesSub(b"x"), TypeError, "Expected bytes, got BytesSub"),
    (StrSub("x"), TypeError, "Expected unicode, got StrSub"),
    ("\udc80", UnicodeEncodeError, None),
])
def test_string_tokenizer_rejects(q, bad, exc, message):
    with pytest.raises(exc) as info:
        q.CStringTokenizer(bad)
    if message:
        assert str(info.value) == message


def test_string_tokenizer_cannot_pickle(q):
    tok = q.CStringTokenizer("x")
    for proto in range(pickle.HIGHEST_PROTOCOL + 1):
        with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial __cinit__"):
            pickle.dumps(tok, proto)
    with pytest.raises(TypeError):
        copy.copy(tok)


def test_method_table_honours_python_overrides(q, probe):
    class Upper(q.CStringTokenizer):
        def CurrTokAsStr(self):
            return super().CurrTokAsStr().upper()

    rows = probe.WalkBySlots(Upper(None), "a (b)", False)
    assert [r[3] for r in rows] == ["A", "(", "B", ")"]
    assert [r[4] for r in rows] == [0, 0, 1, 1]
    # A native instance runs the native slots.
    rows = probe.WalkBySlots(q.CStringTokenizer(None), "f'{x}' y", False)
    assert [(r[0], r[3]) for r in rows] == [(STRING, "f'{x}'"), (NAME, "y")]


def test_released_tokenizers_are_recycled_clean(q):
    for _ in range(3):
        toks = [q.CStringTokenizer("a b", True) for _ in range(25)]
        del toks
        fresh = q.CStringTokenizer(None)
        assert fresh.fDone and fresh.fStr is None and fresh.fPriorNestingCount == 0
        assert fresh.fSplitFstrings is False


def nested_fields(n):
    return "f'" + "{x:" * n


def test_fstring_nesting_limit(q):
    # 150 open fields read normally.
    ids = []
    q.Tokenize(nested_fields(150) + "}", None, ids, True)
    assert ids.count(26) == 150
    # The "{" of the 151st is an error token to the end of its line, and every
    # open f-string ends with it: the lines after it are tokenized as code.
    line = nested_fields(151) + "y}}'"
    text = line + "\nclass K: ka = 1\n"
    after = ["\n", "class", "K", ":", "ka", "=", "1", "\n"]
    starts, ids = [], []
    toks = q.Tokenize(text, starts, ids, True)
    assert toks == ["f'"] + ["{", "x", ":"] * 150 + [line[2 + 150 * 3:]] + after
    assert ids[1 + 150 * 3] == ERRORTOKEN and starts[1 + 150 * 3] == 2 + 150 * 3
    assert ids[-7:] == [NAME, NAME, 11, NAME, 22, NUMBER, NEWLINE]
    tok = q.CStringTokenizer(line, True)
    rows = walk(tok)
    assert rows[-1][0] == ERRORTOKEN and len(rows) == 1 + 150 * 3 + 1
    # Joined, the f-string is one error token up to the end of its line.
    starts, ids = [], []
    assert q.Tokenize(text, starts, ids) == [line] + after
    assert ids[0] == ERRORTOKEN and starts[1] == len(line)
    assert q.GetTokenEnd(text, 0, False) == len(line)
    assert q.GetTokenEnd(line, 0, False) == len(line)


@pytest.mark.parametrize("text", [
    b"\x00\x01\x02'\x00\n",
    b"\xff\xfe\xfd{}[]()'''",
    b"f'{\xc3'",
    b"\xed\xa0\x80 = 1",     # an encoded surrogate
    b"\xf4\x90\x80\x80x",    # beyond U+10FFFF
    b"x\xe2\x82",            # cut in the middle of a character
])
def test_binary_input_never_crashes(q, text):
    for split in (False, True):
        tok = q.CStringTokenizer(text, split)
        prev = 0
        while not tok.fDone:
            assert prev <= tok.fStartPos < tok.fEndPos <= len(text)
            prev = tok.fEndPos
            try:
                tok.CurrTokAsStr()
            except UnicodeDecodeError:
                pass
            tok.Next()
        for i in range(len(text) + 1):
            assert q.GetTokenEnd(text, i, split) <= len(text)
            q.GetTokenType(text, i, split)


def test_binary_file(q):
    import sys
    with open(sys.executable, "rb") as f:
        data = f.read(1 << 18)
    n = 0
    tok = q.CStringTokenizer(data, True)
    while not tok.fDone:
        assert tok.fEndPos <= len(data)
        n += 1
        tok.Next()
    assert n > 1000
    try:
        q.Tokenize(data)
    except UnicodeDecodeError:
        pass
    s = q.CNonNestedSearch()
    s.InitWith(data, b"\x7fELF", 0, data.index(b"\0"))
    assert s.FindNext() == 0

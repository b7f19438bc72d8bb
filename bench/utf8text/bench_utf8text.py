"""utf8text measures and conversions against the plain Python way.

Run with the staged tree on the path, e.g.
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/utf8text/bench_utf8text.py
Prints, for long non-ASCII text, the time of each utf8text call divided by the
time of the plain Python code computing the same result (below 1.0: faster),
then the same for short calls, where the cost of the call itself shows: a
position record made and advanced, a join too long for the stack buffer, and
the test of a tuple of strings.
"""
import timeit

from duvadera import utf8text as u

# Mixed text: ASCII code, Latin accents, CJK and an emoji, about 40k characters.
TEXT = ("def naïve_función(x): return '日本語のテキスト' + x  # ünïcödé 😀\n" * 700)
DATA = TEXT.encode()
OFFSETS = [len(DATA) * k // 16 for k in range(1, 16)]
OFFSETS = [o for o in OFFSETS if DATA[o] & 0xC0 != 0x80]  # character starts, for decode()
MID = len(TEXT) // 3


def plain_char_offset():
    for o in OFFSETS:
        len(DATA[:o].decode("utf-8"))


def fast_char_offset():
    for o in OFFSETS:
        u.CharOffsetForUtf8Offset(TEXT, o)


def plain_utf8len():
    len(TEXT.encode("utf-8"))
    len(TEXT[MID:2 * MID].encode("utf-8"))


def fast_utf8len():
    u.Utf8Len(TEXT)
    u.Utf8Len(TEXT, MID, 2 * MID)


def plain_as_utf8():
    TEXT[MID:2 * MID].encode("utf-8")
    DATA[100:5000]


def fast_as_utf8():
    u.AsUtf8(TEXT, MID, 2 * MID)
    u.AsUtf8(DATA, 100, 5000)


class PlainPos:
    __slots__ = ("lineno", "char_col", "utf8_col")

    def __init__(self, lineno, char_col, utf8_col):
        self.lineno, self.char_col, self.utf8_col = lineno, char_col, utf8_col


LINE = "x = naïve(1)\n"
PIECES = ("a" * 60, "é" * 30, None, b"tail", "")
NAMES = tuple("name%d" % i for i in range(20))


def plain_textpos():
    r = PlainPos(3, 4, 6)
    r.lineno += LINE.count("\n")
    r.char_col = 0
    r.utf8_col = 0


def fast_textpos():
    u.TextPosInfo(3, 4, 6).Advance(LINE)


def plain_concat_long():
    b"".join(p.encode() if isinstance(p, str) else p for p in PIECES if p is not None)


def fast_concat_long():
    u.Utf8Concat5(*PIECES)


def plain_sequence_of_strings():
    all(isinstance(x, (str, bytes)) for x in NAMES)


def fast_sequence_of_strings():
    u.IsSequenceOfStrings(NAMES)


CASES = [
    ("CharOffsetForUtf8Offset", fast_char_offset, plain_char_offset),
    ("Utf8Len", fast_utf8len, plain_utf8len),
    ("AsUtf8", fast_as_utf8, plain_as_utf8),
]
SHORT_CASES = [
    ("TextPosInfo + Advance", fast_textpos, plain_textpos),
    ("Utf8Concat5 (long)", fast_concat_long, plain_concat_long),
    ("IsSequenceOfStrings", fast_sequence_of_strings, plain_sequence_of_strings),
]


def best(func, number):
    return min(timeit.repeat(func, number=number, repeat=5)) / number


def main():
    # Sanity: both ways compute the same results.
    assert [u.CharOffsetForUtf8Offset(TEXT, o) for o in OFFSETS] == \
        [len(DATA[:o].decode()) for o in OFFSETS]
    assert u.Utf8Len(TEXT, MID, 2 * MID) == len(TEXT[MID:2 * MID].encode())
    assert u.AsUtf8(TEXT, MID, 2 * MID) == TEXT[MID:2 * MID].encode()
    print("text: %d characters, %d UTF-8 bytes" % (len(TEXT), len(DATA)))
    assert u.Utf8Concat5(*PIECES) == ("a" * 60 + "é" * 30 + "tail").encode()
    assert u.IsSequenceOfStrings(NAMES)
    print("%-26s %12s %12s %8s" % ("operation", "utf8text", "python", "ratio"))
    for name, fast, plain in CASES:
        t_fast, t_plain = best(fast, 200), best(plain, 200)
        print("%-26s %10.2fus %10.2fus %8.3f" % (name, t_fast * 1e6, t_plain * 1e6, t_fast / t_plain))
    for name, fast, plain in SHORT_CASES:
        t_fast, t_plain = best(fast, 20000), best(plain, 20000)
        print("%-26s %10.0fns %10.0fns %8.3f" % (name, t_fast * 1e9, t_plain * 1e9, t_fast / t_plain))


if __name__ == "__main__":
    main()

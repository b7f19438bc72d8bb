"""utf8text measures and conversions against the plain Python way.

Run with the staged tree on the path, e.g.
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/utf8text/bench_utf8text.py
Prints, for long non-ASCII text, the time of each utf8text call divided by the
time of the plain Python code computing the same result (below 1.0: faster).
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


CASES = [
    ("CharOffsetForUtf8Offset", fast_char_offset, plain_char_offset),
    ("Utf8Len", fast_utf8len, plain_utf8len),
    ("AsUtf8", fast_as_utf8, plain_as_utf8),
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
    print("%-26s %12s %12s %8s" % ("operation", "utf8text", "python", "ratio"))
    for name, fast, plain in CASES:
        t_fast, t_plain = best(fast, 200), best(plain, 200)
        print("%-26s %10.2fus %10.2fus %8.3f" % (name, t_fast * 1e6, t_plain * 1e6, t_fast / t_plain))


if __name__ == "__main__":
    main()

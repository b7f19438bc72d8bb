"""Seeded random texts through the tokenizer and the non-nested search.

Checks the invariants every input must keep (tokens in order and inside the
text, searches returning offsets in range) and, above all, that nothing
crashes; scripts/test.d/quickops.sh runs this under the address sanitizer
with more iterations (QUICKOPS_FUZZ_ITERATIONS).
"""
import os
import random

import pytest

pytestmark = pytest.mark.native

ITERATIONS = int(os.environ.get("QUICKOPS_FUZZ_ITERATIONS", "150"))

PIECES = [
    b"'", b'"', b"'''", b'"""', b"f'", b'f"', b"rf'", b"b'", b"F'''", b"{", b"}", b"{{", b"}}",
    b"(", b")", b"[", b"]", b":", b"!", b"!r", b"=", b"\\", b"\\\n", b"\n", b"\r", b"\r\n",
    b" ", b"\t", b"#", b"# c\n", b"x", b"if", b"1", b"0x_f", b"1e-", b".", b"...", b";", b",",
    b"\xc3\xa9", b"\xf0\x90\x90\x80", b"\xe2\x82", b"\xff", b"\x80", b"\x00", b"@=", b"->",
]


def random_text(rng):
    n = rng.randint(0, 40)
    parts = [rng.choice(PIECES) if rng.random() < 0.85 else bytes([rng.randrange(256)])
             for _ in range(n)]
    return b"".join(parts)


def check_tokenizer(q, text, split):
    tok = q.CStringTokenizer(text, split)
    nbytes = len(text.encode("utf-8")) if isinstance(text, str) else len(text)
    prev_end = 0
    steps = 0
    texts, starts, ids = [], [], []
    failed = False
    while not tok.fDone:
        steps += 1
        assert steps <= nbytes + 1
        assert prev_end <= tok.fStartPos < tok.fEndPos <= nbytes, (text, tok.fStartPos)
        prev_end = tok.fEndPos
        starts.append(tok.fStartPos)
        ids.append(tok.fTokenID)
        try:
            texts.append(tok.CurrTokAsStr())
        except UnicodeDecodeError:
            failed = True
        tok.Next()
    # Tokenize (which shares the texts of repeated tokens) gives the same.
    got_starts, got_ids = [], []
    try:
        got = q.Tokenize(text, got_starts, got_ids, split)
    except UnicodeDecodeError:
        got = None
    assert got == (None if failed else texts)
    # After a failure the lists keep the entries of the tokens before it.
    assert starts[:len(got_starts)] == got_starts and ids[:len(got_ids)] == got_ids
    if got is not None:
        assert len(got_starts) == len(starts)


def check_search(q, probe, text, rng):
    find = rng.choice([b";", b",", b"(", b"'", b"ab", b"x", b"\n"])
    limit = text.find(b"\0")
    limit = len(text) if limit < 0 else limit
    start = rng.randint(0, limit)
    end = rng.randint(start, limit)
    s = q.CNonNestedSearch()
    s.InitWith(text, find, start, end)
    found = []
    while True:
        r = s.FindNext()
        if r == -1:
            break
        assert start <= r and r + len(find) <= end
        found.append(r)
    assert found == sorted(set(found))
    assert probe.InlineSearch(text, find, start, end) == found


@pytest.mark.parametrize("seed", range(4))
def test_random_texts(q, probe, seed):
    rng = random.Random(seed)
    for _ in range(ITERATIONS):
        text = random_text(rng)
        for split in (False, True):
            check_tokenizer(q, text, split)
            for i in range(0, len(text) + 1, 3):
                assert 0 <= q.GetTokenEnd(text, i, split) <= len(text)
                q.GetTokenType(text, i, split)
        check_search(q, probe, text, rng)
        if rng.random() < 0.2:
            try:
                s = text.decode("utf-8")
            except UnicodeDecodeError:
                continue
            check_tokenizer(q, s, rng.random() < 0.5)
            for i in range(0, len(s) + 1, 2):
                assert 0 <= q.GetTokenEnd(s, i, False) <= len(s)

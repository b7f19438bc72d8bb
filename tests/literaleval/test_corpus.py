"""The differential over the standard library's module-level literal
assignments: literal typing and the value finder against Python's own
evaluation, but where the Parts prescribe otherwise (corpus.py)."""
import pytest

import duvadera.symboldata as sd
from corpus import NO_VALUE, expected_class, expected_value, literal_texts

pytestmark = pytest.mark.corpus

TEXTS = literal_texts(3000)


def test_the_corpus_is_large_enough():
    assert len(TEXTS) >= 1000


def test_literal_typing_agrees_with_python(env):
    ctx = env.ctx()
    wrong = []
    for text in TEXTS:
        r = set()
        env.support._AddResolvedsForLiteral(r, None, text, env.mod, "", ctx)
        plain = {s.scope_name for s in r if s.ibytes == b":i" and "[" not in s.scope_name}
        want = expected_class(text)
        if plain != ({want} if want else set()):
            wrong.append((text, plain, want))
    assert wrong == []


def test_value_finder_agrees_with_python(env):
    ctx = env.ctx()
    wrong = []
    for text in TEXTS:
        got = env.finder.FindValues(sd.FullyScopedName(env.mod, "", text), ctx)
        want = expected_value(text)
        want = [] if want is NO_VALUE else [want]
        if got != want or [type(v) for v in got] != [type(v) for v in want]:
            wrong.append((text, got, want))
    assert wrong == []

"""Every Python form of both classes called with random arguments, on
initialised, uninitialised and handed-back objects: errors, never a crash or
an error left pending."""
import os
import random

import pytest

import duvadera.inferencestate as st
from conftest import Logger, Term
from tarvtest import fuzz_call

pytestmark = pytest.mark.native

VALUES = [None, 0, -1, 2.5, "", "x", b"x", (), [], {}, set(), frozenset(), object(),
          10 ** 30, float("nan"), Term("T"), ("L", "s"), [("L", "s")], {("L", "s")}]
EXPECTED = (TypeError, ValueError, AssertionError, NotImplementedError, OverflowError,
            AttributeError)


def test_fuzz_python_forms(capsys):
    rng = random.Random(int(os.environ.get("INFERENCESTATE_FUZZ_SEED", "31")))
    top = st.CInferContext(logger=Logger())
    ctxs = [top, top.SubContext(), top.SubContext(True).SubContext(),
            st.CInferContext.__new__(st.CInferContext)]
    gone = top.SubContext()
    gone.Done()
    ctxs.append(gone)
    caches = [st.CContextAwareCache("c", 5),
              st.CContextAwareCache.__new__(st.CContextAwareCache)]
    VALUES.extend(ctxs[:2])
    targets = [getattr(obj, name) for obj in ctxs + caches for name in dir(type(obj))
               if not name.startswith("__") and name != "Done" and name != "destroy"
               and callable(getattr(obj, name))]
    for _ in range(int(os.environ.get("INFERENCESTATE_FUZZ_ROUNDS", "3000"))):
        func = rng.choice(targets)
        args = [rng.choice(VALUES) for _ in range(rng.randrange(5))]
        fuzz_call(func, *args, expect=EXPECTED)
    capsys.readouterr()
    caches[0].destroy()

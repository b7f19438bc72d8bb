"""Puts the staged tree (and the test-only extensions) on sys.path and makes
the shared helper module, tarvtest, importable from every suite."""
import os
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
if _HERE not in sys.path:
    sys.path.insert(0, _HERE)

import tarvtest  # noqa: E402

tarvtest.use_staged_tree()
from tarvtest import BUILD, ROOT, STAGE_LIB, TESTMODS  # noqa: E402,F401

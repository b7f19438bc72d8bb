"""Fixtures of the call-matching suite: the name-lookup suite's core over
sources scanned whole into the record cache."""
import os
import sys

for _suite in ("lookup", "resolve"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", _suite))

from lookupenv import *  # noqa: E402,F401,F403

"""Fixtures of the secondary-scanner suite: the real inference core over the
name-lookup suite's record cache, extended with what the secondary scanners
ask of a record cache."""
import os
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_HERE, "..", "lookup"))
sys.path.insert(0, _HERE)

from lookupenv import clean_state  # noqa: E402,F401
from secondaryenv import env  # noqa: E402,F401
from fakes import world  # noqa: E402,F401

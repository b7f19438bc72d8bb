"""Fixtures of the completion suite: the name-lookup suite's world (a real
inference core over scanned records)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lookup"))

from lookupenv import *  # noqa: E402,F401,F403

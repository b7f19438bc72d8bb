"""Fixtures of the name-lookup suite (shared with the resolution suite)."""
from lookupenv import *  # noqa: F401,F403

"""Fixtures of the class-details suite: the name-lookup suite's core over
hand-built records, and makers of class records and their details."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lookup"))

from lookupenv import *  # noqa: E402,F401,F403

import duvadera.inferencecore as ic  # noqa: E402
import duvadera.symboldata as sd  # noqa: E402


def cls_single(loc, scope_name, bases="()", scope=""):
    """The class record of `scope_name` (index and subscripts included) with
    the bases text `bases`, read in `scope`."""
    name, index, subs = sd.SplitScopeNameFromSuffixes(scope_name)
    return sd.SingleResolvedInfo(sd.BuildClassInfo(name, index, subs, bases), loc, scope, None)


@pytest.fixture
def support(env):
    return env.core._fTypingSupportImpl


@pytest.fixture
def details(support):
    """details(loc, scope_name, bases="()", **kw): a new CClassDetailsImpl."""
    def Make(loc, scope_name, bases="()", **kw):
        single = cls_single(loc, scope_name, bases)
        return ic.CClassDetailsImpl(single, {single}, support, **kw)
    return Make

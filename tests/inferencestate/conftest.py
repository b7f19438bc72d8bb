"""Shared fixtures of the duvadera.inferencestate suite: a registry whose
inference core has a logger, loggers that write to a buffer, terms, and
chains of contexts."""
import io
import sys

import pytest

import duvadera._quickops as qo
import duvadera.inferencestate as st
import duvadera.symboldata as sd
import singleton


# Checks written as assertions hold only without -O.
ASSERTS = not sys.flags.optimize


def Term(name, scope="s", loc=None):
    return sd.CFullyScopedName(loc, scope, name)


def Logger(out=None):
    """A logger that writes to `out` (a buffer), or a silent one."""
    log = qo.CLogger("ctx")
    if out is not None:
        log.SetOutputFile(out)
    return log


class _Holder:
    pass


@pytest.fixture(autouse=True)
def registry():
    """The IDE's registry with an inference core whose logger is silent; the
    test may swap the logger (registry.fLog)."""
    mgr, core = _Holder(), _Holder()
    core.fLog = Logger()
    mgr.fInferenceCore = core
    reg = singleton.GetSingletons()
    old = reg.fAnalysisMgr
    reg.fAnalysisMgr = mgr
    yield core
    reg.fAnalysisMgr = old


@pytest.fixture
def logged():
    """A logger writing to a buffer: (logger, buffer)."""
    out = io.StringIO()
    return Logger(out), out


def Chain(depth=3, **kw):
    """A chain A <- B <- C ...: the list from the top."""
    top = st.CInferContext(**kw)
    chain = [top]
    for _ in range(depth - 1):
        chain.append(chain[-1].SubContext())
    return chain

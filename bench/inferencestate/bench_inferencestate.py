"""Context churn of the inference context, in one run.

Run optimised, as the IDE runs its interpreter (the bench_inferencestate target does it):
    PYTHONPATH=build/stage/lib:build/testmods /usr/bin/python3 -O \
        bench/inferencestate/bench_inferencestate.py

One round: a chain of 8 contexts under a top-level one, each made by
SubContext, each adding a new (location, scope) pair (which walks to the
top) and asking OutOfTime; the leaf marked incomplete; then every context
handed back with Done, bottom up. The pool is warm, and each round starts
with the top-level context's scopes seen empty, as each request does.

Targets:
  from Python              >= 5 x the pure-Python model below
  natively (probe)         >= 30 x the pure-Python model
Floor: the set.add / list.append / list.pop calls of a round made directly
from Python, and the same from native code through the C API (the pool pop,
the two new sets and three lists of each _Init, the scope pair and its
adds, the pool append): what any implementation pays.
"""
import time

import duvadera._quickops as qo
import duvadera.inferencestate as st
import inferfamily_probe as probe

DEPTH = 8
ROUNDS = 20_000
REPEAT = 7
LOG_INDENT = "  "


class PyCtx:
    """The pure-Python model: the 22 fields, a list pool, the same walks."""
    __slots__ = ("fIncomplete", "end_time", "fScopesSeen", "fTermsLookedFor",
                 "fMaxTermsToLookFor", "abandoned", "fParentCtx", "fScopeStack", "fWholeExpr",
                 "fReasonIncomplete", "fIgnoreCache", "fDontScan", "fNeedsScan", "fLog",
                 "fLoggingEnabled", "fLoggingPrefix", "_fCurrentSubTerm",
                 "_fCurrentSubTermStepList", "_fResolutionStepList", "_fStartTime",
                 "_fIsolatedCount", "_fIsolatedFromReasons")
    kOutOfTime = "out-of-time"
    pool = []

    def _Init(self, end_time, terms, parent_ctx, logger, ignore_cache, dont_scan, max_terms,
              isolated, whole_expr):
        self._fIsolatedCount = 1 if isolated else 0
        self._fIsolatedFromReasons = None
        now = time.time()
        self._fStartTime = now
        self.end_time = now + 0.5 if end_time < 0.0 else end_time
        self.fScopesSeen = set()
        self.fTermsLookedFor = set(terms)
        if whole_expr is not None:
            self.fTermsLookedFor.add(whole_expr)
        self.fMaxTermsToLookFor = max_terms
        self.abandoned = False
        self.fParentCtx = parent_ctx
        self.fScopeStack = []
        self.fWholeExpr = whole_expr
        self.fIncomplete = False
        self.fReasonIncomplete = None
        self.fIgnoreCache = ignore_cache
        self.fDontScan = dont_scan
        self.fNeedsScan = None
        self.fLog = logger
        self.fLoggingEnabled = logger.fOutputFile is not None
        self.fLoggingPrefix = ""
        self._fCurrentSubTerm = None
        self._fCurrentSubTermStepList = None
        self._fResolutionStepList = []

    def Done(self):
        self._fIsolatedCount = 0
        self._fIsolatedFromReasons = None
        self._fStartTime = self.end_time = 0.0
        self.fMaxTermsToLookFor = 0
        self.abandoned = self.fIncomplete = self.fIgnoreCache = self.fDontScan = False
        self.fLoggingEnabled = False
        self.fScopesSeen = self.fTermsLookedFor = self.fParentCtx = self.fScopeStack = None
        self.fWholeExpr = self.fReasonIncomplete = self.fNeedsScan = self.fLog = None
        self.fLoggingPrefix = self._fCurrentSubTerm = self._fCurrentSubTermStepList = None
        self._fResolutionStepList = None
        PyCtx.pool.append(self)

    def SubContext(self, isolated=False):
        terms = () if isolated else self.fTermsLookedFor
        child = PyCtx.pool.pop() if PyCtx.pool else PyCtx()
        child._Init(self.end_time, terms, self, self.fLog, self.fIgnoreCache, self.fDontScan,
                    self.fMaxTermsToLookFor, isolated, None)
        if self.fLoggingEnabled:
            child.fLoggingPrefix = self.fLoggingPrefix + LOG_INDENT
        return child

    def _Isolated(self, reason):
        return self._fIsolatedCount != 0 and (
            reason is None or self._fIsolatedFromReasons is None
            or reason in self._fIsolatedFromReasons)

    def AddScopeSeen(self, loc, scope_name):
        pair = (loc, scope_name)
        ctx = self
        while ctx is not None:
            n = len(ctx.fScopesSeen)
            ctx.fScopesSeen.add(pair)
            if len(ctx.fScopesSeen) == n:
                return
            ctx = ctx.fParentCtx

    def MarkAsIncomplete(self, reason, stop_at_isolated=True):
        if stop_at_isolated and self.fIncomplete:
            return
        ctx = self
        while ctx is not None:
            if not ctx.fIncomplete:
                ctx.fIncomplete = True
                ctx.fReasonIncomplete = reason
            if stop_at_isolated and ctx._Isolated(reason):
                return
            ctx = ctx.fParentCtx

    def OutOfTime(self):
        if self.abandoned:
            return True
        if not time.time() > self.end_time:
            return self.abandoned
        raise AssertionError("the benchmark runs within its budget")


def Churn(top, names, rounds):
    """One timed run of the churn from Python (the model or the module)."""
    t0 = time.perf_counter()
    k = 0
    for _ in range(rounds):
        top.fScopesSeen.clear()
        chain = [top]
        for _ in range(DEPTH):
            child = chain[-1].SubContext()
            child.AddScopeSeen("L", names[k])
            k += 1
            child.OutOfTime()
            chain.append(child)
        chain[-1].MarkAsIncomplete("R")
        for ctx in reversed(chain[1:]):
            ctx.Done()
    return time.perf_counter() - t0


def Floor(names, rounds):
    """The container calls of the churn made directly from Python."""
    pool = [set() for _ in range(DEPTH)]
    top = set()
    t0 = time.perf_counter()
    k = 0
    for _ in range(rounds):
        top.clear()
        sets = [top]
        for _ in range(DEPTH):
            sets.append(pool.pop())
            pair = ("L", names[k])
            k += 1
            for s in sets:
                s.add(pair)
        for s in reversed(sets[1:]):
            s.clear()
            pool.append(s)
    return time.perf_counter() - t0


def Best(fn):
    return min(fn() for _ in range(REPEAT))


def main():
    log = qo.CLogger("bench")
    # Deadlines far ahead, so OutOfTime reads the clock and answers false.
    far = time.time() + 3600.0
    names = ["s%d" % i for i in range(ROUNDS * DEPTH)]

    def Model():
        top = PyCtx()
        top._Init(far, (), None, log, False, False, 16, False, None)
        return Churn(top, names, ROUNDS)

    def Module():
        return Churn(st.CInferContext(end_time=far, logger=log), names, ROUNDS)

    def Native():
        return probe.ctx_churn(st.CInferContext(end_time=far, logger=log), DEPTH, ROUNDS, "R",
                               "L")

    Model(), Module(), Native()         # warm pools and caches
    t_model, t_module, t_native = Best(Model), Best(Module), Best(Native)
    t_floor = Best(lambda: Floor(names, ROUNDS))
    t_cfloor = Best(lambda: probe.ctx_churn_floor(DEPTH, ROUNDS, "L"))
    per = ROUNDS
    print("context churn, depth %d, %d rounds (best of %d)" % (DEPTH, ROUNDS, REPEAT))
    print("  %-40s %8.2f us/round" % ("pure-Python model", t_model / per * 1e6))
    print("  %-40s %8.2f us/round" % ("module, from Python", t_module / per * 1e6))
    print("  %-40s %8.2f us/round" % ("module, natively (probe)", t_native / per * 1e6))
    print("  %-40s %8.2f us/round" % ("floor: container calls from Python", t_floor / per * 1e6))
    print("  %-40s %8.2f us/round" % ("floor: the same calls natively", t_cfloor / per * 1e6))
    rows = [("from Python vs model", t_model / t_module, 5.0),
            ("natively vs model", t_model / t_native, 30.0),
            ("model vs Python floor", t_model / t_floor, None),
            ("model vs native floor (the most any can reach)", t_model / t_cfloor, None),
            ("natively vs native floor (the module's own cost)", t_cfloor / t_native, None)]
    for name, ratio, target in rows:
        verdict = "" if target is None else ("met" if ratio >= target else "MISSED")
        print("  %-46s %6.1f x  %s" % (name, ratio, "(target >= %g: %s)" % (target, verdict)
                                       if target else ""))


if __name__ == "__main__":
    main()

"""A plain Python model of the inference context and the result cache, the
oracle of the randomised comparison: the same fields, pool and walks, with
the same mended faults (a second give-back ignored, a loop refused)."""
import sys
import traceback

ASSERTS = not sys.flags.optimize
LOG_INDENT = "  "
REASONS = ["out-of-time", "recursive-inference", "cannot-scan", "too-many-terms",
           "missing-import-star", "unresolved-base-class", "hierarchy-too-deep"]


class Module:
    """The module's shared state: the budget, the pool and the clock."""

    def __init__(self, clock, budget=0.5):
        self.clock, self.budget, self.pool = clock, budget, []


class Ctx:
    FIELDS = ["fIncomplete", "end_time", "fScopesSeen", "fTermsLookedFor", "fMaxTermsToLookFor",
              "abandoned", "fParentCtx", "fScopeStack", "fWholeExpr", "fReasonIncomplete",
              "fIgnoreCache", "fDontScan", "fNeedsScan", "fLog", "fLoggingEnabled",
              "fLoggingPrefix", "_fCurrentSubTerm", "_fCurrentSubTermStepList",
              "_fResolutionStepList", "_fStartTime", "_fIsolatedCount", "_fIsolatedFromReasons"]
    __slots__ = FIELDS + ["mod", "in_pool"]
    kOutOfTime, kRecursiveInference, kCannotScan, kTooManyTerms, kMissingImportStar, \
        kUnresolvedBaseClass, kHierarchyTooDeep = REASONS

    def __init__(self, mod):
        self.mod, self.in_pool = mod, False
        self._Clear()

    def _Clear(self):
        for name in self.FIELDS:
            setattr(self, name, None)
        self.fIncomplete = self.abandoned = self.fIgnoreCache = self.fDontScan = False
        self.fLoggingEnabled = False
        self.end_time = self._fStartTime = 0.0
        self.fMaxTermsToLookFor = self._fIsolatedCount = 0

    def Chain(self):
        c = self
        while c is not None:
            yield c
            c = c.fParentCtx

    # -- 21.101
    def _Init(self, end_time=-1.0, terms=(), parent_ctx=None, logger=None, ignore_cache=False,
              dont_scan=False, max_terms=16, isolated=False, whole_expr=None):
        if parent_ctx is not None and self in list(parent_ctx.Chain()):
            raise ValueError("parent_ctx would make the context chain a loop")
        self.in_pool = False
        self._fIsolatedCount = 1 if isolated else 0
        self._fIsolatedFromReasons = None
        now = self.mod.clock()
        self._fStartTime = now
        assert logger is not None
        self.end_time = now + self.mod.budget if end_time < 0.0 else end_time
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
        self.fIgnoreCache, self.fDontScan = bool(ignore_cache), bool(dont_scan)
        self.fNeedsScan = None
        self.fLog = logger
        self.fLoggingEnabled = logger.fOutputFile is not None
        self.fLoggingPrefix = ""
        self._fCurrentSubTerm = self._fCurrentSubTermStepList = None
        self._fResolutionStepList = []

    def Done(self):
        if self.in_pool:
            return
        self._Clear()
        self.mod.pool.append(self)
        self.in_pool = True

    def SubContext(self, isolated=False):
        terms = () if isolated else self.fTermsLookedFor
        child = self.mod.pool.pop() if self.mod.pool else Ctx(self.mod)
        child._Init(self.end_time, terms, self, self.fLog, self.fIgnoreCache, self.fDontScan,
                    self.fMaxTermsToLookFor, isolated, None)
        if self.fLoggingEnabled:
            child.fLoggingPrefix = self.fLoggingPrefix + LOG_INDENT
        return child

    def SetWholeExpr(self, whole_expr, add):
        if ASSERTS and (whole_expr is None or self.fWholeExpr is not None):
            raise AssertionError()
        self.fWholeExpr = whole_expr
        if add:
            self.fTermsLookedFor.add(whole_expr)

    # -- 21.102
    def Isolated(self, reason):
        return self._fIsolatedCount != 0 and (
            reason is None or self._fIsolatedFromReasons is None
            or reason in self._fIsolatedFromReasons)

    def MarkAsIncomplete(self, reason, stop_at_isolated=True):
        if stop_at_isolated and self.fIncomplete:
            return
        for c in self.Chain():
            if not c.fIncomplete:
                c.fIncomplete, c.fReasonIncomplete = True, reason
            if stop_at_isolated and c.Isolated(reason):
                return

    def MarkIncompleteForUnresolvedBaseClass(self):
        self.MarkAsIncomplete(self.kUnresolvedBaseClass)

    def MarkIncompleteForRecursiveInference(self, term):
        reason = self.kRecursiveInference
        for c in self.Chain():
            if c.fWholeExpr == term:
                return
            c.fIncomplete, c.fReasonIncomplete = True, reason
            if c.Isolated(reason):
                break
        print("Unable to find whole expression")
        self._PrintCtxStack()

    def MarkIncompleteForTooManyTerms(self):
        top = self._FindTopExpr(True)
        for c in self.Chain():
            if c.fWholeExpr == top:
                return
            c.fIncomplete, c.fReasonIncomplete = True, self.kTooManyTerms
        if ASSERTS:
            print("Unable to find top of ctx stack")
            self._PrintCtxStack()

    def _FindTopExpr(self, isolated_only):
        top = None
        for c in self.Chain():
            if c.fWholeExpr is not None:
                top = c.fWholeExpr
            if isolated_only and c._fIsolatedCount != 0:
                break
        return top

    def ClearIncomplete(self):
        if ASSERTS and self.fReasonIncomplete == self.kOutOfTime:
            raise AssertionError()
        reason = self.fReasonIncomplete
        if reason is None:
            return
        for c in self.Chain():
            c.fIncomplete, c.fReasonIncomplete = False, None
            if c.Isolated(reason):
                break

    def StartIsolating(self, reason):
        self._fIsolatedCount += 1
        if self._fIsolatedFromReasons is None:
            self._fIsolatedFromReasons = {}
        self._fIsolatedFromReasons[reason] = self._fIsolatedFromReasons.get(reason, 0) + 1

    def EndIsolating(self, reason, propagate_incomplete_up=True):
        self._fIsolatedCount -= 1
        reasons = self._fIsolatedFromReasons
        if reasons is not None and reason in reasons:
            reasons[reason] -= 1
            if reasons[reason] == 0:
                del reasons[reason]
                if not reasons:
                    self._fIsolatedFromReasons = None
        if (self._fIsolatedCount == 0 and propagate_incomplete_up and self.fIncomplete
                and self.fParentCtx is not None):
            self.fParentCtx.MarkAsIncomplete(self.fReasonIncomplete)

    def IsolatedIgnoringTermLookedFor(self, term):
        for c in self.Chain():
            if c.fTermsLookedFor is None:
                raise TypeError("'NoneType' object is not iterable")
            if term in c.fTermsLookedFor:
                return True
        return False

    def OutOfTime(self):
        if self.abandoned:
            return True
        now = self.mod.clock()
        if not now > self.end_time:
            return self.abandoned
        if self.fLoggingEnabled:
            self.fLog("Abandoning inference, out of time: end time = {:0.3f}; now = {:0.3f}"
                      .format(self.end_time, now))
            print("  stack is:")
            traceback.print_stack()
        self._Abandon()
        return self.abandoned

    def _Abandon(self):
        self.MarkAsIncomplete(self.kOutOfTime, False)
        for c in self.Chain():
            c.abandoned = True

    def _PrintCtxStack(self):
        index = 0 if self.fParentCtx is None else self.fParentCtx._PrintCtxStack() + 1
        print("  {}: start time = {:0.3f}; whole expr: {!r}".format(index, self._fStartTime,
                                                                      self.fWholeExpr))
        return index

    def _DbgDisableTimeChecks(self):
        for c in self.Chain():
            c.end_time = float(2 ** 63 - 1)

    # -- 21.103
    def AddScopeSeen(self, loc, scope_name):
        pair = (loc, scope_name)
        for c in self.Chain():
            if pair in c.fScopesSeen:
                return
            c.fScopesSeen.add(pair)

    def UpdateScopesSeen(self, scopes_seen):
        for c in self.Chain():
            n = len(c.fScopesSeen)
            c.fScopesSeen.update(scopes_seen)
            if len(c.fScopesSeen) == n:
                return

    def AddToNeedsScan(self, to_add):
        for c in self.Chain():
            if c.fNeedsScan is None:
                c.fNeedsScan = set()
            c.fNeedsScan.update(to_add)

    def AddResolutionStep(self, term, resolved, sub_steps=()):
        step = (term, resolved, sub_steps)
        if self._fCurrentSubTermStepList is not None:
            self._fCurrentSubTermStepList.append(step)
            return
        if ((term == self.fWholeExpr or self.fWholeExpr is None) and not self._fResolutionStepList
                and len(sub_steps) == 1 and sub_steps[0][0] == term
                and sub_steps[0][1] == resolved):
            self._fResolutionStepList.append(sub_steps[0])
            return
        self._fResolutionStepList.append(step)

    def BeginSubStep(self, part):
        if ASSERTS and not (self._fCurrentSubTerm is None
                            and self._fCurrentSubTermStepList is None):
            raise AssertionError()
        self.Log("Begin sub step: %r", (part,))
        self._fCurrentSubTermStepList = []
        self._fCurrentSubTerm = part
        self.IncreaseLogIndent()

    def EndSubStep(self, resolved):
        term, steps = self._fCurrentSubTerm, self._fCurrentSubTermStepList
        self._fCurrentSubTerm = self._fCurrentSubTermStepList = None
        if len(steps) == 1 and steps[0][0] == term and steps[0][1] == resolved:
            self._fResolutionStepList.append(steps[0])
        else:
            self._fResolutionStepList.append((term, resolved, steps))
        self.DecreaseLogIndent()
        self.Log("End sub step: %r", (resolved,))

    def GetResolutionStepList(self):
        if self._fCurrentSubTermStepList is not None:
            raise NotImplementedError()
        return self._fResolutionStepList

    def GetLastResolutionStep(self):
        if self._fCurrentSubTermStepList:
            return self._fCurrentSubTermStepList[-1]
        if not self._fResolutionStepList:
            return None
        return self._fResolutionStepList[-1]

    def Log(self, text, args=()):
        if self.fLoggingEnabled:
            self.fLog(self.fLoggingPrefix + text, *tuple(args))

    def IncreaseLogIndent(self):
        self.fLoggingPrefix += LOG_INDENT

    def DecreaseLogIndent(self):
        self.fLoggingPrefix = self.fLoggingPrefix[:-len(LOG_INDENT)]


class Cache:
    """The result cache over a plain dict (no scope invalidation here)."""

    def __init__(self, mod):
        self.mod, self.entries = mod, {}

    def FindCachedResult(self, key, ctx):
        value, scopes = self.entries.get(key, (None, frozenset()))
        if value is None:
            return None
        result, _steps, reason = value
        if ctx is not None:
            ctx.UpdateScopesSeen(scopes)
            if reason is not None and ctx.fReasonIncomplete is None:
                ctx.MarkAsIncomplete(reason)
        return result

    def StoreCachedResult(self, key, result, ctx, ignore_scopes_seen=False):
        steps = tuple(ctx._fResolutionStepList)
        if ctx.fIncomplete and ctx.fReasonIncomplete in (
                ctx.kOutOfTime, ctx.kTooManyTerms, ctx.kRecursiveInference, ctx.kCannotScan):
            self.entries.pop(key, None)
            return
        scopes = set() if ignore_scopes_seen else ctx.fScopesSeen
        self.entries[key] = ((result, steps, ctx.fReasonIncomplete), frozenset(scopes))

"""The checks written as assertions, with assertions disabled as the IDE
runs (-O): what follows instead of the AssertionError."""
from tarvtest import run_python


def test_assertions_disabled():
    proc = run_python("""
        import duvadera._quickops as qo, duvadera.inferencestate as st, duvadera.symboldata as sd
        t = lambda n: sd.CFullyScopedName(None, "s", n)
        ctx = st.CInferContext(logger=qo.CLogger())
        ctx.SetWholeExpr(t("w"), True)
        ctx.SetWholeExpr(t("v"), False)             # replaced
        print(ctx.fWholeExpr == t("v"), ctx.fTermsLookedFor == {t("w")})
        child = ctx.SubContext()
        child._Abandon()
        child.ClearIncomplete()                      # clears an out-of-time context
        print(child.fIncomplete, child.fReasonIncomplete, ctx.fIncomplete, child.abandoned)
        child.BeginSubStep(t("a"))
        child.AddResolutionStep(t("a"), 1)
        child.BeginSubStep(t("b"))                   # replaces the open sub-term
        print(child._fCurrentSubTerm == t("b"), child.GetCurrentPartStepList())
        child.SetWholeExpr(None, False)
        print(child.fWholeExpr)
    """, "-O")
    assert proc.stdout.splitlines() == [
        "True True", "False None False True", "True []", "None"], proc.stdout + proc.stderr

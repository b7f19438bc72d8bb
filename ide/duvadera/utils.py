"""Stand-in for the IDE's analysis utilities."""


def GetAnalysisForLoc(loc, create=True):
    import singleton
    mgr = singleton.GetSingletons().fAnalysisMgr
    if mgr is None:
        return None
    return mgr.GetAnalysis(loc, create) if hasattr(mgr, 'GetAnalysis') else None

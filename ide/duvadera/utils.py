"""Stand-in for the IDE's analysis utilities."""
import ast

from duvadera import logicalstmt


def ObjectForStringLiteral(text):
    """The str value of the text of one string-literal token (bytes
    literals decoded as Latin-1); None when the text is no such literal."""
    try:
        value = ast.literal_eval(text.strip())
    except (ValueError, SyntaxError, MemoryError, RecursionError):
        return None
    if isinstance(value, bytes):
        return value.decode("latin-1")
    return value if isinstance(value, str) else None


def GetAnalysisForLoc(loc, create=True):
    import singleton
    mgr = singleton.GetSingletons().fAnalysisMgr
    if mgr is None:
        return None
    return mgr.GetAnalysis(loc, create) if hasattr(mgr, 'GetAnalysis') else None


def GetLogicalsFromText(text):
    """The statements of `text` (rows counted from 1), without blank lines and
    comment-only lines."""
    skip = (logicalstmt.kBlankLine, logicalstmt.kComment)
    return [l for l in logicalstmt.LogicalsForText(text, 1) if l.fType not in skip]


def IsPythonSource(loc):
    """.py, .pyi and .pyw files, and existing files whose first line is a
    "#!" line naming python."""
    url = loc.fUrl
    if url.endswith((".py", ".pyi", ".pyw")):
        return True
    path = loc.GetLocalPath() if hasattr(loc, "GetLocalPath") else None
    if not path:
        return False
    try:
        with open(path, "rb") as f:
            first = f.readline(200)
    except OSError:
        return False
    return first.startswith(b"#!") and b"python" in first

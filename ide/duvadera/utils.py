"""Stand-in for the IDE's analysis utilities."""
import ast
import errno
import os
import re
import stat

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


# Called with (path, bytes, stat result) after every whole-file read: the
# host keeps what the analysis read of each file (the content its records
# are made from) from the very bytes the reader got.
gWholeFileReadListeners = []


def ReadRegularFile(path, limit=-1):
    """(the bytes, at most `limit` when not -1; the stat result) of a regular
    file. It is opened without blocking and its type checked on what was
    opened: a pipe or a device put in a file's place could wait for ever.
    Anything but a regular file raises OSError(EINVAL). A whole-file read
    is told to gWholeFileReadListeners."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise OSError(errno.EINVAL, "no regular file", path)
        chunks, left = [], limit
        while left != 0:
            chunk = os.read(fd, 1 << 20 if left < 0 else min(left, 1 << 20))
            if not chunk:
                break
            chunks.append(chunk)
            if left > 0:
                left -= len(chunk)
    finally:
        os.close(fd)
    data = b"".join(chunks)
    if limit < 0:
        for listener in list(gWholeFileReadListeners):
            listener(path, data, st)
    return data, st


def DecodeSource(data):
    """(text, encoding, whether it decoded cleanly) of a source file's bytes,
    in the encoding Python reads them in (PEP 263): a UTF-8 byte-order mark
    (dropped) or a coding declaration on the first two lines decides, else
    UTF-8. What does not decode, or declares an encoding Python refuses, is
    read with replacements."""
    import tokenize
    try:
        encoding = tokenize.detect_encoding(_FirstLines(data))[0]
        return data.decode(encoding), encoding, True
    except SyntaxError:
        # An unknown declaration, one the mark contradicts, or a first line
        # that is no UTF-8: read as UTF-8, a mark dropped.
        encoding = "utf-8-sig"
    except UnicodeDecodeError:
        pass
    return data.decode(encoding, "replace"), encoding, False


# A line as Python's tokenizer ends it; empty only at the end of the bytes.
_kLine = re.compile(rb"[^\r\n]*(?:\r\n|\r|\n)?")


def _FirstLines(data):
    """A readline over the first two lines of `data`: tokenize's own reads
    split at \\n only, so a declaration on a line ended by a bare \\r
    would be missed."""
    lines, at = [], 0
    for _ in range(2):
        line = _kLine.match(data, at).group()
        lines.append(line)
        at += len(line)
    return iter(lines).__next__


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
        first = ReadRegularFile(path, 200)[0].split(b"\n", 1)[0]
    except OSError:
        return False
    return first.startswith(b"#!") and b"python" in first

"""The project's files: which files are analysed, their text read once with
their content keys (time, size, digest), and the files positions point
into."""
import codecs
import os
import re
import stat

from . import contentkeys
from .report import UsageError, Shown, Warn

kSuffixes = (".py", ".pyi")
_kUtf8 = ("utf-8", "utf-8-sig")
_kLineEnd = re.compile(r"\r\n|\r|\n")


class SourceFile:
    """A file that positions point into, read once per call: its text, where
    its lines start, and its analysis object, made on the first request."""

    def __init__(self, path, text):
        from tarvbase import location
        self.path = path
        self.text = text
        self.loc = location.CreateFromName(path)
        # Lines end only at \n, \r\n and \r, as the tokenizer and editors
        # count them (not at form feeds, \x1c..\x1e, \x85 or U+2028/9). The
        # last start may be that of the empty line after a final line break,
        # or of an empty file's only line: an editor's cursor sits there too.
        self.starts = [0] + [m.end() for m in _kLineEnd.finditer(text)]
        self._fAnalysis = None

    def LineCount(self):
        """The lines of the text, an empty last line not counted."""
        return len(self.starts) - (self.starts[-1] == len(self.text))

    def HasLine(self, line):
        """Whether a position can be on the line (from 1): the empty line
        after a final line break included."""
        return 1 <= line <= len(self.starts)

    def LineEnd(self, line):
        """The offset of the end of a line (from 1), before its line break."""
        end = self.starts[line] if line < len(self.starts) else len(self.text)
        while end > self.starts[line - 1] and self.text[end - 1] in "\r\n":
            end -= 1
        return end

    def Offset(self, line, col):
        return self.starts[line - 1] + col

    def Analysis(self):
        if self._fAnalysis is None:
            from duvadera import analysis
            ana = analysis.CDuVaderaAnalysis(self.loc)
            ana.SetText(self.text)
            self._fAnalysis = ana
        return self._fAnalysis


def ParsePosition(project_dir, text, files=None, warned=None):
    """(relative file, absolute path, line, col, SourceFile) of
    FILE:LINE:COL; a column past the line's end is moved to it. `files`
    maps paths to the SourceFile already read; `warned` (ReadText) holds
    the paths already warned of."""
    # The whole text: a line break after COL is none of its digits. Only
    # ASCII digits count, though int() takes other scripts' too.
    m = re.fullmatch(r"(.+):([0-9]+):([0-9]+)", text, re.S)
    if not m:
        raise UsageError("not a FILE:LINE:COL position: %s" % Shown(text))
    rel, line, col = m.group(1), int(m.group(2)), int(m.group(3))
    path = os.path.normpath(os.path.join(project_dir, rel))
    if not path.startswith(project_dir + os.sep) or not os.path.isfile(path):
        raise UsageError("no such file in the project: %s" % rel)
    if not NameIsText(path):
        raise UsageError("%s is left out of the analysis: its name is not UTF-8" % Shown(rel))
    src = files.get(path) if files is not None else None
    if src is None:
        source = ReadText(path, warned=warned)
        if source is None:
            raise UsageError("cannot read %s" % rel)
        src = SourceFile(path, source)
        if files is not None:
            files[path] = src
    if not src.HasLine(line):
        raise UsageError("no line %d in %s (%d lines)" % (line, rel, src.LineCount()))
    width = src.LineEnd(line) - src.starts[line - 1]
    if col > width:
        Warn("column %d past the end of line %d of %s; completing at its end"
              % (col, line, rel))
        col = width
    return rel, path, line, col, src


def NameIsText(path):
    try:
        path.encode("utf-8")
        return True
    except UnicodeEncodeError:
        return False


def ProjectFiles(project_dir):
    """The .py and .pyi files below the directory, in order; a pipe or a
    device by such a name is left out (reading it could wait for ever), and
    so is a file whose path is not UTF-8 (no module can import it and the
    engine keeps names as text); so are, with a warning, the files of a
    directory that cannot be read."""
    found = []

    def unlisted(exc):
        # Its files would be missing without a word, as if there were none.
        Warn("cannot read the directory %s: %s; its files are left out"
             % (Shown(exc.filename), exc.strerror))

    for root, dirs, files in os.walk(project_dir, onerror=unlisted):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in sorted(files):
            path = os.path.join(root, name)
            if not name.endswith(kSuffixes):
                continue
            if not NameIsText(path):
                Warn("%s: its name is not UTF-8; left out" % Shown(path))
                continue
            try:
                regular = stat.S_ISREG(os.stat(path).st_mode)
            except OSError:
                regular = True  # dangling: reported when it is read
            if regular:
                found.append(path)
            else:
                Warn("%s is no regular file; left out" % path)
    return found


def ReadText(path, keys=None, warned=None):
    """The file's text, or None with a warning when it cannot be read;
    `keys` (a dict) gets the path's content key (time, size, digest). A
    file read twice in a run is warned of once: `warned` is the set of the
    paths warned of."""
    from duvadera import utils
    try:
        data, st = utils.ReadRegularFile(path)
    except OSError as exc:
        Warn("cannot read %s: %s" % (path, exc.strerror))
        return None
    if keys is not None:
        keys[path] = contentkeys.ContentKey(data, st)
    text, encoding, clean = utils.DecodeSource(data)
    if not clean and (warned is None or path not in warned):
        if warned is not None:
            warned.add(path)
        Warn(_NotClean(path, data, encoding))
    return text


def _NotClean(path, data, encoding):
    """The warning of a file that Python would not read as its text came
    out: with replacements, or as UTF-8 against its coding declaration."""
    try:
        data.decode(encoding)
    except UnicodeDecodeError:
        shown = "UTF-8" if encoding in _kUtf8 else encoding
        return "%s is not %s text; read with replacements" % (path, shown)
    # Nothing was replaced: the declaration is what Python refuses.
    why = ("its byte-order mark contradicts its coding declaration"
           if data.startswith(codecs.BOM_UTF8) else
           "its coding declaration names an encoding Python does not know")
    return "%s: %s; read as UTF-8" % (path, why)


def CheckFiles(files, warned=None):
    """Warns of project files that cannot be read, are not UTF-8 or do not
    parse (the scanners take them as they are); {path: content key} of the
    files read. `warned` as ReadText's."""
    import ast
    import warnings
    keys = {}
    for path in files:
        text = ReadText(path, keys, warned)
        if text is None:
            continue
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                compile(text, path, "exec", ast.PyCF_ONLY_AST, dont_inherit=True)
        except SyntaxError as exc:
            Warn("%s:%s: syntax error: %s" % (path, exc.lineno, exc.msg))
        except (ValueError, RecursionError, MemoryError) as exc:
            # The parser's stack overflowing is a MemoryError with no text.
            Warn("%s: cannot be parsed: %s" % (path, str(exc) or type(exc).__name__))
    return keys

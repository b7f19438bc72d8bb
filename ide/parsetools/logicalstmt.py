"""Statement splitter: cuts Python source into logical statements.

A small stand-in for the IDE's splitter. It reads the whole text through the
given line-reading callable; its native part, parsetools._logicalsplit,
tokenizes it with the tokenizer core of duvadera._quickops (f-strings split
into their parts), groups the tokens into logical statements
(brackets and backslash continuations join lines; each blank line and each
comment-only line is a statement of its own) and builds every statement by
calling the registered statement factory once with:

    indent, start_line, line_count, toks, ttypes, positions,
    spaces_in_indent, tabs_in_indent, incomplete, line_text

Positions are (row relative to the statement's first line, UTF-8 column).
Comment tokens are passed without their line break; NEWLINE tokens are
passed only inside f-strings. The line text is the text of the statement's
lines up to the end of its last token (no final line break). The indent is
the width of the first line's indentation (tabs to the next multiple of 8).
Text that is not UTF-8 raises ValueError.

Unfinished code is split as an editor holds it while the user types: a
statement left open by an unclosed bracket ends, as an incomplete one,
before the first following line that begins a def, class, async def or
decorator no deeper than the statement's first line; when its brackets stay
open to the end of the text, before any less indented line too (but a
closing bracket), and it holds the blank lines after it at the end of the
text. An unterminated triple-quoted string ends before the first such line.
A single-quoted string, f-strings included, ends at its line's end unless
the line break is escaped, as the interpreter reads source: its token ends
before the line break (an error token for a string), the statement ends
there, open brackets or not, as an incomplete one, and the lines after it
are split as a text of their own. Only the code of an f-string's
replacement field may span lines (as Python 3.12 reads it), when a later
line ends the f-string, no line of it begins a def, class or decorator no
deeper than the f-string's line, and no single-quoted f-string nested in it
spans lines too; else the f-string ends at its first line's end.
The lines from there on are split as usual. The split's cost grows with the
text alone (n log n at most), however many statements and strings are left
open.
"""

from duvadera import _quickops
from parsetools import _logicalsplit

COMMENT_TOKEN = _quickops.kTokenId_COMMENT
kFunctionAttribKind = 'function'
kClassAttribKind = 'class'
kGenericAttribKind = 'generic'
kImportedAttribKind = 'imported'

_kBom = b'\xef\xbb\xbf'

IsUnterminatedString = _logicalsplit.IsUnterminatedString

_gCreateFunction = None


def SetLogicalCreateFunction(func):
  """Registers the factory that builds every statement."""
  global _gCreateFunction
  _gCreateFunction = func


def CreateLogicalStmtParser(copy_strings=True, skip_whitespace_lines=False,
                            remove_comments=False):
  """A reader that splits texts into logical statements."""
  return CLogicalStmtParser(copy_strings, skip_whitespace_lines, remove_comments)


class CLogicalStmtParser:

  def __init__(self, copy_strings=True, skip_whitespace_lines=False, remove_comments=False):
    self.fCopyStrings = copy_strings
    self.fSkipWhitespaceLines = skip_whitespace_lines
    self.fRemoveComments = remove_comments

  def GetLogicalStmtList(self, readline, first_lineno):
    """The statements of the text that readline delivers, in source order."""
    chunks = []
    while True:
      line = readline()
      if not line:
        break
      chunks.append(line if isinstance(line, bytes) else line.encode('utf-8'))
    data = b''.join(chunks)
    if data.startswith(_kBom):
      data = data[3:]
    data.decode('utf-8')  # UnicodeDecodeError (a ValueError) for bad text
    return _logicalsplit.Split(data, first_lineno, _gCreateFunction,
                               self.fSkipWhitespaceLines, self.fRemoveComments)

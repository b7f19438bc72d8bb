"""Statement splitter: cuts Python source into logical statements.

A small stand-in for the IDE's splitter. It reads the whole text through the
given line-reading callable, tokenizes it once with duvadera._quickops
(f-strings split into their parts), groups the tokens into logical statements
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
closing bracket). An unterminated string ends before the first such line.
The lines from there on are split as usual.
"""

from bisect import bisect_right
from itertools import accumulate
import re

from duvadera import _quickops

COMMENT_TOKEN = _quickops.kTokenId_COMMENT
kFunctionAttribKind = 'function'
kClassAttribKind = 'class'
kGenericAttribKind = 'generic'
kImportedAttribKind = 'imported'

_kNewline = _quickops.kTokenId_NEWLINE
_kComment = _quickops.kTokenId_COMMENT
_kBackslash = _quickops.kTokenId_BACKSLASH
_kFstringStart = _quickops.kTokenId_FSTRING_START
_kFstringEnd = _quickops.kTokenId_FSTRING_END
_kFstringStartByte = bytes([_kFstringStart])
_kStringIds = (_quickops.kTokenId_STRING, _quickops.kTokenId_ERRORTOKEN)
_kFstringEndByte = bytes([_kFstringEnd])
# The token ids of a text as bytes let line ends be found and brackets be
# counted at C speed.
_kEndIds = re.compile(b'[' + re.escape(bytes([_kNewline, _kComment])) + b']')
_kOpenIds = (_quickops.kTokenId_LPAR, _quickops.kTokenId_LSQB, _quickops.kTokenId_LBRACE)
_kCloseIds = (_quickops.kTokenId_RPAR, _quickops.kTokenId_RSQB, _quickops.kTokenId_RBRACE)
# Keeps only bracket ids of a run of token ids, opening ones as "(", closing
# ones as ")".
_kBracketTable = bytes(40 if i in _kOpenIds else 41 if i in _kCloseIds else 0
                       for i in range(256))
_kNotBrackets = bytes(i for i in range(256) if i not in _kOpenIds + _kCloseIds)
_kBom = b'\xef\xbb\xbf'
_kTrailing = b' \t\f\r\n'

_gCreateFunction = None


def SetLogicalCreateFunction(func):
  """Registers the factory that builds every statement."""
  global _gCreateFunction
  _gCreateFunction = func


def CreateLogicalStmtParser(copy_strings=True, skip_whitespace_lines=False,
                            remove_comments=False):
  """A reader that splits texts into logical statements."""
  return CLogicalStmtParser(copy_strings, skip_whitespace_lines, remove_comments)


def _StripLineBreak(tok):
  if tok.endswith('\n'):
    return tok[:-2] if tok.endswith('\r\n') else tok[:-1]
  if tok.endswith('\r'):
    return tok[:-1]
  return tok


def IsUnterminatedString(tok):
  """Whether a token is a string literal that the text ends inside."""
  body = tok.lstrip('rRbBuUfF')
  if not body or body[0] not in '\'"':
    return False
  quote = body[:3] if body[:3] in ('"""', "\'\'\'") else body[0]
  return len(body) < 2 * len(quote) or not body.endswith(quote)


_kHeadWords = re.compile(rb'(?:def|class|async[ \t]+def)\b|@')


def _EndsOpenStatement(line, indent, loose):
  """Whether a line ends a statement left open (an unclosed bracket or an
  unterminated string) whose first line is indented by `indent`: it begins
  a def, class or decorator no deeper; `loose` (the statement never
  closes) adds any less indented line but a closing bracket."""
  content = line.lstrip(b' \t\f')
  if not content.strip() or content.startswith(b'#'):
    return False
  width = _Indent(line)[0]
  if width <= indent and _kHeadWords.match(content):
    return True
  return loose and width < indent and content[:1] not in b')]}'


def _EndOpenStrings(data, toks, starts, ids, lines, line_starts):
  """A string left open runs to the end of the text: it ends instead before
  the first line that ends an open statement (a line break token after it),
  and the text from that line on is tokenized afresh."""
  while toks and ids[-1] in _kStringIds and IsUnterminatedString(toks[-1]):
    s = starts[-1]
    row = bisect_right(line_starts, s) - 1
    indent = _Indent(lines[row])[0]
    cut = next((r for r in range(row + 1, len(lines))
                if _EndsOpenStatement(lines[r], indent, True)), None)
    if cut is None:
      break
    c = line_starts[cut]
    body = data[s:c]
    brk = len(body) - len(body.rstrip(b'\r\n'))
    brk = min(brk, 2 if body.endswith(b'\r\n') else 1)
    toks[-1] = body[:len(body) - brk].decode('utf-8')
    rest_starts, rest_ids = [], []
    rest = _quickops.Tokenize(data[c:], rest_starts, rest_ids, True)
    toks.append(body[len(body) - brk:].decode('utf-8'))
    starts.append(c - brk)
    ids.append(_kNewline)
    toks.extend(rest)
    starts.extend(x + c for x in rest_starts)
    ids.extend(rest_ids)
  return toks, starts, ids


def _Indent(line):
  """(width, spaces_in_indent, tabs_in_indent) of a line's indentation."""
  ws = line[:len(line) - len(line.lstrip(b' \t\f'))]
  if b'\t' in ws:
    return len(ws.expandtabs(8)), b' ' in ws, True
  return len(ws), b' ' in ws, False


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
    return _Split(data, first_lineno, _gCreateFunction, self.fSkipWhitespaceLines,
                  self.fRemoveComments)


def _Split(data, first_lineno, create, skip_whitespace_lines, remove_comments):
  if create is None:
    raise RuntimeError('no statement factory registered')
  starts = []
  ids = []
  toks = _quickops.Tokenize(data, starts, ids, True)
  lines = data.splitlines(True)
  nlines = len(lines)
  line_starts = list(accumulate(map(len, lines), initial=0))
  toks, starts, ids = _EndOpenStrings(data, toks, starts, ids, lines, line_starts)
  tb = bytes(ids)
  result = []
  append = result.append
  next_line = 0     # first line not yet in a statement

  def Emit(a, b, first, last, incomplete):
    """Builds the statement of tokens a..b-1 over lines first..last."""
    nonlocal next_line
    while next_line < first:
      _EmitBlank(next_line)
    stoks = toks[a:b]
    sids = ids[a:b]
    base = line_starts[first]
    if first == last:
      positions = [(0, s - base) for s in starts[a:b]]
    else:
      positions = []
      for s in starts[a:b]:
        row = bisect_right(line_starts, s, first, last + 1) - 1
        positions.append((row - first, s - line_starts[row]))
    if tb.find(b'\x04', a, b) >= 0:
      # Line breaks inside brackets and after continuations are no tokens of
      # the statement, except inside f-strings, where they stay with the
      # replacement fields whose source spans lines.
      if tb.find(b'\x3d', a, b) >= 0:
        keep = []
        depth = 0
        for j in range(b - a):
          t = sids[j]
          if t == _kFstringStart:
            depth += 1
          elif t == _kFstringEnd:
            depth -= 1
          elif t == _kNewline and depth <= 0:
            continue
          keep.append(j)
      else:
        keep = [j for j in range(b - a) if sids[j] != _kNewline]
      stoks = [stoks[j] for j in keep]
      sids = [sids[j] for j in keep]
      positions = [positions[j] for j in keep]
      for j in [j for j, t in enumerate(sids) if t == _kComment]:
        stoks[j] = _StripLineBreak(stoks[j])
    else:
      k = tb.find(b'\xca', a, b)
      while k >= 0:
        stoks[k - a] = _StripLineBreak(stoks[k - a])
        k = tb.find(b'\xca', k + 1, b)
    if remove_comments and b'\xca' in tb[a:b]:
      keep = [j for j, t in enumerate(sids) if t != _kComment]
      stoks = [stoks[j] for j in keep]
      sids = [sids[j] for j in keep]
      positions = [positions[j] for j in keep]
      if not stoks:
        next_line = last + 1
        return
    if not stoks and skip_whitespace_lines:
      next_line = last + 1
      return
    ln = lines[first]
    width = len(ln) - len(ln.lstrip(b' \t\f'))
    if width:
      ws = ln[:width]
      tabs = b'\t' in ws
      indent = len(ws.expandtabs(8)) if tabs else width
      spaces = b' ' in ws
    else:
      indent, spaces, tabs = 0, False, False
    # The text ends with the last token's line, without the line break and
    # blanks after it, so that a last token's source ends the text.
    text = data[base:line_starts[last + 1] if last < nlines else len(data)].rstrip(
        _kTrailing).decode('utf-8')
    append(create(indent, first_lineno + first, last - first + 1, stoks, sids, positions,
                  spaces, tabs, incomplete, text))
    next_line = last + 1

  def _EmitBlank(line):
    nonlocal next_line
    next_line = line + 1
    if skip_whitespace_lines:
      return
    indent, spaces, tabs = _Indent(lines[line])
    append(create(indent, first_lineno + line, 1, [], [], [], spaces, tabs, False,
                  lines[line].rstrip(_kTrailing).decode('utf-8')))

  def LineBreakEnds(i, loose):
    """Whether the line break ending with token i (a line break or a
    comment) inside open brackets is the end of the open statement that
    starts with token stmt_start: the next line ends it (by the loose rules
    once the statement is known never to close)."""
    if tb[i] != _kNewline and not toks[i].endswith(('\n', '\r')):
      return False
    line = bisect_right(line_starts, starts[i]) - 1
    first = bisect_right(line_starts, starts[stmt_start]) - 1
    return line + 1 < nlines and _EndsOpenStatement(lines[line + 1], _Indent(lines[first])[0],
                                                     loose)

  def EmitOpen(i):
    """Emits the open statement up to its line break at token i."""
    line = bisect_right(line_starts, starts[i]) - 1
    Emit(stmt_start, i if tb[i] == _kNewline else i + 1,
         bisect_right(line_starts, starts[stmt_start]) - 1, line, True)

  n = len(toks)
  stmt_start = 0    # index of the statement's first token
  while True:
    depth = 0
    last_i = stmt_start  # brackets are counted up to here
    for m in _kEndIds.finditer(tb, stmt_start):
      i = m.start()
      brackets = tb[last_i:i].translate(_kBracketTable, _kNotBrackets)
      last_i = i
      if brackets:
        depth += len(brackets) - 2 * brackets.count(b')')
        if depth < 0:
          depth = 0
      if depth > 0:
        # A def, class or decorator line does not stand inside brackets: an
        # unclosed one ends there and what follows is split as usual.
        if LineBreakEnds(i, False):
          EmitOpen(i)
          depth = 0
          stmt_start = i + 1
        continue
      line = bisect_right(line_starts, starts[i]) - 1
      if tb[i] == _kNewline:
        if i > stmt_start:
          if tb[i - 1] == _kBackslash:
            continue
          Emit(stmt_start, i, bisect_right(line_starts, starts[stmt_start]) - 1, line,
               tb[i - 1] in _kStringIds and IsUnterminatedString(toks[i - 1]))
        else:
          Emit(i, i, line, line, False)
      else:
        Emit(stmt_start, i + 1, bisect_right(line_starts, starts[stmt_start]) - 1, line, False)
      stmt_start = i + 1
    if stmt_start >= n:
      break
    brackets = tb[last_i:n].translate(_kBracketTable, _kNotBrackets)
    depth += len(brackets) - 2 * brackets.count(b')')
    if depth > 0:
      # Brackets left open to the end of the text: the statement ends at the
      # first line that ends an open statement, also a less indented one,
      # and the rest is split afresh.
      cut = next((m.start() for m in _kEndIds.finditer(tb, stmt_start, n)
                  if LineBreakEnds(m.start(), True)), -1)
      if cut >= 0:
        EmitOpen(cut)
        stmt_start = cut + 1
        continue
    first = bisect_right(line_starts, starts[stmt_start]) - 1
    end = starts[n - 1] + len(toks[n - 1].encode('utf-8', 'surrogatepass'))
    last = bisect_right(line_starts, max(end - 1, starts[n - 1])) - 1
    incomplete = (depth > 0 or tb[n - 1] == _kBackslash
                  or (tb[n - 1] in _kStringIds and IsUnterminatedString(toks[n - 1]))
                  or tb.count(_kFstringStartByte, stmt_start, n) > tb.count(_kFstringEndByte,
                                                                          stmt_start, n))
    Emit(stmt_start, n, first, last, incomplete)
    break
  while next_line < nlines:
    _EmitBlank(next_line)
  return result

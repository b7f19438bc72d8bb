"""Views of a logical statement for messages and records."""


def _Bytes(text):
  """The length of `text` in UTF-8 bytes, which columns count."""
  return len(text.encode("utf-8", "surrogatepass"))


def TextFromTokens(logical):
  """The statement's text rebuilt from its tokens: each token at its column
  (counted in UTF-8 bytes), rows joined by newlines; "" for a statement
  without tokens. The row being built is kept as its parts and their length
  in bytes, so that a long row costs its length, not its length squared."""
  toks = logical.fToks or ()
  positions = logical.fPositions or ()
  if not toks:
    return ""
  rows = []
  parts, used = [], 0
  row = positions[0][0] if positions else 0
  for i, tok in enumerate(toks):
    if i < len(positions):
      tok_row, col = positions[i]
      while row < tok_row:
        rows.append("".join(parts))
        parts, used = [], 0
        row += 1
      if used < col:
        parts.append(" " * (col - used))
        used = col
    elif used:
      parts.append(" ")
      used += 1
    # A token spanning rows (a triple-quoted string) ends on a later row.
    nl = tok.count("\n")
    if nl:
      row += nl
      parts.append(tok)
      head, _, tail = "".join(parts).rpartition("\n")
      rows.append(head)
      parts, used = [tail], _Bytes(tail)
    else:
      parts.append(tok)
      used += _Bytes(tok)
  rows.append("".join(parts))
  return "\n".join(rows)

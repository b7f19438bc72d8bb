"""Views of a logical statement for messages and records."""


def TextFromTokens(logical):
  """The statement's text rebuilt from its tokens: each token at its column
  (counted in UTF-8 bytes), rows joined by newlines; "" for a statement
  without tokens."""
  toks = logical.fToks or ()
  positions = logical.fPositions or ()
  if not toks:
    return ""
  rows = []
  line = ""
  row = positions[0][0] if positions else 0
  for i, tok in enumerate(toks):
    if i < len(positions):
      tok_row, col = positions[i]
      while row < tok_row:
        rows.append(line)
        line = ""
        row += 1
      # Columns count UTF-8 bytes.
      used = len(line.encode("utf-8", "surrogatepass"))
      if used < col:
        line += " " * (col - used)
    elif line:
      line += " "
    line += tok
    # A token spanning rows (a triple-quoted string) ends on a later row.
    nl = tok.count("\n")
    if nl:
      row += nl
      head, _, line = line.rpartition("\n")
      rows.append(head)
  rows.append(line)
  return "\n".join(rows)

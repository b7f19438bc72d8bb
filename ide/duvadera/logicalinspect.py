"""Views of a logical statement for messages and records."""


def TextFromTokens(logical):
  """The statement's text rebuilt from its tokens: each token at its column,
  rows joined by newlines; "" for a statement without tokens."""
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
      if len(line) < col:
        line += " " * (col - len(line))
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

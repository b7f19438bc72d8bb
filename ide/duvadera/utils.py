"""Small helpers of the analysis modules."""
from duvadera import logicalstmt


def GetLogicalsFromText(text):
  """The statements of `text` (rows counted from 1), without blank lines and
  comment-only lines."""
  skip = (logicalstmt.kBlankLine, logicalstmt.kComment)
  return [l for l in logicalstmt.LogicalsForText(text, 1) if l.fType not in skip]

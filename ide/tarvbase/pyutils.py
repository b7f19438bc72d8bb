"""Small Python helpers of the IDE."""


def isbasestring(s):
    """True for text: str or bytes."""
    return isinstance(s, (str, bytes))

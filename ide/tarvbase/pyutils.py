"""Small Python helpers of the IDE."""


def isbasestring(s):
    """True for text: str or bytes."""
    return isinstance(s, (str, bytes))

# Python 2 spelling kept for code that names the integer type.
long = int

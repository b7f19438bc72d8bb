"""The IDE's utility package."""
from . import savable  # noqa: F401  (reached as tarvutils.savable)

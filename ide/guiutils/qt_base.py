"""The GUI toolkit's base classes as the rest of the IDE imports them."""
from PyQt6.QtCore import QObject  # noqa: F401

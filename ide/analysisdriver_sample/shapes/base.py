import math

__all__ = ["Shape", "ORIGIN", "distance"]

ORIGIN = (0.0, 0.0)


def distance(a, b):
    return math.hypot(a[0] - b[0], a[1] - b[1])


class Shape:
    """The base of every shape."""

    sides = 0

    def __init__(self, name, center=ORIGIN):
        self.name = name
        self.center = center
        self.__registry_id = id(self)

    @property
    def area(self) -> float:
        return 0.0

    def describe(self, prefix, *, verbose=False):
        return "%s%s" % (prefix, self.name)

    def moved(self, dx, dy, /):
        return Shape(self.name, (self.center[0] + dx, self.center[1] + dy))


def _helper():
    return None

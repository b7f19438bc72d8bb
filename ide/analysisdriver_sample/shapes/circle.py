from .base import Shape


class Circle(Shape):
    def __init__(self, radius, center=(0.0, 0.0)):
        Shape.__init__(self, "circle", center)
        self.radius = radius

    @property
    def area(self) -> float:
        return 3.14159 * self.radius ** 2

    def scaled(self, factor):
        return Circle(self.radius * factor, self.center)


class Unit(Circle):
    def __init__(self):
        Circle.__init__(self, 1.0)
        self.label = "unit"

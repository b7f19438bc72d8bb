import os.path
import json

import shapes
from shapes import *


def report(shape, out):
    text = shape.describe("shape: ", verbose=True)
    out.append(text)
    return os.path.join("reports", shape.name)


class Drawing:
    def __init__(self):
        self.items = []
        self.title = "drawing"

    def add(self, shape):
        self.items.append(shape)
        return self


drawing = Drawing()
circle = shapes.Circle(2.0)
unit = shapes.circle.Unit()
data = json.dumps({"area": circle.area})
label = circle.describe("c: ", verbose=False)
report(circle, out=[])

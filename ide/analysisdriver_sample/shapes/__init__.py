"""A small package of shapes: the sample project of the analysis driver."""
from .base import *
from .circle import Circle

"""A small module for the launcher's main job."""
import os


class Greeter:
    def __init__(self, name):
        self.name = name

    def greet(self):
        return "hello, " + \
            self.name


if __name__ == "__main__":
    print(Greeter(os.environ.get("USER", "world")).greet())

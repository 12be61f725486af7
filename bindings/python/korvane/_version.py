"""The package's version, the project's (CMakeLists.txt's project() line):
a wheel's copy of this file is written from it when the wheel is built, and
this copy in the source tree says the same (a test holds the two equal)."""

__version__ = "0.1.0"

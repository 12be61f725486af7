"""The package's version, in this one place: the build metadata reads it from
here, and it is the version of the C interface library it is shipped with."""

__version__ = "0.1.0"

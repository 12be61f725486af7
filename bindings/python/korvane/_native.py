"""The C interface as ctypes declares it: korvane_c.h, one declaration for
each of its types and functions, and where the library is found."""

import ctypes
import os
import sys

# korvane_result.
OK = 1
FAILED = 0
EXCEPTION = -1
BAD_ARGUMENT = -2
MORE_DATA = -3
MISUSE = -4

# The interface version these declarations follow (KORVANE_C_INTERFACE_VERSION).
INTERFACE_VERSION = 2

if sys.platform == "win32":
    _NAMES = ("korvane_c.dll",)
elif sys.platform == "darwin":
    _NAMES = ("libkorvane_c.dylib",)
else:
    _NAMES = ("libkorvane_c.so", "libkorvane_c.so.0")

LOGGER = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_ubyte, ctypes.POINTER(ctypes.c_char), ctypes.c_size_t)


class Text(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_char)), ("length", ctypes.c_size_t)]

    def value(self):
        """The text, or None when it is absent."""
        if not self.data:
            return None
        return ctypes.string_at(self.data, self.length).decode("utf-8")


class Module(ctypes.Structure):
    _fields_ = [
        ("location", ctypes.c_int32),
        ("level", ctypes.c_int32),
        ("type", ctypes.c_int32),
        ("flow", ctypes.c_int32),
        ("property_pin_id", ctypes.c_uint32),
        ("module_guid", Text),
        ("device_id", Text),
        ("endpoint_name", Text),
        ("endpoint_guid", Text),
        ("path", Text),
        ("no_path_reason", Text),
    ]


def library_path():
    """Where the library is: KORVANE_LIBRARY, or beside this package."""
    named = os.environ.get("KORVANE_LIBRARY")
    if named:
        if not os.path.isfile(named):
            raise OSError("KORVANE_LIBRARY names %r, which is not a file" % named)
        return named
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _NAMES:
        candidate = os.path.join(here, name)
        if os.path.isfile(candidate):
            return candidate
    raise OSError(
        "the Korvane C interface library was not found: put %s beside the korvane package (%s) "
        "or name it in KORVANE_LIBRARY" % (" or ".join(_NAMES), here)
    )


def unchecked(lib, name):
    """`name` with its result type only: ctypes converts no argument, so a
    call costs less, and every argument must already be of its C type (a
    ctypes instance, bytes for a text or block, or None for a null
    pointer). For the calls hosts make in loops."""
    function = lib._FuncPtr((name, lib))
    function.restype = ctypes.c_int32
    return function


def value(ctype, number):
    """`number` as an argument of C type `ctype`, made once and passed as it
    is by unchecked functions (an instance of `ctype` would be converted
    again at every call)."""
    return ctype.from_param(number)


def load():
    lib = ctypes.CDLL(library_path())
    error = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    handle = ctypes.c_void_p
    declarations = {
        "korvane_interface_version": (ctypes.c_uint32, []),
        "korvane_library_version": (ctypes.c_char_p, []),
        "korvane_result_text": (ctypes.c_char_p, [ctypes.c_int32]),
        "korvane_create": (handle, []),
        "korvane_destroy": (ctypes.c_int32, [handle]),
        "korvane_set_logger": (ctypes.c_int32, [handle, LOGGER, ctypes.c_void_p]),
        "korvane_init": (ctypes.c_int32, [handle] + error),
        "korvane_set_parameters": (
            ctypes.c_int32,
            [handle, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64] + error,
        ),
        "korvane_get_parameters": (
            ctypes.c_int32,
            [handle, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_uint64] + error,
        ),
        "korvane_read_parameters": (
            ctypes.c_int32,
            [handle, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint64)] + error,
        ),
        "korvane_set_module_status": (ctypes.c_int32, [handle, ctypes.c_char_p, ctypes.c_uint8] + error),
        "korvane_get_module_status": (
            ctypes.c_int32,
            [handle, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint8)] + error,
        ),
        "korvane_catalogue": (
            ctypes.c_int32,
            [handle, ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_uint8)] + error,
        ),
        "korvane_catalogue_module": (ctypes.c_int32, [handle, ctypes.c_size_t, ctypes.POINTER(Module)] + error),
    }
    for name, (restype, argtypes) in declarations.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    found = lib.korvane_interface_version()
    if found != INTERFACE_VERSION:
        raise OSError(
            "the Korvane library at %s has C interface version %d; this package speaks version %d"
            % (library_path(), found, INTERFACE_VERSION)
        )
    return lib

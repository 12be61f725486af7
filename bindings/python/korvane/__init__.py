"""Korvane from Python: the signal-processing modules of a machine's audio
endpoints, on the DSP and as audio processing objects.

    with korvane.Korvane(logger=print) as k:
        k.init()
        for module in k.modules():
            print(module)
        block = k.get(path, 12)          # at the size the module holds
        k.set_fields(path, 12, "speaker-eq.json", {"preGain": -6})

A call the library could not make raises KorvaneError with the library's own
text and the C interface's result code; an argument the binding cannot pass
raises TypeError or ValueError before the call (KorvaneArgumentError when the
C interface is the one that refuses it); a call on a closed object raises
KorvaneClosedError.
"""

import ctypes
import dataclasses
import enum
import logging
import os
import threading
from typing import Any, Callable, Dict, List, Mapping, Optional, Union

from . import _native
from .layout import Layout, LayoutError
from ._version import __version__

__all__ = [
    "Korvane",
    "KorvaneError",
    "KorvaneArgumentError",
    "KorvaneClosedError",
    "Result",
    "Module",
    "Location",
    "Level",
    "Type",
    "Flow",
    "Layout",
    "LayoutError",
    "Logger",
    "library_version",
    "__version__",
]

_lib = None
_lib_lock = threading.Lock()
# set()'s C call, bound once the library is loaded: a module's name is the
# quickest Python finds, and set() is the call hosts make most.
_set_parameters = None


def _library():
    global _lib, _set_parameters
    with _lib_lock:
        if _lib is None:
            lib = _native.load()
            _set_parameters = _native.unchecked(lib, "korvane_set_parameters")
            _lib = lib
        return _lib


def library_version() -> str:
    """The loaded library's version, "major.minor.patch"."""
    return _library().korvane_library_version().decode("ascii")


class Result(enum.IntEnum):
    """What a call of the C interface returns (korvane_result): OK it
    happened, FAILED the operation failed, EXCEPTION the library raised an
    exception (caught at the interface), BAD_ARGUMENT an argument was refused
    before the library was called, MORE_DATA a block larger than the buffer
    given (get() without a size asks again), MISUSE the handle was not a live
    one (the object is closed or being closed)."""

    OK = _native.OK
    FAILED = _native.FAILED
    EXCEPTION = _native.EXCEPTION
    BAD_ARGUMENT = _native.BAD_ARGUMENT
    MORE_DATA = _native.MORE_DATA
    MISUSE = _native.MISUSE


class KorvaneError(Exception):
    """A call that did not happen. `message` is the library's text; `code` is
    the C interface's Result (FAILED, EXCEPTION, BAD_ARGUMENT or MISUSE)."""

    def __init__(self, message: str, code: int):
        super().__init__(message)
        self.message = message
        self.code = _enum(Result, code)


class KorvaneArgumentError(KorvaneError, ValueError):
    """An argument the C interface refused before the library was called
    (code BAD_ARGUMENT); the binding refuses what it can tell first, with
    TypeError or ValueError."""


class KorvaneClosedError(KorvaneError, ValueError):
    """A call on a Korvane object that is closed, or being closed by another
    thread (code MISUSE); a ValueError, as Python's own closed objects answer."""


class Location(enum.IntEnum):
    """Where a module runs: UNKNOWN, FW (a firmware module on the audio DSP)
    or APO (an audio processing object)."""

    UNKNOWN = 0
    FW = 1
    APO = 2


class Level(enum.IntEnum):
    """NOT_WRAPPED for a module in its own right, WRAPPED for one that another
    module wraps."""

    NOT_WRAPPED = 0
    WRAPPED = 1


class Type(enum.IntEnum):
    """A module's effect stage: LFX (local), SFX (stream), MFX (mode), EFX
    (endpoint)."""

    LFX = 0
    SFX = 1
    MFX = 2
    EFX = 3


class Flow(enum.IntEnum):
    """The data flow of a module's endpoint: RENDER, CAPTURE, or NOT_SET when
    the record names none."""

    RENDER = 0
    CAPTURE = 1
    NOT_SET = 3


def _enum(kind, value):
    # A number the enumeration lacks (a newer library's) stays a number.
    try:
        return kind(value)
    except ValueError:
        return value


@dataclasses.dataclass(frozen=True)
class Module:
    """One record of the catalogue: where the module runs, its level, type
    and flow, its GUID (braced, lower case), its endpoint's device id, name and
    GUID, and for firmware modules the pin that answers its requests. `path`
    addresses the module on this Windows version; where none does it is None
    and `no_path_reason` says why."""

    location: Location
    level: Level
    type: Type
    flow: Flow
    module_guid: str
    device_id: str
    endpoint_name: str
    endpoint_guid: str
    property_pin_id: int
    path: Optional[str]
    no_path_reason: Optional[str]


#: What receives the library's messages: a callable given each text, or a
#: logging.Logger (errors at ERROR, the rest at INFO).
Logger = Union[Callable[[str], object], logging.Logger]


def _utf8(text: str, what: str) -> bytes:
    # Strict: a lone surrogate is refused (UnicodeEncodeError, a ValueError)
    # rather than sent as another character, and a NUL, where the library's
    # text would end, rather than sent as a shorter text.
    if not isinstance(text, str):
        raise TypeError("%s must be a str, not %s" % (what, type(text).__name__))
    if "\0" in text:
        raise ValueError(
            "%s holds a NUL character (at index %d), where the library would read its end" % (what, text.index("\0"))
        )
    return text.encode("utf-8")


def _parameter(param: Union[str, int]) -> bytes:
    # A firmware parameter number may be given as an int; the library reads
    # its decimal text, as the class does.
    if isinstance(param, int) and not isinstance(param, bool):
        return str(param).encode("ascii")
    return _utf8(param, "param")


def _layout_for(layout, path: str, param) -> "Layout":
    """A layout (or a layout file) that may describe the block of `param` of
    the module `path` names; one written for another block is refused."""
    if not isinstance(layout, Layout):
        layout = Layout.from_file(layout)
    layout.check_for(path, param)
    return layout


# The error text's room each thread keeps per object: the library's texts
# are short, the longest quote the path they were given.
_ERROR_ROOM = 4096
_QUOTED = 1024  # the room beside a quoted path, whose bytes may be 4 a character

_ERROR_ROOM_ARG = _native.value(ctypes.c_size_t, _ERROR_ROOM)
_MAX_HINT = _ERROR_ROOM - _QUOTED
_MAX_PATH = _MAX_HINT // 4  # the UTF-8 bytes of a path the thread's buffer has room to quote
_OK = _native.OK

_ON = _native.value(ctypes.c_uint8, 1)
_OFF = _native.value(ctypes.c_uint8, 0)

_NOTHING = object()  # what no argument is


class _ThreadState:
    # What one thread keeps for one object, from call to call: the buffer
    # for the error text and the byte count it needs, the calls of the object
    # it is inside (more than one when the logger calls back), the first
    # exception the logger raised during the innermost of them, and the last
    # set()'s path and identifier, as given and as the library takes them,
    # with its block's length and that length as a C value.
    __slots__ = ("error", "error_ref", "needed", "needed_ref", "depth", "raised",
                 "path", "param", "encoded", "parameter", "length", "size")

    def __init__(self):
        self.error = ctypes.create_string_buffer(_ERROR_ROOM)
        self.error_ref = ctypes.byref(self.error)
        self.needed = ctypes.c_size_t(0)
        self.needed_ref = ctypes.byref(self.needed)
        self.depth = 0
        self.raised = None
        self.path = self.param = self.encoded = self.parameter = self.length = self.size = _NOTHING


def _failure(message: str, result: int) -> KorvaneError:
    # The kind of error follows the result: a refused argument is also a
    # ValueError, and a handle the library no longer holds is a closed object.
    if result == _native.BAD_ARGUMENT:
        return KorvaneArgumentError(message, result)
    if result == _native.MISUSE:
        return KorvaneClosedError(message, result)
    return KorvaneError(message, result)


class Korvane:
    """One Korvane object. `logger` receives every message: a callable given
    the text (print will do), or a logging.Logger (errors at ERROR, the rest
    at INFO). Close it, or use it in a with block: it leaves COM then."""

    def __init__(self, logger: Optional[Logger] = None):
        self._lib = _library()
        self._handle = self._lib.korvane_create()
        if not self._handle:
            raise MemoryError("korvane_create: out of memory")
        # The handle as a C value, and the calls hosts make in loops without
        # ctypes' argument conversion; None once closed.
        self._handle_arg = _native.value(ctypes.c_void_p, self._handle)
        unchecked = lambda name: _native.unchecked(self._lib, name)
        self._init = unchecked("korvane_init")
        self._catalogue = unchecked("korvane_catalogue")
        self._catalogue_module = unchecked("korvane_catalogue_module")
        self._set_parameters = _set_parameters
        self._get_parameters = unchecked("korvane_get_parameters")
        self._read_parameters = unchecked("korvane_read_parameters")
        self._set_module_status = unchecked("korvane_set_module_status")
        self._get_module_status = unchecked("korvane_get_module_status")
        # Paths and parameter ids as the library takes them, checked once:
        # hosts pass the same few again and again.
        self._texts = {}
        self._sizes = {}
        self._callback = None  # the ctypes callback, kept alive while set
        # The handle while nobody listens, the case calls take without
        # bookkeeping; None while a logger is set or changes, and once closed.
        self._quiet = self._handle_arg
        # Callbacks replaced while the object lives: one may be running still
        # (the logger replaced from inside itself), so none is freed before close.
        self._retired = []
        self._logger = None
        # Per thread: the calls of this object the thread is inside (more
        # than one when a logger calls back), and the first exception the
        # logger raised during the innermost of them.
        self._thread = threading.local()
        # close() against close(): the first destroys, the others wait for it.
        self._state_lock = threading.Lock()
        self._closing = False
        self._closed = threading.Event()
        # Threads copying the catalogue's texts, which live in the library's
        # object and are read after its calls return: destroy() waits only
        # for calls inside the library, so close() waits for these too.
        self._readers = 0
        self._state_changed = threading.Condition(self._state_lock)
        # A copy of the catalogue lives in the library until the next copy:
        # one thread's copy must not be replaced while another reads it.
        self._catalogue_lock = threading.Lock()
        if logger is not None:
            self.logger = logger

    # -- lifetime ---------------------------------------------------------

    def close(self) -> None:
        """Destroys the library's object (leaving COM if init entered it on
        this thread). Calls running on other threads are waited for; calls
        made meanwhile, and later, raise KorvaneClosedError. Closing again
        does nothing (while another thread closes, it waits for that one).
        From inside the object's own logger, which runs inside one of its
        calls, close() would wait for itself: it raises KorvaneError (code
        MISUSE) and the object stays open."""
        with self._state_lock:
            handle = self._handle
            if not handle:
                return
            if self._state().depth:
                raise KorvaneError(
                    "close() from inside the object's own logger is refused: the call that logs must return first",
                    _native.MISUSE,
                )
            first = not self._closing
            self._closing = True
            while first and self._readers:
                self._state_changed.wait()
        if not first:
            self._closed.wait()
            return
        result = self._lib.korvane_destroy(handle)
        with self._state_lock:
            self._closing = False
            if result == _native.OK:
                # No call is inside the library's object any more: the
                # callbacks it held may go.
                self._handle = None
                self._handle_arg = None
                self._quiet = None
                self._callback = None
                self._retired = []
            self._state_changed.notify_all()
        self._closed.set()
        if result != _native.OK:
            raise _failure(self._lib.korvane_result_text(result).decode("utf-8"), result)

    def __enter__(self) -> "Korvane":
        """The object itself, closed when the with block ends."""
        return self

    def __exit__(self, *exc) -> None:
        """Closes the object."""
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # interpreter shutdown: nothing left to tell
            pass

    def _live(self):
        if not self._handle:
            raise KorvaneClosedError("the Korvane object is closed", _native.MISUSE)
        return self._handle

    def _state(self) -> _ThreadState:
        try:
            return self._thread.state
        except AttributeError:
            state = self._thread.state = _ThreadState()
            return state

    def _path(self, path: str) -> bytes:
        return self._text(path, "path")

    def _param(self, param: Union[str, int]) -> bytes:
        return self._text(param, "param") if type(param) is str else _parameter(param)

    def _text(self, text: str, what: str) -> bytes:
        encoded = self._texts.get(text) if type(text) is str else None
        if encoded is None:
            encoded = _utf8(text, what)
            if type(text) is str:
                if len(self._texts) >= 256:
                    self._texts.clear()
                self._texts[text] = encoded
        return encoded

    def _size(self, size: int):
        arg = self._sizes.get(size)
        if arg is None:
            arg = _native.value(ctypes.c_uint64, size)
            if len(self._sizes) >= 64:
                self._sizes.clear()
            self._sizes[size] = arg
        return arg

    # -- the logger -------------------------------------------------------

    @property
    def logger(self) -> Optional[Logger]:
        """What receives the library's messages (None: nobody). Setting it from
        inside the logger is allowed: the messages that follow go to the new
        one. An exception the logger raises reaches the caller of the call that
        logged, once that call has returned."""
        return self._logger

    @logger.setter
    def logger(self, logger: Optional[Logger]) -> None:
        handle = self._live()
        if logger is None:
            callback = _native.LOGGER()
        else:
            if isinstance(logger, logging.Logger):
                target = logger
                send = lambda level, text: target.log(logging.ERROR if level == 1 else logging.INFO, text)
            elif callable(logger):
                send = lambda level, text: logger(text)
            else:
                raise TypeError("logger must be a callable or a logging.Logger")

            def deliver(_context, level, text, length):
                # An exception cannot cross the C library: it is kept and
                # raised once the call that logged has returned.
                try:
                    send(level, ctypes.string_at(text, length).decode("utf-8"))
                except BaseException as raised:  # noqa: B902 - handed back to the caller
                    state = self._state()
                    if state.raised is None:
                        state.raised = raised

            callback = _native.LOGGER(deliver)
        self._quiet = None
        try:
            result = self._lib.korvane_set_logger(handle, callback, None)
            if result != _native.OK:
                raise _failure(self._lib.korvane_result_text(result).decode("utf-8"), result)
            if self._callback is not None:
                self._retired.append(self._callback)
            self._callback = callback if logger is not None else None
            self._logger = logger
        finally:
            if self._callback is None:
                self._quiet = self._handle_arg

    # -- calls ------------------------------------------------------------

    def _call(self, function, *arguments, hint: int = 0, repeatable: bool = False) -> None:
        # The common case in as few steps as Python allows (hosts call in
        # loops): nobody listens, and the thread's buffer has room for the
        # error text, which may quote the path.
        handle = self._quiet
        try:
            state = self._thread.state
        except AttributeError:
            state = self._state()
        if handle is not None and not state.depth and hint <= _MAX_HINT:
            result = function(handle, *arguments, state.error_ref, _ERROR_ROOM_ARG, state.needed_ref)
            if result == _OK and state.raised is None:
                return
            # A logger set meanwhile by another thread may have raised.
            raised, state.raised = state.raised, None
            self._outcome(result, raised, state.error, _ERROR_ROOM, state.needed, function, arguments, repeatable)
            return
        self._call_listened(self._handle_arg, state, function, arguments, _QUOTED + hint, repeatable)

    def _call_listened(self, handle, state, function, arguments, size, repeatable):
        # With a logger, from inside the logger, or with a text that needs
        # more room than the thread's buffer.
        if handle is None:
            raise KorvaneClosedError("the Korvane object is closed", _native.MISUSE)
        # The thread's own buffer, unless the text may not fit or this call
        # runs inside another call's logger, whose text comes later.
        if size <= _ERROR_ROOM and state.depth == 0:
            error, error_ref, error_size, needed, needed_ref = (
                state.error, state.error_ref, _ERROR_ROOM_ARG, state.needed, state.needed_ref)
            size = _ERROR_ROOM
        else:
            error = ctypes.create_string_buffer(size)
            error_ref = ctypes.byref(error)
            error_size = _native.value(ctypes.c_size_t, size)
            needed = ctypes.c_size_t(0)
            needed_ref = ctypes.byref(needed)
        # A call from inside the logger keeps the exception the logger raised
        # earlier in the outer call, for the outer call to raise.
        outer = state.raised
        state.raised = None
        state.depth += 1
        # The logger may call back: no set() from inside it takes the quick way.
        state.path = _NOTHING
        try:
            result = function(handle, *arguments, error_ref, error_size, needed_ref)
            raised = state.raised
        finally:
            state.raised = outer
            state.depth -= 1
        self._outcome(result, raised, error, size, needed, function, arguments, repeatable)

    def _outcome(self, result, raised, error, size, needed, function, arguments, repeatable):
        # The logger's exception, or the failure with its text; a call that
        # changes nothing is made again when the text did not fit.
        if result == _native.OK:
            if raised is not None:
                raise raised
            return
        if repeatable and raised is None and needed.value > size:
            self._call_listened(self._handle_arg, self._state(), function, arguments, needed.value, repeatable)
            return
        failure = _failure(error.value.decode("utf-8"), result)
        if raised is not None:
            raise failure from raised
        raise failure

    def init(self) -> None:
        """Enters COM, discovers the modules and logs the catalogue."""
        self._call(self._init)

    def modules(self) -> List[Module]:
        """The catalogue the object holds now, each record with its path."""
        # From inside a call (a logger's), the library's own wait covers the
        # copy: close() cannot finish until that call has returned.
        if self._state().depth:
            with self._catalogue_lock:
                return self._read_catalogue()
        with self._state_lock:
            while self._closing:
                self._state_changed.wait()
            self._readers += 1
        try:
            with self._catalogue_lock:
                return self._read_catalogue()
        finally:
            with self._state_lock:
                self._readers -= 1
                if not self._readers:
                    self._state_changed.notify_all()

    def _read_catalogue(self) -> List[Module]:
        count = ctypes.c_size_t(0)
        win81 = ctypes.c_uint8(0)
        self._call(self._catalogue, ctypes.byref(count), ctypes.byref(win81), repeatable=True)
        records = []
        for index in range(count.value):
            record = _native.Module()
            self._call(self._catalogue_module, ctypes.c_size_t(index), ctypes.byref(record), repeatable=True)
            records.append(
                Module(
                    location=_enum(Location, record.location),
                    level=_enum(Level, record.level),
                    type=_enum(Type, record.type),
                    flow=_enum(Flow, record.flow),
                    module_guid=record.module_guid.value(),
                    device_id=record.device_id.value(),
                    endpoint_name=record.endpoint_name.value(),
                    endpoint_guid=record.endpoint_guid.value(),
                    property_pin_id=record.property_pin_id,
                    path=record.path.value(),
                    no_path_reason=record.no_path_reason.value(),
                )
            )
        return records

    @property
    def windows81_or_later(self) -> bool:
        """Whether this Windows answers as 8.1 or later (which decides the
        paths), as init found it."""
        win81 = ctypes.c_uint8(0)
        with self._catalogue_lock:
            self._call(self._catalogue, None, ctypes.byref(win81), repeatable=True)
        return bool(win81.value)

    def get(self, path: str, param: Union[str, int], size: Optional[int] = None) -> bytes:
        """The parameter block of the module at `path`. With `size`, the block
        must be exactly that long; without it, it is read at the size the
        module holds (see parameter_size()). `param` is the parameter
        identifier text ("12" for a firmware parameter, "{GUID},pid" for an
        APO property) or a firmware parameter number."""
        if size is None:
            return self._read(path, param)
        if not isinstance(size, int) or isinstance(size, bool) or size < 0:
            raise ValueError("size must be a whole number of bytes, not %r" % (size,))
        encoded = self._path(path)
        buffer = ctypes.create_string_buffer(size) if size else None
        self._call(self._get_parameters, encoded, self._param(param), buffer, self._size(size), hint=4 * len(encoded),
                   repeatable=True)
        return buffer.raw if size else b""

    def parameter_size(self, path: str, param: Union[str, int]) -> int:
        """The size in bytes of the parameter block the module at `path`
        holds now; `param` as for get()."""
        size = ctypes.c_uint64(0)
        encoded = _utf8(path, "path")
        self._call(self._read_parameters, encoded, self._param(param), None, ctypes.byref(size),
                   hint=4 * len(encoded), repeatable=True)
        return size.value

    def _read(self, path: str, param: Union[str, int]) -> bytes:
        # The block may grow between asking its size and reading it: ask again.
        encoded = _utf8(path, "path")
        size = ctypes.c_uint64(self.parameter_size(path, param))
        for _ in range(8):
            buffer = ctypes.create_string_buffer(max(size.value, 1))
            try:
                self._call(self._read_parameters, encoded, self._param(param), buffer, ctypes.byref(size),
                           hint=4 * len(encoded), repeatable=True)
            except KorvaneError as failure:
                if failure.code == _native.MORE_DATA:
                    continue
                raise
            return buffer.raw[:size.value]
        raise KorvaneError("the parameter block kept changing its size while it was read", _native.MORE_DATA)

    def get_fields(self, path: str, param: Union[str, int], layout: Union["Layout", str, os.PathLike]) -> Dict[str, Any]:
        """The parameter block's fields by name, as `layout` (a Layout or a
        layout file) reads them: numbers, lists for arrays. Raises LayoutError
        naming the field when the layout does not describe the block."""
        layout = _layout_for(layout, path, param)
        return layout.read(self.get(path, param))

    def set_fields(self, path: str, param: Union[str, int], layout: Union["Layout", str, os.PathLike],
                   values: Mapping[str, Any]) -> None:
        """Reads the block, changes the named fields (a number, its text, or a
        list for an array; rounded to the nearest value the field holds) and
        writes the whole block once. On any refusal (LayoutError, naming the
        field) nothing is written."""
        layout = _layout_for(layout, path, param)
        block = self.get(path, param)
        self.set(path, param, layout.assign(block, values))

    def set(self, path: str, param: Union[str, int], data: Union[bytes, bytearray, memoryview]) -> None:
        """Writes the parameter block `data` of the module at `path`; `param`
        as for get()."""
        try:
            state = self._thread.state
        except AttributeError:
            state = self._state()
        # A host tuning a block sends it again and again: the same path and
        # identifier objects as this thread's last set() (checked then, and
        # neither can change) and bytes of the same length, with nobody
        # listening, take the library's call and nothing else. Nothing is
        # remembered inside a call of this object, and a call that may log
        # forgets: a logger calling back never comes this way.
        handle = self._quiet
        if (path is state.path and param is state.param and type(data) is bytes and len(data) == state.length
                and handle is not None):
            # Without the byte count the whole text needs: the thread's buffer
            # has room for any text quoting a path that is remembered.
            result = _set_parameters(handle, state.encoded, state.parameter, data, state.size, state.error_ref,
                                     _ERROR_ROOM_ARG, None)
            if result == _OK and state.raised is None:
                return
            # A logger set meanwhile by another thread may have raised.
            raised, state.raised = state.raised, None
            self._outcome(result, raised, state.error, _ERROR_ROOM, None, _set_parameters, (), False)
            return
        self._set_checked(state, path, param, data)

    def _set_checked(self, state: _ThreadState, path, param, data) -> None:
        if type(data) is bytes:
            block = data
        elif isinstance(data, int):
            # bytes(n) would be n zeros.
            raise TypeError("data must be bytes, a bytearray or a memoryview, not %s" % type(data).__name__)
        else:
            block = bytes(data)
        texts = self._texts
        encoded = texts.get(path) if type(path) is str else None
        if encoded is None:
            encoded = self._path(path)
        parameter = texts.get(param) if type(param) is str else None
        if parameter is None:
            parameter = self._param(param)
        length = len(block)
        size = self._sizes.get(length)
        if size is None:
            size = self._size(length)
        if len(encoded) <= _MAX_PATH and not state.depth:
            # Both texts passed: the next set() with these objects need not
            # check them. A longer path's failure text needs more room than
            # the thread's buffer: it always comes this way.
            state.path, state.param, state.encoded, state.parameter = path, param, encoded, parameter
            state.length, state.size = length, size
        self._call(self._set_parameters, encoded, parameter, block, size, hint=4 * len(encoded))

    def enable(self, path: str) -> None:
        """Switches the module at `path` on."""
        self._set_status(path, _ON)

    def disable(self, path: str) -> None:
        """Switches the module at `path` off."""
        self._set_status(path, _OFF)

    def _set_status(self, path: str, status) -> None:
        encoded = self._path(path)
        self._call(self._set_module_status, encoded, status, hint=4 * len(encoded))

    def status(self, path: str) -> bool:
        """Whether the module at `path` is on."""
        status = ctypes.c_uint8(0)
        encoded = self._path(path)
        self._call(self._get_module_status, encoded, ctypes.byref(status), hint=4 * len(encoded), repeatable=True)
        return status.value != 0

"""The binding on the demo laptop's machine file: the catalogue as records,
the four operations, the library's exact texts in KorvaneError."""

import dataclasses
import json
import logging
import os
import sys

import pytest

import korvane

NOWHERE = "hdaudio/Ηχεία 🔊/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/EFX"
SPEAKERS_SFX = "func_01&ven_abcd&dev_1234/espeakers/Subpaths/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/SFX"


@pytest.fixture
def k():
    with korvane.Korvane() as k:
        k.init()
        yield k


def test_modules_are_records_with_their_paths(k):
    modules = k.modules()
    assert all(isinstance(m, korvane.Module) for m in modules)
    first = modules[0]
    assert first.location is korvane.Location.FW
    assert first.type is korvane.Type.SFX
    assert first.flow is korvane.Flow.CAPTURE
    assert first.level is korvane.Level.NOT_WRAPPED
    assert first.module_guid == "{a8e4d2c6-3b1f-4a9e-8d7c-5f6e0b1a2c34}"
    assert first.endpoint_name == "emicarray"
    assert first.property_pin_id == 7
    assert first.path == (
        "func_01&ven_abcd&dev_1234/emicarray/Subpaths/Subpaths/Modules/{a8e4d2c6-3b1f-4a9e-8d7c-5f6e0b1a2c34}/SFX"
    )
    lfx = [m for m in modules if m.type is korvane.Type.LFX]
    assert lfx and all(m.path is None for m in lfx)
    assert lfx[0].no_path_reason == (
        'LFX modules have no module path on Windows 8.1 or later (one "Subpaths" means MFX there)'
    )
    # The wrapped copy of the slot's EFX: the path of both takes the slot's record.
    assert modules[12].level is korvane.Level.WRAPPED and modules[12].path is None
    assert modules[12].no_path_reason == (
        "its module path names module #10 first (the same module GUID, type, endpoint name and device id)"
    )
    assert k.windows81_or_later is True
    with pytest.raises(dataclasses.FrozenInstanceError):
        first.path = "x"


def test_blocks_round_trip_by_number_and_by_text(k, machine_file):
    k.set(SPEAKERS_SFX, 12, b"\x01\x02\x03")
    assert k.get(SPEAKERS_SFX, "12", 3) == b"\x01\x02\x03"
    k.set(SPEAKERS_SFX, "12", bytearray(b""))
    assert k.get(SPEAKERS_SFX, 12, 0) == b""
    # The machine keeps what a host writes, in its file.
    k.set(SPEAKERS_SFX, 12, memoryview(b"\xaa\xbb"))
    assert "aabb" in open(machine_file, encoding="utf-8").read()


SIXTEEN = bytes.fromhex("00112233445566778899aabbccddeeff")


def test_a_block_is_read_at_the_size_the_module_holds(k):
    k.set(SPEAKERS_SFX, 12, SIXTEEN)
    assert k.parameter_size(SPEAKERS_SFX, 12) == 16
    assert k.get(SPEAKERS_SFX, 12) == SIXTEEN
    k.set(SPEAKERS_SFX, 12, b"\x01\x02\x03")
    assert k.parameter_size(SPEAKERS_SFX, "12") == 3
    assert k.get(SPEAKERS_SFX, "12") == b"\x01\x02\x03"
    k.set(SPEAKERS_SFX, 12, b"")
    assert k.get(SPEAKERS_SFX, 12) == b""
    with pytest.raises(korvane.KorvaneError) as failure:
        k.parameter_size(SPEAKERS_SFX, 99)
    assert failure.value.message == "Call to GetModuleParameterData() failed! Result: 0x80070490"
    assert failure.value.code == korvane.Result.FAILED
    with pytest.raises(korvane.KorvaneError) as failure:
        k.get(NOWHERE, 12)
    assert failure.value.message == "Could not find a matching audio module for path: " + NOWHERE


EQUALIZER = {
    "module": "{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}",
    "parameter": "12",
    "size": 16,
    "fields": [
        {"name": "preGain", "offset": 0, "type": "q1.31", "unit": "dB", "min": -96, "max": 0},
        {"name": "frequency", "offset": 4, "type": "u16", "unit": "Hz"},
        {"name": "rest", "offset": 6, "type": "u8", "count": 10},
    ],
}


def test_fields_are_read_and_written_by_a_layout(k, tmp_path):
    layout_file = tmp_path / "eq.json"
    layout_file.write_text(json.dumps(EQUALIZER))
    k.set(SPEAKERS_SFX, 12, SIXTEEN)
    fields = k.get_fields(SPEAKERS_SFX, 12, layout_file)
    assert fields["frequency"] == 0x5544
    assert fields["rest"] == list(bytes.fromhex("66778899aabbccddeeff"))
    k.set_fields(SPEAKERS_SFX, 12, str(layout_file), {"preGain": -6, "frequency": 1000})
    level = round(10 ** (-6 / 20) * 2 ** 31).to_bytes(4, "little", signed=True)
    assert k.get(SPEAKERS_SFX, 12) == level + (1000).to_bytes(2, "little") + bytes.fromhex("66778899aabbccddeeff")
    # A refusal writes nothing; a layout of another block is refused.
    before = k.get(SPEAKERS_SFX, 12)
    with pytest.raises(korvane.LayoutError, match="field 'preGain': 3 is above the field's max of 0 dB"):
        k.set_fields(SPEAKERS_SFX, 12, layout_file, {"frequency": 5, "preGain": 3})
    with pytest.raises(korvane.LayoutError, match="the layout describes parameter 12 of module"):
        k.set_fields(SPEAKERS_SFX, 3, layout_file, {"frequency": 5})
    assert k.get(SPEAKERS_SFX, 12) == before


def test_status_follows_enable_and_disable(k):
    k.disable(SPEAKERS_SFX)
    assert k.status(SPEAKERS_SFX) is False
    k.enable(SPEAKERS_SFX)
    assert k.status(SPEAKERS_SFX) is True


@pytest.mark.parametrize(
    "call",
    [
        lambda k: k.get(NOWHERE, 12, 4),
        lambda k: k.set(NOWHERE, 12, b"\x00"),
        lambda k: k.enable(NOWHERE),
        lambda k: k.disable(NOWHERE),
        lambda k: k.status(NOWHERE),
    ],
    ids=["get", "set", "enable", "disable", "status"],
)
def test_a_failure_raises_with_the_library_text(k, call):
    with pytest.raises(korvane.KorvaneError) as failure:
        call(k)
    assert failure.value.message == "Could not find a matching audio module for path: " + NOWHERE
    assert str(failure.value) == failure.value.message
    assert failure.value.code == 0


def test_an_exception_in_the_library_raises_with_its_text(k):
    with pytest.raises(korvane.KorvaneError) as failure:
        k.status("a/b/c/not-a-guid/EFX")
    assert failure.value.message == "Invalid module path: invalid module GUID format"
    assert failure.value.code == -1


def test_a_parameter_the_library_cannot_read(k):
    with pytest.raises(korvane.KorvaneError) as failure:
        k.get(SPEAKERS_SFX, "12x", 4)
    assert failure.value.message == "Invalid parameterId format: 12x"


def test_arguments_python_cannot_pass_are_refused_before_the_call(k):
    with pytest.raises(TypeError):
        k.status(b"bytes are not a path")
    with pytest.raises(TypeError):
        k.get(SPEAKERS_SFX, 1.5, 4)
    with pytest.raises(ValueError):
        k.get(SPEAKERS_SFX, 12, -1)
    with pytest.raises(UnicodeEncodeError):
        k.status("lone \ud800 surrogate")
    # bytes(3) would be three zeros.
    with pytest.raises(TypeError):
        k.set(SPEAKERS_SFX, 12, 3)
    # What is refused once is refused again: only texts that passed are kept.
    for _ in range(2):
        with pytest.raises(TypeError):
            k.enable(b"bytes are not a path")
        with pytest.raises(ValueError):
            k.enable(SPEAKERS_SFX + "\0")


def test_a_set_sent_again_still_checks_what_changed():
    # The same path and identifier objects again: the data is still checked,
    # and an identifier equal to one sent before but not it is still refused.
    with korvane.Korvane() as k:
        k.init()
        for data in (SIXTEEN, bytearray(b"\x05"), memoryview(b"\x06\x07"), b"\x01\x02\x03"):
            for _ in range(2):
                k.set(SPEAKERS_SFX, 12, data)
            assert k.get(SPEAKERS_SFX, 12) == bytes(data)
        # Of the length last sent, which a str must not pass for.
        for data in ("abc", 3, None):
            with pytest.raises(TypeError):
                k.set(SPEAKERS_SFX, 12, data)
        for _ in range(2):
            k.set(SPEAKERS_SFX, 1, b"\x00")
        for equal in (True, 1.0):
            with pytest.raises(TypeError):
                k.set(SPEAKERS_SFX, equal, b"\x00")
        assert k.get(SPEAKERS_SFX, 12) == b"\x01\x02\x03"
    with pytest.raises(korvane.KorvaneClosedError):
        k.set(SPEAKERS_SFX, 1, b"\x00")


@pytest.mark.parametrize("removed", [False, True], ids=["logger-kept", "logger-removed-inside"])
def test_a_set_sent_before_keeps_the_loggers_rules(removed):
    # A set the thread made before, made again with a logger that raises and
    # then calls back (after removing itself, or not): the call back is
    # refused, and the first exception still reaches the caller.
    class Stop(Exception):
        pass

    block = b"\x01\x02\x03"
    refused = []
    with korvane.Korvane() as k:
        k.init()

        def logger(text):
            if text.startswith("Korvane DLL: SetParameters() called"):
                raise Stop("the first")
            if text == "MATCHING MODULE FOUND":
                if removed:
                    k.logger = None
                try:
                    k.set(SPEAKERS_SFX, "12", block)
                except korvane.KorvaneError as failure:
                    refused.append(failure.message)

        for _ in range(2):
            k.set(SPEAKERS_SFX, "12", block)
        k.logger = logger
        with pytest.raises(Stop, match="the first"):
            k.set(SPEAKERS_SFX, "12", block)
        assert refused == ["Korvane DLL: a call from inside the logger is not allowed"]
        # Nothing is left over for the next call.
        k.logger = None
        k.set(SPEAKERS_SFX, "12", block)


def test_the_logger_receives_every_message():
    lines = []
    with korvane.Korvane(logger=lines.append) as k:
        k.init()
        assert lines[0] == "Korvane DLL: Init() starting..."
        assert lines[-1] == "Korvane DLL: Init() completed successfully."
        k.logger = None
        count = len(lines)
        k.init()
        assert len(lines) == count


def test_a_logging_logger_gets_errors_at_error_level(caplog):
    log = logging.getLogger("korvane-test")
    with caplog.at_level(logging.INFO, logger="korvane-test"):
        with korvane.Korvane(logger=log) as k:
            k.init()
            with pytest.raises(korvane.KorvaneError):
                k.status("D/E/Modules/not-a-guid/EFX")
    errors = [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    # Once against the stored catalogue, once after the rediscovery.
    assert errors == ["Invalid module path - path element expected to be GUID but is not"] * 2


def test_an_exception_in_the_logger_reaches_the_caller():
    class Stop(Exception):
        pass

    def logger(text):
        if text == "Korvane DLL: Init() completed successfully.":
            raise Stop(text)

    with korvane.Korvane(logger=logger) as k:
        with pytest.raises(Stop):
            k.init()
        # The call itself happened.
        assert k.modules()


def test_a_closed_object_refuses_calls():
    k = korvane.Korvane()
    k.close()
    k.close()
    with pytest.raises(ValueError):
        k.init()
    for call in (k.init, k.modules, lambda: k.status(SPEAKERS_SFX), lambda: setattr(k, "logger", print)):
        with pytest.raises(korvane.KorvaneClosedError, match="^the Korvane object is closed$"):
            call()


def test_the_package_and_the_library_carry_one_version():
    # The project's version, which the build backend gives the wheel (and
    # writes into its korvane/_version.py); the source tree's copy of that
    # file says the same.
    folder = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sys.path.insert(0, os.path.join(folder, "build_backend"))
    try:
        import korvane_wheel
    finally:
        sys.path.pop(0)
    assert korvane_wheel.version(folder) == korvane.library_version()
    assert korvane.__version__ == korvane.library_version()


def test_the_logger_may_replace_itself_from_inside():
    later = []
    with korvane.Korvane() as k:
        def first(text):
            if text == "Korvane DLL: Init() starting...":
                k.logger = later.append

        k.logger = first
        k.init()
        import gc

        gc.collect()
        assert later[-1] == "Korvane DLL: Init() completed successfully."
        assert "Korvane DLL: Init() starting..." not in later


def test_threads_read_the_catalogue_of_one_object(k):
    import threading

    expected = k.modules()
    seen = []

    def read():
        for _ in range(20):
            seen.append(k.modules() == expected)

    threads = [threading.Thread(target=read) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(seen) == 80 and all(seen)


def test_close_while_threads_call_waits_for_them_and_later_calls_raise():
    import threading

    # A logger on every call: the library's callback into Python is what a
    # close under running calls once freed.
    lines = []
    k = korvane.Korvane(logger=lines.append)
    k.init()
    started = threading.Barrier(5)
    outcomes = []

    def call(work):
        started.wait()
        while True:
            try:
                work()
            except korvane.KorvaneClosedError as closed:
                outcomes.append(("closed", closed.code))
                return
            except BaseException as other:  # noqa: B902 - reported by the assertion below
                outcomes.append(("other", repr(other)))
                return

    works = [
        lambda: k.status(SPEAKERS_SFX),
        lambda: k.modules(),
        lambda: k.enable(SPEAKERS_SFX),
        lambda: k.set(SPEAKERS_SFX, 12, b"\x01\x02\x03"),
    ]
    threads = [threading.Thread(target=call, args=(work,)) for work in works]
    for thread in threads:
        thread.start()
    started.wait()
    k.close()
    for thread in threads:
        thread.join()
    assert outcomes == [("closed", korvane.Result.MISUSE)] * len(works)
    with pytest.raises(korvane.KorvaneClosedError):
        k.status(SPEAKERS_SFX)
    k.close()


def test_close_from_two_threads_closes_once():
    import threading

    k = korvane.Korvane()
    k.init()
    errors = []

    def close():
        try:
            k.close()
        except BaseException as raised:  # noqa: B902 - reported by the assertion below
            errors.append(raised)

    threads = [threading.Thread(target=close) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    with pytest.raises(korvane.KorvaneClosedError):
        k.init()


def test_close_from_inside_the_logger_is_refused_and_the_object_stays_open():
    refusals = []
    with korvane.Korvane() as k:
        def logger(text):
            if text == "Korvane DLL: Init() completed successfully.":
                try:
                    k.close()
                except korvane.KorvaneError as refused:
                    refusals.append((type(refused), refused.code))

        k.logger = logger
        k.init()
        assert refusals == [(korvane.KorvaneError, korvane.Result.MISUSE)]
        assert k.modules()


@pytest.mark.parametrize(
    "call",
    [
        lambda k: k.disable(SPEAKERS_SFX + "\0x"),
        lambda k: k.enable("\0" + SPEAKERS_SFX),
        lambda k: k.status(SPEAKERS_SFX + "\0"),
        lambda k: k.set(SPEAKERS_SFX + "\0x", 12, b"\x09"),
        lambda k: k.set(SPEAKERS_SFX, "12\0" "3", b"\x09"),
        lambda k: k.get(SPEAKERS_SFX, "1\0" "2", 3),
    ],
    ids=["disable", "enable", "status", "set-path", "set-param", "get-param"],
)
def test_a_nul_inside_a_text_is_refused_before_the_call(k, call):
    k.set(SPEAKERS_SFX, 12, b"\x01\x02\x03")
    k.enable(SPEAKERS_SFX)
    lines = []
    k.logger = lines.append
    with pytest.raises(ValueError, match="holds a NUL character"):
        call(k)
    # Nothing reached the library: the module at the text before the NUL is
    # as it was.
    assert lines == []
    k.logger = None
    assert k.status(SPEAKERS_SFX) is True
    assert k.get(SPEAKERS_SFX, 12, 3) == b"\x01\x02\x03"


def test_the_loggers_exception_survives_its_later_calls_back():
    class Stop(Exception):
        pass

    with korvane.Korvane() as k:
        def logger(text):
            if text == "Korvane DLL: Init() starting...":
                raise Stop("the first")
            if text == "Korvane DLL: Init() completed successfully.":
                # Allowed calls from inside the logger: their own bookkeeping
                # must leave the outer call's exception in place.
                k.modules()
                assert k.windows81_or_later is True
                with pytest.raises(korvane.KorvaneError):
                    k.status(SPEAKERS_SFX)  # refused from inside the logger

        k.logger = logger
        with pytest.raises(Stop, match="the first"):
            k.init()
        # And nothing is left over for the next call.
        k.logger = None
        k.init()


def test_close_waits_for_a_call_inside_the_library():
    import threading

    events = []
    inside = threading.Event()
    k = korvane.Korvane()
    k.init()

    def logger(text):
        # Holds the status call inside the library until close() has begun,
        # which this thread sees when its own calls back are refused.
        if not text.startswith("Korvane DLL: GetModuleStatus() called") or inside.is_set():
            return
        inside.set()
        while True:
            try:
                k.modules()
            except korvane.KorvaneClosedError as closing:
                events.append(("refused", closing.message))
                return

    k.logger = logger

    def call():
        events.append(("status", k.status(SPEAKERS_SFX)))

    caller = threading.Thread(target=call)
    caller.start()
    inside.wait()
    k.close()
    events.append(("closed", None))
    caller.join()
    # The logger was back in the library before close() returned; the status
    # call then ended whole on the object close() was waiting to free (the
    # sanitizer builds watch that), and which of the two threads tells first
    # is theirs to race.
    assert events[0] == ("refused", "korvane_c: the handle is being destroyed")
    assert sorted(events[1:], key=repr) == [("closed", None), ("status", True)]


@pytest.mark.parametrize("length", [10, 700, 800, 5000])
def test_a_failure_text_quoting_a_long_path_comes_whole(k, length):
    path = "x" * length + "/y/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/EFX"
    for call in (lambda: k.set(path, 12, b"\x00"), lambda: k.status(path)):
        with pytest.raises(korvane.KorvaneError) as failure:
            call()
        assert failure.value.message == "Could not find a matching audio module for path: " + path


def test_threads_each_get_the_text_of_their_own_failure(k):
    import threading

    paths = ["hdaudio/thread%d/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/EFX" % n for n in range(4)]
    wrong = []

    def fail(path):
        for _ in range(50):
            for call in (lambda: k.set(path, 12, b"\x00"), lambda: k.status(path)):
                try:
                    call()
                    wrong.append("succeeded")
                except korvane.KorvaneError as failure:
                    if failure.message != "Could not find a matching audio module for path: " + path:
                        wrong.append(failure.message)

    threads = [threading.Thread(target=fail, args=(path,)) for path in paths]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert wrong == []

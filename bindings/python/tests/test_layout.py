"""Layouts in Python: the same values, refusals and texts as the tool's, held
against the one table of cases the C++ layout code is tested with, and the
demo laptop's sample layouts."""

import errno
import json
import math
import os
import pathlib

import pytest

from korvane.layout import Layout, LayoutError

CASES = json.loads(pathlib.Path(os.environ["KORVANE_FIXTURE_DATA"], "layout-values.json").read_text(encoding="utf-8"))
LAYOUTS = pathlib.Path(os.environ["KORVANE_DOCS_DIR"], "layouts")


def case_layout(row):
    field = dict(row.get("field", {}), name="v", offset=0, type=row["type"])
    return Layout({"fields": [field]})


@pytest.mark.parametrize("row", CASES["stored"], ids=lambda r: "%s=%s" % (r["type"], r["typed"]))
def test_each_form_stores_the_nearest_value_and_shows_it_back(row):
    layout = case_layout(row)
    before = b"\x5a" * layout.fields[0].type.bytes
    stored = layout.assign(before, {"v": row["typed"]})
    assert stored.hex() == row["bytes"]
    shown = layout.texts(stored)["v"]
    assert shown == [row["shown"]]
    assert layout.assign(before, {"v": shown[0]}) == stored


@pytest.mark.parametrize("row", CASES["refused"], ids=lambda r: "%s=%s" % (r["type"], r["typed"]))
def test_values_outside_the_field_are_refused_by_name(row):
    layout = case_layout(row)
    with pytest.raises(LayoutError) as refused:
        layout.assign(bytes(layout.fields[0].type.bytes), {"v": row["typed"]})
    assert str(refused.value) == row["message"]


@pytest.mark.parametrize("row", CASES["unshown"], ids=lambda r: "%s=%s" % (r["type"], r["bytes"]))
def test_stored_values_with_no_text_are_refused_by_name(row):
    with pytest.raises(LayoutError) as refused:
        case_layout(row).texts(bytes.fromhex(row["bytes"]))
    assert str(refused.value) == row["message"]


@pytest.mark.parametrize("row", CASES["layouts"], ids=lambda r: r["message"])
def test_layout_texts_of_the_shared_table_are_refused(row):
    with pytest.raises(LayoutError) as refused:
        Layout.parse(row["layout"])
    assert str(refused.value) == row["message"]


@pytest.mark.parametrize("row", CASES["files"], ids=lambda r: "%s+%d" % (r["hex"], r.get("spaces", 0)))
def test_layout_files_of_the_shared_table_are_refused(row, tmp_path):
    file = tmp_path / "layout.json"
    file.write_bytes(bytes.fromhex(row["hex"]) + b" " * row.get("spaces", 0))
    with pytest.raises(LayoutError) as refused:
        Layout.from_file(file)
    assert str(refused.value) == "layout '%s': %s" % (file, row["message"])


@pytest.mark.parametrize("row", CASES["blocks"], ids=lambda r: "%s %s" % (r["path"], r["parameter"]))
def test_a_layout_is_for_the_block_it_names(row):
    layout = Layout(dict(row["layout"], fields=[{"name": "v", "offset": 0, "type": "u8"}]))
    if row["refused"] is None:
        layout.check_for(row["path"], row["parameter"])
    else:
        with pytest.raises(LayoutError) as refused:
            layout.check_for(row["path"], row["parameter"])
        assert str(refused.value) == "the layout " + row["refused"]


def test_limits_from_python_beyond_a_double_are_refused():
    for limit in (math.inf, -math.inf, 10 ** 400):
        with pytest.raises(LayoutError, match=r"^field 'a': max holds a number beyond a double's range$"):
            Layout({"fields": [{"name": "a", "offset": 0, "type": "u8", "max": limit}]})
    with pytest.raises(LayoutError, match=r"^field 'a': min must be a number \(in the shown unit\)$"):
        Layout({"fields": [{"name": "a", "offset": 0, "type": "u8", "min": math.nan}]})


EQUALIZER = {
    "size": 14,
    "fields": [
        {"name": "level", "offset": 0, "type": "q1.15", "unit": "dB", "min": -60, "max": 0},
        {"name": "frequency", "offset": 2, "type": "u32", "unit": "Hz"},
        {"name": "taps", "offset": 6, "type": "i16", "count": 4},
    ],
}


def test_blocks_read_and_change_field_by_field():
    layout = Layout(EQUALIZER)
    block = bytes.fromhex("0040e80300000100feff03000080")
    assert layout.read(block) == {"level": pytest.approx(-6.0206), "frequency": 1000, "taps": [1, -2, 3, -32768]}
    assert isinstance(layout.read(block)["frequency"], int)
    # Numbers and lists from Python, texts as the tool takes them: the same bytes.
    assert layout.assign(block, {"taps": [-1, 0, 0, 32767], "frequency": 48000}).hex() == "004080bb0000ffff00000000ff7f"
    assert layout.assign(block, {"taps": "-1,0,0,32767", "frequency": "48000"}).hex() == "004080bb0000ffff00000000ff7f"
    assert Layout({"fields": [{"name": "g", "offset": 0, "type": "q1.15", "unit": "dB"}]}).assign(b"\x01\x00", {"g": -math.inf}) == b"\x00\x00"
    refused = [
        ({"gain": 1}, "unknown field 'gain' (the layout's fields: level, frequency, taps)"),
        ({"taps": [1, 2, 3]}, "field 'taps' takes 4 comma-separated values; got 3"),
        ({"taps": "1,x,3,4"}, "field 'taps' value 2: 'x' is not a number"),
        ({"frequency": 5, "level": 3}, "field 'level': 3 is above the field's max of 0 dB"),
        ({"frequency": 2.5e10}, "field 'frequency': 2.5e+10 is not representable in u32, which holds 0 to 4294967295"),
    ]
    for values, message in refused:
        with pytest.raises(LayoutError) as problem:
            layout.assign(block, values)
        assert str(problem.value) == message
    with pytest.raises(TypeError):
        layout.assign(block, {"frequency": None})
    with pytest.raises(LayoutError, match="size mismatch: the block holds 12 bytes, the layout describes 14"):
        layout.read(bytes(12))


@pytest.mark.parametrize("text,message", [
    ("{", "is not JSON (line 1, column 2)"),
    ('{"fields": []}', 'has no fields: "fields" is a list of at least one field'),
    ('{"fields": [{"name": "a", "offset": 0, "type": "u8", "units": "dB"}]}',
     "field 'a': unknown key 'units' (a field takes name, offset, type, count, unit, min, max)"),
    ('{"fields": [{"name": "a", "offset": 0, "type": "q1.14"}]}',
     "field 'a': type 'q1.14' has 15 bits; its integer and fraction bits must add up to 8, 16 or 32"),
    ('{"fields": [{"name": "a", "offset": 0, "type": "u16"}, {"name": "b", "offset": 1, "type": "u8"}]}',
     "fields 'a' (bytes 0 to 1) and 'b' (byte 1) overlap"),
    ('{"size": 4, "fields": [{"name": "a", "offset": 2, "type": "f32"}]}',
     "field 'a' (bytes 2 to 5) runs past the layout's size of 4 bytes"),
])
def test_layouts_that_cannot_be_right_are_refused(text, message):
    with pytest.raises(LayoutError) as refused:
        Layout.parse(text)
    assert str(refused.value) == message


def test_layout_files_are_bounded_and_named(tmp_path):
    files = {
        "big.json": ('{"fields": [{"name": "a", "offset": 0, "type": "u8"}]}' + " " * (1 << 20)).encode(),
        "broken.json": b"{\xff}",
        "wrong.json": b'{"fields": [{"name": "a", "offset": 0, "type": "u8", "max": 1e400}]}',
    }
    messages = {
        "big.json": "holds %d bytes, more than a layout's 1048576" % (len(files["big.json"])),
        "broken.json": "is not UTF-8 text",
        "wrong.json": "field #1: 'max' holds a number beyond a double's range",
    }
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
        with pytest.raises(LayoutError) as refused:
            Layout.from_file(tmp_path / name)
        assert str(refused.value) == "layout '%s': %s" % (tmp_path / name, messages[name])
    # What cannot be opened is a layout error too, worded as the tool words it.
    for path, message in ((tmp_path / "none.json", "cannot be read: " + os.strerror(errno.ENOENT)),
                          (tmp_path, "is not a regular file")):
        with pytest.raises(LayoutError) as refused:
            Layout.from_file(path)
        assert str(refused.value) == "layout '%s': %s" % (path, message)


def test_sample_layouts_read_the_demo_laptops_blocks():
    machine = json.loads(pathlib.Path(os.environ["KORVANE_MACHINES_DIR"], "demo-laptop.json").read_text())
    blocks = {(m["guid"], pid): bytes.fromhex(hex_)
              for a in machine["adapters"] for p in a["ppPins"] for m in p["modules"]
              for pid, hex_ in m.get("parameters", {}).items()}
    samples = sorted(LAYOUTS.glob("*.json"))
    assert len(samples) >= 3
    for sample in samples:
        layout = Layout.from_file(sample)
        block = blocks[(layout.module, layout.parameter)]
        assert layout.assign(block, {name: ",".join(texts) for name, texts in layout.texts(block).items()}) == block

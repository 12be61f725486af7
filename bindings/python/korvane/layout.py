"""Layouts: what the bytes of a parameter block mean, field by field, as a
JSON layout file describes them (docs/layouts.md), with the same rules and
texts as `korvanectl get/set --layout`:

    eq = Layout.from_file("docs/layouts/speaker-eq.json")
    eq.read(block)                     # {"preGain": -7.9707, "frequency": 21828, ...}
    block = eq.assign(block, {"preGain": -6, "bandTrim": [0, 0, 0, 0, 0, 0, 0, 0]})

A value is stored as the representable value nearest to it; fixed point is
shown exactly, floating point and dB levels as the shortest text that stores
the same bits again.
"""

import decimal
import json
import math
import os
import re
import stat
import struct
from typing import Any, Dict, List, Mapping, Optional, Sequence, Union

__all__ = ["Layout", "Field", "LayoutError"]

# The largest block and layout file read: far beyond any module's block.
MAX_BLOCK_BYTES = 1 << 20
MAX_FILE_BYTES = 1 << 20
_MAX_FIELDS = 4096
_MAX_NAME_BYTES = 64
_MAX_UNIT_BYTES = 16
# A layout nests three deep; far more is not a layout.
_MAX_DEPTH = 64

_FIELD_KEYS = ("name", "offset", "type", "count", "unit", "min", "max")
_LAYOUT_KEYS = ("description", "module", "parameter", "size", "fields")
_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_.\-]*\Z")
# ASCII digits only: a number typed in other scripts' digits is not taken.
_NUMBER = re.compile(r"-?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\Z")
_WHOLE = {"u8": (8, False), "i8": (8, True), "u16": (16, False), "i16": (16, True), "u32": (32, False),
          "i32": (32, True)}
# Half an ulp above the largest float rounds to infinity.
_FLOAT_BEYOND = math.ldexp(1.0, 128) - math.ldexp(1.0, 103)
_FLT_MAX = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0]


class LayoutError(ValueError):
    """A layout, a value or a block that does not fit; the text names the field."""


def _shortest(value: float) -> str:
    """The shortest text that reads back to `value`, fixed or scientific
    notation, whichever is shorter (fixed on a tie)."""
    if math.isnan(value) or math.isinf(value):
        return "nan" if math.isnan(value) else "-inf" if value < 0 else "inf"
    return _notation(repr(value))


def _notation(digits_text: str) -> str:
    """A decimal text in the shorter of fixed and scientific notation."""
    sign, digits, exponent = decimal.Decimal(digits_text).as_tuple()
    text = "".join(map(str, digits)).lstrip("0") or "0"
    if text == "0":
        return "-0" if sign else "0"
    # Trailing zeros belong to the exponent.
    stripped = text.rstrip("0")
    exponent += len(text) - len(stripped)
    text = stripped
    point = len(text) + exponent  # digits before the decimal point
    if point <= 0:
        fixed = "0." + "0" * -point + text
    elif exponent >= 0:
        fixed = text + "0" * exponent
    else:
        fixed = text[:point] + "." + text[point:]
    scientific_exponent = point - 1
    mantissa = text[0] + ("." + text[1:] if len(text) > 1 else "")
    scientific = "%se%s%02d" % (mantissa, "-" if scientific_exponent < 0 else "+", abs(scientific_exponent))
    chosen = fixed if len(fixed) <= len(scientific) else scientific
    return ("-" if sign else "") + chosen


def _parse_number(text: str) -> Optional[float]:
    """A decimal number as typed, or nothing: no infinities, no not-a-number."""
    if text.startswith("+"):
        text = text[1:]
        if text.startswith("-"):
            return None
    if not _NUMBER.match(text):
        return None
    value = float(text)
    return value if math.isfinite(value) else None


def _float_bits(value: float) -> int:
    """The bits of the float nearest to `value` (which lies within half an
    ulp of the float range); struct refuses a value above the largest float
    even where it rounds down to it."""
    if abs(value) > _FLT_MAX:
        value = math.copysign(_FLT_MAX, value)
    return int.from_bytes(struct.pack("<f", value), "little")


def _linear(level: float) -> float:
    """The linear value of a level in dB; infinity beyond the doubles."""
    try:
        return math.pow(10.0, level / 20)
    except OverflowError:
        return math.inf


def _round_half_away(value: float) -> float:
    whole = math.floor(abs(value))
    return math.copysign(whole + 1 if abs(value) - whole >= 0.5 else whole, value)


class FieldType:
    """A stored form: whole numbers and fixed point (a whole number is fixed
    point without fraction bits), or 32-bit floating point, little-endian."""

    def __init__(self, name: str):
        self.name = name
        self.is_float = False
        if name in _WHOLE:
            self.bits, self.signed = _WHOLE[name]
            self.fraction = 0
        elif name == "f32":
            self.bits, self.signed, self.fraction, self.is_float = 32, True, 0, True
        elif name.startswith("q") or name.startswith("uq"):
            self.signed = name[0] == "q"
            match = re.match(r"([0-9]{1,2})\.([0-9]{1,2})\Z", name[1 if self.signed else 2:])
            if not match:
                raise LayoutError("unknown type '%s' (fixed point is qM.N or uqM.N: M integer bits, N fraction bits)"
                                  % name)
            integer, self.fraction = int(match.group(1)), int(match.group(2))
            self.bits = integer + self.fraction
            if self.bits not in (8, 16, 32):
                raise LayoutError("type '%s' has %d bits; its integer and fraction bits must add up to 8, 16 or 32"
                                  % (name, self.bits))
            if self.signed and integer == 0:
                raise LayoutError("type '%s' has no integer bit, and a signed type's integer bits include its sign"
                                  % name)
        else:
            raise LayoutError("unknown type '%s' (types: u8 i8 u16 i16 u32 i32 f32, qM.N, uqM.N)" % name)
        self.bytes = self.bits // 8

    @property
    def whole(self) -> bool:
        return not self.is_float and self.fraction == 0

    def load(self, block: bytes, at: int) -> int:
        return int.from_bytes(block[at:at + self.bytes], "little")

    def value(self, raw: int) -> float:
        if self.is_float:
            return struct.unpack("<f", raw.to_bytes(4, "little"))[0]
        if self.signed and raw >= 1 << (self.bits - 1):
            raw -= 1 << self.bits
        return math.ldexp(float(raw), -self.fraction)

    def lowest(self) -> float:
        if self.is_float:
            return -_FLT_MAX
        return math.ldexp(-1.0, self.bits - 1 - self.fraction) if self.signed else 0.0

    def highest(self) -> float:
        if self.is_float:
            return _FLT_MAX
        return math.ldexp(float((1 << (self.bits - 1 if self.signed else self.bits)) - 1), -self.fraction)

    def text(self, raw: int) -> str:
        """The stored bits as shown without a unit: whole numbers and fixed
        point exactly, floats as their shortest text."""
        stored = self.value(raw)
        if not math.isfinite(stored):
            return _shortest(stored)
        if self.whole:
            return "%.0f" % stored
        if self.is_float:
            for precision in range(1, 10):
                text = "%.*g" % (precision, stored)
                if abs(float(text)) < _FLOAT_BEYOND and _float_bits(float(text)) == raw:
                    return _notation(text)
            return _shortest(stored)
        # Fixed point shows its exact value: N fraction bits take at most N decimals.
        text = "%.*f" % (self.fraction, stored)
        if "." in text:
            text = text.rstrip("0").rstrip(".")
        return text

    def nearest(self, value: float) -> Optional[int]:
        """The bits of the representable value nearest to `value`, or nothing
        when none lies within half a step of it."""
        if math.isnan(value):
            return None
        if self.is_float:
            if not abs(value) < _FLOAT_BEYOND:
                return None
            return _float_bits(value)
        try:
            scaled = math.ldexp(value, self.fraction)
        except OverflowError:
            return None
        if math.isinf(scaled):
            return None
        steps = _round_half_away(scaled)
        low = -(1 << (self.bits - 1)) if self.signed else 0
        high = (1 << (self.bits - 1 if self.signed else self.bits)) - 1
        if not low <= steps <= high:
            return None
        return int(steps) & ((1 << self.bits) - 1)


class Field:
    def __init__(self, name: str, offset: int, type_: FieldType, count: int = 1, array: bool = False,
                 unit: str = "", minimum: Optional[float] = None, maximum: Optional[float] = None):
        self.name, self.offset, self.type, self.count, self.array = name, offset, type_, count, array
        self.unit, self.min, self.max = unit, minimum, maximum

    @property
    def decibels(self) -> bool:
        return self.unit == "dB"

    @property
    def end(self) -> int:
        return self.offset + self.type.bytes * self.count

    def span(self) -> str:
        if self.end - self.offset == 1:
            return "byte %d" % self.offset
        return "bytes %d to %d" % (self.offset, self.end - 1)

    def encode(self, shown: float) -> Optional[int]:
        """The stored bits nearest to a value in the shown unit; min and max are not looked at."""
        if not self.decibels:
            return self.type.nearest(shown)
        if math.isnan(shown):
            return None
        return self.type.nearest(0.0 if shown == -math.inf else _linear(shown))

    def show(self, raw: int) -> str:
        stored = self.type.value(raw)
        if self.decibels:
            if math.isnan(stored):
                return "nan"
            if stored < 0:
                raise LayoutError("field '%s' holds %s, below zero, which has no level in dB"
                                  % (self.name, self.type.text(raw)))
            if stored == 0 or math.isinf(stored):
                return "-inf" if stored == 0 else "inf"
            return self._fewest_decimals(20 * math.log10(stored), raw)
        return self.type.text(raw)

    def _fewest_decimals(self, value: float, raw: int) -> str:
        for decimals in range(0, 18):
            text = "%.*f" % (decimals, value)
            back = _parse_number(text)
            if back is not None and self.encode(back) == raw:
                return text
        return _shortest(value)

    def with_unit(self, text: str) -> str:
        return text + " " + self.unit if self.unit else text

    def parse(self, text: str, prefix: str) -> int:
        """The bits of one value as typed, checked against min, max and the type."""
        value = _parse_number(text)
        if value is None and self.decibels and text == "-inf":
            value = -math.inf
        if value is None:
            raise LayoutError("%s'%s' is not a number%s" % (
                prefix, text, " (a level in dB, or -inf for a linear 0)" if self.decibels else ""))
        if self.min is not None and value < self.min:
            raise LayoutError("%s%s is below the field's min of %s" % (prefix, text, self.with_unit(_shortest(self.min))))
        if self.max is not None and value > self.max:
            raise LayoutError("%s%s is above the field's max of %s" % (prefix, text, self.with_unit(_shortest(self.max))))
        raw = self.encode(value)
        if raw is None:
            what = "%s dB (linear %s)" % (text, _shortest(_linear(value))) if self.decibels else text
            raise LayoutError("%s%s is not representable in %s, which holds %s to %s" % (
                prefix, what, self.type.name, _shortest(self.type.lowest()), _shortest(self.type.highest())))
        return raw


def _count(value: Any, limit: int) -> Optional[int]:
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= limit:
        return None
    return value


def _read_field(item: Any, position: int) -> Field:
    prefix = "field #%d: " % (position + 1)
    if not isinstance(item, dict):
        raise LayoutError(prefix + "is not an object")
    if "name" not in item:
        raise LayoutError(prefix + "has no name")
    name = item["name"]
    if not isinstance(name, str) or not _NAME.match(name) or len(name.encode("utf-8")) > _MAX_NAME_BYTES:
        raise LayoutError(prefix + "name %s is not a field name (letters, digits, '_', '.', '-', at most %d bytes, "
                          "a letter or '_' first)" % (json.dumps(name), _MAX_NAME_BYTES))
    prefix = "field '%s': " % name
    for key in item:
        if key not in _FIELD_KEYS:
            raise LayoutError(prefix + "unknown key '%s' (a field takes name, offset, type, count, unit, min, max)" % key)
    if "offset" not in item:
        raise LayoutError(prefix + "has no offset")
    offset = _count(item["offset"], MAX_BLOCK_BYTES)
    if offset is None:
        raise LayoutError(prefix + "offset must be a whole number of bytes, at most %d" % MAX_BLOCK_BYTES)
    if "type" not in item:
        raise LayoutError(prefix + "has no type")
    if not isinstance(item["type"], str):
        raise LayoutError(prefix + 'type must be a text such as "u16" or "q1.15"')
    try:
        type_ = FieldType(item["type"])
    except LayoutError as problem:
        raise LayoutError(prefix + str(problem)) from None
    field = Field(name, offset, type_)
    if "count" in item:
        count = _count(item["count"], MAX_BLOCK_BYTES)
        if not count:
            raise LayoutError(prefix + "count must be a whole number from 1 to %d" % MAX_BLOCK_BYTES)
        field.count, field.array = count, True
    if field.end > MAX_BLOCK_BYTES:
        raise LayoutError(prefix + "%s runs past the largest block a layout describes (%d bytes)"
                          % (field.span(), MAX_BLOCK_BYTES))
    if "unit" in item:
        if not isinstance(item["unit"], str) or len(item["unit"].encode("utf-8")) > _MAX_UNIT_BYTES:
            raise LayoutError(prefix + "unit must be a text of at most %d bytes" % _MAX_UNIT_BYTES)
        field.unit = item["unit"]
    for key in ("min", "max"):
        if key in item:
            limit = item[key]
            if isinstance(limit, bool) or not isinstance(limit, (int, float)) or limit != limit:
                raise LayoutError(prefix + "%s must be a number (in the shown unit)" % key)
            try:
                limit = float(limit)
            except OverflowError:
                limit = math.inf
            if math.isinf(limit):
                raise LayoutError(prefix + "%s holds a number beyond a double's range" % key)
            setattr(field, key, limit)
    if field.min is not None and field.max is not None and field.min > field.max:
        raise LayoutError(prefix + "min is above max")
    return field


class _Object(dict):
    """A JSON object of a layout text, with its members as written, in
    order and each one given twice too."""

    def __init__(self, pairs: List[Any]):
        super().__init__(pairs)
        self.pairs = pairs


class _NotJson(ValueError):
    """A word that Python's reader takes and JSON has not: NaN, Infinity."""


_BEYOND = object()  # a number of a layout text beyond a double's range
# The words _NotJson stands for, and the texts they may hide in.
_WORDS = re.compile(r'"(?:[^"\\]|\\.)*"|(-?)(?:NaN|Infinity)')
# Texts, brackets and numbers, for where a layout text goes wrong.
_TOKENS = re.compile(r'"(?:[^"\\]|\\.)*"|[\[\]{}]|-?[0-9][0-9.eE+-]*')
# The escapes of a text, with the code unit of each \u escape.
_ESCAPES = re.compile(r'\\(?:u([0-9a-fA-F]{4})|.)', re.S)


def _json_float(text: str) -> Any:
    value = float(text)
    return _BEYOND if math.isinf(value) else value


def _json_int(text: str) -> Any:
    # Beyond 309 digits no double holds it (and the run time may refuse to
    # read it at all).
    if len(text.lstrip("-")) > 309:
        return _BEYOND
    value = int(text)
    try:
        float(value)
    except OverflowError:
        return _BEYOND
    return value


def _json_word(word: str) -> Any:
    raise _NotJson(word)


def _position(text: str, at: int) -> str:
    line = text.count("\n", 0, at) + 1
    return "line %d, column %d" % (line, at - (text.rfind("\n", 0, at) + 1) + 1)


def _lone_surrogate(token: str) -> Optional[int]:
    """Where in a JSON text token an escaped surrogate without its other half
    is refused, as the tool places it: just past a high half that no escape
    follows, past the backslash of another escape, at the last digit of a low
    half or of a \\u escape that follows a high half and is no low half."""
    escapes = list(_ESCAPES.finditer(token))
    index = 0
    while index < len(escapes):
        escape = escapes[index]
        unit = int(escape.group(1), 16) if escape.group(1) else 0
        index += 1
        if 0xDC00 <= unit <= 0xDFFF:
            return escape.end() - 1
        if 0xD800 <= unit <= 0xDBFF:
            after = escapes[index] if index < len(escapes) else None
            if after is None or after.start() != escape.end():
                return escape.end()
            if not after.group(1):
                return after.start() + 1
            if not 0xDC00 <= int(after.group(1), 16) <= 0xDFFF:
                return after.end() - 1
            index += 1
    return None


def _first_wrong(text: str) -> Dict[str, int]:
    """Where, if anywhere, the text first opens an array or object nested
    deeper than _MAX_DEPTH ("deep"), first holds a number beyond a
    double's range ("beyond") and first escapes a lone surrogate ("lone"). Where the text is not JSON this may be wrong,
    but only past the point where the reader stops."""
    found: Dict[str, int] = {}
    depth = 0
    for token in _TOKENS.finditer(text):
        first = token.group(0)[0]
        if first in "[{":
            if depth == _MAX_DEPTH and "deep" not in found:
                found["deep"] = token.start()
            depth += 1
        elif first in "]}":
            depth = max(depth - 1, 0)
        elif first == '"':
            lone = _lone_surrogate(token.group(0)) if "lone" not in found else None
            if lone is not None:
                found["lone"] = token.start() + lone
        elif "beyond" not in found:
            try:
                number = _json_int(token.group(0)) if token.group(0).lstrip("-").isdigit() else _json_float(token.group(0))
            except ValueError:
                continue
            if number is _BEYOND:
                found["beyond"] = token.start()
        if len(found) == 3:
            break
    return found


def _beyond_member(document: Any) -> str:
    """Of the first number beyond a double's range, in the text's order: the
    member holding it ("field #1: 'max' ", "'size' ", "" for the document).
    Only the first three steps of the way to it name it."""
    ways = [(document, ())]
    while ways:
        value, way = ways.pop()
        if value is _BEYOND:
            if not way or way[0][0]:
                return ""
            if way[0][1] == "fields" and len(way) >= 2 and way[1][0]:
                in_field = len(way) >= 3 and not way[2][0]
                return "field #%d: %s" % (way[1][1] + 1, "'%s' " % way[2][1] if in_field else "")
            return "'%s' " % way[0][1]
        if isinstance(value, _Object):
            steps = [((False, key), member) for key, member in value.pairs]
        elif isinstance(value, list):
            steps = [((True, index), item) for index, item in enumerate(value)]
        else:
            continue
        ways.extend((member, (way + (step,))[:3]) for step, member in reversed(steps))
    return ""


def _split(text: str) -> List[str]:
    return text.split(",")


def _text_of(value: Any, name: str) -> str:
    """A value given from Python as the text the tool would take."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError("field '%s': a value is a number or its text, not %s" % (name, type(value).__name__))
    if isinstance(value, int):
        return str(value)
    return _shortest(value)


def _read_layout_text(path) -> str:
    """The text of a layout file, refused before it is read when it is no
    regular file (a pipe would never end) or too large."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise LayoutError("is not a regular file")
        with open(path, "rb") as file:
            size = os.fstat(file.fileno()).st_size
            if size > MAX_FILE_BYTES:
                raise LayoutError("holds %d bytes, more than a layout's %d" % (size, MAX_FILE_BYTES))
            data = file.read(MAX_FILE_BYTES + 1)
    except OSError as problem:
        raise LayoutError("cannot be read: %s" % (problem.strerror or problem)) from None
    if len(data) > MAX_FILE_BYTES:
        # The file grew since its size was asked.
        raise LayoutError("holds more than a layout's %d bytes" % MAX_FILE_BYTES)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        raise LayoutError("is not UTF-8 text") from None


class Layout:
    """A layout read and checked whole: unknown keys, overlapping fields and
    fields past the layout's size are refused with the field named."""

    def __init__(self, document: Any):
        """A layout from its document (the JSON object, as json.load gives it)."""
        if not isinstance(document, dict):
            raise LayoutError('is not a layout: a layout is a JSON object with "fields"')
        for key in document:
            if key not in _LAYOUT_KEYS:
                raise LayoutError("unknown key '%s' (a layout takes description, module, parameter, size, fields)" % key)
        for key in ("description", "module", "parameter"):
            if key in document and not isinstance(document[key], str):
                raise LayoutError("'%s' must be a text" % key)
        self.description = document.get("description", "")
        self.module: Optional[str] = document.get("module")
        self.parameter: Optional[str] = document.get("parameter")
        self.size: Optional[int] = None
        if "size" in document:
            self.size = _count(document["size"], MAX_BLOCK_BYTES)
            if self.size is None:
                raise LayoutError("size must be a whole number of bytes, at most %d" % MAX_BLOCK_BYTES)
        fields = document.get("fields")
        if not isinstance(fields, list) or not fields:
            raise LayoutError('has no fields: "fields" is a list of at least one field')
        if len(fields) > _MAX_FIELDS:
            raise LayoutError("has more than %d fields" % _MAX_FIELDS)
        self.fields: List[Field] = []
        for position, item in enumerate(fields):
            field = _read_field(item, position)
            if self.find(field.name):
                raise LayoutError("field '%s' is named twice" % field.name)
            self.fields.append(field)
        ordered = sorted(self.fields, key=lambda f: f.offset)
        for before, after in zip(ordered, ordered[1:]):
            if after.offset < before.end:
                raise LayoutError("fields '%s' (%s) and '%s' (%s) overlap"
                                  % (before.name, before.span(), after.name, after.span()))
        if self.size is not None:
            for field in self.fields:
                if field.end > self.size:
                    raise LayoutError("field '%s' (%s) runs past the layout's size of %d bytes"
                                      % (field.name, field.span(), self.size))

    @classmethod
    def parse(cls, text: str) -> "Layout":
        """A layout from its JSON text."""
        # Editors on Windows may start a UTF-8 file with a byte order mark.
        if text.startswith("\ufeff"):
            text = text[1:]
        wrong = _first_wrong(text)
        deep = wrong.get("deep", len(text) + 1)
        too_deep = LayoutError("nests deeper than %d levels (%s)" % (_MAX_DEPTH, _position(text, deep)))
        # Python's reader takes an escaped lone surrogate; JSON text holds whole characters.
        lone = wrong.get("lone", len(text) + 1)
        lone_error = LayoutError("is not JSON (%s)" % _position(text, lone))
        beyond = []

        def first(at: int, otherwise: Optional[LayoutError]) -> Optional[LayoutError]:
            """Too deep or a lone surrogate, if either comes before `at`; otherwise `otherwise`."""
            if min(deep, lone) < at:
                return too_deep if deep < lone else lone_error
            return otherwise

        def number(value: Any) -> Any:
            if value is _BEYOND:
                beyond.append(value)
            return value

        try:
            document = json.loads(text, object_pairs_hook=_Object, parse_float=lambda t: number(_json_float(t)),
                                  parse_int=lambda t: number(_json_int(t)), parse_constant=_json_word)
        except json.JSONDecodeError as problem:
            raise first(problem.pos, LayoutError("is not JSON (line %d, column %d)"
                                                 % (problem.lineno, problem.colno))) from None
        except _NotJson:
            # Where the word starts, after any sign: the text before it is JSON.
            word = next(match for match in _WORDS.finditer(text) if not match.group(0).startswith('"'))
            at = word.start() + len(word.group(1))
            raise first(at, LayoutError("is not JSON (%s)" % _position(text, at))) from None
        except RecursionError:
            # Nested far deeper than the bound.
            if "deep" not in wrong:
                raise
            raise first(deep, too_deep) from None
        if beyond:
            raise first(wrong.get("beyond", 0),
                        LayoutError(_beyond_member(document) + "holds a number beyond a double's range"))
        problem = first(len(text) + 1, None)
        if problem:
            raise problem
        return cls(document)

    @classmethod
    def from_file(cls, path) -> "Layout":
        """A layout from a layout file (at most 1 MiB); a refusal names the file."""
        try:
            return cls.parse(_read_layout_text(path))
        except LayoutError as problem:
            raise LayoutError("layout '%s': %s" % (path, problem)) from None

    def find(self, name: str) -> Optional[Field]:
        """The field of that name, or None."""
        return next((field for field in self.fields if field.name == name), None)

    def names(self) -> str:
        """The fields' names, in the file's order, comma-separated."""
        return ", ".join(field.name for field in self.fields)

    def check_size(self, size: int) -> None:
        """Raises LayoutError unless the layout describes a block of `size` bytes."""
        if self.size is not None and self.size != size:
            raise LayoutError("size mismatch: the block holds %d bytes, the layout describes %d" % (size, self.size))
        for field in self.fields:
            if field.end > size:
                raise LayoutError("field '%s' (%s) runs past the block's %d bytes" % (field.name, field.span(), size))

    def texts(self, block: bytes) -> Dict[str, List[str]]:
        """Each field's values as shown, by name."""
        self.check_size(len(block))
        return {field.name: [field.show(field.type.load(block, field.offset + i * field.type.bytes))
                             for i in range(field.count)]
                for field in self.fields}

    def read(self, block: bytes) -> Dict[str, Union[int, float, List[Union[int, float]]]]:
        """Each field's value, by name: an int for whole numbers, a float
        otherwise (-inf for a dB field holding 0), a list for an array."""
        values: Dict[str, Any] = {}
        for name, texts in self.texts(block).items():
            field = self.find(name)
            numbers = [int(text) if field.type.whole and not field.decibels else float(text) for text in texts]
            values[name] = numbers if field.array else numbers[0]
        return values

    def assign(self, block: bytes, values: Mapping[str, Any]) -> bytes:
        """The block with the named fields changed. A value is a number or its
        text; an array takes a sequence or comma-separated text. Raises
        LayoutError naming the field; `block` itself is never changed."""
        self.check_size(len(block))
        changed = bytearray(block)
        for name, value in values.items():
            field = self.find(name)
            if field is None:
                raise LayoutError("unknown field '%s' (the layout's fields: %s)" % (name, self.names()))
            if isinstance(value, (list, tuple)):
                texts = [_text_of(item, name) for item in value]
            else:
                texts = _split(_text_of(value, name))
            if len(texts) != field.count:
                raise LayoutError("field '%s' takes %d %s; got %d" % (
                    name, field.count, "value" if field.count == 1 else "comma-separated values", len(texts)))
            for i, text in enumerate(texts):
                prefix = "field '%s' value %d: " % (name, i + 1) if field.array else "field '%s': " % name
                raw = field.parse(text, prefix)
                at = field.offset + i * field.type.bytes
                changed[at:at + field.type.bytes] = raw.to_bytes(field.type.bytes, "little")
        return bytes(changed)

    def check_for(self, path: str, parameter: Union[str, int]) -> None:
        """Raises LayoutError when the layout was written for another block
        than the one the module path and parameter id name: the module GUID
        (the part of the path after "/Modules/") and the parameter id compare
        without regard to letter case; of a path without a module GUID only
        the parameter is compared."""
        at = path.rfind("/Modules/")
        guid = path[at + len("/Modules/"):].split("/", 1)[0] if at >= 0 else ""
        parameter = str(parameter)
        other_module = self.module is not None and guid and self.module.lower() != guid.lower()
        other_parameter = self.parameter is not None and self.parameter.lower() != parameter.lower()
        if other_module or other_parameter:
            raise LayoutError("the layout describes parameter %s of module %s, not parameter %s of %s" % (
                "(any)" if self.parameter is None else self.parameter, "(any)" if self.module is None else self.module,
                parameter, guid or path))

    def applies_to(self, module_guid: str, parameter: str) -> bool:
        """Whether the layout was written for this block (or for any block)."""
        if self.module is not None and self.module.lower() != module_guid.lower():
            return False
        return self.parameter is None or self.parameter.lower() == str(parameter).lower()

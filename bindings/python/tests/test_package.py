"""The package as Python tools see it, without a machine: every public name
documented, errors by kind, the C interface's result numbers as its header
has them, the package marked as typed."""

import enum
import inspect
import os
import re

import pytest

import korvane
from korvane import _native


def public_members(cls):
    for name, member in vars(cls).items():
        if name.startswith("_") and name not in ("__enter__", "__exit__"):
            continue
        if isinstance(member, (staticmethod, classmethod)):
            member = member.__func__
        if inspect.isfunction(member) or isinstance(member, property):
            yield name, member


def test_every_public_name_has_a_docstring():
    undocumented = []
    for name in korvane.__all__:
        value = getattr(korvane, name)
        if name in ("__version__", "Logger"):
            continue
        if not (inspect.getdoc(value) or "").strip():
            undocumented.append(name)
        if inspect.isclass(value) and not issubclass(value, enum.Enum):
            for member_name, member in public_members(value):
                if not (member.__doc__ or "").strip():
                    undocumented.append(name + "." + member_name)
    assert undocumented == []


def test_errors_by_kind():
    assert issubclass(korvane.KorvaneArgumentError, korvane.KorvaneError)
    assert issubclass(korvane.KorvaneArgumentError, ValueError)
    assert issubclass(korvane.KorvaneClosedError, ValueError)
    assert not issubclass(korvane.KorvaneError, ValueError)
    failure = korvane.KorvaneError("text", 0)
    assert failure.code is korvane.Result.FAILED and failure.message == "text" and str(failure) == "text"
    # A code a later library adds stays a number.
    assert korvane.KorvaneError("text", -77).code == -77


def test_the_results_are_the_headers():
    header = open(os.environ["KORVANE_C_HEADER"], encoding="utf-8").read()
    declared = dict(
        (name, int(value))
        for name, value in re.findall(r"^\s*KORVANE_([A-Z_]+) = (-?\d+),?", header, re.M)
        if name in korvane.Result.__members__
    )
    assert declared == {member.name: member.value for member in korvane.Result}
    assert (_native.OK, _native.FAILED, _native.EXCEPTION, _native.BAD_ARGUMENT) == (1, 0, -1, -2)


def test_each_result_has_the_librarys_text():
    lib = korvane._library()
    texts = {result: lib.korvane_result_text(result).decode("utf-8") for result in korvane.Result}
    assert len(set(texts.values())) == len(texts)
    assert all(text.startswith("korvane_c: ") for text in texts.values())


def test_the_package_is_marked_as_typed():
    assert os.path.isfile(os.path.join(os.path.dirname(korvane.__file__), "py.typed"))


@pytest.mark.parametrize("name", ["get", "set", "status", "enable", "disable", "init", "modules", "close", "parameter_size",
                                  "get_fields", "set_fields"])
def test_methods_carry_annotations(name):
    signature = inspect.signature(getattr(korvane.Korvane, name))
    assert signature.return_annotation is not inspect.Signature.empty

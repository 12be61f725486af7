"""The binding on the platform with no machine file: an empty Windows 10
machine. Init logs the same lines as every host of the C interface sees."""

import os
import subprocess
import sys

import korvane

GOLDEN = os.environ.get("KORVANE_FIRST_INIT_LOG")


def unescape(line):
    out, i = [], 0
    while i < len(line):
        if line[i] == "\\" and i + 1 < len(line):
            out.append({"\\": "\\", "n": "\n", "r": "\r"}[line[i + 1]])
            i += 2
        else:
            out.append(line[i])
            i += 1
    return "".join(out)


def test_init_logs_the_first_init_and_finds_nothing():
    lines = []
    with korvane.Korvane(logger=lines.append) as k:
        k.init()
        assert k.modules() == []
    expected = [unescape(l.split("|", 1)[1]) for l in open(GOLDEN, encoding="utf-8").read().splitlines()]
    assert lines == expected


def run_python(code, **env):
    environment = dict(os.environ)
    environment.pop("KORVANE_LIBRARY", None)
    environment.update(env)
    return subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True)


def test_the_library_is_found_beside_the_package(tmp_path):
    package = os.path.dirname(korvane.__file__)
    copy = tmp_path / "korvane"
    copy.mkdir()
    for name in os.listdir(package):
        if name.endswith(".py"):
            (copy / name).write_bytes(open(os.path.join(package, name), "rb").read())
    os.symlink(os.environ["KORVANE_LIBRARY"], copy / "libkorvane_c.so")
    ran = run_python("import korvane; print(korvane.library_version())", PYTHONPATH=str(tmp_path))
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.strip() == korvane.library_version()


def test_a_missing_library_is_named():
    ran = run_python("import korvane; korvane.Korvane()", KORVANE_LIBRARY="/nonexistent/libkorvane_c.so",
                     PYTHONPATH=os.path.dirname(os.path.dirname(korvane.__file__)))
    assert ran.returncode != 0
    assert "KORVANE_LIBRARY names '/nonexistent/libkorvane_c.so', which is not a file" in ran.stderr

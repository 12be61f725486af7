"""The package's build backend: a wheel (and a source archive) from this
folder with the standard library alone, so that `pip install` works offline
in a fresh virtual environment, whose own setuptools may lack bdist_wheel.

The wheel holds the korvane package and any C interface library put beside
it (korvane/*.so, *.dll, *.dylib); with one, it is tagged for its platform:
win_amd64 for a DLL, the build machine's platform otherwise, or the
`plat-name` config setting (python -m build -C plat-name=win_amd64).

The version is the project's one: the VERSION file beside pyproject.toml
(which a source archive and a build tree's copy hold), else the project()
line of the CMakeLists.txt two folders up; the wheel's korvane/_version.py
is written from it.
"""

import base64
import hashlib
import io
import os
import re
import sysconfig
import tarfile
import time
import zipfile

_PACKAGE = "korvane"
_NATIVE = re.compile(r".*\.(so(\.[0-9]+)*|dll|dylib)$")
# Written into the wheel from the project's version, over any copy in the folder.
_VERSION_MODULE = _PACKAGE + "/_version.py"
# Files in an archive get one fixed time, so that two builds of the same
# sources give the same bytes.
_EPOCH = (1980, 1, 1, 0, 0, 0)


def _project_table():
    """The [project] table of pyproject.toml: names to values (strings, and
    the one table `license`)."""
    with open(os.path.join(os.getcwd(), "pyproject.toml"), "rb") as source:
        data = source.read()
    try:
        import tomllib
    except ImportError:  # Python before 3.11: the few flat keys used here.
        table, inside = {}, False
        for line in data.decode("utf-8").splitlines():
            line = line.strip()
            if line.startswith("["):
                inside = line == "[project]"
            elif inside:
                match = re.match(r'^([A-Za-z-]+)\s*=\s*"([^"]*)"$', line)
                if match:
                    table[match.group(1)] = match.group(2)
        return table
    return tomllib.loads(data.decode("utf-8")).get("project", {})


def version(folder=None):
    """The project's version, from VERSION or the CMake project() line;
    folder is the package's (by default the current one, as the build
    front ends run the backend)."""
    folder = os.path.abspath(folder or os.getcwd())
    named = os.path.join(folder, "VERSION")
    if os.path.isfile(named):
        with open(named, encoding="ascii") as source:
            text = source.read().strip()
        where = named
    else:
        where = os.path.normpath(os.path.join(folder, os.pardir, os.pardir, "CMakeLists.txt"))
        if not os.path.isfile(where):
            raise RuntimeError("the version is not known: neither %s nor %s is there" % (named, where))
        with open(where, encoding="utf-8") as source:
            match = re.search(r"project\(\s*Korvane\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)", source.read())
        text = match.group(1) if match else ""
    if not re.match(r"^[0-9]+\.[0-9]+\.[0-9]+$", text):
        raise RuntimeError("no version of the form major.minor.patch in %s" % where)
    return text


def _package_files():
    """The package's files, relative to this folder, sorted: its modules, its
    py.typed mark and any native library beside them."""
    folder = os.path.join(os.getcwd(), _PACKAGE)
    names = sorted(os.listdir(folder))
    return [_PACKAGE + "/" + name for name in names
            if os.path.isfile(os.path.join(folder, name))
            and (name.endswith(".py") or name == "py.typed" or _NATIVE.match(name))]


def _version_module(text_version):
    """korvane/_version.py as the wheel holds it: the version it was built as."""
    return ('"""The version this package was built as, the project\'s."""\n\n__version__ = "%s"\n'
            % text_version).encode("ascii")


def _platform_tag(files, settings):
    named = (settings or {}).get("plat-name")
    if named:
        if not re.match(r"^[a-z0-9_]+$", named):
            raise RuntimeError("plat-name %r is not a platform tag" % named)
        return named
    native = [name for name in files if _NATIVE.match(name)]
    if not native:
        return None
    if all(name.endswith(".dll") for name in native):
        return "win_amd64"
    return sysconfig.get_platform().replace("-", "_").replace(".", "_")


def _metadata(text_version):
    project = _project_table()
    lines = ["Metadata-Version: 2.1", "Name: " + project.get("name", _PACKAGE), "Version: " + text_version]
    if project.get("description"):
        lines.append("Summary: " + project["description"])
    if project.get("requires-python"):
        lines.append("Requires-Python: " + project["requires-python"])
    license_text = project.get("license")
    if isinstance(license_text, dict):
        license_text = license_text.get("text")
    if license_text:
        lines.append("License: " + license_text)
    readme = os.path.join(os.getcwd(), "README.md")
    body = ""
    if os.path.isfile(readme):
        lines.append("Description-Content-Type: text/markdown")
        with open(readme, encoding="utf-8") as source:
            body = source.read()
    return "\n".join(lines) + "\n\n" + body


def _entry(archive, name, data):
    info = zipfile.ZipInfo(name, _EPOCH)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = (0o755 if _NATIVE.match(name) else 0o644) << 16
    archive.writestr(info, data)
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    text_version = version()
    files = _package_files()
    platform = _platform_tag(files, config_settings)
    tag = "py3-none-" + (platform or "any")
    name = "%s-%s-%s.whl" % (_PACKAGE, text_version, tag)
    info = "%s-%s.dist-info" % (_PACKAGE, text_version)
    wheel_text = "Wheel-Version: 1.0\nGenerator: korvane_wheel\nRoot-Is-Purelib: %s\nTag: %s\n" % (
        "false" if platform else "true", tag)
    os.makedirs(wheel_directory, exist_ok=True)
    target = os.path.join(wheel_directory, name)
    # Written beside its target and renamed over it: a failed build leaves
    # no half wheel under the wheel's name.
    partial = target + ".%d.part" % os.getpid()
    try:
        with zipfile.ZipFile(partial, "x") as archive:
            record = []
            for path in files:
                if path == _VERSION_MODULE:
                    continue
                with open(os.path.join(os.getcwd(), path), "rb") as source:
                    record.append(_entry(archive, path, source.read()))
            record.append(_entry(archive, _VERSION_MODULE, _version_module(text_version)))
            record.append(_entry(archive, info + "/METADATA", _metadata(text_version).encode("utf-8")))
            record.append(_entry(archive, info + "/WHEEL", wheel_text.encode("ascii")))
            record.append(info + "/RECORD,,")
            info_record = zipfile.ZipInfo(info + "/RECORD", _EPOCH)
            info_record.external_attr = 0o644 << 16
            archive.writestr(info_record, "\n".join(record) + "\n")
        os.replace(partial, target)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    return name


def build_sdist(sdist_directory, config_settings=None):
    text_version = version()
    base = "%s-%s" % (_PACKAGE, text_version)
    name = base + ".tar.gz"
    members = ["pyproject.toml", "README.md", "build_backend/korvane_wheel.py"]
    members += [path for path in _package_files() if path.endswith(".py")]
    os.makedirs(sdist_directory, exist_ok=True)
    target = os.path.join(sdist_directory, name)
    partial = target + ".%d.part" % os.getpid()

    def add(archive, member, data):
        info = tarfile.TarInfo(base + "/" + member)
        info.size, info.mode, info.mtime = len(data), 0o644, time.mktime(_EPOCH + (0, 0, -1))
        archive.addfile(info, io.BytesIO(data))

    try:
        with tarfile.open(partial, "x:gz", format=tarfile.PAX_FORMAT) as archive:
            for member in members:
                path = os.path.join(os.getcwd(), member)
                if os.path.isfile(path):
                    with open(path, "rb") as source:
                        add(archive, member, source.read())
            add(archive, "VERSION", (text_version + "\n").encode("ascii"))
            add(archive, "PKG-INFO", _metadata(text_version).encode("utf-8"))
        os.replace(partial, target)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    return name

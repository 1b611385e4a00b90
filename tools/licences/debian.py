"""What the package database says about the files a program loads: the package that owns each
file, its version, its copyright file and the licences that file names."""

from __future__ import annotations

import hashlib
import os
import re
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

import expression

DOC = Path("/usr/share/doc")
COMMON_LICENSES = Path("/usr/share/common-licenses")
_COMMON_REFERENCE = re.compile(r"/usr/share/common-licenses/([A-Za-z0-9][A-Za-z0-9.+_-]*)")


class Failure(Exception):
    """A fault that stops the generation, worded for whoever runs the build."""


@dataclass
class Package:
    name: str  # the binary package, without its architecture
    qualified: str  # as dpkg names it, with its architecture where it has one
    version: str
    source: str
    copyright_path: Path
    copyright_text: str = ""
    licence: str = ""  # SPDX expression
    terms: list = field(default_factory=list)  # the parsed expressions it is made of
    common_licences: list[str] = field(default_factory=list)  # files of /usr/share/common-licenses


def _path_forms(path: str) -> list[str]:
    """The names under which dpkg may know a file: as given and resolved, each with and without
    the /usr prefix (the root's lib folders are links into /usr)."""
    forms: list[str] = []
    for candidate in (path, os.path.realpath(path)):
        for form in (candidate, candidate[4:] if candidate.startswith("/usr/") else "/usr" + candidate):
            if form not in forms:
                forms.append(form)
    return forms


def owners(paths: list[str]) -> dict[str, str]:
    """The package (as dpkg names it) that owns each path; a path no package owns is an error."""
    forms = sorted({form for path in paths for form in _path_forms(path)})
    found = subprocess.run(["dpkg-query", "-S", *forms], capture_output=True, text=True)
    by_form: dict[str, set[str]] = {}
    for line in found.stdout.splitlines():
        packages, separator, owned = line.partition(": ")
        if separator and owned.startswith("/"):
            for package in packages.split(", "):
                # "diversion by" lines name no owner.
                if " " not in package:
                    by_form.setdefault(owned, set()).add(package)
    result: dict[str, str] = {}
    for path in paths:
        names = set().union(*(by_form.get(form, set()) for form in _path_forms(path)))
        if not names:
            raise Failure(f"no Debian package owns {path}: every library the program loads must come "
                          "from a package, so that its licence is known")
        if len(names) > 1:
            raise Failure(f"{path} belongs to several packages ({', '.join(sorted(names))})")
        result[path] = names.pop()
    return result


def describe(qualified: str) -> Package:
    """Version, source package and copyright file of an installed package."""
    query = subprocess.run(
        ["dpkg-query", "-W", "-f=${Package}\t${Version}\t${source:Package}", qualified],
        capture_output=True, text=True)
    if query.returncode != 0:
        raise Failure(f"dpkg-query knows no installed package {qualified}: {query.stderr.strip()}")
    name, version, source = query.stdout.split("\t")
    path = DOC / name / "copyright"
    if not path.is_file():
        raise Failure(f"package {name} has no copyright file ({path})")
    return Package(name=name, qualified=qualified, version=version, source=source, copyright_path=path)


def read_text(path: Path) -> str:
    data = path.read_bytes()
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Failure(f"{path} is not UTF-8 text ({error})") from None


# The machine-readable copyright format: paragraphs of fields, continuation lines indented.
def paragraphs(text: str) -> list[dict[str, str]]:
    result: list[dict[str, str]] = []
    current: dict[str, str] = {}
    key = None
    for line in text.splitlines():
        if not line.strip():
            if current:
                result.append(current)
            current, key = {}, None
        elif line.startswith("#"):
            continue
        elif line[0] in " \t":
            if key is not None:
                current[key] += "\n" + line
        else:
            name, _, value = line.partition(":")
            key = name.strip().lower()
            current[key] = value.strip()
    if current:
        result.append(current)
    return result


def is_machine_readable(text: str) -> bool:
    first = paragraphs(text)[:1]
    return bool(first) and "format" in first[0] and "copyright-format" in first[0]["format"] + first[0].get("format-specification", "")


def _packaging_only(files: str) -> bool:
    return all(pattern == "debian" or pattern.startswith("debian/") for pattern in files.split())


def machine_readable_licences(text: str, table: expression.Table, where: str) -> list:
    """The licences a machine-readable copyright file gives to the upstream files: those of its
    Files paragraphs, apart from the one that covers the Debian packaging alone, and those of
    its stand-alone licence paragraphs that no such packaging paragraph alone uses."""
    found = []
    packaging_names: set[str] = set()
    other_names: set[str] = set()
    standalone: list[str] = []
    for paragraph in paragraphs(text):
        licence = paragraph.get("license", "").split("\n")[0].strip()
        if "files" in paragraph:
            if not licence:
                continue  # a malformed paragraph; its text is shown all the same
            (packaging_names if _packaging_only(paragraph["files"]) else other_names).add(licence.lower())
            if not _packaging_only(paragraph["files"]):
                found.append(licence)
        elif licence and "format" not in paragraph:
            standalone.append(licence)
    for licence in standalone:
        if licence.lower() in packaging_names and licence.lower() not in other_names:
            continue
        if licence not in found:
            found.append(licence)
    try:
        return [expression.parse(licence, table) for licence in found]
    except expression.UnknownName as error:
        raise Failure(f"{error} (in {where}); add it to tools/licences/spdx.tsv") from None
    except ValueError as error:
        raise Failure(f"{where}: {error}") from None


def common_licence_references(text: str) -> list[str]:
    """The files of /usr/share/common-licenses that a copyright file points to, by the name of
    the file that holds the text (GPL, for one, is a link to GPL-3)."""
    names: list[str] = []
    for match in _COMMON_REFERENCE.finditer(text):
        reference = match.group(1).rstrip(".")
        path = COMMON_LICENSES / reference
        if not path.is_file():
            continue
        resolved = path.resolve().name
        if resolved not in names:
            names.append(resolved)
    return sorted(names)


def sha256(text: str) -> str:
    return hashlib.sha256(text.encode("utf-8")).hexdigest()

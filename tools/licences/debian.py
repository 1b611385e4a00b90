"""What the package database says about the files a program uses: the package that owns each
file, its version and its copyright file; and what a copyright file says: the licences of the
upstream files, their copyright notices and the licence texts it holds."""

from __future__ import annotations

import hashlib
import os
import re
import subprocess
import textwrap
from dataclasses import dataclass, field
from pathlib import Path

import expression

DOC = Path("/usr/share/doc")
COMMON_LICENSES = Path("/usr/share/common-licenses")


class Failure(Exception):
    """A fault that stops the generation, worded for whoever runs the build."""


@dataclass
class FilesParagraph:
    """One Files paragraph of a machine-readable copyright file."""

    licence: object  # the parsed expression of its License field's first line
    notices: list[str]  # the lines of its Copyright field
    text: str  # the rest of its License field, as text ("" when the field has one line)


@dataclass
class Unlicensed:
    """A Files paragraph that names no licence: its files and its Copyright field, whole."""

    files: str
    notices: str


@dataclass
class Copyright:
    """A package's copyright file, as far as the licence material needs it."""

    text: str
    machine_readable: bool
    source: str = ""  # the source package, whose readings hold for the file
    files: list[FilesParagraph] = field(default_factory=list)  # the upstream files' paragraphs
    texts: dict[str, str] = field(default_factory=dict)  # stand-alone texts by Debian name
    unlicensed: list[Unlicensed] = field(default_factory=list)  # Files paragraphs naming no licence

    def licence_text(self, leaf: expression.Licence, paragraph: FilesParagraph) -> str:
        """The text the file gives for one licence of one of its Files paragraphs (see
        licence_source); "" when it gives none."""
        return self.licence_source(leaf, paragraph)[0]

    def licence_source(self, leaf: expression.Licence, paragraph: FilesParagraph):
        """The text the file gives for one licence of one of its Files paragraphs, and the Files
        paragraph whose text it is (None for a stand-alone one): the paragraph's own when it names
        that licence alone, else the stand-alone paragraph's, else that of another Files paragraph
        naming it alone, else the paragraph's own text where it names several, else that of
        another such paragraph; ("", None) when it gives none."""
        # Licences are matched by the name the file gives them: Debian's BSD-3-clause-Regents
        # and BSD-3-clause-author are both BSD-3-Clause, with texts of their own.
        def alone(p: FilesParagraph) -> bool:
            return isinstance(p.licence, expression.Licence) and p.licence.debian == leaf.debian

        def among(p: FilesParagraph) -> bool:
            return any(named.debian == leaf.debian for named in expression.leaves(p.licence))

        if paragraph.text and alone(paragraph):
            return paragraph.text, paragraph
        if leaf.debian in self.texts and self.texts[leaf.debian]:
            return self.texts[leaf.debian], None
        others = [paragraph, *self.files]
        whose = (next((p for p in others if p.text and alone(p)), None)
                 or next((p for p in others if p.text and among(p)), None))
        return (whose.text, whose) if whose else ("", None)


@dataclass
class Package:
    name: str  # the binary package, without its architecture
    qualified: str  # as dpkg names it, with its architecture where it has one
    version: str
    source: str
    copyright_path: Path


def _path_forms(path: str) -> list[str]:
    """The names under which dpkg may know a file: as given and resolved, each with and without
    the /usr prefix (the root's lib folders are links into /usr)."""
    forms: list[str] = []
    for candidate in (path, os.path.realpath(path)):
        for form in (candidate, candidate[4:] if candidate.startswith("/usr/") else "/usr" + candidate):
            if form not in forms:
                forms.append(form)
    return forms


def owners(paths: list[str], required: bool = True) -> dict[str, str]:
    """The package (as dpkg names it) that owns each path. A path no package owns is an error
    when `required`, and is left out otherwise."""
    forms = sorted({form for path in paths for form in _path_forms(path)})
    found = subprocess.run(["dpkg-query", "-S", *forms], capture_output=True, text=True) if forms else None
    by_form: dict[str, set[str]] = {}
    for line in found.stdout.splitlines() if found else []:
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
            if required:
                raise Failure(f"no Debian package owns {path}: every library the program loads must "
                              "come from a package, so that its licence is known")
            continue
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


def field_text(continuation: str) -> str:
    """The continuation lines of a field as text: their common indentation taken away, and a
    line of one "." an empty line."""
    lines = textwrap.dedent(continuation.expandtabs(8)).split("\n")
    return "\n".join("" if line.strip() == "." else line.rstrip() for line in lines).strip("\n")


# What a licence text grants of a numbered licence (the GNU family): the version it names alone,
# or later ones too at the licensee's option. A sentence that only says where the licence's full
# text is grants nothing.
_LATER_VERSIONS = re.compile(r"\bany\s+later\s+version|\bor\s+later\b|\bL?GPL-?v?\d(?:\.\d)?\+", re.IGNORECASE)
_NUMBERED_VERSION = re.compile(r"\bversion\s+\d|\bv\d|\bL?GPL-?v?\d", re.IGNORECASE)
_GNU_FAMILY = re.compile(r"^L?GPL-\d")
_WHERE_THE_TEXT_IS = re.compile(r"common-licenses|can be found|full text|complete text", re.IGNORECASE)


# A grant of a GNU licence by its name: "under the terms of the GNU General Public License",
# "under the GNU Lesser General Public License", "under the GPL".
_GNU_GRANT = re.compile(r"\bunder\s+(?:the\s+)?(?:terms\s+of\s+(?:the\s+)?)?(?:GNU\s+)?(?:(?P<kind>Lesser|Library)\s+)?"
                        r"(?:General\s+)?Public\s+Licen[cs]e|\bunder\s+the\s+(?P<short>L?GPL)\b", re.IGNORECASE)
# The first version of each GNU licence, by the name a grant gives it (upper-cased), for a grant
# that numbers none: the licensee may then choose any version ever published. The Library GPL
# was first published as version 2.0, the Lesser GPL as version 2.1.
FIRST_VERSIONS = {"GPL": "GPL-1.0-or-later", "LGPL": "LGPL-2.0-or-later", "LIBRARY": "LGPL-2.0-or-later",
                  "LESSER": "LGPL-2.1-or-later"}


def _grants(text: str) -> list[str]:
    """The sentences of a licence text, without those that only say where the full text is."""
    sentences = re.split(r"(?<=[.;:])\s+", " ".join(text.split()))
    return [sentence for sentence in sentences if not _WHERE_THE_TEXT_IS.search(sentence)]


def later_versions(text: str) -> bool | None:
    """Whether the text grants later versions of the licence than the one it names (True), that
    version alone (False), or names no version it grants (None)."""
    grants = _grants(text)
    if any(_LATER_VERSIONS.search(sentence) for sentence in grants):
        return True
    if any(_NUMBERED_VERSION.search(sentence) for sentence in grants):
        return False
    return None


def unnumbered_grant(text: str) -> str | None:
    """For a text that grants a GNU licence by its name without numbering any version, the
    identifier of that licence's first version or later ones (FIRST_VERSIONS); else None."""
    if later_versions(text) is not None:
        return None
    for sentence in _grants(text):
        if match := _GNU_GRANT.search(sentence):
            return FIRST_VERSIONS[(match["kind"] or match["short"] or "GPL").upper()]
    return None


def _as_its_text_says(copyright: Copyright, paragraph: FilesParagraph, readings: dict, where: str):
    """A licence as the text the file gives it says: the identifier a person read it as, where
    its name has readings (`readings`: by source package and Debian name, the identifier of each
    text read, by the SHA-256 of the text with its white space collapsed), else the versions it
    grants."""
    def change(leaf: expression.Licence) -> expression.Licence:
        text = copyright.licence_text(leaf, paragraph)
        read = readings.get((copyright.source, leaf.debian))
        if read is not None:
            digest = sha256(" ".join(text.split()))
            if digest not in read:
                raise Failure(f"{where}: the text of its licence '{leaf.debian}' is not the one "
                              f"tools/licences/readings.tsv read for {copyright.source} "
                              f"(its sha256 is now {digest}): read it again")
            return expression.Licence(read[digest], leaf.debian)
        later = later_versions(text)
        if later is not None:
            return expression.with_versions(leaf, later)
        first = unnumbered_grant(text) if _GNU_FAMILY.match(leaf.licence) else None
        if first and first.split("-")[0] == leaf.licence.split("-")[0]:
            return expression.Licence(first + (f" WITH {leaf.exception}" if leaf.exception else ""), leaf.debian)
        return leaf
    return change


def read_machine_readable(text: str, table: expression.Table, where: str, readings: dict | None = None,
                          source: str = "") -> Copyright:
    """A machine-readable copyright file: the licences of its Files paragraphs (those that cover
    the Debian packaging alone left out) with their notices, those that name no licence, and the
    texts of its stand-alone licence paragraphs, which name no obligation of their own: they hold
    the texts of licences that Files paragraphs name. Each licence is what the text the file
    gives it says: as read in `readings` for the `source` package, else in the versions it
    grants."""
    copyright = Copyright(text=text, machine_readable=True, source=source)
    try:
        for paragraph in paragraphs(text):
            first, _, rest = paragraph.get("license", "").partition("\n")
            if "files" in paragraph:
                if _packaging_only(paragraph["files"]):
                    continue
                if not first.strip():
                    notices, _, more = paragraph.get("copyright", "").partition("\n")
                    copyright.unlicensed.append(Unlicensed(
                        files=" ".join(paragraph["files"].split()),
                        notices="\n".join(part for part in (notices.strip(), field_text(more)) if part)))
                    continue
                notices = [line.strip() for line in paragraph.get("copyright", "").split("\n")]
                copyright.files.append(FilesParagraph(
                    licence=expression.parse(first, table),
                    notices=[line for line in notices if line and line != "."],
                    text=field_text(rest)))
            elif first.strip() and "format" not in paragraph:
                copyright.texts.setdefault(expression.debian_key(first), field_text(rest))
    except expression.UnknownName as error:
        raise Failure(f"{error} (in {where}); add it to tools/licences/spdx.tsv") from None
    except ValueError as error:
        raise Failure(f"{where}: {error}") from None
    if not copyright.files:
        raise Failure(f"{where} names no licence for the upstream files")
    for paragraph in copyright.files:
        paragraph.licence = expression.replace_leaves(
            paragraph.licence, _as_its_text_says(copyright, paragraph, readings or {}, where))
    return copyright


def sha256(text: str) -> str:
    return hashlib.sha256(text.encode("utf-8")).hexdigest()

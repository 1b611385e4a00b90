"""The component licence texts: one section per distinct licence text, each with the licence's
name, its SPDX identifier and the components under it, the full text, then the copyright
notices of those components.

Where a text comes from:
- a licence whose text is one of /usr/share/common-licenses (the GPL family, Apache-2.0, the
  MPL, ...; common-licenses.tsv) takes that text, whatever form the copyright file refers to it
  in (a path, a path with braces, a bare name, a header without a path, nothing at all);
- any other licence of a machine-readable copyright file takes the text that file gives it
  (Copyright.licence_text); texts that differ (a BSD licence names its holder) make sections of
  their own, and a licence the file names without giving a text has a section that says so;
- an exception to a common licence takes the text the copyright file gives it;
- a copyright file that is not machine-readable is quoted whole, once, as the text of the
  licences it does not leave to /usr/share/common-licenses;
- our own components take their licence files.
"""

from __future__ import annotations

from dataclasses import dataclass, field

import debian
import expression
from debian import Failure

RULE = "\u2500" * 24
HEADING = "Licences des composants de Noctavel"
# The section of the Files paragraphs that name no licence, under SPDX's word for a licence not
# stated.
UNNAMED = "Licence non indiquée"
UNNAMED_IDENTIFIER = "NOASSERTION"
UNNAMED_TEXT = ("Le fichier copyright ne nomme pas la licence des fichiers ci-dessous ; il en donne ces "
                "mentions de copyright :")


@dataclass(frozen=True)
class Row:
    name: str
    version: str
    licence: str

    def label(self) -> str:
        return f"{self.name} {self.version}"


def _labels(rows) -> str:
    return ", ".join(row.label() for row in sorted(rows, key=lambda row: (row.name, row.version)))


@dataclass
class Notices:
    """The copyright notices of the components that share one copyright file, under one licence."""

    rows: list[Row] = field(default_factory=list)
    lines: list[str] = field(default_factory=list)
    # A copyright file that is not machine-readable: quoted whole once, pointed to elsewhere.
    freeform: debian.Copyright | None = None


@dataclass
class Section:
    name: str
    text: str
    identifiers: dict[str, list[Row]] = field(default_factory=dict)  # identifier: its components
    notices: dict[str, Notices] = field(default_factory=dict)  # by the text of the copyright file
    own: bool = False

    def add(self, identifier: str, row: Row) -> None:
        rows = self.identifiers.setdefault(identifier, [])
        if row not in rows:
            rows.append(row)

    def notice(self, copyright: debian.Copyright, row: Row, lines: list[str]) -> None:
        notices = self.notices.setdefault(copyright.text, Notices())
        if row not in notices.rows:
            notices.rows.append(row)
        notices.lines.extend(line for line in lines if line not in notices.lines)
        if not copyright.machine_readable:
            notices.freeform = copyright

    def title(self) -> str:
        groups = list(self.identifiers.items())
        if len({tuple(sorted(rows, key=Row.label)) for _, rows in groups}) == 1:
            return f"{self.name} \u2014 {', '.join(self.identifiers)} \u2014 {_labels(groups[0][1])}"
        by_identifier = " ; ".join(f"{identifier} : {_labels(rows)}" for identifier, rows in groups)
        return f"{self.name} \u2014 {by_identifier}"

    def sort_key(self):
        rows = [row for rows in self.identifiers.values() for row in rows]
        return (not self.own, self.name.casefold(), list(self.identifiers), min(row.name for row in rows))


class Names:
    """The full names of SPDX licences and exceptions (names.tsv); a licence of our own naming
    (LicenseRef-<Debian name>) goes by its Debian name."""

    def __init__(self, names: dict[str, str]):
        self.names = names

    def of(self, identifier: str) -> str:
        if identifier in self.names:
            return self.names[identifier]
        if identifier.startswith("LicenseRef-"):
            return identifier.removeprefix("LicenseRef-")
        raise Failure(f"tools/licences/names.tsv gives no name to the SPDX identifier {identifier}")

    def of_leaf(self, leaf: expression.Licence) -> str:
        if leaf.exception:
            return f"{self.of(leaf.licence)} with {self.of(leaf.exception)}"
        return self.of(leaf.spdx)


class Common:
    """The texts of /usr/share/common-licenses that stand for licences (common-licenses.tsv):
    file name, title and the SPDX identifiers whose text it is."""

    def __init__(self, rows: dict[str, tuple[str, list[str]]], folder=debian.COMMON_LICENSES):
        self.rows = rows
        self.folder = folder
        self.by_identifier = {identifier: name for name, (_, identifiers) in rows.items()
                              for identifier in identifiers}

    def file_of(self, identifier: str) -> str | None:
        return self.by_identifier.get(identifier)


def _normal(text: str) -> str:
    return " ".join(text.split())


class Assembly:
    """The sections, filled package by package."""

    def __init__(self, names: Names, common: Common):
        self.names = names
        self.common = common
        self.sections: dict[tuple, Section] = {}
        self.read: list[str] = []  # every file whose text went into the sections

    def _section(self, key: tuple, name: str, text_of) -> Section:
        if key not in self.sections:
            self.sections[key] = Section(name=name, text=text_of())
        return self.sections[key]

    def _common(self, identifier: str) -> Section:
        file = self.common.file_of(identifier)
        path = self.common.folder / file

        def text() -> str:
            self.read.append(str(path))
            return debian.read_text(path)
        return self._section(("common", file), self.common.rows[file][0], text)

    def own(self, row: Row, spdx: str, text: str, notes: str = "") -> None:
        section = Section(name=self.names.of(spdx), text=text, own=True)
        section.add(spdx, row)
        if notes:
            section.text = text.strip("\n") + "\n\n" + notes
        self.sections[("own", row.name)] = section

    def package(self, row: Row, copyright: debian.Copyright, licence) -> None:
        if copyright.machine_readable:
            for paragraph in copyright.files:
                for leaf in expression.leaves(paragraph.licence):
                    self._machine_readable(row, copyright, paragraph, leaf)
            if copyright.unlicensed:
                self._unlicensed(row, copyright)
        else:
            self._freeform(row, copyright, licence)

    def _machine_readable(self, row, copyright, paragraph, leaf: expression.Licence) -> None:
        """One licence of one Files paragraph: under its common text, and under the text its
        copyright file gives it (or the exception's text) where it has no common one."""
        targets = []
        common = self.common.file_of(leaf.licence)
        if common:
            targets.append((self._common(leaf.licence), leaf.licence))
        if leaf.exception or not common:
            name = self.names.of(leaf.exception) if common else self.names.of_leaf(leaf)
            text = copyright.licence_text(leaf, paragraph)
            key = ("text", leaf.spdx, _normal(text)) if text else ("untold", leaf.spdx)
            targets.append((self._section(key, name, lambda: text), leaf.spdx))
        self._place(targets, row, copyright, paragraph.notices)

    def _unlicensed(self, row, copyright) -> None:
        """The Files paragraphs that name no licence: their files and notices as the file gives them."""
        def text() -> str:
            return "\n\n".join([UNNAMED_TEXT, *(f"Fichiers : {p.files}\n{p.notices}" for p in copyright.unlicensed)])
        self._section(("unnamed", _normal(copyright.text)), UNNAMED, text).add(UNNAMED_IDENTIFIER, row)

    def _freeform(self, row, copyright, licence) -> None:
        """A file that is not machine-readable: its licences under their common texts, and the
        file itself as the text of those it gives itself."""
        targets = []
        inline = []
        for leaf in expression.leaves(licence):
            if self.common.file_of(leaf.licence):
                targets.append((self._common(leaf.licence), leaf.licence))
            if leaf.exception or not self.common.file_of(leaf.licence):
                inline.append(leaf)
        if inline:
            name = ", ".join(self.names.of_leaf(leaf) for leaf in inline)
            section = self._section(("file", _normal(copyright.text)), name, lambda: copyright.text)
            for leaf in inline:
                section.add(leaf.spdx, row)
        self._place(targets, row, copyright, [])

    @staticmethod
    def _place(targets, row, copyright, notices) -> None:
        for section, identifier in targets:
            section.add(identifier, row)
            section.notice(copyright, row, notices)

    def render(self) -> tuple[str, int]:
        """The whole text, and the number of its sections."""
        sections = sorted(self.sections.values(), key=Section.sort_key)
        # A copyright file that is not machine-readable is quoted once: as the text of its own
        # section where it has one, else under the first licence that lists its components.
        home: dict[str, Section] = {}
        for section in sections:
            for notices in section.notices.values():
                if notices.freeform:
                    text = notices.freeform.text
                    home.setdefault(text, self.sections.get(("file", _normal(text)), section))
        out = [f"{HEADING}\n\n"]
        for section in sections:
            text = section.text or self._untold(section)
            out.append(f"{RULE}\n{section.title()}\n{RULE}\n\n{text.strip(chr(10))}\n\n")
            for notices in sorted(section.notices.values(), key=lambda n: _labels(n.rows)):
                out.append(self._notices(section, notices, home))
        return "".join(out), len(sections)

    @staticmethod
    def _untold(section: Section) -> str:
        rows = [row for rows in section.identifiers.values() for row in rows]
        if len(rows) == 1:
            return f"Le fichier copyright de {rows[0].label()} nomme cette licence sans en donner le texte."
        return "Les fichiers copyright de ces composants nomment cette licence sans en donner le texte."

    @staticmethod
    def _notices(section: Section, notices: Notices, home: dict[str, Section]) -> str:
        who = _labels(notices.rows)
        if notices.freeform:
            where = home[notices.freeform.text]
            if where is not section:
                return (f"Mentions de copyright de {who} : le fichier copyright est cité en entier "
                        f"sous « {where.name} ».\n\n")
            return (f"Mentions de copyright de {who} (le fichier copyright en entier) :\n\n"
                    f"{notices.freeform.text.strip(chr(10))}\n\n")
        if not notices.lines:
            return ""
        return f"Mentions de copyright de {who} :\n" + "\n".join(notices.lines) + "\n\n"

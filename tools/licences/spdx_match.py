"""How close a licence text is to the texts of the SPDX licence list, and the licence texts of a
component table with the identifiers the generator gave them.

Closeness. Both texts are first normalised as the SPDX matching guidelines do: case set aside;
white space, punctuation and the code comments' marks set aside (the text becomes its words);
bullets and list numbers ("1.", "(a)", "iv)", "*") dropped; the varietal spellings the guidelines
make equal ("licence" and "license", "acknowledgement" and "acknowledgment"...) made one; the
copyright notices ("Copyright (C) 1999 ...", "© ...", "All rights reserved") dropped; the
replaceable parts that the list's plain texts mark ("<year>", "<copyright holder>") dropped; a
licence's title at the head of its list text dropped; and Debian's sentences that only say where
the full text of a licence is ("/usr/share/common-licenses/...") dropped. The closeness of two
normalised texts is then the share of their words that line up, in order: 2M / (A + B), where A
and B are their numbers of words and M the number of words in the longest matching runs
(difflib's ratio, without its heuristic that skips frequent words). 1 is the same text; a
holder's name in place of the list's "the copyright holder" costs a few hundredths; a clause
more or less (BSD-2-Clause against BSD-3-Clause) about a tenth.

A text matches an SPDX licence closely when its closeness is at least CLOSE. The list's plain
texts do not mark the replaceable parts their templates hold beyond the placeholders above (the
holder's name in a disclaimer, "the author" in place of "the copyright holders"), so two SPDX
texts that differ only there can stand nearer or farther by a few hundredths: the nearest text
decides, and a person's reading (readings.tsv) says why where it is not the identifier's.
"""

from __future__ import annotations

import collections
import difflib
import functools
import re
import unicodedata
from dataclasses import dataclass, field
from pathlib import Path

import debian
import expression

HERE = Path(__file__).resolve().parent
TEXTS = HERE / "spdx-texts"
# The licence file of each component of our own in the table.
_ROOT = HERE.parents[1]
OWN_LICENCES = {"noctavel_core": _ROOT / "LICENSE", "zxcvbn": _ROOT / "tools" / "zxcvbn-data" / "LICENSE"}
CLOSE = 0.8
# The source that readings.tsv names for the texts of /usr/share/common-licenses.
COMMON_SOURCE = "common-licenses"

# The varietal spellings of the SPDX matching guidelines' equivalent words, as single words.
EQUIVALENT = {
    "licence": "license", "licences": "licenses", "licenced": "licensed", "licencing": "licensing",
    "licencee": "licensee", "licencor": "licensor", "sublicence": "sublicense",
    "acknowledgement": "acknowledgment", "acknowledgements": "acknowledgments",
    "analogue": "analog", "analyse": "analyze", "artefact": "artifact", "authorisation": "authorization",
    "authorised": "authorized", "catalogue": "catalog", "centre": "center", "favour": "favor",
    "fulfil": "fulfill", "fulfilment": "fulfillment", "judgement": "judgment", "labour": "labor",
    "offence": "offense", "organisation": "organization", "organise": "organize", "practise": "practice",
    "programme": "program", "realise": "realize", "recognise": "recognize", "https": "http",
}
_CARRIAGE = str.maketrans({"\r": "", "\u2018": "'", "\u2019": "'", "\u201c": '"', "\u201d": '"'})
# What opens a line of a code comment: "/*", " * ", "//", "#", "dnl", ";;".
_COMMENT = re.compile(r"^\s*(?:/\*+|\*+/?|//+|#+|dnl\b|;+)", re.IGNORECASE)
# A copyright notice's line ("Copyright (C) 1999", "Copyright: ...", "Copyright The Regents",
# "© 2001", "(c) 2001"), not a sentence about "copyright notices" or "copyright holders".
_COPYRIGHT = re.compile(
    r"^\s*(?:portions\s+)?(?:copyright\b(?!\s*(?:notices?|and|holders?|owners?|statements?|licen[cs]es?|laws?|"
    r"protection|interest|or|in|to|of|is|are|the|this|that|rights?)\b)|\u00a9|\(c\)\s*\d)", re.IGNORECASE)
_RESERVED = re.compile(r"all\s+rights\s+reserved", re.IGNORECASE)
# A placeholder of the list's plain texts: "<year>", "<copyright holders>"; a link or an address
# between angle brackets is kept.
_PLACEHOLDER = re.compile(r"<([^<>]*)>")
# A bullet or a list number at the head of a line, and a number in parentheses anywhere.
_BULLET = re.compile(r"^\s*(?:[(\[]?(?:\d{1,2}|[a-z]|[ivx]{1,4})[.)\]]|[*\u2022\u00b7+\-\u2013\u2014o])\s+",
                     re.IGNORECASE | re.MULTILINE)
_NUMBERED = re.compile(r"\((?:\d{1,2}|[a-z]|[ivx]{1,4})\)", re.IGNORECASE)
# Debian's sentence that says where the full text of a licence is.
_POINTER = re.compile(r"[^.]*/usr/share/common-licenses[^.]*\.?", re.IGNORECASE)
_WORD = re.compile(r"[^\W_]+")


def words(text: str, title: str = "") -> list[str]:
    """The words of a licence text, normalised (see the module's description); `title` is the
    licence's name, dropped where the text begins with it."""
    text = unicodedata.normalize("NFKC", text).translate(_CARRIAGE)
    lines = []
    for line in text.split("\n"):
        line = _COMMENT.sub("", line)
        if not _COPYRIGHT.match(line):
            lines.append(line)
    text = "\n".join(lines)
    text = _PLACEHOLDER.sub(lambda m: m.group(1) if "://" in m.group(1) or "@" in m.group(1) else " ", text)
    text = _POINTER.sub(" ", _RESERVED.sub(" ", _NUMBERED.sub(" ", _BULLET.sub(" ", text))))
    found = [EQUIVALENT.get(word, word) for word in _WORD.findall(text.casefold())]
    heading = [EQUIVALENT.get(word, word) for word in _WORD.findall(title.casefold())]
    if heading and found[:len(heading)] == heading:
        found = found[len(heading):]
    return found


def fingerprint(found: list[str]) -> str:
    """The SHA-256 of a text's normalised words: the same for texts that normalise alike."""
    return debian.sha256(" ".join(found))


def closeness(first: list[str], second: list[str]) -> float:
    """The share of the words of two normalised texts that line up in order: 2M / (A + B)."""
    if not first and not second:
        return 1.0
    return difflib.SequenceMatcher(None, first, second, autojunk=False).ratio()


@dataclass
class Reference:
    """Texts of the SPDX licence list: the words of each, by identifier, with its name."""

    version: str
    names: dict[str, str]
    texts: dict[str, list[str]]
    _bags: dict = field(default_factory=dict, repr=False)

    @staticmethod
    def from_texts(version: str, texts: dict[str, tuple[str, str]]) -> "Reference":
        """From each identifier's name and plain text."""
        return Reference(version, {identifier: name for identifier, (name, _) in texts.items()},
                         {identifier: words(text, name) for identifier, (name, text) in texts.items()})

    @staticmethod
    def load(folder: Path = TEXTS) -> "Reference":
        """The texts kept in the repository (spdx_texts.py writes them)."""
        listing = (folder / "list.tsv").read_text(encoding="utf-8").splitlines()
        version = next(line.removeprefix("# version: ") for line in listing if line.startswith("# version: "))
        texts = {}
        for line in listing:
            if line and not line.startswith("#"):
                identifier, name = line.split("\t")
                texts[identifier] = (name, (folder / f"{identifier}.txt").read_text(encoding="utf-8"))
        return Reference.from_texts(version, texts)

    def nearest(self, found: list[str], count: int = 2) -> list[tuple[float, str]]:
        """The `count` texts nearest to these words, nearest first, with their closeness. Texts
        are measured in the order of an upper bound of their closeness (the words the two texts
        share, in any order), until that bound falls below the last of the `count` nearest found."""
        if not self._bags:
            self._bags = {identifier: collections.Counter(text) for identifier, text in self.texts.items()}
        bag = collections.Counter(found)
        bounds = sorted(((2 * sum((bag & words_of).values()) / ((len(found) + len(self.texts[identifier])) or 1),
                          identifier) for identifier, words_of in self._bags.items()), key=lambda b: (-b[0], b[1]))
        measured: list[tuple[float, str]] = []
        for bound, identifier in bounds:
            if len(measured) >= count and bound < measured[count - 1][0]:
                break
            measured.append((closeness(found, self.texts[identifier]), identifier))
            measured.sort(key=lambda item: (-item[0], item[1]))
        return measured[:count]

    def of(self, found: list[str], identifier: str) -> float | None:
        """The closeness of these words to one identifier's text; None where the list has none."""
        return closeness(found, self.texts[identifier]) if identifier in self.texts else None


@dataclass
class Text:
    """One licence text of the copyright files a component table was made from: the licence it
    stands for as the generator read it, where it is, and the packages whose files give it."""

    text: str
    licence: object  # the parsed expression the text stands for
    source: str  # the source package, whose readings hold for it
    where: str  # "License: x" or "lines a-b", for the reports
    packages: list[str] = field(default_factory=list)
    common: bool = False  # a text of /usr/share/common-licenses, or one of our own licences
    # The licences whose list text this text is to be: those without a common text (the texts
    # of the GNU licences in a copyright file are their grants, not the licences).
    checked: list = field(default_factory=list)

    @functools.cached_property
    def normalised(self) -> list[str]:
        """Its words, normalised (`words`)."""
        return words(self.text)

    @property
    def digest(self) -> str:
        """The SHA-256 of the text with its white space collapsed, as readings.tsv holds it."""
        return debian.sha256(" ".join(self.text.split()))

    @property
    def identifier(self) -> str:
        return self.licence.render()


def copyright_texts(copyright: debian.Copyright, source: str, grants, table: expression.Table) -> list[Text]:
    """Every licence text of one copyright file, with the licence the generator read it as: for a
    machine-readable file, the text of each licence of each Files paragraph (a paragraph's own
    text names every licence of its paragraph; a stand-alone one the licence it is found for);
    for a hand-read one, each text that freeform-grants.tsv reads in it (`grants`)."""
    found: list[Text] = []
    if copyright.machine_readable:
        for paragraph in copyright.files:
            for leaf in expression.leaves(paragraph.licence):
                text, whose = copyright.licence_source(leaf, paragraph)
                if text:
                    licence = leaf if whose is None else whose.licence
                    found.append(Text(text, licence, source, f"License: {leaf.debian}"))
    else:
        lines = copyright.text.split("\n")
        for grant in grants:
            if grant.licence != "-":
                found.append(Text("\n".join(lines[grant.first - 1:grant.last]), expression.parse(grant.licence, table),
                                  source, f"lines {grant.first}-{grant.last}"))
    return found


def table_texts(components: Path) -> list[Text]:
    """Every licence text behind the rows of a component table (components.tsv) that the build
    made: each text of the copyright files of its packages once, with the packages that give
    it; each text of /usr/share/common-licenses that a row's licence takes; and our own licence
    files (OWN_LICENCES)."""
    import licences  # the generator's own tables, read as it reads them

    table = expression.Table.load(HERE / "spdx.tsv")
    freeform = licences.load_freeform(HERE / "freeform.tsv", HERE / "freeform-grants.tsv")
    readings = licences.load_readings(HERE / "readings.tsv")
    common = licences.load_common(HERE / "common-licenses.tsv")
    found: dict[tuple, Text] = {}

    def add(text: Text, package: str) -> None:
        text.checked = [leaf for leaf in expression.leaves(text.licence)
                        if text.common or not common.file_of(leaf.licence)]
        kept = found.setdefault((text.source, text.digest, text.identifier), text)
        if package not in kept.packages:
            kept.packages.append(package)

    for line in components.read_text(encoding="utf-8").splitlines():
        name, _, row = line.split("\t")
        if own := OWN_LICENCES.get(name):
            for identifier in sorted(licence_identifiers(row)):
                add(Text(debian.read_text(own), expression.Licence(identifier), "", own.name, common=True), name)
            continue
        package = debian.describe(name)
        text = debian.read_text(package.copyright_path)
        if debian.is_machine_readable(text):
            copyright = debian.read_machine_readable(text, table, str(package.copyright_path), readings, package.source)
            grants = []
        else:
            copyright = debian.Copyright(text=text, machine_readable=False)
            grants = freeform[(package.source, debian.sha256(text))]
        for item in copyright_texts(copyright, package.source, grants, table):
            add(item, name)
        for identifier in sorted(licence_identifiers(row)):
            if file := common.file_of(identifier):
                path = common.folder / file
                add(Text(debian.read_text(path), expression.Licence(identifier), COMMON_SOURCE, str(path), common=True),
                    name)
    return list(found.values())


def licence_identifiers(row: str) -> set[str]:
    """The licences a row's SPDX expression names, exceptions aside."""
    return set(re.findall(r"(?<!WITH )(?<![\w.+-])(?!(?:AND|OR|WITH)\b)[\w.+-]+", row))

"""Licence expressions: Debian's copyright-file syntax turned into SPDX.

A Debian expression names licences by Debian's short names and combines them with "or", "and"
and "with <name> exception"; "and" binds tighter than "or", and a comma before an operator puts
that operator below both ("A or B, and C" is "(A or B) and C"). Every short name and every
exception goes through a committed table (spdx.tsv beside this file); a name the table does not
know is an error that names it, and an operator without an operand on each side makes the
expression malformed.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from pathlib import Path

# An SPDX licence or exception identifier, or a reference of our own for a licence the SPDX list
# does not hold.
_ID = r"(?:LicenseRef-)?[A-Za-z0-9][A-Za-z0-9.+-]*"
_SPDX_ID = re.compile(_ID)
_SPDX_WITH = re.compile(_ID + " WITH " + _ID)
_WITH = re.compile(r"^(?P<licence>.+?)\s+with\s+(?P<exception>.+?)\s+exception$", re.IGNORECASE)
# An operator is a word of its own: "or" between two names, never a part of one.
_OR = re.compile(r"(?<!\S)or(?!\S)", re.IGNORECASE)
_AND = re.compile(r"(?<!\S)and(?!\S)", re.IGNORECASE)
_COMMA_OPERATOR = re.compile(r",\s*(and|or)(?!\S)", re.IGNORECASE)
_WORD_WITH = re.compile(r"(?<!\S)with(?!\S)", re.IGNORECASE)


class UnknownName(Exception):
    """A licence or exception name that the table does not map."""

    def __init__(self, kind: str, name: str):
        super().__init__(f"no SPDX identifier for the Debian {kind} name '{name}'")
        self.kind = kind
        self.name = name


class Malformed(ValueError):
    """An expression whose operators do not stand between two licences."""

    def __init__(self, text: str):
        super().__init__(f"malformed licence expression '{text}'")
        self.text = text


@dataclass(frozen=True)
class Table:
    """Debian short names to SPDX identifiers, compared without regard to case."""

    licences: dict[str, str]
    exceptions: dict[str, str]

    @staticmethod
    def load(path: Path) -> "Table":
        licences: dict[str, str] = {}
        exceptions: dict[str, str] = {}
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 3 or fields[0] not in ("licence", "exception"):
                raise ValueError(f"{path}:{number}: expected 'licence|exception<TAB>name<TAB>spdx'")
            kind, name, spdx = fields
            if not (_SPDX_ID.fullmatch(spdx) or (kind == "licence" and _SPDX_WITH.fullmatch(spdx))):
                raise ValueError(f"{path}:{number}: '{spdx}' is not an SPDX identifier")
            target = licences if kind == "licence" else exceptions
            key = name.strip().lower()
            if key in target and target[key] != spdx:
                raise ValueError(f"{path}:{number}: '{name}' is mapped twice")
            target[key] = spdx
        return Table(licences, exceptions)

    def licence(self, name: str) -> str:
        try:
            return self.licences[name.strip().lower()]
        except KeyError:
            raise UnknownName("licence", name.strip()) from None

    def exception(self, name: str) -> str:
        try:
            return self.exceptions[name.strip().lower()]
        except KeyError:
            raise UnknownName("exception", name.strip()) from None


def debian_key(name: str) -> str:
    """A Debian licence name as copyright files match it: case and spacing aside."""
    return " ".join(name.split()).lower()


# A parsed expression: a licence (with an optional exception), or an operator over operands.
@dataclass(frozen=True)
class Licence:
    spdx: str  # "MIT", or "GPL-3.0-only WITH Qt-GPL-exception-1.0"
    # The name the copyright file gave it, by which its stand-alone text is found.
    debian: str = field(default="", compare=False)

    @property
    def licence(self) -> str:
        """The licence without its exception."""
        return self.spdx.split(" WITH ")[0]

    @property
    def exception(self) -> str | None:
        return self.spdx.split(" WITH ")[1] if " WITH " in self.spdx else None

    def render(self, inside: str | None = None) -> str:
        return self.spdx


@dataclass(frozen=True)
class Compound:
    operator: str  # "AND" or "OR"
    operands: tuple

    def render(self, inside: str | None = None) -> str:
        text = f" {self.operator} ".join(o.render(self.operator) for o in self.operands)
        # AND binds tighter than OR: only an OR inside an AND needs parentheses.
        return f"({text})" if inside == "AND" and self.operator == "OR" else text


def _combine(operator: str, parts: list) -> Licence | Compound:
    flat: list = []
    for part in parts:
        for operand in part.operands if isinstance(part, Compound) and part.operator == operator else [part]:
            if operand not in flat:
                flat.append(operand)
    return flat[0] if len(flat) == 1 else Compound(operator, tuple(flat))


def parse(text: str, table: Table):
    """The SPDX form of one Debian licence expression (the first line of a License field)."""
    text = " ".join(text.split())
    if not text:
        raise ValueError("empty licence expression")

    def lowest(part: str):
        # ", and" and ", or" bind loosest of all, from left to right.
        pieces = _COMMA_OPERATOR.split(part)
        result = either(pieces[0])
        for operator, operand in zip(pieces[1::2], pieces[2::2]):
            result = _combine(operator.upper(), [result, either(operand)])
        return result

    def operands(part: str, operator: re.Pattern) -> list[str]:
        # Every operator stands between two operands, before any name is looked up.
        pieces = [piece.strip().strip(",").strip() for piece in operator.split(part)]
        if not all(pieces):
            raise Malformed(text)
        return pieces

    def either(part: str):
        return _combine("OR", [both(p) for p in operands(part, _OR)])

    def both(part: str):
        return _combine("AND", [single(p) for p in operands(part, _AND)])

    def single(part: str) -> Licence:
        if "," in part:
            raise Malformed(text)
        if match := _WITH.match(part):
            spdx = f"{table.licence(match['licence'])} WITH {table.exception(match['exception'])}"
            return Licence(spdx, debian_key(part))
        if _WORD_WITH.search(part):
            raise Malformed(text)
        return Licence(table.licence(part), debian_key(part))

    return lowest(text)


def with_versions(leaf: Licence, later: bool) -> Licence:
    """The licence granted in its named version alone ("-only") or in later ones too ("-or-later"),
    for a licence whose identifier says which; any other licence as it is."""
    licence = leaf.licence
    if later and licence.endswith("-only"):
        licence = licence.removesuffix("-only") + "-or-later"
    elif not later and licence.endswith("-or-later"):
        licence = licence.removesuffix("-or-later") + "-only"
    return Licence(licence + (f" WITH {leaf.exception}" if leaf.exception else ""), leaf.debian)


def replace_leaves(expression, change):
    """The expression with each of its licences replaced by change(licence)."""
    if isinstance(expression, Licence):
        return change(expression)
    return _combine(expression.operator, [replace_leaves(operand, change) for operand in expression.operands])


def leaves(expression) -> list[Licence]:
    """The licences an expression names, in order, each once."""
    if isinstance(expression, Licence):
        return [expression]
    found: list[Licence] = []
    for operand in expression.operands:
        for leaf in leaves(operand):
            if leaf not in found:
                found.append(leaf)
    return found


def conjunction(expressions):
    """Every expression at once: the distinct ones joined by AND in the order they come (an AND
    among them joins in its operands). Nothing is left out, and an alternative stays one even
    where one of its terms is required anyway; rendered, each OR is in parentheses."""
    expressions = list(expressions)
    if not expressions:
        raise ValueError("no licence expression")
    return _combine("AND", expressions)

"""Tests of the licence generator: expressions, the rows and texts it makes of copyright files
(the small ones of test-data/), the probe's run of a program, and paragraphs."""

import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import debian  # noqa: E402
import expression  # noqa: E402
import licences  # noqa: E402
import loaded  # noqa: E402
import spdx_match  # noqa: E402
import texts  # noqa: E402

TABLE = expression.Table.load(HERE / "spdx.tsv")
DATA = HERE / "test-data"
RULE = texts.RULE
# The free-form fixture, as a person read it: each licence text by its lines.
FREEFORM = {("freeformlib", debian.sha256((DATA / "freeform.copyright").read_text(encoding="utf-8"))): [
    licences.Grant(5, 7, "LGPL-2.1+"), licences.Grant(9, 9, "GPL-2+"), licences.Grant(11, 12, "other-permissive")]}
# The fixture packages: name, version, source, copyright file.
PACKAGES = [("libdual", "1.0", "dual", "dual"), ("libeither", "2.0", "either", "either"),
            ("libseveral", "3.0", "several", "several"), ("libfreeform", "4.0", "freeformlib", "freeform")]


def spdx(text: str) -> str:
    return expression.parse(text, TABLE).render()


def package(name: str, version: str, source: str, fixture: str) -> debian.Package:
    return debian.Package(name=name, qualified=name, version=version, source=source,
                          copyright_path=DATA / f"{fixture}.copyright")


def rows_and_texts() -> tuple[dict[str, str], str]:
    """The row of each fixture package, and the texts of all of them beside one own component."""
    common = licences.load_common(HERE / "common-licenses.tsv")
    common.folder = DATA / "common-licenses"
    assembly = texts.Assembly(licences.load_names(HERE / "names.tsv"), common)
    assembly.own(texts.Row("zxcvbn", "4.4.2", "MIT"), "MIT", "The MIT text.\n", "Where the word lists come from.\n")
    rows = {}
    for name, version, source, fixture in PACKAGES:
        copyright, licence = licences.licence_of(package(name, version, source, fixture), TABLE, FREEFORM)
        rows[name] = licence.render()
        assembly.package(texts.Row(name, version, rows[name]), copyright, licence)
    return rows, assembly.render()[0]


def sections(text: str) -> list[tuple[str, str]]:
    """The sections of the texts: each title line, and what follows its second rule."""
    pieces = text.split(f"{RULE}\n")
    return [(title.rstrip("\n"), body.strip("\n")) for title, body in zip(pieces[1::2], pieces[2::2])]


class Expressions(unittest.TestCase):
    def test_debian_names_become_spdx(self):
        cases = [
            ("GPL-2+", "GPL-2.0-or-later"),
            ("expat", "MIT"),
            ("BSD-3-CLAUSE", "BSD-3-Clause"),
            ("LGPL-3 or GPL-2", "LGPL-3.0-only OR GPL-2.0-only"),
            ("libpng OR Apache-2.0 OR BSD-3-clause", "Libpng OR Apache-2.0 OR BSD-3-Clause"),
            ("GPL-2+ with Autoconf exception", "GPL-2.0-or-later WITH Autoconf-exception-generic"),
            ("MIT/X Consortium License", "X11"),
            ("public-domain", "LicenseRef-public-domain"),
            # "and" binds tighter than "or"; a comma puts the operator after it below both.
            ("GPL-2+ or AFL-2.1 and Expat", "GPL-2.0-or-later OR AFL-2.1 AND MIT"),
            ("GPL-2+ or AFL-2.1, and Expat and Tcl-BSDish",
             "(GPL-2.0-or-later OR AFL-2.1) AND MIT AND LicenseRef-Tcl-BSDish"),
            ("LGPL-3 or GPL-2, and HPND-sell-variant", "(LGPL-3.0-only OR GPL-2.0-only) AND HPND-sell-variant"),
        ]
        for debian_text, expected in cases:
            with self.subTest(debian_text):
                self.assertEqual(spdx(debian_text), expected)

    def test_an_unknown_name_is_named(self):
        for text, kind, name in [("GPL-2+ or Frobnicate-1.0", "licence", "Frobnicate-1.0"),
                                 ("GPL-2+ with Frob exception", "exception", "Frob")]:
            with self.subTest(text), self.assertRaises(expression.UnknownName) as raised:
                spdx(text)
            self.assertEqual((raised.exception.kind, raised.exception.name), (kind, name))

    def test_an_operator_without_its_operands_is_malformed(self):
        for text in ["BSD-3-clause or", "or GPL-2", "MIT and", "GPL-2 or or MIT", "GPL-2, or",
                     "GPL-2+ with", "MIT, Zlib"]:
            with self.subTest(text), self.assertRaises(expression.Malformed) as raised:
                spdx(text)
            self.assertEqual(str(raised.exception), f"malformed licence expression '{text}'")

    def test_the_conjunction_keeps_every_expression_as_it_stands(self):
        parsed = [expression.parse(t, TABLE) for t in ["Zlib", "Expat and Zlib", "GPL-2 or Expat", "LGPL-3 or GPL-2",
                                                        "Zlib"]]
        # The distinct expressions in their order: "GPL-2 or Expat" stays an alternative although
        # MIT is required anyway.
        self.assertEqual(expression.conjunction(parsed).render(),
                         "Zlib AND MIT AND (GPL-2.0-only OR MIT) AND (LGPL-3.0-only OR GPL-2.0-only)")


def machine_readable(*paragraphs: str) -> str:
    header = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    return "\n\n".join([header, *paragraphs]) + "\n"


class Versions(unittest.TestCase):
    """A licence of the GNU family takes the versions its text grants, whatever its short name says."""

    LATER_GFDL = (" Permission is granted to copy, distribute and/or modify this document\n"
                  " under the terms of the GNU Free Documentation License, Version 1.3\n"
                  " or any later version published by the Free Software Foundation;\n"
                  " with no Invariant Sections, no Front-Cover Texts, and no Back-Cover Texts.\n .\n"
                  " On Debian systems, the complete text of the GNU Free Documentation\n"
                  " License version 1.3 can be found in /usr/share/common-licenses/GFDL-1.3.")
    ONLY_GPL = (" This program is free software: you can redistribute it and/or modify it under\n"
                " the terms of the GNU General Public License version 3 as published by the Free\n"
                " Software Foundation.")
    LATER_GPL = (" This program is free software; you can redistribute it and/or modify it under\n"
                 " the terms of the GNU General Public License as published by the Free Software\n"
                 " Foundation; either version 2 of the License, or (at your option) any later version.")
    WHERE_ONLY = (" On Debian machines the full text of the GNU General Public License version 3 can be\n"
                  " found in the file /usr/share/common-licenses/GPL-3.")

    def test_the_text_decides_between_only_and_or_later(self):
        cases = [
            # The short name says one version; the text grants the later ones too.
            ("GFDL-NIV-1.3", self.LATER_GFDL, "GFDL-1.3-no-invariants-or-later"),
            ("GPL-2", self.LATER_GPL, "GPL-2.0-or-later"),
            # The short name says "or later"; the text grants version 3 alone.
            ("GPL-3+", self.ONLY_GPL, "GPL-3.0-only"),
            ("GPL-3", self.ONLY_GPL, "GPL-3.0-only"),
            # An exception keeps its place after the version the text gives.
            ("GPL-2 with Autoconf exception", self.LATER_GPL + "\n .\n As a special exception, ...",
             "GPL-2.0-or-later WITH Autoconf-exception-generic"),
            # A text that only says where the licence is grants no version: the name decides.
            ("GPL-3+", self.WHERE_ONLY, "GPL-3.0-or-later"),
            ("GPL-3", self.WHERE_ONLY, "GPL-3.0-only"),
            ("GPL-2+", "", "GPL-2.0-or-later"),
            # A grant without a version number ("the GNU Public License") grants every version:
            # the first one or later ones, whatever the name says.
            ("GPL", " This file may be redistributed under the terms of the GNU Public License.", "GPL-1.0-or-later"),
            ("GPL-2", " Permission to use under the terms of the GNU General Public License is hereby granted.",
             "GPL-1.0-or-later"),
            # Every version is granted whatever the name, unless the grant numbers one: the Lesser
            # GPL's first version is 2.1; "GPL2" and "GPL-3+" number their versions.
            ("LGPL-2.1+", " The gettext-runtime package is under the LGPL, see files intl/COPYING.LIB-2.0",
             "LGPL-2.0-or-later"),
            ("LGPL-3", " This library is distributed under the GNU Lesser General Public License.", "LGPL-2.1-or-later"),
            ("LGPL-2.1", " Distributed under the terms of the GNU Library General Public License.", "LGPL-2.0-or-later"),
            ("GPL-2", " ALTERNATIVELY, this product may be distributed under the terms of the GNU General Public\n"
                      " License, in which case the provisions of the GPL2 are required.", "GPL-2.0-only"),
            ("GPL-3", " Mix of GPL-2+ and GPL-3+.", "GPL-3.0-or-later"),
            # "Version 2.1 or later" is the same grant as "or (at your option) any later version".
            ("LGPL-2.1", " ... may be used under the terms of the GNU Lesser General Public License\n"
                         " Version 2.1 or later (the \"LGPL\").", "LGPL-2.1-or-later"),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name, text=text[:40]):
                read = debian.read_machine_readable(
                    machine_readable(f"Files: *\nCopyright: 2020 Someone\nLicense: {name}\n{text}".rstrip()),
                    TABLE, "the/copyright")
                self.assertEqual(expression.conjunction(p.licence for p in read.files).render(), expected)

    def test_each_licence_of_an_alternative_takes_its_own_text(self):
        read = debian.read_machine_readable(machine_readable(
            "Files: *\nCopyright: 2020 Someone\nLicense: LGPL-3 or GPL-2",
            "Files: doc/*\nCopyright: 2020 Someone\nLicense: GFDL-NIV-1.3",
            "License: LGPL-3\n This program is free software ... the GNU Lesser General Public License\n"
            " version 3 as published by the Free Software Foundation.",
            f"License: GPL-2\n{self.LATER_GPL}",
            f"License: GFDL-NIV-1.3\n{self.LATER_GFDL}"), TABLE, "the/copyright")
        self.assertEqual(expression.conjunction(p.licence for p in read.files).render(),
                         "(LGPL-3.0-only OR GPL-2.0-or-later) AND GFDL-1.3-no-invariants-or-later")


class Readings(unittest.TestCase):
    """A licence text read by a person takes the identifier it was read as, not its name's."""

    MODERN = " Permission is hereby granted, without written agreement and without license or\n royalty fees, to use..."
    READ = {("fontlib", "mit"): {debian.sha256(" ".join(MODERN.split())): "MIT-Modern-Variant"}}

    def row(self, text: str, source: str = "fontlib") -> str:
        read = debian.read_machine_readable(
            machine_readable("Files: *\nCopyright: 2020 Someone\nLicense: MIT", "Files: src/x.c\nCopyright: 2020 X\n"
                             "License: Zlib", f"License: MIT\n{text}"), TABLE, "the/copyright", self.READ, source)
        return expression.conjunction(p.licence for p in read.files).render()

    def test_the_text_read_decides(self):
        self.assertEqual(self.row(self.MODERN), "MIT-Modern-Variant AND Zlib")
        # The same text wrapped otherwise is the same text.
        self.assertEqual(self.row(self.MODERN.replace(" or\n royalty", "\n or royalty")), "MIT-Modern-Variant AND Zlib")
        # The reading holds for its source package alone.
        self.assertEqual(self.row(self.MODERN, source="otherlib"), "MIT AND Zlib")

    def test_a_new_text_of_a_licence_read_needs_its_reading(self):
        with self.assertRaises(debian.Failure) as raised:
            self.row(" Permission is hereby granted, free of charge, ...")
        self.assertEqual(str(raised.exception), (
            "the/copyright: the text of its licence 'mit' is not the one tools/licences/readings.tsv read for fontlib "
            f"(its sha256 is now {debian.sha256('Permission is hereby granted, free of charge, ...')}): "
            "read it again"))


    def test_a_reading_says_why(self):
        cases = [("dbus\tMIT\t" + "0" * 64 + "\tX11\n",
                  "expected 'source<TAB>Debian licence name<TAB>sha256<TAB>SPDX identifier<TAB>why'"),
                 ("dbus\tMIT\t" + "0" * 64 + "\tX11\t \n", "does not say why")]
        for line, message in cases:
            with self.subTest(message), tempfile.TemporaryDirectory() as scratch:
                path = Path(scratch) / "readings.tsv"
                path.write_text(line, encoding="utf-8")
                with self.assertRaises(ValueError) as raised:
                    licences.load_readings(path)
                self.assertIn(message, str(raised.exception))


class Closeness(unittest.TestCase):
    """Licence texts normalised and compared as the SPDX matching guidelines have it."""

    def test_what_normalisation_sets_aside(self):
        cases = [
            # Case, punctuation, white space and the marks of a code comment.
            (" * Redistribution  and USE,\n *  in source;", "", "redistribution and use in source"),
            # A copyright notice's lines go; a sentence about copyright notices stays.
            ("Copyright (C) 1999 The Regents.  All rights reserved.\n(c) 2001 Someone\n\u00a9 2002 X\n"
             "Copyright: Y\nprovided that the above\ncopyright notice appear", "",
             "provided that the above copyright notice appear"),
            # Bullets and list numbers go, "(c)" among them where it numbers a condition.
            ("1. Redistributions must\n   (a) retain\n(c) there is clear notice\n * - and (iv) this", "",
             "redistributions must retain there is clear notice and this"),
            # The list's placeholders go, links between angle brackets stay; variant spellings meet.
            ("Copyright <year> <owner>\nthe <copyright holder> licence <https://example.org/> acknowledgement", "",
             "the license http example org acknowledgment"),
            # A licence's title at the head of its text, and Debian's pointer to a common text.
            ("MIT License\n\nPermission is hereby granted. On Debian systems, the full text is in\n"
             "/usr/share/common-licenses/X. The end.", "MIT License", "permission is hereby granted the end"),
        ]
        for text, title, expected in cases:
            with self.subTest(expected):
                self.assertEqual(" ".join(spdx_match.words(text, title)), expected)

    def test_closeness_of_licence_texts(self):
        reference = spdx_match.Reference.load()
        bsd3 = reference.texts["BSD-3-Clause"]
        # A holder's name in the place of the list's words: each word replaced costs 1 / length.
        named = [word if word != "holder" else "university" for word in bsd3]
        replaced = named.count("university")
        cases = [(bsd3, bsd3, 1.0), (named, bsd3, (len(bsd3) - replaced) / len(bsd3)),
                 (reference.texts["BSD-2-Clause"], bsd3, None), ([], [], 1.0), (["a"], [], 0.0)]
        for first, second, expected in cases:
            with self.subTest(len(first)):
                value = spdx_match.closeness(first, second)
                if expected is None:  # a clause less: near, not close enough to be the same licence
                    self.assertTrue(0.85 < value < 0.95, value)
                else:
                    self.assertAlmostEqual(value, expected)

    def test_the_nearest_texts_are_those_of_a_full_search(self):
        reference = spdx_match.Reference.load()
        for identifier in ["CMU-Mach-nodoc", "BSD-4.3TAHOE", "FSFULLRWD", "X11"]:
            with self.subTest(identifier):
                found = reference.texts[identifier][5:-5]
                every = sorted(((spdx_match.closeness(found, text), other) for other, text in reference.texts.items()),
                               key=lambda item: (-item[0], item[1]))
                self.assertEqual(reference.nearest(found, 3), every[:3])
                self.assertEqual(reference.nearest(found, 1)[0][1], identifier)


class Tables(unittest.TestCase):
    def test_every_identifier_has_its_name(self):
        names = licences.load_names(HERE / "names.tsv")
        identifiers = {part for spdx in list(TABLE.licences.values()) + list(TABLE.exceptions.values())
                       for part in spdx.split(" WITH ")}
        common = licences.load_common(HERE / "common-licenses.tsv")
        identifiers |= set(common.by_identifier)
        identifiers |= {part for read in licences.load_readings(HERE / "readings.tsv").values()
                        for identifier in read.values() for part in identifier.replace(" WITH ", " ").split()}
        for identifier in sorted(identifiers):
            with self.subTest(identifier):
                self.assertTrue(names.of(identifier))
        for name, (title, _) in common.rows.items():
            with self.subTest(name):
                self.assertTrue((debian.COMMON_LICENSES / name).is_file())


class Rows(unittest.TestCase):
    def test_a_row_is_every_files_paragraph_with_its_alternatives(self):
        rows, _ = rows_and_texts()
        self.assertEqual(rows, {
            # The stand-alone Zlib text names no obligation; debian/* covers the packaging alone.
            "libdual": "(LGPL-3.0-only OR GPL-2.0-only) AND GFDL-1.3-no-invariants-only"
                       " AND GPL-3.0-only WITH Qt-GPL-exception-1.0 AND BSD-3-Clause",
            "libeither": "CC0-1.0 OR Apache-2.0",
            "libseveral": "(BSD-3-Clause OR GPL-2.0-only) AND Zlib AND MIT"
                          " AND (MPL-1.1 OR GPL-2.0-or-later OR LGPL-2.1-or-later) AND Apache-2.0"
                          " AND LicenseRef-public-domain",
            # Not machine-readable: as it was read by hand.
            "libfreeform": "LGPL-2.1-or-later AND GPL-2.0-or-later AND LicenseRef-other-permissive",
        })

    def test_a_freeform_text_needs_its_reading(self):
        changed = {(source, "0" * 64): grants for (source, _), grants in FREEFORM.items()}
        with self.assertRaisesRegex(debian.Failure, "freeform.tsv records no licence for this text"):
            licences.licence_of(package("libfreeform", "4.0", "freeformlib", "freeform"), TABLE, changed)

    def test_a_freeform_row_is_every_licence_text_read_in_it(self):
        key = next(iter(FREEFORM))
        cases = [
            # In the order of the file, each licence once; "-" marks lines that grant nothing.
            ([licences.Grant(9, 9, "GPL-2+"), licences.Grant(1, 1, "-"), licences.Grant(11, 12, "Expat or GPL-2+"),
              licences.Grant(5, 7, "GPL-2+")], "GPL-2.0-or-later AND (MIT OR GPL-2.0-or-later)"),
            ([licences.Grant(5, 7, "LGPL-2.1+ and Zlib"), licences.Grant(11, 12, "Zlib")],
             "LGPL-2.1-or-later AND Zlib"),
        ]
        for grants, expected in cases:
            with self.subTest(expected):
                _, licence = licences.licence_of(package("libfreeform", "4.0", "freeformlib", "freeform"), TABLE,
                                                 {key: grants})
                self.assertEqual(licence.render(), expected)

    def test_a_reading_must_fit_its_text(self):
        key = next(iter(FREEFORM))
        cases = [([licences.Grant(11, 13, "Expat")],
                  "lines 11-13 of the text read for freeformlib end past its 12 lines"),
                 ([licences.Grant(1, 1, "-")],
                  "tools/licences/freeform-grants.tsv reads no licence text of freeformlib")]
        for grants, message in cases:
            with self.subTest(message), self.assertRaises(debian.Failure) as raised:
                licences.licence_of(package("libfreeform", "4.0", "freeformlib", "freeform"), TABLE, {key: grants})
            self.assertEqual(str(raised.exception), message)

    def test_a_files_paragraph_without_its_licence_is_reported(self):
        copyright, _ = licences.licence_of(package("libseveral", "3.0", "several", "several"), TABLE, FREEFORM)
        self.assertEqual(licences.warnings(copyright, str(DATA / "several.copyright")), [
            f"licences: warning: {DATA / 'several.copyright'}: the Files paragraph of src/wrappers/* src/bits.h "
            "names no licence; its copyright notices are kept in the texts, under « Licence non indiquée »"])

    def test_a_malformed_expression_of_a_copyright_file_names_the_file(self):
        text = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\n" \
               "Files: *\nCopyright: 2020 Someone\nLicense: BSD-3-clause or\n"
        with self.assertRaises(debian.Failure) as raised:
            debian.read_machine_readable(text, TABLE, "the/copyright")
        self.assertEqual(str(raised.exception), "the/copyright: malformed licence expression 'BSD-3-clause or'")


class Texts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        _, cls.text = rows_and_texts()
        cls.sections = sections(cls.text)

    def body(self, title: str, occurrence: int = 0) -> str:
        bodies = [body for heading, body in self.sections if heading == title]
        self.assertGreater(len(bodies), occurrence, f"no section '{title}'")
        return bodies[occurrence]

    def test_one_section_per_distinct_licence_text(self):
        self.assertEqual([title for title, _ in self.sections], [
            "MIT License — MIT — zxcvbn 4.4.2",
            # The header of a licence that names no path is the common text all the same.
            "Apache License 2.0 — Apache-2.0 — libeither 2.0, libseveral 3.0",
            # A BSD text names its holder: each text is a section of its own.
            'BSD 3-Clause "New" or "Revised" License — BSD-3-Clause — libdual 1.0',
            'BSD 3-Clause "New" or "Revised" License — BSD-3-Clause — libdual 1.0',
            'BSD 3-Clause "New" or "Revised" License — BSD-3-Clause — libseveral 3.0',
            "Creative Commons Zero v1.0 Universal — CC0-1.0 — libeither 2.0",
            "GNU Free Documentation License v1.3 — GFDL-1.3-no-invariants-only — libdual 1.0",
            "GNU General Public License v2.0 — GPL-2.0-only : libdual 1.0, libseveral 3.0 ;"
            " GPL-2.0-or-later : libfreeform 4.0, libseveral 3.0",
            "GNU General Public License v3.0 — GPL-3.0-only — libdual 1.0",
            # The paths in braces, and the bare "LGPL" of a file that states version 2.1.
            "GNU Lesser General Public License v2.1 — LGPL-2.1-or-later — libfreeform 4.0, libseveral 3.0",
            "GNU Lesser General Public License v3.0 — LGPL-3.0-only — libdual 1.0",
            # A Files paragraph that names no licence keeps its notices.
            "Licence non indiquée — NOASSERTION — libseveral 3.0",
            "MIT License — MIT — libseveral 3.0",
            "Mozilla Public License 1.1 — MPL-1.1 — libseveral 3.0",
            "other-permissive — LicenseRef-other-permissive — libfreeform 4.0",
            "public-domain — LicenseRef-public-domain — libseveral 3.0",
            "Qt GPL exception 1.0 — GPL-3.0-only WITH Qt-GPL-exception-1.0 — libdual 1.0",
            "zlib License — Zlib — libseveral 3.0",
        ])

    def test_each_text_is_followed_by_the_notices_under_it(self):
        cases = [
            (("Apache License 2.0 — Apache-2.0 — libeither 2.0, libseveral 3.0", 0),
             "Stand-in for the common text Apache-2.0.\n\n"
             "Mentions de copyright de libeither 2.0 :\n2015 First Author\n\n"
             "Mentions de copyright de libseveral 3.0 :\n2008 Header Group"),
            (('BSD 3-Clause "New" or "Revised" License — BSD-3-Clause — libdual 1.0', 0),
             "Example Ltd.'s own BSD text.\n\nIts second paragraph.\n\n"
             "Mentions de copyright de libdual 1.0 :\n2020 Example Ltd."),
            (('BSD 3-Clause "New" or "Revised" License — BSD-3-Clause — libdual 1.0', 1),
             "Other Author's own BSD text.\n\nMentions de copyright de libdual 1.0 :\n2021 Other Author"),
            # The packaging's notice (debian/*) is not among them.
            (("Creative Commons Zero v1.0 Universal — CC0-1.0 — libeither 2.0", 0),
             "Stand-in for the common text CC0-1.0.\n\nMentions de copyright de libeither 2.0 :\n2015 First Author"),
            # The exception's own text, after the common text of its licence.
            (("Qt GPL exception 1.0 — GPL-3.0-only WITH Qt-GPL-exception-1.0 — libdual 1.0", 0),
             "The text of the exception granted by Example Ltd.\n\n"
             "Mentions de copyright de libdual 1.0 :\n2018 Example Ltd.\n2019 A. Tool Author"),
            (("public-domain — LicenseRef-public-domain — libseveral 3.0", 0),
             "Le fichier copyright de libseveral 3.0 nomme cette licence sans en donner le texte.\n\n"
             "Mentions de copyright de libseveral 3.0 :\n2001 Hash Author"),
            # A file that is not machine-readable is quoted once, and pointed to from elsewhere.
            (("other-permissive — LicenseRef-other-permissive — libfreeform 4.0", 0),
             (DATA / "freeform.copyright").read_text(encoding="utf-8").strip("\n")),
            (("GNU Lesser General Public License v2.1 — LGPL-2.1-or-later — libfreeform 4.0, libseveral 3.0", 0),
             "Stand-in for the common text LGPL-2.1.\n\n"
             "Mentions de copyright de libfreeform 4.0 : le fichier copyright est cité en entier sous "
             "« other-permissive ».\n\nMentions de copyright de libseveral 3.0 :\n2009 Script Author"),
            (("Licence non indiquée — NOASSERTION — libseveral 3.0", 0),
             "Le fichier copyright ne nomme pas la licence des fichiers ci-dessous ; il en donne ces "
             "mentions de copyright :\n\n"
             "Fichiers : src/wrappers/* src/bits.h\n2016-2020, Wrapper Inc.\n"
             "Permission is hereby granted, free of charge."
             '\n\nTHE SOFTWARE IS PROVIDED "AS IS".'),
            # Our own: the licence, then what the component adds to it.
            (("MIT License — MIT — zxcvbn 4.4.2", 0), "The MIT text.\n\nWhere the word lists come from."),
        ]
        for (title, occurrence), body in cases:
            with self.subTest(title):
                self.assertEqual(self.body(title, occurrence), body)

    def test_the_form_of_the_whole(self):
        self.assertTrue(self.text.startswith(f"{texts.HEADING}\n\n{RULE}\n"))
        self.assertTrue(self.text.endswith("\n\n") and not self.text.endswith("\n\n\n"))
        # The framed title is one paragraph of its own.
        framed = [p for p in licences.paragraphs(self.text) if p.startswith(RULE)]
        self.assertEqual(len(framed), len(self.sections))
        self.assertTrue(all(p.count("\n") == 2 and p.endswith(RULE) for p in framed))


class Probe(unittest.TestCase):
    """The program's run on a private X server, with a stand-in program: a script that writes
    down what it was started with, then waits."""

    TOOLS = loaded.Tools(xvfb=shutil.which("Xvfb") or "/usr/bin/Xvfb", strace=shutil.which("strace") or "/usr/bin/strace")
    PRELOADED = "libz.so.1"

    def setUp(self):
        self.saved = dict(os.environ)
        self.scratch = Path(tempfile.mkdtemp(prefix="licence-probe-test-"))
        # What a build may run in: a preloaded library, toolkit settings, a home of its own; and
        # no PATH, so that the X server and the tracer are taken as they were given.
        os.environ.update({"LD_PRELOAD": self.PRELOADED, "QT_SCALE_FACTOR": "2", "MESA_DEBUG": "1",
                           "HOME": str(self.scratch / "builder"), "PATH": ""})

    def tearDown(self):
        os.environ.clear()
        os.environ.update(self.saved)
        shutil.rmtree(self.scratch)

    def test_the_program_starts_with_a_clean_environment_and_a_home_of_its_own(self):
        program = self.scratch / "program"
        program.write_text('#!/bin/sh\n/usr/bin/env > "$OUT/environment"\n'
                           '/bin/mkdir "$XDG_CACHE_HOME" && /usr/bin/touch "$XDG_CACHE_HOME/cache-file"\n'
                           'echo "$XDG_CACHE_HOME" > "$OUT/cache"\nexec /bin/sleep 30\n')
        program.chmod(0o755)
        run = loaded.at_run_time(program, {"OUT": str(self.scratch)}, self.TOOLS)
        started = dict(line.split("=", 1) for line in
                       (self.scratch / "environment").read_text().splitlines() if "=" in line)
        started.pop("PWD", None)  # the shell's own
        self.assertEqual(sorted(started), ["DISPLAY", "HOME", "LANG", "OUT", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                           "XDG_DATA_HOME", "XDG_RUNTIME_DIR"])
        self.assertEqual(started["XDG_CACHE_HOME"], started["HOME"] + "/.cache")
        self.assertFalse(started["HOME"].startswith(str(self.scratch)))
        # The private home, and what the program cached there, went with the run.
        self.assertFalse(Path(started["HOME"]).exists())
        self.assertFalse((self.scratch / "builder").exists())
        self.assertFalse(any(self.PRELOADED in Path(path).name for path in run.libraries), run.libraries)
        # strace saw the files it reached.
        self.assertIn(started["XDG_CACHE_HOME"] + "/cache-file", run.files)
        self.assertIn("/bin/sleep", run.files)

    def test_the_pointer_comes_over_the_window_once_the_program_has_started(self):
        # The stand-in asks the X server where the pointer is until it moves, and writes it down.
        program = self.scratch / "program"
        program.write_text(
            "#!/usr/bin/python3\nimport ctypes, os, time\nx11 = ctypes.CDLL('libX11.so.6')\n"
            "x11.XOpenDisplay.restype = ctypes.c_void_p\nx11.XOpenDisplay.argtypes = [ctypes.c_char_p]\n"
            "x11.XDefaultRootWindow.restype = ctypes.c_ulong\nx11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]\n"
            "x11.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7\n"
            "d = x11.XOpenDisplay(os.environ['DISPLAY'].encode())\nroot = x11.XDefaultRootWindow(d)\n"
            "w, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()\nu, m = ctypes.c_int(), ctypes.c_uint()\n"
            "def where():\n"
            "    x11.XQueryPointer(d, root, ctypes.byref(w), ctypes.byref(w), ctypes.byref(x), ctypes.byref(y),"
            " ctypes.byref(u), ctypes.byref(u), ctypes.byref(m))\n    return (x.value, y.value)\n"
            "first = where()\nwhile True:\n    now = where()\n    if now != first:\n"
            "        open(os.environ['OUT'] + '/pointer', 'a').write('%d %d\\n' % now)\n        first = now\n"
            "    time.sleep(0.02)\n")
        program.chmod(0o755)
        loaded.at_run_time(program, {"OUT": str(self.scratch)}, self.TOOLS)
        positions = (self.scratch / "pointer").read_text().split("\n")
        # Over the middle of the screen, then a little further.
        self.assertEqual(positions[-2], "660 420")

    def test_the_linked_libraries_are_the_programs_own(self):
        libraries = loaded.linked(Path("/bin/sleep"))
        self.assertFalse(any(self.PRELOADED in Path(path).name for path in libraries), libraries)
        self.assertTrue(any(Path(path).name.startswith("libc.so") for path in libraries), libraries)

    def test_a_missing_x_server_is_named(self):
        tools = loaded.Tools(xvfb=str(self.scratch / "no-Xvfb"), strace=self.TOOLS.strace)
        with self.assertRaisesRegex(debian.Failure, "cannot start the X server .*no-Xvfb"):
            loaded.at_run_time(Path("/bin/sleep"), {}, tools)


class Traces(unittest.TestCase):
    def test_the_paths_of_a_trace(self):
        lines = [
            'openat(AT_FDCWD</scratch>, "/usr/lib/qml/QtQuick/qmldir", O_RDONLY) = 3</usr/lib/qml/QtQuick/qmldir>',
            'access("/usr/lib/qml/QtQml/qmldir", F_OK) = 0',
            'openat(AT_FDCWD</scratch>, "relative/file", O_RDONLY) = 4</scratch/relative/file>',
            'newfstatat(5</usr/share/X11/locale>, "locale.dir", {st_mode=S_IFREG|0644, ...}, 0) = 0',
            'statx(AT_FDCWD</scratch>, "/tmp/caf\\303\\251 \\"x\\"", AT_STATX_SYNC_AS_STAT, STATX_ALL, {...}) = 0',
            'newfstatat(3</usr/lib/libc.so.6>, "", {st_mode=S_IFREG|0755, ...}, AT_EMPTY_PATH) = 0',
            "+++ exited with 0 +++",
        ]
        self.assertEqual(loaded.traced_paths(lines, "/scratch"), {
            "/usr/lib/qml/QtQuick/qmldir", "/usr/lib/qml/QtQml/qmldir", "/scratch/relative/file",
            "/usr/share/X11/locale/locale.dir", '/tmp/café "x"'})

    def test_only_data_files_of_the_software_count(self):
        with tempfile.TemporaryDirectory() as scratch:
            data, folder = Path(scratch) / "qmldir", Path(scratch) / "folder"
            data.write_text("module QtQuick\n")
            folder.mkdir()
            library = Path(scratch) / "library.so"
            shutil.copy(os.path.realpath("/bin/sleep"), library)
            to_settings = Path(scratch) / "to-settings"
            to_settings.symlink_to("/etc/passwd")
            cases = [(data, True), (folder, False), (library, False), (Path("/etc/passwd"), False),
                     (to_settings, False), (Path(scratch) / "absent", False)]
            # The cursor and icon themes are the desktop's (the default cursor theme is a link
            # through the machine's settings), where the machine has them.
            for path in ("/usr/share/icons/Adwaita/cursors/left_ptr", "/usr/share/icons/hicolor/index.theme",
                         "/usr/share/icons/default/index.theme"):
                if Path(path).is_file():
                    cases.append((Path(path), False))
            for path, counts in cases:
                with self.subTest(path.name):
                    self.assertEqual(licences.is_program_data(str(path)), counts)


class Paragraphs(unittest.TestCase):
    def test_paragraphs_follow_the_application_rule(self):
        cases = [("a\n\nb", ["a", "b"]), ("a\n\n\n\nb", ["a", "b"]), ("a\n\n\nb", ["a", "\nb"]),
                 ("a\n\n", ["a"]), ("a\r\n\r\nb", ["a\r\n\r\nb"]), ("a\n\n \u3000\n\nb", ["a", "b"]),
                 ("a\n\n\x1c", ["a", "\x1c"])]
        for text, expected in cases:
            with self.subTest(text):
                self.assertEqual(licences.paragraphs(text), expected)

    def test_the_plain_licence(self):
        self.assertEqual(licences.plain_licence("## Titre\r\n  # garde\n***a***\n<b>\n\n"), "Titre\n# garde\n*a*\nb\n")

    def test_a_field_as_text(self):
        self.assertEqual(debian.field_text("\n Line one\n   indented\n .\n Last "), "Line one\n  indented\n\nLast")


if __name__ == "__main__":
    unittest.main()

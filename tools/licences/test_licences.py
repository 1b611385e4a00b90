"""Tests of the licence generator's pure parts: expressions, copyright paragraphs, paragraphs."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import debian  # noqa: E402
import expression  # noqa: E402
import licences  # noqa: E402

TABLE = expression.Table.load(Path(__file__).resolve().parent / "spdx.tsv")


def spdx(text: str) -> str:
    return expression.parse(text, TABLE).render()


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

    def test_the_conjunction_names_each_licence_once(self):
        parsed = [expression.parse(t, TABLE) for t in ["Zlib", "Expat and Zlib", "GPL-2 or Expat", "LGPL-3 or GPL-2"]]
        # "GPL-2 or Expat" holds once MIT is required anyway.
        self.assertEqual(expression.conjunction(parsed), "(LGPL-3.0-only OR GPL-2.0-only) AND MIT AND Zlib")


class CopyrightFiles(unittest.TestCase):
    TEXT = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: foo
License:
 A summary, not a licence name.

Files: *
Copyright: 2020 Someone
License: LGPL-2.1+

Files: src/extra/*
 tests/*
Copyright: 2021 Other
License: Expat

Files: debian/*
Copyright: 2022 Packager
License: GPL-2+
 On Debian systems, see /usr/share/common-licenses/GPL-2.

License: LGPL-2.1+
 See /usr/share/common-licenses/LGPL-2.1.

License: Zlib
 A stand-alone text that no Files paragraph names.
"""

    def test_the_licences_of_the_upstream_files(self):
        found = debian.machine_readable_licences(self.TEXT, TABLE, "test")
        self.assertEqual(expression.conjunction(found), "LGPL-2.1-or-later AND MIT AND Zlib")
        self.assertTrue(debian.is_machine_readable(self.TEXT))
        self.assertFalse(debian.is_machine_readable("This package was debianized by ...\n"))

    def test_the_common_licences_it_points_to(self):
        self.assertEqual(debian.common_licence_references(self.TEXT), ["GPL-2", "LGPL-2.1"])


class Texts(unittest.TestCase):
    def test_paragraphs_follow_the_application_rule(self):
        cases = [("a\n\nb", ["a", "b"]), ("a\n\n\n\nb", ["a", "b"]), ("a\n\n\nb", ["a", "\nb"]),
                 ("a\n\n", ["a"]), ("a\r\n\r\nb", ["a\r\n\r\nb"]), ("a\n\n \u3000\n\nb", ["a", "b"]),
                 ("a\n\n\x1c", ["a", "\x1c"])]
        for text, expected in cases:
            with self.subTest(text):
                self.assertEqual(licences.paragraphs(text), expected)

    def test_the_plain_licence(self):
        self.assertEqual(licences.plain_licence("## Titre\r\n  # garde\n***a***\n<b>\n\n"), "Titre\n# garde\n*a*\nb\n")


if __name__ == "__main__":
    unittest.main()

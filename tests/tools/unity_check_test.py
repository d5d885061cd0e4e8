#!/usr/bin/env python3
"""scripts/unity-check over small batches: what must fail a batch, and what must not."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "unity-check"
FIXTURE = ROOT / "tests" / "fixtures" / "unity-check"


def run(batch_dir, sources):
    """Writes a batch of `sources` (paths) and checks it: (exit code, stderr, stamp written)."""
    batch = pathlib.Path(batch_dir) / "batch_0.cpp"
    batch.write_text("".join(f'#include "{os.path.relpath(s, batch_dir)}"\n' for s in sources))
    stamp = batch.with_suffix(".cpp.ok")
    p = subprocess.run([sys.executable, str(CHECK), str(batch), str(stamp)], capture_output=True, text=True)
    return p.returncode, p.stderr, stamp.exists()


# (what, first source, second source, fails, name the message must hold)
CASES = [
    ("static variables of one name", "namespace a { static int count = 0; }",
     "namespace a { static long count = 1; }", True, "count"),
    ("file-local types of one name", "namespace a { namespace { struct Row { int x; }; } }",
     "namespace a { namespace { struct Row; } }", True, "Row"),
    ("a constant beside another of one name", "namespace a { constexpr int kMax = 3; }",
     "namespace a { const int kMax = 4; }", True, "kMax"),
    ("aliases naming different types", "namespace a { using Id = int; }",
     "namespace a { using Id = long; }", True, "Id"),
    ("a using-declaration and a file-local function", "namespace a { using b::member; }",
     "namespace a { namespace { int member(int) { return 0; } } }", True, "member"),
    ("a using-directive reaching a later source", "namespace a { using namespace detail; }",
     "namespace a { int f(); }", True, "using namespace detail"),
    ("one alias written two ways", "namespace a { using json = nlohmann::json; }",
     "namespace a { using ::nlohmann::json; }", False, None),
    ("one name in two sibling namespaces", "namespace a { namespace { int f(int) { return 0; } } }",
     "namespace b { namespace { int f(long) { return 0; } } }", False, None),
    ("members defined out of line", "namespace { struct R { void run(); };\nvoid R::run() {} }",
     "namespace { struct S { void run(); };\nvoid S::run() {} }", False, None),
    ("the same using-directive in both", "namespace a { using namespace detail; }",
     "namespace a { using namespace detail; }", False, None),
    ("a directive of literals", "using namespace std::chrono_literals;", "int g();", False, None),
    ("names only in comments and strings",
     "// static int hidden;\nconst char* a = \"static int hidden = 0;\";",
     "/* namespace { int hidden; } */ const char* b = R\"x(static int hidden;)x\";", False, None),
    ("external functions of one name", "namespace a { int f(int) { return 0; } }",
     "namespace a { int f(long x) { return int(x); } }", False, None),
    ("locals inside function bodies", "namespace { int f() { static int n = 0; return n; } }",
     "namespace { int g() { static int n = 1; return n; } }", False, None),
]


class UnityCheck(unittest.TestCase):
    def test_the_fixture_pair_fails_naming_both_units(self):
        with tempfile.TemporaryDirectory() as d:
            first, second = FIXTURE / "first.cc", FIXTURE / "second.cc"
            code, err, stamp = run(d, [first, second])
            self.assertEqual(code, 1, err)
            self.assertIn(str(first), err)
            self.assertIn(str(second), err)
            self.assertIn("`pick`", err)
            self.assertFalse(stamp)
            code, err, stamp = run(d, [first])
            self.assertEqual((code, err, stamp), (0, "", True))

    def test_cases(self):
        for what, a, b, fails, name in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                pa, pb = pathlib.Path(d, "one.cpp"), pathlib.Path(d, "two.cpp")
                pa.write_text(a + "\n")
                pb.write_text(b + "\n")
                code, err, stamp = run(d, [pa, pb])
                self.assertEqual(code, 1 if fails else 0, err)
                self.assertEqual(stamp, not fails)
                if fails:
                    self.assertIn(str(pa), err)
                    self.assertIn(name, err)


if __name__ == "__main__":
    unittest.main()

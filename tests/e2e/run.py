"""Runs one end-to-end file for ctest: `run.py test_attach`. Its exit status is 0 when every
test passed, 1 when one failed, and 77 (ctest's SKIP_RETURN_CODE for these) when nothing
failed but a test was skipped, so that a skipped check shows as skipped and never as
passed; the skipped tests and their reasons are listed at the end."""

import sys
import unittest

SKIPPED = 77


def main(name):
    suite = unittest.defaultTestLoader.loadTestsFromName(name)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.skipped or not result.testsRun:
        for test, reason in result.skipped:
            print("skipped: %s: %s" % (test.id(), reason), file=sys.stderr)
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

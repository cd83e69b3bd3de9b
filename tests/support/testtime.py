"""Safety bounds of test waits, stretched for slow builds.

MIVO_TEST_TIME_SCALE (a number, at least 1; scripts/check.sh sets it under the
sanitizers) multiplies every bound; the bounds only keep a broken run from
hanging. MIVO_TEST_SANITIZER names the sanitizer a run is under, if any.
"""
import os


def _scale():
    try:
        value = float(os.environ.get("MIVO_TEST_TIME_SCALE", "1"))
    except ValueError:
        return 1.0
    return value if 1.0 <= value <= 100.0 else 1.0


SCALE = _scale()
SANITIZER = os.environ.get("MIVO_TEST_SANITIZER", "")


def scaled(seconds):
    return seconds * SCALE

#ifndef TESTS_SUPPORT_TESTTIME_H
#define TESTS_SUPPORT_TESTTIME_H

// Safety bounds of test waits, stretched for slow builds. MIVO_TEST_TIME_SCALE
// (a number, at least 1; scripts/check.sh sets it under the sanitizers)
// multiplies every bound; the bounds only keep a broken run from hanging.
class TestTime
{
public:
    static double scale();
    static int ms(int baseMs);
};

#endif // TESTS_SUPPORT_TESTTIME_H

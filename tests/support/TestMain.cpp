#include <gtest/gtest.h>

#if defined(ZELVANE_UBSAN_SUPPRESSIONS)
// Under the undefined-behaviour sanitizer every report ends the test program, except those the
// named suppressions list (faults in the framework that only it can mend). Options given in
// UBSAN_OPTIONS are added to these.
extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:suppressions=" ZELVANE_UBSAN_SUPPRESSIONS;
}
#endif

#if defined(ZELVANE_LSAN_SUPPRESSIONS)
// Leaks are reported at exit and fail the program, except those the named suppressions list
// (faults in system libraries). Options given in LSAN_OPTIONS are added to these.
extern "C" const char* __lsan_default_options()
{
    return "suppressions=" ZELVANE_LSAN_SUPPRESSIONS;
}
#endif

#if defined(ZELVANE_TSAN_SUPPRESSIONS)
// Accesses from system libraries that the sanitizer cannot follow (named in the file) are passed
// over; options given in TSAN_OPTIONS are added to these.
extern "C" const char* __tsan_default_options()
{
    return "suppressions=" ZELVANE_TSAN_SUPPRESSIONS;
}
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "tests/support/FloatingPointMode.h"
#include "dsp/signal/Signal32.h"
#include "dsp/signal/VectorOperations.h"

#include <gtest/gtest.h>

namespace vo = velmor::vo;
using zelvane::test::denormalsAreZeroBit;
using zelvane::test::flushModeBits;
using zelvane::test::flushToZeroBit;
using zelvane::test::runInDefaultFloatingPointMode;

namespace
{
// Each starts from the default mode, whatever the creating thread has.
unsigned int modeOfNewThread(void (*body)())
{
    unsigned int mode = 0;
    runInDefaultFloatingPointMode(
        [&]
        {
            if (body != nullptr)
                body();
            mode = flushModeBits();
        });
    return mode;
}

// Halving the smallest normal float gives a denormal unless flush-to-zero is on.
float halfOfSmallestNormal()
{
    volatile float smallest = 1.17549435e-38f;
    return smallest * 0.5f;
}
} // namespace

TEST(FloatingPointMode, MainThreadFlushesDenormalsFromStartUp)
{
    // The signals unit switches the mode on for the thread that initialises it, before main.
    velmor::audio::Signal32 touch(1, 1, 0.0f);
    EXPECT_EQ(flushModeBits(), flushToZeroBit | denormalsAreZeroBit);
    EXPECT_EQ(halfOfSmallestNormal(), 0.0f);
}

TEST(FloatingPointMode, OtherThreadsSwitchItOnThemselves)
{
    EXPECT_EQ(modeOfNewThread(nullptr), 0u);
    EXPECT_EQ(modeOfNewThread(vo::enableFlushToZero), flushToZeroBit | denormalsAreZeroBit);

    float flushed = -1.0f;
    runInDefaultFloatingPointMode(
        [&]
        {
            vo::enableFlushToZero();
            flushed = halfOfSmallestNormal();
        });
    EXPECT_EQ(flushed, 0.0f);
}

TEST(FloatingPointMode, SquareRootSwitchesDenormalsAreZeroOnForItsThread)
{
    const unsigned int mode = modeOfNewThread(
        []
        {
            const float x = 4.0f;
            float y = 0.0f;
            vo::sqrt(&x, &y, 1);
        });
    EXPECT_EQ(mode, denormalsAreZeroBit);
}

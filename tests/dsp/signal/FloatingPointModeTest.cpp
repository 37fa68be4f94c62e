#include "dsp/signal/Signal32.h"
#include "dsp/signal/VectorOperations.h"

#include <gtest/gtest.h>

#include <thread>
#include <xmmintrin.h>

namespace vo = velmor::vo;

namespace
{
constexpr unsigned int flushToZero = 0x8000;
constexpr unsigned int denormalsAreZero = 0x0040;

// A new thread inherits the mode of the thread that creates it; start each from the default.
unsigned int modeOfNewThread(void (*body)())
{
    unsigned int mode = 0;
    std::thread thread(
        [&]
        {
            _mm_setcsr(_mm_getcsr() & ~(flushToZero | denormalsAreZero));
            if (body != nullptr)
                body();
            mode = _mm_getcsr();
        });
    thread.join();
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
    const unsigned int mode = _mm_getcsr();
    EXPECT_EQ(mode & flushToZero, flushToZero);
    EXPECT_EQ(mode & denormalsAreZero, denormalsAreZero);
    EXPECT_EQ(halfOfSmallestNormal(), 0.0f);
}

TEST(FloatingPointMode, OtherThreadsSwitchItOnThemselves)
{
    EXPECT_EQ(modeOfNewThread(nullptr) & (flushToZero | denormalsAreZero), 0u);
    EXPECT_EQ(modeOfNewThread(vo::enableFlushToZero) & (flushToZero | denormalsAreZero),
              flushToZero | denormalsAreZero);

    float flushed = -1.0f;
    std::thread worker(
        [&]
        {
            _mm_setcsr(_mm_getcsr() & ~(flushToZero | denormalsAreZero));
            vo::enableFlushToZero();
            flushed = halfOfSmallestNormal();
        });
    worker.join();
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
    EXPECT_EQ(mode & denormalsAreZero, denormalsAreZero);
    EXPECT_EQ(mode & flushToZero, 0u);
}

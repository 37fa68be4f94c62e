/*
 * Checks the value mappings at known points, at zero and below, and by applying inverse to the
 * result of forward.
 */
#include "dsp/blocks/BaseValueMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace velmor;

TEST(BaseValueMapping, KnownValues)
{
    EXPECT_DOUBLE_EQ(IdentityValueMapping().forward(123.5), 123.5);
    EXPECT_DOUBLE_EQ(LogarithmicValueMapping().forward(1000.0), 3.0);
    EXPECT_DOUBLE_EQ(LogarithmicValueMapping().inverse(-2.0), 0.01);
    // At 700 Hz the mel formula 1127 ln(1 + f/700) comes down to 1127 ln 2, about 781.2.
    EXPECT_NEAR(HertzToMelValueMapping().forward(700.0), 1127.0 * std::log(2.0), 1e-12);
    EXPECT_NEAR(HertzToMelValueMapping().forward(700.0), 781.2, 0.05);
    EXPECT_NEAR(HertzToBarkValueMapping().forward(1000.0), 8.53, 0.005);
}

TEST(BaseValueMapping, LogarithmOfZeroAndNegatives)
{
    const LogarithmicValueMapping log;
    // The sign is checked too because isinf accepts both infinities.
    EXPECT_TRUE(std::isinf(log.forward(0.0)) && log.forward(0.0) < 0.0);
    EXPECT_TRUE(std::isnan(log.forward(-1.0)));
}

TEST(BaseValueMapping, BarkIsClippedAtZeroBelowAbout40Hz)
{
    const HertzToBarkValueMapping bark;
    EXPECT_EQ(bark.forward(20.0), 0.0);
    EXPECT_EQ(bark.forward(0.0), 0.0);
    // 39 and 40 Hz enclose the point where clipping ends.
    EXPECT_EQ(bark.forward(39.0), 0.0);
    EXPECT_GT(bark.forward(40.0), 0.0);
}

TEST(BaseValueMapping, InverseUndoesForward)
{
    const std::shared_ptr<BaseValueMapping> mappings[] = {
        std::make_shared<IdentityValueMapping>(), std::make_shared<LogarithmicValueMapping>(),
        std::make_shared<HertzToMelValueMapping>(), std::make_shared<HertzToBarkValueMapping>()};
    for (const auto& mapping : mappings)
    {
        EXPECT_FALSE(mapping->needsMirroredNegatives());
        // All values lie above the clipped Bark range, where different inputs give 0 and cannot be
        // told apart again. The tolerance grows with x.
        for (double x : {50.0, 440.0, 1000.0, 7000.0, 20000.0})
            EXPECT_NEAR(mapping->inverse(mapping->forward(x)), x, x * 1e-12);
    }
}

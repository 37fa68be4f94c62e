/*
 * Converts values to and from linear, log10, mel and Bark scales by stateless formulas.
 */
#include "dsp/blocks/BaseValueMapping.h"

#include <algorithm>
#include <cmath>

namespace velmor
{
bool BaseValueMapping::needsMirroredNegatives() const
{
    return false;
}

double IdentityValueMapping::forward(double value) const
{
    return value;
}

double IdentityValueMapping::inverse(double value) const
{
    return value;
}

double LogarithmicValueMapping::forward(double value) const
{
    return std::log10(value);
}

double LogarithmicValueMapping::inverse(double value) const
{
    return std::pow(10.0, value);
}

double HertzToMelValueMapping::forward(double value) const
{
    return 1127.0 * std::log(1.0 + value / 700.0);
}

double HertzToMelValueMapping::inverse(double value) const
{
    return 700.0 * (std::exp(value / 1127.0) - 1.0);
}

double HertzToBarkValueMapping::forward(double value) const
{
    // The clip discards information: every frequency below about 39.5 Hz gives 0, which inverse
    // turns into about 39.5 Hz.
    return std::max(0.0, 26.81 * value / (1960.0 + value) - 0.53);
}

double HertzToBarkValueMapping::inverse(double value) const
{
    // Solves the forward formula for the frequency: 1038.8 is 1960 * 0.53 and 26.28 is 26.81 -
    // 0.53, so value must stay below 26.28.
    return (1960.0 * value + 1038.8) / (26.28 - value);
}
} // namespace velmor

#pragma once

#include <vector>

namespace velmor::wizard
{
/** Has the FFT plans of the restoration chain made ahead, in the background, for each sample
    rate: the chain the wizard plays and exports through (de-clip, de-click with de-crackle,
    de-hum, de-noise, equalizer) is built and dropped at once, and its patient plans go on being
    made at low priority and saved. A first export on a new machine then finds them ready.
    Rates whose plans are in the wisdom already cost only the building. */
void planRestorationAhead(const std::vector<double>& sampleRates);
} // namespace velmor::wizard

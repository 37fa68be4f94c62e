#pragma once

// The rows of the processor conformance suite, by family: each family's registry and the name its
// instantiation of ProcessorConformanceTest carries. The plug-in wrapper's row is made apart, by
// the plug-in conformance file, because it hosts the fixture plug-in.

#include "tests/processors/EqualizerDynamicsRegistry.h"
#include "tests/processors/effects/EffectsRegistry.h"
#include "tests/processors/filters/FiltersRegistry.h"
#include "tests/processors/neural/NeuralRegistry.h"
#include "tests/processors/pitch/PitchRegistry.h"
#include "tests/processors/restoration/RestorationRegistry.h"
#include "tests/processors/reverb/ReverbRegistry.h"
#include "tests/processors/utility/UtilityRegistry.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvane::test
{
struct ConformanceFamily
{
    std::string name;
    std::function<std::shared_ptr<velmor::audio::ProcessorRegistry>()> registry;
};

inline std::vector<ConformanceFamily> conformanceFamilies()
{
    return {{"Utility", utilityRegistry},
            {"EqualizerDynamics", equalizerDynamicsRegistry},
            {"Restoration", restorationRegistry},
            {"NeuralWithoutModel", neuralRegistry},
            {"NeuralWithModel", neuralModelRegistry},
            {"SeparationWithoutModel", separationRegistry},
            {"SeparationWithModel", separationModelRegistry},
            {"Effects", effectsRegistry},
            {"Reverb", reverbRegistry},
            {"Filters", filtersRegistry},
            {"Pitch", pitchRegistry}};
}
} // namespace zelvane::test

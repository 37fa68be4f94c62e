#include "tests/engine/RecordedDesktop.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

using velmor::audio::EngineDesktop;

namespace
{
// Analyzers are components with timers: the framework must be up for them. The engine's desktop
// requests are kept, never shown: the tests run without a display.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        m_previous = EngineDesktop::replace(std::make_shared<zelvane::test::RecordedDesktop>());
    }
    void TearDown() override
    {
        EngineDesktop::replace(m_previous);
        m_juce.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> m_juce;
    std::shared_ptr<EngineDesktop> m_previous;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);
} // namespace

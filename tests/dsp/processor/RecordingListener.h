/*
 * Turns processor callbacks into short strings in one list, so a test can check the order, number
 * and content of notifications with a single vector comparison.
 */
#pragma once

#include "dsp/processor/BaseAudioProcessor.h"

#include <string>
#include <vector>

namespace zelvane::test
{
/** Writes every notification of a processor as a line of text. */
class RecordingListener : public velmor::audio::BaseAudioProcessor::Listener
{
public:
    void parameterChanged(int index, float value, void* sender) override
    {
        // std::to_string prints six decimals, so index 2 set to 0.5 with a sender reads "changed 2
        // 0.500000 sender".
        m_events.push_back("changed " + std::to_string(index) + " " + std::to_string(value) +
                           (sender != nullptr ? " sender" : ""));
    }
    void parameterStartGesture(int index) override { m_events.push_back("start " + std::to_string(index)); }
    void parameterEndGesture(int index) override { m_events.push_back("end " + std::to_string(index)); }
    void settingsChanged() override { m_events.push_back("settings"); }
    void formatChanged(const velmor::audio::AudioFormat& input, const velmor::audio::AudioFormat& output) override
    {
        m_events.push_back("format " + std::to_string(input.getNumChannels()) + " " +
                           std::to_string(output.getNumChannels()));
    }

    // In order of arrival and not cleared here; a test that reuses the listener clears it itself.
    std::vector<std::string> m_events;
};
} // namespace zelvane::test

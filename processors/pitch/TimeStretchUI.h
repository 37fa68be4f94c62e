#pragma once

#include "gui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class TimeStretchProcessor;

/** The time stretch panel: the new duration as a percentage, as a length in time (when the
    processed range is known) or as a tempo in beats per minute. Typed values are checked; what
    is wrong with them is shown under the fields and changes nothing. */
class TimeStretchUI : public ProcessorUI, private juce::TextEditor::Listener
{
public:
    static constexpr int defaultWidth = 680;
    static constexpr int defaultHeight = 216;

    explicit TimeStretchUI(TimeStretchProcessor* processor);
    ~TimeStretchUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    ui::ProcessorParameterSlider& getDurationSlider() { return *m_factor; }
    juce::TextEditor& getOriginalDurationEditor() { return m_originalDuration; }
    juce::TextEditor& getNewDurationEditor() { return m_newDuration; }
    juce::TextEditor& getOriginalTempoEditor() { return m_originalTempo; }
    juce::TextEditor& getNewTempoEditor() { return m_newTempo; }
    juce::Label& getErrorLabel() { return m_error; }

    /** The length of the processed range in samples, when the processor holds one. */
    std::optional<std::int64_t> getRangeLength() const;
    /** The tempo of the material, 120 when the processor holds none. */
    float getTempo() const;

private:
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void applyNewDuration();
    void applyNewTempo();
    void setErrorText(const juce::String& text);

    ui::ProcessorParameterSlider* m_factor = nullptr;
    juce::TextEditor m_originalDuration{"originalDurationEditor"};
    juce::TextEditor m_newDuration{"newDurationEditor"};
    juce::TextEditor m_originalTempo{"originalTempoEditor"};
    juce::TextEditor m_newTempo{"newTempoEditor"};
    juce::Label m_durationCaption;
    juce::Label m_tempoCaption;
    juce::Label m_toDuration;
    juce::Label m_toTempo;
    juce::Label m_error{"errorLabel"};
};
} // namespace velmor::audio

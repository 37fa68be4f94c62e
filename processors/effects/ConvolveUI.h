#pragma once

#include "core/files/File.h"
#include "dsp/effects/Convolution.h"
#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class ConvolveProcessor;

/** The convolution's panel: dry and reverb levels, pre-delay and topology, the impulse-response
    file (two for the matrix topology) and the envelope of the loaded response in dB over time,
    or what is wrong with the files when they do not fit. */
class ConvolveUI : public ProcessorUI
{
public:
    static constexpr int defaultWidth = 680;
    static constexpr int defaultHeight = 400;
    /** Bottom of the level axis and of the envelope. */
    static constexpr float displayFloor = -80.0f;
    static constexpr juce::uint32 envelopeColour = 0xff3f8fd0;

    explicit ConvolveUI(ConvolveProcessor* processor);
    ~ConvolveUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    /** Loads the file into path slot 0 or 1 and refreshes the panel; the open panel's choice
        arrives here. The file is read and the filter built on a worker thread; the file enters
        its slot, as one undo step, on the message thread. An error shows in the error label. */
    void importFile(int index, const files::File& file);
    /** Whether a file asked for is still being read or its filter built. */
    bool isLoading() const { return m_loadsRunning.load() > 0; }

    /** The peak level in dB (not below floor) of each of points equal stretches of the response,
        all channels together; a stretch without samples is at the floor. */
    static std::vector<float> envelope(const Signal32& response, int points, float floor);
    /** The time axis length: response samples over the rate, 1 s without either. */
    static double displaySeconds(int responseSamples, double sampleRate);

    juce::ComboBox& getTopologyBox() { return m_topology; }
    ui::ProcessorParameterSlider& getDryLevelSlider() { return *m_dryLevel; }
    ui::ProcessorParameterSlider& getReverbLevelSlider() { return *m_reverbLevel; }
    ui::ProcessorParameterSlider& getPreDelaySlider() { return *m_preDelay; }
    juce::TextEditor& getFileEditor(int index) { return m_fileEditors[static_cast<size_t>(index)]; }
    juce::Label& getFileLabel(int index) { return m_fileLabels[static_cast<size_t>(index)]; }
    ui::IconButton& getLoadButton(int index) { return *m_loadButtons[static_cast<size_t>(index)]; }
    juce::Label& getErrorLabel() { return m_errorLabel; }
    CurveEditor& getEnvelopeEditor() { return m_envelopeEditor; }
    Axis& getTimeAxis() { return m_timeAxis; }

private:
    void chooseFile(int index);
    void updateEnvelope();
    /** On the message thread: the read file into its slot, then the filter's build handed on. */
    void installFile(int index, Convolution::PreparedFiles&& prepared);

    ConvolveProcessor* const m_convolve;
    ui::ProcessorParameterSlider* m_dryLevel = nullptr;
    ui::ProcessorParameterSlider* m_reverbLevel = nullptr;
    ui::ProcessorParameterSlider* m_preDelay = nullptr;
    juce::ComboBox m_topology;
    std::array<juce::Label, 2> m_fileLabels;
    std::array<juce::TextEditor, 2> m_fileEditors;
    std::array<std::unique_ptr<ui::IconButton>, 2> m_loadButtons;
    CurveEditor m_envelopeEditor;
    Axis m_timeAxis;
    Axis m_levelAxis;
    juce::Label m_errorLabel;
    std::unique_ptr<juce::FileChooser> m_chooser;
    /** The last load's error; shown instead of the general message until the next load. */
    juce::String m_loadError;
    std::atomic<int> m_loadsRunning{0};
    /** Reads files and builds filters in the order asked. Last, so that its jobs end before the
        members they reach go. */
    juce::ThreadPool m_loader{1};
};
} // namespace velmor::audio

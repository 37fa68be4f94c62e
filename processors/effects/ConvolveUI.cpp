/*
 * Shows the convolution's levels, pre-delay, topology and up to two impulse-response files, and
 * draws the response's level over time. updateParameterControls is the central refresh: it derives
 * texts, visibility, time axis and curve from the processor's present state. Loading a file
 * alternates between threads: importFile prepares it in a background job, installFile puts it in
 * place on the message thread, and a second job builds the filter before a last refresh. Callbacks
 * hold a SafePointer and do nothing once the panel is gone.
 */
#include "processors/effects/ConvolveUI.h"

#include "core/localization/TranslatedText.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "gui/themes/FontAwesome.h"
#include "processors/effects/ConvolveProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

using velmor::ui::IconButton;

namespace velmor::audio
{
ConvolveUI::ConvolveUI(ConvolveProcessor* processor) : ProcessorUI(processor), m_convolve(processor)
{
    m_dryLevel = &addParameterSlider(Convolution::dryLevelIndex, juce::Slider::LinearVertical,
                                     {translatedText("Dry level"), {}});
    m_reverbLevel = &addParameterSlider(Convolution::reverbLevelIndex, juce::Slider::LinearVertical,
                                        {translatedText("Reverb"), {}});
    m_preDelay = &addParameterSlider(Convolution::preDelayIndex, juce::Slider::RotaryVerticalDrag,
                                     {translatedText("Pre-delay"), {}});
    // A skew below 1 gives the short delays more of the knob's travel.
    m_preDelay->setSkewFactor(0.4);
    for (auto* slider : {m_dryLevel, m_reverbLevel})
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 68, 20);
    m_preDelay->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 72, 20);

    m_topology.setName("Topology");
    // Item ids start at 1 because JUCE reserves 0 for "nothing selected", whereas
    // updateParameterControls tests a parameter value counted from 0.
    m_topology.addItem(translatedText("Mono input"), 1);
    m_topology.addItem(translatedText("Parallel channels"), 2);
    m_topology.addItem(translatedText("Matrix processing (true stereo)"), 3);
    m_topology.setJustificationType(juce::Justification::centredLeft);
    m_topology.setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
    bindChoice(m_topology, Convolution::topologyIndex);
    addAndMakeVisible(m_topology);
    addCaption(m_topology, translatedText("Topology:"));

    for (int k = 0; k < 2; ++k)
    {
        const auto index = static_cast<size_t>(k);
        const juce::String n(k + 1);
        m_fileLabels[index].setName("fileLabel" + n);
        m_fileLabels[index].setText("-", juce::dontSendNotification);
        m_fileLabels[index].setJustificationType(juce::Justification::centredLeft);
        addAndMakeVisible(m_fileLabels[index]);
        m_fileEditors[index].setName("sourceFileEditor" + n);
        m_fileEditors[index].setReadOnly(true);
        m_fileEditors[index].setCaretVisible(false);
        addAndMakeVisible(m_fileEditors[index]);
        m_loadButtons[index] =
            std::make_unique<IconButton>("loadButton" + n, translatedText("Choose the impulse-response file"));
        m_loadButtons[index]->setIconText(juce::String(FontAwesomeIcons::FOLDER));
        m_loadButtons[index]->onClick = [this, k] { chooseFile(k); };
        addAndMakeVisible(*m_loadButtons[index]);
    }

    m_envelopeEditor.setName("gainCurveEditor");
    // The curve is for display only, so neither it nor its children take mouse clicks.
    m_envelopeEditor.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(m_envelopeEditor);
    addAxis(m_timeAxis, "timeAxis", Axis::top, translatedText("Time (s)"), {0.0, 1.0});
    addAxis(m_levelAxis, "levelAxis", Axis::left, translatedText("Level (dB)"), {displayFloor, 0.0});

    m_errorLabel.setName("errorLabel");
    m_errorLabel.setFont(juce::Font(15.0f, juce::Font::bold));
    m_errorLabel.setColour(juce::Label::textColourId, juce::Colour(0xffa0522d));
    m_errorLabel.setJustificationType(juce::Justification::centred);
    m_errorLabel.setEditable(false);
    // Added without being shown; updateParameterControls decides whether the label or the curve is
    // visible.
    addChildComponent(m_errorLabel);

    addHeaderBar();
    // Setting the size calls resized, which uses the sliders, buttons and axes through their
    // pointers and members, so it has to follow their creation. The refresh comes after it because
    // the curve needs the editor's width.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
}

ConvolveUI::~ConvolveUI()
{
    m_chooser.reset();
    for (auto& button : m_loadButtons)
        button->onClick = nullptr;
}

void ConvolveUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void ConvolveUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    m_dryLevel->setBounds(4, 74, 72, std::max(0, h - 82));
    m_reverbLevel->setBounds(78, 74, 72, std::max(0, h - 82));
    m_topology.setBounds(160, 74, 240, 24);
    m_preDelay->setBounds(w - 96, 56, 80, 80);
    for (int k = 0; k < 2; ++k)
    {
        const auto index = static_cast<size_t>(k);
        const int y = 104 + 26 * k;
        m_fileLabels[index].setBounds(160, y, 200, 24);
        m_fileEditors[index].setBounds(360, y, std::max(0, w - 500), 24);
        m_loadButtons[index]->setBounds(w - 136, y, 28, 24);
    }
    // The axes end where the editor begins (158 + 40 = 198 and 152 + 48 = 200) and run 16 pixels
    // past it at both ends. At a width of 720 the time axis spans 184 to 720 and the editor 200 to
    // 704, so these three rectangles must be changed together.
    m_timeAxis.setBounds(184, 158, std::max(0, w - 184), 40);
    m_levelAxis.setBounds(152, 182, 48, std::max(0, h - 182));
    m_envelopeEditor.setBounds(200, 198, std::max(0, w - 216), std::max(0, h - 214));
    m_errorLabel.setBounds(m_envelopeEditor.getBounds());
    // Read after the axes have their new bounds, so that the grid lines match the markers.
    m_envelopeEditor.yGridPositions = m_levelAxis.getCurrentMarkerPositions();
    m_envelopeEditor.xGridPositions = m_timeAxis.getCurrentMarkerPositions();
    // The curve holds one value per pixel of width and must be computed again for a new size.
    updateEnvelope();
}

// The length the time axis spans: 96000 samples at 48000 Hz give 2.0. Without a response or a rate
// it is one second, which avoids a division by zero and an empty axis range.
double ConvolveUI::displaySeconds(int responseSamples, double sampleRate)
{
    // Before a format is set the rate is 0.
    if (responseSamples <= 0 || !(sampleRate > 0.0))
        return 1.0;
    return responseSamples / sampleRate;
}

// Splits the response into as many slices as there are points and gives each slice's highest
// magnitude over all channels in dB, no lower than floor. Ten samples on four points give the
// slices 0-1, 2-4, 5-6 and 7-9. An empty response gives a flat line at floor, and zero or negative
// points an empty result.
std::vector<float> ConvolveUI::envelope(const Signal32& response, int points, float floor)
{
    std::vector<float> levels(static_cast<size_t>(std::max(points, 0)), floor);
    const int64_t length = response.getNumSamples();
    if (length <= 0 || points <= 0)
        return levels;
    for (int i = 0; i < points; ++i)
    {
        // 64 bits: a minute of audio times a wide display passes 2^31.
        const int64_t from = i * length / points;
        // With fewer samples than points a slice could be empty, so it is widened to one sample:
        // two samples on four points are read as 0, 0, 1, 1.
        const int64_t to = std::max(from + 1, (i + 1) * length / points);
        float peak = 0.0f;
        for (int c = 0; c < response.getNumChannels(); ++c)
        {
            const float* samples = response.getReadPointer(c);
            for (int64_t s = from; s < std::min(to, length); ++s)
                peak = std::max(peak, std::abs(samples[s]));
        }
        // Silence is handled apart because the logarithm of 0 is minus infinity. A peak of 0.5
        // gives about -6 dB; peaks above 1 give positive levels and are not clipped here.
        levels[static_cast<size_t>(i)] = peak > 0.0f ? std::max(floor, 20.0f * std::log10(peak)) : floor;
    }
    return levels;
}

void ConvolveUI::updateEnvelope()
{
    const int n = m_envelopeEditor.getWidth();
    Signal32 response;
    // The first response that holds samples is the one drawn; with none, the empty signal gives a
    // line along the bottom.
    for (const Signal32& r : m_convolve->getResponses())
        if (r.getNumSamples() > 0)
        {
            response = r;
            break;
        }
    juce::Array<float> values;
    // Maps the floor to 0 and 0 dB to 1, which relies on a negative floor. With a floor of -60,
    // for example, -15 dB becomes 45 / 60 = 0.75.
    for (float level : envelope(response, n, displayFloor))
        values.add((level - displayFloor) / -displayFloor);
    m_envelopeEditor.setCurve(
        0, Curve(values, juce::Colour(envelopeColour), juce::Colour(envelopeColour).withAlpha(0.3f), 1.5f));
    m_envelopeEditor.repaint();
}

void ConvolveUI::updateParameterControls()
{
    const auto files = m_convolve->getFiles();
    for (size_t k = 0; k < 2; ++k)
    {
        // The list may be shorter than two entries, and an entry may have an empty path; both show
        // as no file.
        const bool has = k < files.size() && !files[k].getPath().empty();
        m_fileEditors[k].setText(has ? juce::String(ConvolveProcessor::fileNameOf(files[k].getPath()))
                                     : translatedText("(No file loaded)"),
                                 juce::dontSendNotification);
    }
    // Rounded rather than truncated, so that a value such as 1.9999 still selects 2.
    const int topology = static_cast<int>(std::lround(getProcessor()->getParameterValue(Convolution::topologyIndex)));
    const bool matrix = topology == 2;
    // Only the matrix topology shows the second file's row. Hiding it leaves that file in the
    // processor's list.
    for (juce::Component* second :
         {static_cast<juce::Component*>(&m_fileEditors[1]), static_cast<juce::Component*>(m_loadButtons[1].get()),
          static_cast<juce::Component*>(&m_fileLabels[1])})
        second->setVisible(matrix);
    m_fileLabels[0].setText(matrix ? translatedText("IR file (L to L and R to L):") : translatedText("IR file:"),
                            juce::dontSendNotification);
    m_fileLabels[1].setText(translatedText("IR file (L to R and R to R):"), juce::dontSendNotification);

    // The range is set before the markers are read, since a longer or shorter response moves the
    // grid.
    m_timeAxis.setRange(0.0, displaySeconds(m_convolve->getMaxResponseLength(), getCurrentSampleRate()));
    m_envelopeEditor.xGridPositions = m_timeAxis.getCurrentMarkerPositions();
    m_envelopeEditor.yGridPositions = m_levelAxis.getCurrentMarkerPositions();

    // The file's own error says more than the general message.
    juce::String error = m_loadError;
    if (error.isEmpty())
        for (const std::string& e : m_convolve->getErrors())
            if (!e.empty())
            {
                error = juce::String(e);
                break;
            }
    const bool fits = m_convolve->isFilterReady();
    m_errorLabel.setText(error.isNotEmpty() ? error : translatedText("No files loaded or incorrect channel format"),
                         juce::dontSendNotification);
    // An error is shown even when the filter is ready, for instance when one of two files failed.
    // Label and curve share the same bounds, so exactly one of them is made visible.
    m_errorLabel.setVisible(!fits || error.isNotEmpty());
    m_envelopeEditor.setVisible(!m_errorLabel.isVisible());
    updateEnvelope();
}

// Counts the load as running until the job queued by installFile has reported back. The job uses
// the processor through a plain pointer, so the processor must outlive it, while the panel may
// close in the meantime.
void ConvolveUI::importFile(int index, const files::File& file)
{
    ++m_loadsRunning;
    ConvolveProcessor* const convolve = m_convolve;
    juce::Component::SafePointer<ConvolveUI> self(this);
    m_loader.addJob(
        [convolve, self, index, file]
        {
            // Held by a shared pointer because callAsync takes a std::function, whose captures
            // must be copyable; the callback can then move the result out.
            auto prepared = std::make_shared<Convolution::PreparedFiles>(convolve->prepareFiles({file}));
            juce::MessageManager::callAsync(
                [self, index, prepared]
                {
                    if (self != nullptr)
                        self->installFile(index, std::move(*prepared));
                });
        });
}

// Must be paired with the count taken in importFile, because its final callback lowers
// m_loadsRunning by one.
void ConvolveUI::installFile(int index, Convolution::PreparedFiles&& prepared)
{
    // Copied before load runs, since load moves prepared away. importFile prepares a single file,
    // so the first error is that file's.
    const std::string error = prepared.errors.empty() ? std::string() : prepared.errors.front();
    const auto load = [&]
    {
        m_convolve->installPrepared(std::move(prepared), index);
        // A refused file empties its slot: that too is a change to undo.
        return true;
    };
    // With a settings manager the change becomes one undo step; without one it is applied
    // directly. load captures locals by reference and has to run before this method returns.
    if (auto* settings = getSettingsManager())
        settings->applyAsOneStep(load);
    else
        load();
    // A successful load stores an empty text here and so clears the message of an earlier failure.
    m_loadError = juce::String(error);
    // Shows the new file name at once. The refresh after buildFilter is still needed, because
    // isFilterReady and the length may differ by then.
    updateParameterControls();
    ConvolveProcessor* const convolve = m_convolve;
    juce::Component::SafePointer<ConvolveUI> self(this);
    m_loader.addJob(
        [convolve, self]
        {
            convolve->buildFilter();
            juce::MessageManager::callAsync(
                [self]
                {
                    if (self == nullptr)
                        return;
                    --self->m_loadsRunning;
                    self->updateParameterControls();
                });
        });
}

void ConvolveUI::chooseFile(int index)
{
    // Kept as a member because launchAsync returns immediately and the chooser must live until its
    // callback.
    m_chooser = std::make_unique<juce::FileChooser>(translatedText("Choose the impulse-response file"));
    juce::Component::SafePointer<ConvolveUI> self(this);
    m_chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                           [self, index](const juce::FileChooser& chooser)
                           {
                               // A cancelled dialog returns an empty File, which leaves the slot
                               // as it was.
                               if (self == nullptr || chooser.getResult() == juce::File())
                                   return;
                               self->importFile(index,
                                                files::File(chooser.getResult().getFullPathName().toStdString()));
                           });
}
} // namespace velmor::audio

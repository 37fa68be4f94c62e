/*
 * Shows a de-noiser's spectrum and thresholds with four editable emphasis bands, and loads and
 * saves noise profiles. A derived panel creates its controls, calls finishConstruction for the
 * header menu and the timer, and places the view through layOutView. Parameter values reach the
 * view through updateViewAndBands and updateBands; the user's band edits come back through
 * bandDefinitionChanged, and m_settingBands keeps the first path from setting off the second. The
 * timer fetches the two curves independently of both. Menu commands pass through chooseProfileFile
 * to loadProfileFrom or saveProfileTo.
 */
#include "processors/restoration/NoiseProfilePanel.h"

#include "core/files/File.h"
#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "dsp/processor/ProcessorParameter.h"
#include "processors/restoration/NoiseProfileProcessor.h"

#include <algorithm>
#include <array>

namespace velmor::audio
{
namespace
{

/** The three parameters of a band (frequency, gain, slope or bandwidth), or none. */
std::vector<int> profileBandParameters(int band)
{
    // Bands 0 and 3 are shelves and end with a slope, bands 1 and 2 are peaks and end with a
    // bandwidth. The order must match the values written in bandDefinitionChanged.
    switch (band)
    {
    case 0:
        return {Zuvazero::lowShelfFrequency, Zuvazero::lowShelfGain, Zuvazero::lowShelfSlope};
    case 1:
        return {Zuvazero::lowMidFrequency, Zuvazero::lowMidGain, Zuvazero::lowMidBandwidth};
    case 2:
        return {Zuvazero::highMidFrequency, Zuvazero::highMidGain, Zuvazero::highMidBandwidth};
    case 3:
        return {Zuvazero::highShelfFrequency, Zuvazero::highShelfGain, Zuvazero::highShelfSlope};
    default:
        // Still three entries, so callers can index the result; a negative first id marks an
        // unknown band.
        return {-1, -1, -1};
    }
}
} // namespace

NoiseProfilePanel::NoiseProfilePanel(NoiseProfileProcessor* processor)
    : ProcessorUI(processor), BandEditListener(*this, 4, profileBandParameters, m_view), m_denoiser(processor)
{
    // Held as a replaceable function, so the file can come from something other than a dialog.
    chooseProfileFile = [this](bool saving, std::function<void(const juce::File&)> done)
    {
        // launchAsync returns at once, so the chooser is kept in a member to outlive this call.
        m_chooser = std::make_unique<juce::FileChooser>(
            saving ? translatedText("Please choose a file name for the profile you want to save...")
                   : translatedText("Please select the profile file you want to load..."),
            juce::File::getSpecialLocation(juce::File::userHomeDirectory), "*.profile", true);
        const int flags = saving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                       juce::FileBrowserComponent::warnAboutOverwriting
                                 : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        // The panel may be deleted while the dialog is open; the pointer then turns null and the
        // result is dropped.
        juce::Component::SafePointer<NoiseProfilePanel> safe(this);
        m_chooser->launchAsync(flags,
                               [safe, done](const juce::FileChooser& chooser)
                               {
                                   // Cancelling yields an empty file, for which done is not
                                   // called.
                                   const auto file = chooser.getResult();
                                   if (safe != nullptr && file != juce::File())
                                       done(file);
                               });
    };

    m_view.setName("spectrumCurveEditor");
    addAndMakeVisible(m_view);
    addAxis(m_levelAxis, "spectrum", Axis::left, translatedText("Spectral level (dB)"), {-120.0, 0.0});
    float low = 0.0f;
    float high = 0.0f;
    // The low shelf's gain range serves for all four bands, and for the axis and the view alike,
    // so that handles and scale agree.
    processor->getParameterRange(Zuvazero::lowShelfGain, low, high);
    addAxis(m_emphasisAxis, "emphasis", Axis::right, translatedText("Emphasis filter (dB)"), {low, high});
    // No range is given here: it depends on the sample rate and is set in updateViewAndBands.
    addAxis(m_frequencyAxis, "horizontalAxis", Axis::bottom, translatedText("Frequency (Hz)"))
        .setValueMapping(std::make_shared<LogarithmicValueMapping>());

    m_view.gainRange = {low, high};
    m_view.magnitudeRange = {-120.0f, 0.0f};
    m_view.frequencyAxis = &m_frequencyAxis;
    m_view.gainAxis = &m_emphasisAxis;
    m_view.magnitudeAxis = &m_levelAxis;
    m_view.addListener(this);
}

// Dropping the chooser last ends a dialog that is still open while the panel's members exist.
NoiseProfilePanel::~NoiseProfilePanel()
{
    stopTimer();
    m_view.removeListener(this);
    m_chooser.reset();
}

// To be called by the derived constructor once its controls exist. The ids given to the header
// come back through menuCommand.
void NoiseProfilePanel::finishConstruction()
{
    auto& header = addHeaderBar();
    header.setAdditionalCommand(loadProfileCommand, translatedText("Load noise profile..."), true, false);
    header.setAdditionalCommand(saveProfileCommand, translatedText("Save noise profile..."), true, false);
    header.addListener(this);
    m_view.updateGrid();
    startTimer(refreshMilliseconds);
}

void NoiseProfilePanel::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

// The side axes are 48 pixels wide and touch the plot. The frequency axis runs 16 pixels past it
// at both ends: a view at x 64 and 616 wide gets an axis from 48 to 696.
void NoiseProfilePanel::layOutView(juce::Rectangle<int> view, int axisTop, int axisHeight)
{
    m_view.setBounds(view);
    m_levelAxis.setBounds(view.getX() - 48, axisTop, 48, axisHeight);
    m_emphasisAxis.setBounds(view.getRight(), axisTop, 48, axisHeight);
    m_frequencyAxis.setBounds(view.getX() - 16, view.getBottom(), view.getWidth() + 32, 40);
}

// The range ends at half the sample rate, 24000 Hz at 48000 Hz. The view and the axis must get the
// same limits, and get them before the grid, handles and curves are recalculated.
void NoiseProfilePanel::updateViewAndBands()
{
    m_highestFrequency = static_cast<float>(getCurrentSampleRate() / 2.0);
    m_view.frequencyRange = {lowestFrequency, m_highestFrequency};
    m_view.sampleRate = getCurrentSampleRate();
    m_frequencyAxis.setRange(lowestFrequency, m_highestFrequency);
    m_view.updateGrid();
    m_view.updateHandles();
    m_view.updateCurves();
    m_view.updateNyquistIndicator();
    m_view.repaint();
    updateBands();
}

void NoiseProfilePanel::updateBands()
{
    // The view reports the bands it is given as changes: they are not the user's.
    const juce::ScopedValueSetter<bool> setting(m_settingBands, true);
    const auto& p = *getProcessor();
    // The switch is a float parameter, so anything above one half counts as on.
    if (p.getParameterValue(Zuvazero::emphasis) > 0.5f)
    {
        setEmphasisBands(m_view, peakSlope,
                         [&p](int band)
                         {
                             const auto ids = profileBandParameters(band);
                             return std::array<float, 3>{p.getParameterValue(ids[0]), p.getParameterValue(ids[1]),
                                                         p.getParameterValue(ids[2])};
                         });
    }
    else
    {
        // With emphasis off, the bands go together with the curves derived from them, and no band
        // stays active. The band parameters are not touched, so switching emphasis on again brings
        // back the same bands.
        for (int band = 0; band < 4; ++band)
            m_view.removeBand(band);
        for (int id : {EqualizerCurveEditor::leftSumCurveId, EqualizerCurveEditor::rightSumCurveId,
                       EqualizerCurveEditor::sideSumCurveId, EqualizerCurveEditor::midSumCurveId,
                       EqualizerCurveEditor::activeBandCurveId})
            m_view.removeCurve(id);
        m_view.updateHandles();
        m_view.updateCurves();
        m_view.activeBand = -1;
    }
    m_view.repaint();
}

// Takes a band edit from the view, limits it and writes it to the parameters. The definition is
// changed in place, so the caller sees the limited values too.
void NoiseProfilePanel::bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d)
{
    const auto ids = profileBandParameters(band);
    // Skips unknown bands and changes that stem from the panel's own updates, which would
    // otherwise be written back as user edits.
    if (ids[0] < 0 || isUpdatingControls() || m_settingBands)
        return;
    // One parameter of each kind supplies the limits for all four bands.
    d.frequency = clampToParameterRange(Zuvazero::lowShelfFrequency, d.frequency);
    d.gain = clampToParameterRange(Zuvazero::lowShelfGain, d.gain);
    d.slope = clampToParameterRange(Zuvazero::lowShelfSlope, d.slope);
    d.bandwidth = clampToParameterRange(Zuvazero::lowMidBandwidth, d.bandwidth);
    const bool shelf = band == 0 || band == 3;
    // Peaks have no slope parameter, so theirs is held at the constant that updateBands also
    // passes to the view.
    if (!shelf)
        d.slope = peakSlope;
    // The third value follows the band type: for band 1 it is the bandwidth, for band 3 the slope.
    m_bandEdits.write(band, {d.frequency, d.gain, shelf ? d.slope : d.bandwidth});
}

void NoiseProfilePanel::timerCallback()
{
    Signal32 spectrum;
    Signal32 thresholds;
    // Processing holds the lock: the display keeps its last picture until the next tick.
    if (!m_denoiser->tryGetDisplay(spectrum, thresholds))
        return;
    // The rate is read on each tick, so the curves follow a change of sample rate.
    const double rate = getCurrentSampleRate();
    const velmor::types::Range<float> levels{-120.0f, 0.0f};
    // The spectrum and the thresholds share the level range and leave opposite colours
    // transparent, which keeps them apart where they overlap.
    m_view.setMagnitudesCurve(0, spectrum, levels, rate, juce::Colours::transparentBlack, juce::Colour(spectrumColour),
                              1.5f);
    m_view.setMagnitudesCurve(1, thresholds, levels, rate, juce::Colour(thresholdColour),
                              juce::Colours::transparentBlack, 1.5f);
}

void NoiseProfilePanel::menuCommand(int id)
{
    if (id == loadProfileCommand)
        loadProfile();
    else if (id == saveProfileCommand)
        saveProfile();
}

// The callback may run long after this method has returned, so it holds a safe pointer of its own
// and does not rely on how chooseProfileFile guards itself.
void NoiseProfilePanel::loadProfile()
{
    juce::Component::SafePointer<NoiseProfilePanel> safe(this);
    chooseProfileFile(false,
                      [safe](const juce::File& file)
                      {
                          if (safe != nullptr)
                              safe->loadProfileFrom(file);
                      });
}

void NoiseProfilePanel::saveProfile()
{
    // The same guard as for loading: if the panel is gone by the time a name is chosen, nothing is
    // saved.
    juce::Component::SafePointer<NoiseProfilePanel> safe(this);
    chooseProfileFile(true,
                      [safe](const juce::File& file)
                      {
                          if (safe != nullptr)
                              safe->saveProfileTo(file);
                      });
}

bool NoiseProfilePanel::loadProfileFrom(const juce::File& file)
{
    std::string error;
    // Every failure, an unreadable file included, is reported here and keeps the profile.
    if (m_denoiser->loadProfileFile(files::File(file.getFullPathName().toStdString()), error))
        return true;
    showError(juce::String::fromUTF8(error.c_str()));
    return false;
}

// Returns whether the file was written; on failure the message is shown first. Both the path and
// the error text cross between JUCE and standard strings as UTF-8, so names with accents survive.
bool NoiseProfilePanel::saveProfileTo(const juce::File& file)
{
    std::string error;
    if (m_denoiser->saveProfileFile(files::File(file.getFullPathName().toStdString()), error))
        return true;
    showError(juce::String::fromUTF8(error.c_str()));
    return false;
}
} // namespace velmor::audio

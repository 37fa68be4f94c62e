/*
 * Builds and runs the panel of the filter removal processor: a curve view with three axes above
 * the controls for filter estimation and the target profile. Edits go from the controls and the
 * view's handles into the processor's parameters, and the emphasis curve and its handles are drawn
 * back from them. A timer fetches the correction and the spectra. View positions run from 0 to 1
 * in both directions, logarithmic in frequency. Emphasis points sit in numbered slots that
 * sortHandles packs in ascending frequency, an order that dragging relies on.
 */
#include "processors/restoration/TonemendUI.h"

#include "core/files/File.h"
#include "core/localization/Translator.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "dsp/blocks/TrigonometricInterpolation.h"
#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "processors/restoration/TonemendProcessor.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmor::audio
{
namespace
{
using Tonemend = Deconvolution;

/** Axis ends stand this far inside the axis, level with the view's plotting inset. */
constexpr int axisMargin = 21;
// Goes into the view's marginX and marginY; resized() offsets the axes by the remaining 16 pixels,
// so that 16 + 5 equals axisMargin.
constexpr int plotInset = 5;
constexpr int gainMenuBase = 0x3000;
constexpr int analyzerMenuBase = 0x3100;

// Converts a linear magnitude to decibels, so 0.1 gives -20. Zero, negative and NaN input gives
// -200, which keeps infinities out of the curve points.
float levelOf(float magnitude)
{
    return magnitude > 0.0f ? 20.0f * std::log10(magnitude) : -200.0f;
}
} // namespace

juce::String TonemendUI::tr(const char* text)
{
    return juce::String::fromUTF8(localization::translate(text).c_str());
}

// Creates the controls first and sizes the panel afterwards, because resized() dereferences the
// slider pointers that are set here. The range and parameter updates at the end fill in texts and
// axes left empty until then.
TonemendUI::TonemendUI(TonemendProcessor* processor) : ProcessorUI(processor), m_tonemend(processor)
{
    // Held as a function object that loadFilter and saveFilter call; done runs later, and not at
    // all when the dialog is cancelled.
    chooseFilterFile = [this](bool saving, std::function<void(const juce::File&)> done)
    {
        const juce::File folder(juce::String::fromUTF8(TonemendProcessor::getDefaultFilterFolder().getPath().c_str()));
        // Kept in a member because launchAsync returns at once and the chooser must live until its
        // callback has run.
        m_chooser = std::make_unique<juce::FileChooser>(
            saving ? tr("Please choose a file name for the filter you want to save...")
                   : tr("Please select the filter file you want to load..."),
            folder, "*.filter", true);
        const int flags = saving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                       juce::FileBrowserComponent::warnAboutOverwriting
                                 : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        // The panel can be closed while the dialog is open, so the callback tests this pointer
        // before it goes on.
        juce::Component::SafePointer<TonemendUI> safe(this);
        m_chooser->launchAsync(flags,
                               [safe, done](const juce::FileChooser& chooser)
                               {
                                   const auto file = chooser.getResult();
                                   // A cancelled dialog yields an empty File, which ends the
                                   // request here.
                                   if (safe != nullptr && file != juce::File())
                                       done(file);
                               });
    };

    m_targetGroup.setName("targetGroup");
    m_targetGroup.setText(tr("Target EQ profile"));
    addAndMakeVisible(m_targetGroup);
    m_estimationGroup.setName("filterEstimationGroup");
    m_estimationGroup.setText(tr("Filter estimation"));
    addAndMakeVisible(m_estimationGroup);

    m_view.setName("filterCurveEditor");
    addAndMakeVisible(m_view);
    addAxis(m_gainAxis, "gainAxis", Axis::left, tr("Gain correction (dB)"));
    addAxis(m_frequencyAxis, "frequencyAxis", Axis::bottom, tr("Frequency (Hz)"))
        .setValueMapping(std::make_shared<LogarithmicValueMapping>());
    addAxis(m_spectrumAxis, "spectrumAxis", Axis::right, tr("Spectral level (dB)"));
    for (auto* axis : {&m_gainAxis, &m_frequencyAxis, &m_spectrumAxis})
        axis->setMargin(axisMargin);

    const auto rotary = juce::Slider::RotaryVerticalDrag;
    m_threshold = &addParameterSlider(Tonemend::estimationThreshold, rotary, {tr("Threshold"), {}});
    m_threshold->setTooltip(
        tr("The source filter is only estimated when the signal level is above the threshold level"));
    m_filterLength = &addParameterSlider(Tonemend::filterLength, rotary, {tr("Filter length"), {}});
    m_filterLength->setTooltip(tr("Length of the deconvolution filter in milliseconds"));
    m_masterGain = &addParameterSlider(Tonemend::masterGain, rotary, {tr("Master gain"), {}});
    m_masterGain->setTooltip(tr("The master gain in dB"));
    for (auto* knob : {m_threshold, m_filterLength, m_masterGain})
        knob->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 20);

    // Sets up a button in one of two ways: with a parameter index it is bound to that parameter,
    // without one its clicks arrive in buttonClicked.
    const auto button = [this](juce::Button& b, const char* name, const juce::String& text, const juce::String& tip,
                               int boundParameter = -1)
    {
        b.setName(name);
        b.setButtonText(text);
        b.setTooltip(tip);
        if (boundParameter >= 0)
            bindToggle(b, boundParameter);
        else
            b.addListener(this);
        addAndMakeVisible(b);
    };
    // Not bound as a toggle, because buttonClicked switches the estimation mode between the values
    // 1 and 2 rather than 0 and 1.
    button(m_learn, "EstimationMode", tr("Learn"),
           tr("Click to enable or disable the estimation of the correction filter."));
    button(m_loadSource, "loadSourceFilterButton", tr("Load..."), tr("Loads a source correction filter from a file"));
    button(m_save, "saveFilterButton", tr("Save..."), tr("Save the correction filter to a file"));
    button(m_loadTarget, "loadTargetFilterButton", tr("Load..."), tr("Loads a target filter from file"));
    button(m_emphasis, "EnableEmphasis", tr("Enable emphasis curve"),
           tr("Show or hide an emphasis curve in the filter curve display that allows you to choose a weighting for "
              "the correction filters."),
           Tonemend::enableEmphasis);
    button(m_analyzers, "EnableAnalyzers", tr("Enable spectrum analyzer"),
           tr("Show or hide the real-time spectrum analyzers"), Tonemend::enableAnalyzers);
    // The text stays empty here; updateGainRange and updateAnalyzerRange write the current lower
    // limit on these two buttons.
    button(m_gainRangeButton, "gainRangeButton", {}, tr("Click to modify the maximum and minimum gain"));
    button(m_analyzerRangeButton, "analyzerRangeButton", {},
           tr("Click to modify the minimum spectral level in the analyzer"));
    // The switches show their parameter; a click is written as an edit, which they then show.
    for (juce::Button* b : std::initializer_list<juce::Button*>{&m_learn, &m_emphasis, &m_analyzers})
        b->setClickingTogglesState(false);

    m_target.setName("TargetModel");
    m_target.setTooltip(tr("Allows you to choose the desired frequency distribution. You can optimize for music or "
                           "speech. The automatic mode extracts the frequency distribution from the input audio or "
                           "you can use custom profiles based on measurement."));
    // Ids start at 1 because a combo box uses 0 for no selection. The order matters: "Custom" gets
    // id 6, which updateParameterControls enables and disables by number.
    int id = 1;
    for (const char* item : {"Automatic", "Music", "Music (dark)", "Music (less harsh)", "Speech", "Custom"})
        m_target.addItem(tr(item), id++);
    m_target.setTextWhenNoChoicesAvailable(tr("(no choices)"));
    bindChoice(m_target, Tonemend::targetModel);
    addAndMakeVisible(m_target);

    m_view.multipleSelectionEnabled = true;
    m_view.crosshairEnabled = true;
    m_view.marginX = static_cast<float>(plotInset);
    m_view.marginY = static_cast<float>(plotInset);
    m_view.addListener(this);

    addHeaderBar();
    // Leads to resized(), so the sliders and the other controls must exist by now.
    setSize(defaultWidth, defaultHeight);
    updateGainRange();
    updateAnalyzerRange();
    updateParameterControls();
    startTimer(refreshMilliseconds);
}

// Undoes the registrations made in the constructor: the timer, the view and the six buttons that
// report to buttonClicked. The bound controls were not given this listener here and so are not in
// the list.
TonemendUI::~TonemendUI()
{
    stopTimer();
    m_view.removeListener(this);
    for (juce::Button* b : std::initializer_list<juce::Button*>{&m_learn, &m_loadSource, &m_save, &m_loadTarget,
                                                                &m_gainRangeButton, &m_analyzerRangeButton})
        b->removeListener(this);
    // Dropped while the panel's other members still exist, since its callback refers to the panel.
    m_chooser.reset();
}

void TonemendUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
    const int h = getHeight();
    // The legend uses the same colour constants as the spectrum fills in timerCallback, so the two
    // stay matched.
    const juce::uint32 fills[2] = {inputFillColour, outputFillColour};
    const char* words[2] = {"Input", "Output"};
    g.setFont(juce::Font(12.0f));
    for (int i = 0; i < 2; ++i)
    {
        // The square is 12 pixels high and the text 16, so the text starts 2 pixels higher and
        // both centre on h - 162 in the first row.
        const juce::Rectangle<int> square(674, h - 168 + 16 * i, 12, 12);
        g.setColour(juce::Colour(fills[i]));
        g.fillRect(square);
        // The cast picks the byte overload of withAlpha, where 0x4d is 77 of 255, about 30
        // percent; a plain int would be ambiguous with the float overload.
        g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x4d)));
        g.drawRect(square, 1);
        g.setColour(juce::Colours::white);
        g.drawText(tr(words[i]), juce::Rectangle<int>(690, h - 170 + 16 * i, 45, 16), juce::Justification::centredLeft,
                   false);
    }
}

// The controls keep fixed distances from the bottom edge, so extra height goes to the view and the
// two vertical axes.
void TonemendUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // Axis and view ends must meet: the axis starts at 40 and its margin of 21 leads to 61, the
    // same as the view's top of 56 plus its inset of 5. The lower end meets at h - 209 in the same
    // way. Move these bounds together.
    m_gainAxis.setBounds(8, 40, 40, h - 228);
    m_view.setBounds(48, 56, w - 104, h - 260);
    m_spectrumAxis.setBounds(w - 56, 40, 52, h - 228);
    m_frequencyAxis.setBounds(32, h - 204, w - 72, 40);
    m_gainRangeButton.setBounds(17, h - 217, 26, 18);
    m_analyzerRangeButton.setBounds(w - 50, h - 217, 32, 18);
    m_estimationGroup.setBounds(16, h - 160, 328, 152);
    m_learn.setBounds(32, h - 132, 104, 24);
    m_loadSource.setBounds(32, h - 96, 104, 24);
    m_save.setBounds(32, h - 60, 104, 24);
    // Each knob's caption takes the captionHeight pixels above it.
    m_threshold->setBounds(148, h - 120, 96, 104);
    m_filterLength->setBounds(244, h - 120, 96, 104);
    m_targetGroup.setBounds(360, h - 160, 304, 96);
    m_target.setBounds(376, h - 124, 168, 24);
    m_loadTarget.setBounds(560, h - 124, 88, 24);
    m_emphasis.setBounds(356, h - 58, 296, 24);
    m_analyzers.setBounds(356, h - 34, 296, 24);
    m_masterGain->setBounds(664, h - 120, 88, 104);
    // The emphasis curve has one point per pixel of view width, so a new width needs a new curve.
    // The other curves follow on a later timer tick.
    updateEmphasisCurve();
}

// The number of tenfold steps between lowestFrequency and half the sample rate. The conversions
// below divide or scale by it, so half the rate must lie above lowestFrequency.
double TonemendUI::decades() const
{
    return std::log10(getCurrentSampleRate() / 2.0 / lowestFrequency);
}

// Maps lowestFrequency to 0 and half the sample rate to 1. Nothing is clamped: lower frequencies
// give negative positions.
float TonemendUI::frequencyToX(float frequency) const
{
    return static_cast<float>(std::log10(frequency / lowestFrequency) / decades());
}

// The inverse of frequencyToX. Equal distances are equal ratios, so 0.5 gives the geometric mean
// of the two end frequencies, not their average.
float TonemendUI::xToFrequency(float x) const
{
    return static_cast<float>(lowestFrequency * std::pow(10.0, x * decades()));
}

// The switch is stored as a float, hence the 0.5 threshold. The slot is added to the first
// parameter index unchecked, so callers must keep it within 0 to pointCount - 1.
bool TonemendUI::isPointActive(int slot) const
{
    return getProcessor()->getParameterValue(Tonemend::pointActive1 + slot) > 0.5f;
}

// The stored property may hold anything, so zero, negative, infinite and NaN values fall back to
// the default. The axis and createCurve need a positive span.
float TonemendUI::getGainRange() const
{
    const float g = getProperty<float>(gainRangePropertyId, defaultGainRange);
    return std::isfinite(g) && g > 0.0f ? g : defaultGainRange;
}

// Stored as a positive number of decibels below 0, with the same fallback as the gain range.
float TonemendUI::getAnalyzerRange() const
{
    const float a = getProperty<float>(analyzerRangePropertyId, defaultAnalyzerRange);
    return std::isfinite(a) && a > 0.0f ? a : defaultAnalyzerRange;
}

// Brings the controls in line with the processor without writing parameters, so it may run after
// edits, loads and refused loads alike.
void TonemendUI::updateParameterControls()
{
    const auto& p = *getProcessor();
    // Learn shows as pressed only in mode 1. No notification is sent, so showing the state cannot
    // pass for a click.
    m_learn.setToggleState(std::nearbyint(p.getParameterValue(Tonemend::estimationMode)) == 1.0f,
                           juce::dontSendNotification);
    // Id 6 is "Custom", which can be chosen only while a target filter is held.
    m_target.setItemEnabled(6, m_tonemend->hasTargetFilter());
    // Removes the spectra at once; timerCallback would do it too, but it returns early when it
    // cannot get the display data.
    if (p.getParameterValue(Tonemend::enableAnalyzers) <= 0.5f)
    {
        m_view.removeCurve(inputSpectrumCurveId);
        m_view.removeCurve(outputSpectrumCurveId);
    }
    m_frequencyAxis.setRange(lowestFrequency, getCurrentSampleRate() / 2.0);
    updateEmphasisGrid();
    updateEmphasisHandles();
}

void TonemendUI::getPersistentProperties(std::list<std::tuple<int, std::string>>& list)
{
    ProcessorUI::getPersistentProperties(list);
    list.emplace_back(gainRangePropertyId, "GainRange");
    list.emplace_back(analyzerRangePropertyId, "AnalyzerRange");
}

// showNumberMenu only writes the property; the axis, markers and button text are brought up to
// date from here.
void TonemendUI::onPropertyChanged(int id, const Variant& value)
{
    ProcessorUI::onPropertyChanged(id, value);
    if (id == gainRangePropertyId)
        updateGainRange();
    else if (id == analyzerRangePropertyId)
        updateAnalyzerRange();
}

// The axis is symmetric around 0 dB and the button shows its lower end, so a range of 12 reads
// "-12".
void TonemendUI::updateGainRange()
{
    const float g = getGainRange();
    m_gainAxis.setRange(-g, g);
    m_gainRangeButton.setButtonText(juce::String(static_cast<int>(std::lround(-g))));
    updateEmphasisGrid();
}

// The upper end stays at 0 dB; a range of 90 spans -90 to 0 and the button reads "-90".
void TonemendUI::updateAnalyzerRange()
{
    const float a = getAnalyzerRange();
    m_spectrumAxis.setRange(-a, 0.0);
    m_analyzerRangeButton.setButtonText(juce::String(static_cast<int>(std::lround(-a))));
    updateEmphasisGrid();
}

void TonemendUI::updateEmphasisGrid()
{
    const double half = getCurrentSampleRate() / 2.0;
    m_view.xGridPositions.clear();
    // Without a positive span, decades() would be zero, negative or undefined and the positions
    // useless, so no vertical lines are made then.
    if (half > lowestFrequency)
        for (double f = lowestFrequency, s = 10.0; f < half; f += s)
        {
            m_view.xGridPositions.push_back(static_cast<float>(std::log10(f / lowestFrequency) / decades()));
            // The step grows tenfold once the frequency reaches ten steps. Starting from 20 this
            // gives 20, 30 and so on to 100, then 200, 300 up to 1000, then 2000.
            if (10.0 * s <= f)
                s *= 10.0;
        }
    // Sixths of the height, so these lines coincide with markers whether those stand at sixths or
    // twelfths.
    m_view.yGridPositions = {1.0f / 6.0f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 5.0f / 6.0f};

    const float g = getGainRange();
    // Labels are rounded to whole decibels. A range of 12 in twelfths gives steps of 2 dB; a range
    // of 3 would give half decibels and repeated labels, so small ranges use sixths, here 1 dB
    // each.
    const float gainStep = g < 6.0f ? 1.0f / 6.0f : 1.0f / 12.0f;
    std::list<Axis::Marker> gainMarkers;
    // The float step is rounded up, so twelve of them sum to slightly more than 1. A bound of 1.0
    // would lose the top marker; one step more includes it and still stops there.
    for (double p = 0.0; p < 1.0 + gainStep; p += gainStep)
        gainMarkers.push_back({juce::String(static_cast<int>(std::lround(2.0 * p * g - g))), static_cast<float>(p)});
    m_gainAxis.setCustomMarkers(gainMarkers);

    const float a = getAnalyzerRange();
    // 90 dB in twelfths would be 7.5 dB per marker, so this range uses sixths of 15 dB. A range of
    // 120 gets 10 dB per marker.
    const float levelStep = a == 90.0f ? 1.0f / 6.0f : 1.0f / 12.0f;
    std::list<Axis::Marker> levelMarkers;
    for (double p = 0.0; p < 1.0 + levelStep; p += levelStep)
        levelMarkers.push_back({juce::String(static_cast<int>(std::lround((p - 1.0) * a))), static_cast<float>(p)});
    m_spectrumAxis.setCustomMarkers(levelMarkers);
    for (auto* c : std::initializer_list<juce::Component*>{&m_gainAxis, &m_spectrumAxis, &m_frequencyAxis, &m_view})
        c->repaint();
}

// Turns linearly spaced magnitude bins into a curve over the logarithmic axis, in at most one
// point per step. Heights are 0 at minDb and 1 at maxDb and are not clamped, so levels beyond the
// range lie outside 0 to 1.
Curve TonemendUI::createCurve(const Signal32& magnitudes, juce::Colour lineColour, juce::Colour fillColour, int points,
                              float minDb, float maxDb) const
{
    Curve curve;
    curve.lineColour = lineColour;
    curve.fillColour = fillColour;
    curve.thickness = 1.5f;
    const int bins = magnitudes.getNumSamples();
    const int channels = magnitudes.getNumChannels();
    // Returns a curve without points for empty input; the negated comparison also catches NaN
    // limits.
    if (bins < 1 || channels < 1 || points < 1 || !(maxDb > minDb))
        return curve;
    const double rate = getCurrentSampleRate();
    const double decadeSpan = decades();
    // With 1025 bins at a rate of 48000, 1000 Hz gives 42.7 and so bin 43. 24000 Hz rounds to
    // 1025, which the clamp brings back to the last bin, 1024.
    const auto binOf = [&](double f)
    { return std::clamp(static_cast<int>(std::lround(f * bins / (rate / 2.0 + 1.0))), 0, bins - 1); };
    // Channels are averaged as linear magnitudes; the conversion to decibels comes after the
    // largest bin has been picked.
    const auto average = [&](int bin)
    {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += magnitudes.getReadPointer(c)[bin];
        return sum / static_cast<float>(channels);
    };
    // At a rate of 48000 the steps multiply to 1200 together, the ratio between 20 Hz and 24000
    // Hz.
    const double ratio = std::pow(rate / 40.0, 1.0 / points);
    double f = lowestFrequency;
    int b = binOf(f);
    curve.points.ensureStorageAllocated(points);
    for (int step = 0; step < points; ++step)
    {
        const double next = f * ratio;
        const int nb = binOf(next);
        // At low frequencies several steps fall into one bin. They add no point until the bin
        // changes, so the curve runs straight between bins instead of in stairs. The first step
        // adds its point regardless, which anchors the left end.
        if (nb != b || step == 0)
        {
            // At high frequencies one step spans several bins, and the largest is kept so that
            // narrow peaks stay visible. Going from bin 43 to 46 looks at 43, 44 and 45; bin 46
            // belongs to the next point.
            float largest = average(b);
            for (int i = b + 1; i < nb; ++i)
                largest = std::max(largest, average(i));
            const float x = static_cast<float>(std::log10(f / lowestFrequency) / decadeSpan);
            curve.points.add({x, (levelOf(largest) - minDb) / (maxDb - minDb)});
            b = nb;
        }
        f = next;
    }
    return curve;
}

void TonemendUI::timerCallback()
{
    Signal32 correction;
    Signal32 input;
    Signal32 output;
    // Processing holds the lock: the display keeps its last picture until the next tick.
    if (!m_tonemend->tryGetDisplay(correction, input, output))
        return;
    // createCurve makes no points for a width of 0, so at least one is asked for.
    const int width = std::max(1, m_view.getWidth());
    const float g = getGainRange();
    if (correction.getNumChannels() > 0 && correction.getNumSamples() > 0)
        m_view.setCurve(correctionCurveId, createCurve(correction, juce::Colour(correctionColour),
                                                       juce::Colours::transparentBlack, width, -g, g));
    if (getProcessor()->getParameterValue(Tonemend::enableAnalyzers) > 0.5f)
    {
        const float a = getAnalyzerRange();
        // Both spectra are replaced together or not at all, so the display does not pair a new
        // input with an old output.
        if (input.getNumSamples() > 0 && output.getNumSamples() > 0)
        {
            m_view.setCurve(inputSpectrumCurveId, createCurve(input, juce::Colour(spectrumLineColour),
                                                              juce::Colour(inputFillColour), width, -a, 0.0f));
            m_view.setCurve(outputSpectrumCurveId, createCurve(output, juce::Colour(spectrumLineColour),
                                                               juce::Colour(outputFillColour), width, -a, 0.0f));
        }
    }
    else
    {
        m_view.removeCurve(inputSpectrumCurveId);
        m_view.removeCurve(outputSpectrumCurveId);
    }
    m_view.repaint();
}

// Learn turns mode 1 into 2 and any other mode into 1. The file buttons return before a file is
// chosen, because their dialogs run asynchronously.
void TonemendUI::buttonClicked(juce::Button* button)
{
    auto& p = *getProcessor();
    if (button == &m_learn)
        setParameterFromControl(Tonemend::estimationMode,
                                std::nearbyint(p.getParameterValue(Tonemend::estimationMode)) == 1.0f ? 2.0f : 1.0f);
    else if (button == &m_loadSource)
        loadFilter(true);
    else if (button == &m_loadTarget)
        loadFilter(false);
    else if (button == &m_save)
        saveFilter();
    else if (button == &m_gainRangeButton)
        showNumberMenu(gainRanges.data(), static_cast<int>(gainRanges.size()), m_gainRangeButton, gainRangePropertyId);
    else if (button == &m_analyzerRangeButton)
        showNumberMenu(analyzerRanges.data(), static_cast<int>(analyzerRanges.size()), m_analyzerRangeButton,
                       analyzerRangePropertyId);
    // Skipped for a click that arrives during a control update, so updates do not nest.
    if (!isUpdatingControls())
        updateParameterControls();
}

// Offers the values with a minus sign but stores them as positive numbers, as getGainRange and
// getAnalyzerRange expect. Ids are index + 1 because the menu reports 0 when dismissed.
void TonemendUI::showNumberMenu(const int* values, int count, juce::Button& button, int propertyId)
{
    juce::PopupMenu menu;
    for (int i = 0; i < count; ++i)
        menu.addItem(i + 1, "-" + juce::String(values[i]));
    // The menu's callback runs after this method has returned, so it keeps its own copy instead of
    // the caller's pointer.
    std::vector<int> choices(values, values + count);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&button),
                       [panel = juce::Component::SafePointer<TonemendUI>(this), propertyId, choices](int chosen)
                       {
                           // Dismissed: nothing changes.
                           if (panel != nullptr && chosen > 0 && chosen <= static_cast<int>(choices.size()))
                               panel->setProperty(propertyId, static_cast<float>(choices[chosen - 1]), true);
                       });
}

// Only starts the request; loadFilterFrom does the work once a file is chosen, provided the panel
// still exists.
void TonemendUI::loadFilter(bool source)
{
    juce::Component::SafePointer<TonemendUI> safe(this);
    chooseFilterFile(false,
                     [safe, source](const juce::File& file)
                     {
                         if (safe != nullptr)
                             safe->loadFilterFrom(file, source);
                     });
}

void TonemendUI::saveFilter()
{
    juce::Component::SafePointer<TonemendUI> safe(this);
    chooseFilterFile(true,
                     [safe](const juce::File& file)
                     {
                         if (safe != nullptr)
                             safe->saveFilterTo(file);
                     });
}

// Loads into the source or target filter and returns whether it worked. A failure is shown with
// the processor's message.
bool TonemendUI::loadFilterFrom(const juce::File& file, bool source)
{
    std::string error;
    const files::File path(file.getFullPathName().toStdString());
    const auto load = [&] { return m_tonemend->loadFilterFile(path, source, error); };
    // The filter and the mode or model it brings are one undo step; a refused file is none.
    auto* manager = getSettingsManager();
    // Without a settings manager the load runs directly and leaves no undo step. In both cases
    // error is filled through the reference the lambda holds.
    const bool loaded = manager != nullptr ? manager->applyAsOneStep(load) : load();
    if (!loaded)
        showError(juce::String::fromUTF8(error.c_str()));
    // A loaded target makes "Custom" selectable, and a loaded source changes what Learn shows.
    updateParameterControls();
    return loaded;
}

// Success is silent. Saving changes no parameter, so the controls need no update here.
bool TonemendUI::saveFilterTo(const juce::File& file)
{
    std::string error;
    if (m_tonemend->saveSourceFilterFile(files::File(file.getFullPathName().toStdString()), error))
        return true;
    showError(juce::String::fromUTF8(error.c_str()));
    return false;
}

// Handle ids are slot numbers. Slots that are free, or hidden with the emphasis switched off, lose
// their handle; the others are placed from their parameters.
void TonemendUI::updateEmphasisHandles()
{
    const auto& p = *getProcessor();
    const bool enabled = p.getParameterValue(Tonemend::enableEmphasis) > 0.5f;
    for (int k = 0; k < Tonemend::pointCount; ++k)
    {
        if (!enabled || !isPointActive(k))
        {
            m_view.removeHandle(k);
            continue;
        }
        // An existing handle is copied and only repositioned, which keeps state such as its
        // selection.
        const auto existing = m_view.handles.find(k);
        CurveEditor::Handle handle;
        if (existing != m_view.handles.end())
            handle = existing->second;
        else
        {
            handle.shape = CurveEditor::square;
            handle.size = 10.0f;
            handle.colour = juce::Colour(pointColour);
        }
        handle.x = frequencyToX(p.getParameterValue(Tonemend::pointFrequency1 + k));
        handle.y = p.getParameterValue(Tonemend::pointLevel1 + k) / 100.0f;
        handle.selectable = true;
        m_view.handles[k] = handle;
    }
    updateEmphasisCurve();
    m_view.repaint();
}

// Rebuilds the curve from the parameters, not from the handles, so a caller that moves a point
// must write its parameters first.
void TonemendUI::updateEmphasisCurve()
{
    const auto& p = *getProcessor();
    if (p.getParameterValue(Tonemend::enableEmphasis) <= 0.5f)
    {
        m_view.removeCurve(emphasisCurveId);
        return;
    }
    std::vector<Coordinate2D> points;
    for (int k = 0; k < Tonemend::pointCount; ++k)
        if (isPointActive(k))
            points.push_back({frequencyToX(p.getParameterValue(Tonemend::pointFrequency1 + k)),
                              p.getParameterValue(Tonemend::pointLevel1 + k) / 100.0});
    // With no active point, a single one at 100 percent in the middle keeps the interpolation from
    // being built on an empty list.
    if (points.empty())
        points.push_back({0.5, 1.0});
    // In ascending, distinct x, as the interpolation needs; a drag never reorders them.
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    // Of points with equal x the first stays, which after the stable sort is the one in the lowest
    // slot.
    points.erase(std::unique(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.x == b.x; }),
                 points.end());
    const TrigonometricInterpolation interpolation(points);
    // At least 2, because the positions below divide by width - 1; the first point then lies at 0
    // and the last at 1.
    const int width = std::max(2, m_view.getWidth());
    Curve curve;
    curve.lineColour = juce::Colours::white;
    curve.fillColour = juce::Colours::transparentBlack;
    curve.thickness = 1.5f;
    curve.points.ensureStorageAllocated(width);
    for (int i = 0; i < width; ++i)
    {
        const double x = static_cast<double>(i) / (width - 1);
        curve.points.add({static_cast<float>(x), static_cast<float>(interpolation.evaluate(x))});
    }
    m_view.setCurve(emphasisCurveId, curve);
    m_view.repaint();
}

// Packs the active points into the lowest slots by ascending frequency. With 1000 Hz in slot 0,
// slot 1 free and 200 Hz in slot 2, the result is 200, 1000, free. Points can change slots, so
// callers must refresh the handles afterwards.
void TonemendUI::sortHandles()
{
    auto& p = *getProcessor();
    struct Point
    {
        float frequency;
        float level;
    };
    // The points are copied out before anything is written, since the write loop overwrites slots
    // that may still hold unsorted points.
    std::vector<Point> active;
    for (int k = 0; k < Tonemend::pointCount; ++k)
        if (isPointActive(k))
            active.push_back(
                {p.getParameterValue(Tonemend::pointFrequency1 + k), p.getParameterValue(Tonemend::pointLevel1 + k)});
    std::stable_sort(active.begin(), active.end(),
                     [](const Point& a, const Point& b) { return a.frequency < b.frequency; });
    for (int k = 0; k < Tonemend::pointCount; ++k)
    {
        const bool used = k < static_cast<int>(active.size());
        p.setParameterValue(Tonemend::pointActive1 + k, used ? 1.0f : 0.0f, nullptr, true);
        if (!used)
            continue;
        p.setParameterValue(Tonemend::pointFrequency1 + k, active[static_cast<size_t>(k)].frequency, nullptr, true);
        p.setParameterValue(Tonemend::pointLevel1 + k, active[static_cast<size_t>(k)].level, nullptr, true);
    }
}

// Adds a point at the clicked position while the emphasis is shown. When no slot is free the click
// does nothing.
void TonemendUI::backGroundDoubleClick(CurveEditor*, const juce::Point<float>& position)
{
    auto& p = *getProcessor();
    if (p.getParameterValue(Tonemend::enableEmphasis) <= 0.5f)
        return;
    int slot = 0;
    while (slot < Tonemend::pointCount && isPointActive(slot))
        ++slot;
    if (slot == Tonemend::pointCount)
        return;
    // Stored after the checks and before the first write, so a refused click leaves no undo step
    // and an accepted one can be taken back whole.
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    p.setParameterValue(Tonemend::pointActive1 + slot, 1.0f, nullptr, true);
    p.setParameterValue(Tonemend::pointFrequency1 + slot,
                        clampToParameterRange(Tonemend::pointFrequency1, xToFrequency(position.x)), nullptr, true);
    // Height becomes percent: 0.25 stores a level of 25, within the parameter's range.
    p.setParameterValue(Tonemend::pointLevel1 + slot, clampToParameterRange(Tonemend::pointLevel1, 100.0f * position.y),
                        nullptr, true);
    // The new point may belong between existing ones, so slots are sorted before the handles are
    // rebuilt from them.
    sortHandles();
    updateEmphasisHandles();
}

void TonemendUI::handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&)
{
    if (id < 0 || id >= Tonemend::pointCount || !isPointActive(id))
        return;
    // Pressing the handle may have armed a drag step; clearing it keeps the removal to the one
    // undo state stored below.
    m_dragStepPending = false;
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    getProcessor()->setParameterValue(Tonemend::pointActive1 + id, 0.0f, nullptr, true);
    sortHandles();
    // After sorting, an id can denote a different point, so the old selection would no longer fit.
    m_view.unSelectHandles();
    updateEmphasisHandles();
}

// Only arms the undo step. It is stored on the first real move, so a press without movement leaves
// none.
void TonemendUI::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    m_dragStepPending = id >= 0 && id < Tonemend::pointCount;
}

// The handle arrives at its wanted position while the parameters still hold the old one. Their
// difference is limited and then applied to the selected points together.
void TonemendUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    if (id < 0 || id >= Tonemend::pointCount || !isPointActive(id))
        return;
    auto& p = *getProcessor();
    const auto storedX = [&](int slot) { return frequencyToX(p.getParameterValue(Tonemend::pointFrequency1 + slot)); };
    const juce::Point<float> stored(storedX(id), p.getParameterValue(Tonemend::pointLevel1 + id) / 100.0f);
    auto offset = juce::Point<float>(handle.x, handle.y) - stored;
    auto selected = m_view.getSelectedHandleIds();
    if (!selected.contains(id))
        selected.add(id);
    // The offset shrinks until every selected point stays in the plane and between the stored
    // frequencies of its neighbours.
    for (const int j : selected)
    {
        if (j < 0 || j >= Tonemend::pointCount)
            continue;
        const auto it = m_view.handles.find(j);
        const juce::Point<float> h =
            it != m_view.handles.end() ? juce::Point<float>(it->second.x, it->second.y) : juce::Point<float>();
        float nx = juce::jlimit(0.0f, 1.0f, h.x + offset.x);
        if (j > 0)
            nx = std::max(nx, storedX(j - 1));
        // Slots are packed in ascending frequency, so slot j - 1 needs no active test, but the
        // slot above may be free and its stored frequency must then not limit the move.
        if (j < Tonemend::pointCount - 1 && isPointActive(j + 1))
            nx = std::min(nx, storedX(j + 1));
        const float ny = juce::jlimit(0.0f, 1.0f, h.y + offset.y);
        offset = {nx - h.x, ny - h.y};
    }
    // Puts the dragged handle back to the limited position, so it stops at a neighbour or at the
    // edge.
    handle.x = stored.x + offset.x;
    handle.y = stored.y + offset.y;
    if (offset.x != 0.0f || offset.y != 0.0f)
    {
        // The whole drag is one undo step, taken before its first move.
        if (m_dragStepPending)
        {
            m_dragStepPending = false;
            if (auto* manager = getSettingsManager())
                manager->storeUndoState();
        }
        int index = 0;
        const int count = selected.size();
        for (const int j : selected)
        {
            ++index;
            if (j < 0 || j >= Tonemend::pointCount)
                continue;
            // The shift is added in axis distance, so selected points move by the same frequency
            // ratio. Over three decades, an offset of 0.1 multiplies by 10 to the power 0.3, about
            // 2.
            const float frequency =
                clampToParameterRange(Tonemend::pointFrequency1, xToFrequency(storedX(j) + offset.x));
            const float level = clampToParameterRange(
                Tonemend::pointLevel1, p.getParameterValue(Tonemend::pointLevel1 + j) + 100.0f * offset.y);
            // The panel is the sender: its own notification handler leaves the drag alone.
            p.setParameterValue(Tonemend::pointActive1 + j, 1.0f, this, false);
            p.setParameterValue(Tonemend::pointFrequency1 + j, frequency, this, false);
            // The last argument is true for one write per move at most, the level of the last
            // selected point; moving three points makes nine writes.
            p.setParameterValue(Tonemend::pointLevel1 + j, level, this, index == count);
            if (j != id)
            {
                // The caller's handle covers only the dragged point, so the others are moved here,
                // from the clamped values.
                auto& moved = m_view.handles[j];
                moved.x = frequencyToX(frequency);
                moved.y = level / 100.0f;
            }
        }
        updateEmphasisCurve();
    }
    m_view.setDragText(
        juce::String::formatted("%.1f Hz, %.1f %%", xToFrequency(handle.x), 100.0 * static_cast<double>(handle.y)));
}

// Reads the height against the gain axis, unlike the drag text, which shows percent. With a range
// of 12, 0.75 gives 6.0 dB and 0.5 gives 0.0 dB.
void TonemendUI::getCursorInfoFromPoint(CurveEditor*, const juce::Point<float>& position, juce::String& text)
{
    const float g = getGainRange();
    text = juce::String::formatted("%.1f Hz, %.1f dB", xToFrequency(position.x), g * (2.0f * position.y - 1.0f));
}
} // namespace velmor::audio

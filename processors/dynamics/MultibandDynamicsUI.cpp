/*
 * Edits the crossovers, slopes and gains of a four-band processor on a frequency plane, above a
 * section of controls per band. The parameters hold the state: a drag becomes clamped parameter
 * writes, after which updateParameterControls redraws curves and handles from the stored values. A
 * press runs through handleDragStarted, which picks the parameters, handlePositionChanged, which
 * opens the gesture at the first change, and handleDragEnded, which closes it. The timer adds the
 * output spectrum. The frequency scale ends at half of m_axisRate, which formatChanged updates.
 */
#include "processors/dynamics/MultibandDynamicsUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "dsp/blocks/Butterworth.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "gui/themes/Palette.h"
#include "processors/dynamics/DynamicsBandControls.h"
#include "processors/dynamics/MultibandDynamicsProcessor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{
namespace
{
using M = MultibandDynamics;

constexpr float multibandGainRange = -60.0f;
constexpr juce::uint32 focusColour = palette::highlight;
// Left edges of the four band sections as fractions of the panel's width. With the section width
// of 0.2373 used in resized, about 0.01 stays free between neighbours, so change the two together.
constexpr float sectionPlaces[] = {0.0098f, 0.2578f, 0.5049f, 0.7529f};
// Room around the plane, so that the triangles on its bottom edge can be grabbed.
constexpr int multibandPlaneMargin = 12;
} // namespace

/** The frequency plane, whose pointer readout the panel writes. */
class MultibandDynamicsUI::Plane : public CurveEditor
{
public:
    using CurveEditor::setCursorText;
};

// The base is built without a display of its own, since the level displays here belong to the band
// sections. m_filterEditor is a reference to the object m_plane owns, so m_plane has to be
// initialised first.
MultibandDynamicsUI::MultibandDynamicsUI(MultibandDynamicsProcessor* processor)
    : LevelHistoryPanel(processor, multibandGainRange, -80), m_multiband(*processor),
      m_plane(std::make_unique<Plane>()), m_filterEditor(*m_plane), m_axisRate(getCurrentSampleRate())
{
    addAxis(m_levelAxis, "levelAxis", Axis::right, translatedText("Spectral level (dB)"), {spectrumFloor, 0.0});
    addAxis(m_frequencyAxis, "frequencyAxis", Axis::bottom, translatedText("Frequency (Hz)"));
    // The axis needs the same logarithmic scale and the same two ends as frequencyToUnit, or the
    // handles and curves would not stand at the frequencies the labels show.
    m_frequencyAxis.setValueMapping(std::make_shared<velmor::LogarithmicValueMapping>());
    m_frequencyAxis.setRange(lowestFrequency, getNyquist());
    m_filterEditor.setName("filterEditor");
    // The margin equals the amount by which resized expands the plane's bounds, so the drawn area
    // still lines up with the axes.
    m_filterEditor.marginX = m_filterEditor.marginY = static_cast<float>(multibandPlaneMargin);
    addAndMakeVisible(m_filterEditor);
    addAxis(m_filterGainAxis, "filterGainAxis", Axis::left, translatedText("Filter response (dB)"),
            {-filterRange, filterRange});

    for (int b = 0; b < M::numBands; ++b)
    {
        auto& band = *(m_bands[static_cast<size_t>(b)] = std::make_unique<DynamicsBandControls>(*this, *processor, b));
        addAndMakeVisible(band);
        // The display keeps references to the section's plane, meters and button, so a section
        // must not go before stopLevelHistory has run. Each band has its own writer lists, while
        // one processor mutex serves all four.
        addLevelDisplay({band.getCurveEditor(),
                         band.getLevelMeter(),
                         band.getChangeMeter(),
                         band.getRangeButton(),
                         {processor->m_mutex, processor->m_bandOutputWriters[static_cast<size_t>(b)],
                          processor->m_bandGainWriters[static_cast<size_t>(b)]}});
        // Sample peaks: four meters at four times the rate each would cost more than they show.
        band.getLevelMeter().setOversamplingFactor(1);
        band.getChangeMeter().setOversamplingFactor(1);
    }

    for (const int index : {M::inputLevelIndex, M::outputLevelIndex})
    {
        auto& slider = addParameterSlider(index, juce::Slider::LinearVertical,
                                          {translatedText(index == M::inputLevelIndex ? "Input" : "Output"), {}});
        slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 56, 20);
        m_sliders.push_back(&slider);
    }
    auto& latency =
        addParameterSlider(M::latencyIndex, juce::Slider::RotaryVerticalDrag, {translatedText("Latency"), {}});
    latency.setTooltip(
        translatedText("The latency of the multiband filter in milliseconds. This also controls the maximum "
                       "pre-ringing of the filter."));
    latency.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
    // With a skew of 0.5 the middle of the knob stands at a quarter of the range, which gives
    // short latencies more travel.
    latency.setSkewFactor(0.5);
    // Each latency redesigns the band filters: only the value the drag ends on is written.
    latency.setChangeNotificationOnlyOnRelease(true);
    m_sliders.push_back(&latency);
    auto& linking =
        addParameterSlider(M::linkingIndex, juce::Slider::RotaryVerticalDrag, {translatedText("Linking"), {}});
    linking.setTooltip(
        translatedText("Adjusts how independently the channels are processed from 0% (completely independent) "
                       "to 100% (linked)"));
    linking.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
    m_sliders.push_back(&linking);

    m_phaseMode.setName("Phase mode");
    m_phaseMode.addItemList({translatedText("Mixed phase"), translatedText("Linear phase")}, 1);
    m_phaseMode.setTooltip(translatedText("Choose your desired phase distribution"));
    bindChoice(m_phaseMode, M::phaseModeIndex);
    addAndMakeVisible(m_phaseMode);
    addCaption(m_phaseMode, "Phase mode");

    addHeaderBar();
    // Setting the size runs resized at once, and that places the sliders and sections and draws
    // the response curves, so all of them must exist by now.
    setSize(defaultWidth, defaultHeight);
    m_filterEditor.addListener(this);
    startLevelHistory();
}

MultibandDynamicsUI::~MultibandDynamicsUI()
{
    // The band sections hold the meters the processor feeds: off the feeds before they go.
    stopLevelHistory();
    m_filterEditor.removeListener(this);
    // A panel can close in the middle of a drag. The gestures still open are ended here, so that
    // each one begun is also ended.
    if (m_gestureOpen)
        for (const int p : m_gestures)
            m_processor->setParameterGesture(p, false);
    // The sections were built with a reference to this panel, so they are deleted while it is
    // still whole.
    for (auto& band : m_bands)
        band.reset();
}

// Makes a rotary slider for a band section. It is not entered in m_sliders, so getSlider does not
// find it and the section has to keep the returned reference if it needs the slider later.
ProcessorParameterSlider& MultibandDynamicsUI::addBandSlider(int parameterIndex, const ControlText& text,
                                                             juce::Component& section)
{
    return addParameterSlider(parameterIndex, juce::Slider::RotaryVerticalDrag, text, &section);
}

// Knows the panel's own four sliders only: input, output, latency and linking. Any other parameter
// index throws.
ProcessorParameterSlider& MultibandDynamicsUI::getSlider(int parameterIndex) const
{
    for (auto* slider : m_sliders)
        if (slider->getParameterIndex() == parameterIndex)
            return *slider;
    throw std::out_of_range("MultibandDynamicsUI has no slider for the parameter");
}

// Uses the rate stored for the axis and not the processor's current one, so the axis, curves and
// handles change scale together.
double MultibandDynamicsUI::getNyquist() const
{
    return m_axisRate / 2.0;
}

// Places a frequency on a logarithmic scale, with lowestFrequency at 0 and Nyquist at 1. On a
// plane from 20 to 20000 Hz, for example, 200 Hz would stand at 1/3. The frequency must be above
// 0.
float MultibandDynamicsUI::frequencyToUnit(float frequency) const
{
    return static_cast<float>(std::log10(frequency / lowestFrequency) / std::log10(getNyquist() / lowestFrequency));
}

// The inverse of frequencyToUnit. Units outside 0 to 1 are not limited but give frequencies beyond
// the ends of the plane, so handlePositionChanged clamps the result.
float MultibandDynamicsUI::unitToFrequency(float unit) const
{
    return static_cast<float>(lowestFrequency * std::pow(10.0, unit * std::log10(getNyquist() / lowestFrequency)));
}

// Parameters are floats, so the mode is rounded before it is compared.
bool MultibandDynamicsUI::isBandActive(int band) const
{
    return std::lround(m_processor->getParameterValue(M::bandModeIndex + band)) != M::disabledBand;
}

// Returns the frequencies a band covers once disabled bands are passed over. Crossover c lies
// between bands c and c + 1. With only bands 0 and 2 active, band 0 ends at crossover 1 and band 2
// starts there, so the space of band 1 falls to band 0. Without an active neighbour the range runs
// to the end of the plane.
std::pair<float, float> MultibandDynamicsUI::getBandRange(int band) const
{
    const auto crossover = [this](int c) { return m_processor->getParameterValue(M::crossoverFrequencyIndex + c); };
    float low = lowestFrequency;
    for (int k = band - 1; k >= 0; --k)
        if (isBandActive(k))
        {
            low = crossover(band - 1);
            break;
        }
    float high = static_cast<float>(getNyquist());
    for (int j = band + 1; j < M::numBands; ++j)
        if (isBandActive(j))
        {
            high = crossover(j - 1);
            break;
        }
    return {low, high};
}

void MultibandDynamicsUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void MultibandDynamicsUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    m_filterGainAxis.setBounds(8, 40, 48, h - 496);
    // The area inside the margins is w - 392 wide and starts at 56, so it ends at w - 336, where
    // the level axis begins. The axes reach 16 pixels further at either end.
    m_filterEditor.setBounds(juce::Rectangle<int>(56, 56, w - 392, h - 528).expanded(multibandPlaneMargin));
    m_levelAxis.setBounds(w - 336, 40, 48, h - 496);
    m_frequencyAxis.setBounds(40, h - 472, w - 360, 40);
    m_phaseMode.setBounds(w - 282, 72, 128, 22);
    getSlider(M::latencyIndex).setBounds(w - 292, 140, 70, 80);
    getSlider(M::linkingIndex).setBounds(w - 218, 140, 70, 80);
    getSlider(M::inputLevelIndex).setBounds(w - 148, 90, 64, h - 538);
    getSlider(M::outputLevelIndex).setBounds(w - 80, 90, 64, h - 538);
    for (int b = 0; b < M::numBands; ++b)
        m_bands[static_cast<size_t>(b)]->setBounds(juce::roundToInt(static_cast<float>(w) * sectionPlaces[b]), h - 432,
                                                   juce::roundToInt(static_cast<float>(w) * 0.2373f), 416);
    // The axes have their new bounds by now, so the grid can take their markers. The response
    // curves are computed again because their number of points follows the plane's width; the
    // handles are kept in plane units and need no update.
    updateGrid();
    updateResponseCurves();
}

void MultibandDynamicsUI::updateGrid()
{
    // The horizontal lines follow the spectral level scale on the right, not the filter response
    // scale on the left.
    m_filterEditor.yGridPositions = m_levelAxis.getCurrentMarkerPositions();
    m_filterEditor.xGridPositions = m_frequencyAxis.getCurrentMarkerPositions();
    m_filterEditor.repaint();
}

void MultibandDynamicsUI::updateParameterControls()
{
    const int phase = static_cast<int>(std::lround(m_processor->getParameterValue(M::phaseModeIndex)));
    // The latency can be set in mixed phase only; in linear phase the knob is greyed out.
    getSlider(M::latencyIndex).setEnabled(phase == M::mixedPhase);
    updateResponseCurves();
    updateFilterHandles();
    for (auto& band : m_bands)
        if (band != nullptr)
            band->updateParameterControls();
}

// Draws the filter response of each active band from the parameters: a flat line of 1, multiplied
// by a lower and an upper flank where there is an active neighbour, then by the band's gain. A
// band that is alone therefore shows as a flat line at its gain.
void MultibandDynamicsUI::updateResponseCurves()
{
    // One point per pixel column, and at least two even before the plane has a width. The
    // positions i / n stay below 1, so Nyquist itself is not evaluated.
    const int n = std::max(2, m_filterEditor.getWidth());
    std::vector<float> grid(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        grid[static_cast<size_t>(i)] = unitToFrequency(static_cast<float>(i) / static_cast<float>(n));
    const auto value = [this](int index) { return m_processor->getParameterValue(index); };
    for (int b = 0; b < M::numBands; ++b)
    {
        if (!isBandActive(b))
        {
            // Without this the last curve of a band that was just disabled would stay on the
            // plane.
            m_filterEditor.removeCurve(firstBandCurveId + b);
            continue;
        }
        Signal32 response(1, n, 1.0f);
        float* r = response.getWritePointer(0);
        // The band edges are squared Butterworth filters. At the crossover one such filter is at
        // 0.707, so the squared flank is at 0.5, about -6 dB.
        const auto multiplySquared = [r, n](const Signal32& flank)
        {
            const float* f = flank.getReadPointer(0);
            for (int i = 0; i < n; ++i)
                r[i] *= f[i] * f[i];
        };
        // The lower flank at this band's crossover, as steep as the crossover above the nearest
        // active band below; none without one.
        for (int k = b - 1; k >= 0; --k)
            if (isBandActive(k))
            {
                multiplySquared(Butterworth::evaluateHighPassFilter(grid, value(M::crossoverFrequencyIndex + b - 1),
                                                                    value(M::crossoverSlopeIndex + k) / 3.0f, 0.0f));
                break;
            }
        // The upper flank takes frequency and slope from the crossover just below the nearest
        // active band above. With bands 0 and 2 active, j is 2 and band 0 ends at crossover 1.
        for (int j = b + 1; j < M::numBands; ++j)
            if (isBandActive(j))
            {
                multiplySquared(Butterworth::evaluateLowPassFilter(grid, value(M::crossoverFrequencyIndex + j - 1),
                                                                   value(M::crossoverSlopeIndex + j - 1) / 3.0f, 0.0f));
                break;
            }
        const float gain = std::pow(10.0f, value(M::outputBandGainIndex + b) / 20.0f);
        for (int i = 0; i < n; ++i)
        {
            // The floor of 1e-12, or -240 dB, keeps the logarithm finite far outside the band. The
            // next line maps -filterRange to 0, 0 dB to 0.5 and filterRange to 1, and holds
            // steeper falls at the edge.
            const float db = 20.0f * std::log10(std::max(r[i] * gain, 1e-12f));
            r[i] = juce::jlimit(0.0f, 1.0f, (db + filterRange) / (2.0f * filterRange));
        }
        m_filterEditor.setCurve(firstBandCurveId + b, Curve(response, 0, DynamicsBandControls::colourOf(b),
                                                            juce::Colours::transparentBlack, 1.5f));
    }
    m_filterEditor.repaint();
}

// Rebuilds the handles from the parameters, so it also moves a dragged handle back to where its
// stored value belongs. Handles that no longer apply are removed.
void MultibandDynamicsUI::updateFilterHandles()
{
    const auto value = [this](int index) { return m_processor->getParameterValue(index); };
    for (int b = 0; b < M::numBands; ++b)
    {
        if (b >= 1)
        {
            const int c = b - 1;
            // Crossover c gets a handle only if the band right above it is active and some band
            // below is too. With bands 0 and 2 active that leaves crossover 1 alone.
            bool below = false;
            for (int k = 0; k < b; ++k)
                below = below || isBandActive(k);
            if (below && isBandActive(b))
            {
                CurveEditor::Handle h;
                h.x = frequencyToUnit(value(M::crossoverFrequencyIndex + c));
                h.y = 0.0f;
                h.size = 36.0f;
                h.shape = CurveEditor::triangle;
                h.orientation = 2;
                h.colour = juce::Colour(c == m_focusedCrossover ? focusColour : 0xff808080);
                h.guideLines = CurveEditor::verticalGuide;
                m_filterEditor.handles[firstCrossoverHandle + c] = h;
            }
            else
            {
                m_filterEditor.removeHandle(firstCrossoverHandle + c);
                // A crossover without a handle cannot keep the focus. Clearing it here, before the
                // slope arrows are handled below, makes them disappear in the same call.
                if (c == m_focusedCrossover)
                    m_focusedCrossover = -1;
            }
        }
        if (isBandActive(b))
        {
            const auto [low, high] = getBandRange(b);
            CurveEditor::Handle h;
            // The geometric mean is the middle of the band on a logarithmic scale. For 100 to
            // 10000 Hz it is 1000 Hz.
            h.x = frequencyToUnit(std::sqrt(low * high));
            h.y = (value(M::outputBandGainIndex + b) / filterRange + 1.0f) / 2.0f;
            h.size = 12.0f;
            h.shape = CurveEditor::circle;
            h.colour = DynamicsBandControls::colourOf(b);
            m_filterEditor.handles[firstBandGainHandle + b] = h;
        }
        else
            m_filterEditor.removeHandle(firstBandGainHandle + b);
    }
    // The slope arrows belong to the focused crossover, and a steeper slope brings them closer.
    // For 1000 Hz, a slope of 7.5 puts them one octave away, at 500 and 2000 Hz, and a slope of 15
    // half an octave away, at about 707 and 1414 Hz.
    if (m_focusedCrossover >= 0)
    {
        const float fc = value(M::crossoverFrequencyIndex + m_focusedCrossover);
        // The arrows stand 7.5 / slope octaves either side of the crossover.
        const float d = std::pow(2.0f, (filterRange / 2.0f) / value(M::crossoverSlopeIndex + m_focusedCrossover));
        const auto arrow = [this](float frequency, int orientation)
        {
            CurveEditor::Handle h;
            h.x = frequencyToUnit(frequency);
            h.y = 0.5f;
            h.size = 18.0f;
            h.shape = CurveEditor::triangle;
            h.orientation = orientation;
            h.colour = juce::Colour(focusColour);
            return h;
        };
        m_filterEditor.handles[lowerSlopeHandle] = arrow(fc / d, 1);
        m_filterEditor.handles[upperSlopeHandle] = arrow(fc * d, 3);
    }
    else
    {
        m_filterEditor.removeHandle(lowerSlopeHandle);
        m_filterEditor.removeHandle(upperSlopeHandle);
    }
    m_filterEditor.repaint();
}

// The sections get the depth on their own, so the argument is not used. A call at a time when a
// section does not exist skips it.
void MultibandDynamicsUI::gainRangeChanged(float)
{
    for (auto& band : m_bands)
        if (band != nullptr)
            band->updateGainRange();
}

void MultibandDynamicsUI::timerCallback()
{
    // The base's callback must still run, as it drives the level histories of the band sections.
    LevelHistoryPanel::timerCallback();
    const auto spectrum = m_multiband.getOutputSpectrum(std::max(2, m_filterEditor.getWidth()));
    // With no spectrum to show, the last curve stays as it is.
    if (spectrum.getNumSamples() == 0 || spectrum.getNumChannels() == 0)
        return;
    Signal32 curve(1, spectrum.getNumSamples(), 0.0f);
    const float* s = spectrum.getReadPointer(0);
    float* y = curve.getWritePointer(0);
    // Maps spectrumFloor to 0 and 0 dB to 1, the same scale as the level axis. Only the first
    // channel of the spectrum is drawn.
    for (int i = 0; i < spectrum.getNumSamples(); ++i)
        y[i] = (20.0f * std::log10(std::max(s[i], 1e-12f)) - spectrumFloor) / -spectrumFloor;
    m_filterEditor.setCurve(spectrumCurveId,
                            Curve(curve, 0, juce::Colours::transparentBlack, juce::Colour(0x80ffffffu), 1.5f));
    m_filterEditor.repaint();
}

void MultibandDynamicsUI::formatChanged(const AudioFormat& input, const AudioFormat& output)
{
    LevelHistoryPanel::formatChanged(input, output);
    // A format without a rate (none set yet) keeps the plane on the panel's default rate.
    const double rate = output.getSampleRate() > 0.0 ? output.getSampleRate() : getCurrentSampleRate();
    // The call can come on any thread, so the axis rate and the components are changed later on
    // the message thread. The panel may be gone by then, which the SafePointer shows as null. A
    // new Nyquist shifts every frequency on the plane, so grid, curves and handles are all redone.
    juce::MessageManager::callAsync(
        [panel = juce::Component::SafePointer<MultibandDynamicsUI>(this), rate]
        {
            if (panel == nullptr)
                return;
            panel->m_axisRate = rate;
            panel->m_frequencyAxis.setRange(lowestFrequency, panel->getNyquist());
            panel->updateGrid();
            panel->updateParameterControls();
        });
}

// Only a crossover handle moves the focus. Focus on another handle leaves it alone, otherwise the
// slope arrows would vanish as soon as one was grabbed.
void MultibandDynamicsUI::handleFocusChanged(CurveEditor*, int id)
{
    if (id >= firstCrossoverHandle && id < firstCrossoverHandle + M::numCrossovers)
    {
        m_focusedCrossover = id - firstCrossoverHandle;
        updateFilterHandles();
    }
}

// Notes where the press began and which parameters it will edit, but opens no gesture yet: a press
// without a change must leave no trace.
void MultibandDynamicsUI::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    m_pressedAt = {handle.x, handle.y};
    m_handleMoved = false;
    // Ends gestures left over from a press whose end never arrived, before the list is emptied and
    // their indices are lost.
    if (m_gestureOpen)
        for (const int p : m_gestures)
            m_processor->setParameterGesture(p, false);
    m_gestureOpen = false;
    m_gestures.clear();
    // Shift is read once, at the press, so the set of parameters stays the same during the drag
    // even if the key is let go.
    m_shiftDrag = juce::ModifierKeys::currentModifiers.isShiftDown();
    // With Shift, a gain handle edits the gains of all bands and a slope arrow the slopes of all
    // crossovers. Crossover frequencies do not use this, as they must keep their order.
    const auto family = [this](int first, int count, int own)
    {
        if (m_shiftDrag)
            for (int i = 0; i < count; ++i)
                m_gestures.push_back(first + i);
        else
            m_gestures.push_back(own);
    };
    if (id >= firstCrossoverHandle && id < firstCrossoverHandle + M::numCrossovers)
        m_gestures.push_back(M::crossoverFrequencyIndex + id - firstCrossoverHandle);
    else if (id >= firstBandGainHandle && id < firstBandGainHandle + M::numBands)
        family(M::outputBandGainIndex, M::numBands, M::outputBandGainIndex + id - firstBandGainHandle);
    else if ((id == upperSlopeHandle || id == lowerSlopeHandle) && m_focusedCrossover >= 0)
        family(M::crossoverSlopeIndex, M::numCrossovers, M::crossoverSlopeIndex + m_focusedCrossover);
}

// Turns a handle's new place into parameter writes in three steps: work out the values, clamp them
// and write them if something changes, then redraw from what was stored. The handle is passed by
// reference and corrected on the way.
void MultibandDynamicsUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& h)
{
    // (index, value) pairs this step writes; the readout names the dragged one.
    std::vector<std::pair<int, float>> writes;
    int shown = -1;
    // The press itself comes as a move to where the handle stands: a value read back from a
    // position is no edit.
    m_handleMoved = m_handleMoved || juce::Point<float>(h.x, h.y) != m_pressedAt;
    // Once the handle has left its starting point this stays true for the rest of the press, so
    // dragging back to the start is written as well.
    const bool moved = m_handleMoved;
    if (id >= firstCrossoverHandle && id < firstCrossoverHandle + M::numCrossovers)
    {
        const int c = id - firstCrossoverHandle;
        h.y = 0.0f;
        float f = unitToFrequency(h.x);
        if (c >= 1)
            f = std::max(f, getBandRange(c).first);
        // A crossover stays between its neighbours. With all bands active and crossovers at 100,
        // 1000 and 5000 Hz, the middle one can move from 100 to 5000 Hz. The lowest has only its
        // parameter range as a lower limit.
        f = std::min(f, getBandRange(c + 1).second);
        shown = M::crossoverFrequencyIndex + c;
        writes.emplace_back(shown, f);
    }
    else if (id >= firstBandGainHandle && id < firstBandGainHandle + M::numBands)
    {
        const int b = id - firstBandGainHandle;
        const auto [low, high] = getBandRange(b);
        h.x = frequencyToUnit(std::sqrt(low * high));
        // The inverse of the height set in updateFilterHandles: the middle is 0 dB, the top
        // filterRange and the bottom -filterRange.
        const float gain = (2.0f * h.y - 1.0f) * filterRange;
        shown = M::outputBandGainIndex + b;
        for (const int index : m_gestures)
            writes.emplace_back(index, gain);
    }
    else if ((id == upperSlopeHandle || id == lowerSlopeHandle) && m_focusedCrossover >= 0)
    {
        h.y = 0.5f;
        const float fc = m_processor->getParameterValue(M::crossoverFrequencyIndex + m_focusedCrossover);
        const float f = unitToFrequency(h.x);
        // The quotient is turned round for the lower arrow, so moving either arrow away from the
        // crossover gives a flatter slope. With the crossover at 1000 Hz, the upper arrow at 2000
        // Hz is one octave away and means 7.5, and at 4000 Hz it means 3.75.
        const float ratio = id == upperSlopeHandle ? f / fc : fc / f;
        // On or beyond the crossover the quotient has no end: the steepest slope.
        const float octaves = std::log2(std::max(ratio, 1.0f));
        float minimum = 0.0f, maximum = 0.0f;
        m_processor->getParameterRange(M::crossoverSlopeIndex, minimum, maximum);
        const float slope = octaves > 0.0f ? (filterRange / 2.0f) / octaves : maximum;
        shown = M::crossoverSlopeIndex + m_focusedCrossover;
        for (const int index : m_gestures)
            writes.emplace_back(index, slope);
    }
    else
        return;

    for (auto& [index, v] : writes)
        v = clampToParameterRange(index, v);
    // The values are compared after clamping, so pulling a handle further past its limit counts as
    // no change and opens no undo step. Values that are not finite are ignored here and in the
    // write below.
    const bool changes =
        moved && std::any_of(writes.begin(), writes.end(),
                             [this](const auto& w) {
                                 return std::isfinite(w.second) && m_processor->getParameterValue(w.first) != w.second;
                             });
    if (changes)
    {
        // The first change of the press records the settings from before it and opens the gesture.
        if (!m_gestureOpen)
        {
            // The undo state has to be stored before the first write, or it would already contain
            // the edit.
            if (auto* manager = getSettingsManager())
                manager->storeUndoState();
            for (const int p : m_gestures)
                if (m_processor->hasParameter(p))
                    m_processor->setParameterGesture(p, true);
            m_gestureOpen = true;
        }
        for (const auto& [index, v] : writes)
            if (std::isfinite(v))
                m_processor->setParameterValue(index, v, nullptr, true);
    }

    // Read back from the processor, so the readout shows the stored value and not the one the
    // mouse asked for.
    const float value = m_processor->getParameterValue(shown);
    // The order of the tests matters: slopes are picked out first, then indices from
    // outputBandGainIndex up read as dB, and what remains reads as Hz.
    if (shown >= M::crossoverSlopeIndex && shown < M::crossoverSlopeIndex + M::numCrossovers)
        // The fall-off the band edges have, which is steeper than the parameter's number.
        m_readout = juce::String(MultibandDynamicsProcessor::crossoverSlopeShown(value), 1) + " dB/oct.";
    else if (shown >= M::outputBandGainIndex)
        m_readout = juce::String(value, 1) + " dB";
    else
        m_readout = juce::String(value, 1) + " Hz";
    // The cast holds because the constructor always binds m_filterEditor to a Plane.
    static_cast<Plane&>(m_filterEditor).setCursorText(m_readout);

    updateParameterControls();
    // The dragged handle shows where the limits left it.
    if (const auto placed = m_filterEditor.handles.find(id); placed != m_filterEditor.handles.end())
        h = placed->second;
}

void MultibandDynamicsUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    if (m_gestureOpen)
        for (const int p : m_gestures)
            m_processor->setParameterGesture(p, false);
    m_gestureOpen = false;
    m_gestures.clear();
    // Puts the handles back where the parameters say, also after a press that moved a handle
    // without changing a value.
    updateFilterHandles();
}

// Resets the crossover frequency or band gain under the mouse to its default. For other handles,
// such as the slope arrows, the index stays -1 and nothing happens.
void MultibandDynamicsUI::handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&)
{
    int index = -1;
    if (id >= firstCrossoverHandle && id < firstCrossoverHandle + M::numCrossovers)
        index = M::crossoverFrequencyIndex + id - firstCrossoverHandle;
    else if (id >= firstBandGainHandle && id < firstBandGainHandle + M::numBands)
        index = M::outputBandGainIndex + id - firstBandGainHandle;
    // A reset is an edit like any other: one undo step, when it changes something.
    if (index >= 0)
        setParameterFromControl(index, m_processor->getParameterDescription(index).defaultValue);
}
} // namespace velmor::audio

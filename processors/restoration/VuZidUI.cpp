/*
 * Draws the hum spectrum with a draggable fundamental and harmonic markers, and ties the knobs and
 * switches to the dehummer's parameters. Each refreshDisplay stores the latest spectrum,
 * getHarmonics judges every harmonic against it, and updateHandles turns the verdicts into
 * coloured handles in the view. A drag runs the other way: the view's callbacks turn a handle
 * position into a frequency, clamp it and set the parameter. Both directions share the logarithmic
 * mapping of frequencyToX and xToFrequency.
 */
#include "processors/restoration/VuZidUI.h"

#include "dsp/blocks/BaseValueMapping.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/themes/FontAwesome.h"
#include "processors/restoration/VuZidProcessor.h"

#include <algorithm>
#include <cmath>

using velmor::ui::IconButton;

namespace velmor::audio
{
namespace
{
// log10(2000 / 40) is about 1.7 decades, spread over the full width of the view.
const float displayDecades = std::log10(VuZidUI::highestFrequency / VuZidUI::lowestFrequency);

// Decibels with a floor at -100: 0.1 gives -20, while 0.000001 would give -120 and is raised to
// -100. The test for a positive magnitude keeps zero away from log10, which would return minus
// infinity.
float levelOnScale(float magnitude)
{
    return magnitude > 0.0f ? std::max(-100.0f, 20.0f * std::log10(magnitude)) : -100.0f;
}
} // namespace

VuZidUI::VuZidUI(VuZidProcessor* processor)
    : RepairPanel(processor), m_dehummer(processor),
      m_solo("Solo Hum", tr("Listen to the signal that was removed during the duvirur process (residual signal).")),
      m_odd("Odd Harmonics", tr("Enable this if you want to process only odd harmonics and leave even harmonics "
                                "unprocessed. Hum signals that are symmetrical around zero will contain only odd "
                                "harmonics.")),
      m_notch("Notch-filter Mode", tr("Click to enable notch filter mode based on conventional linear filters. These "
                                      "affect the wanted signal, but can be useful for severely damaged recordings.")),
      m_scan("scanButton", tr("Click to automatically fine tune the fundamental hum frequency")),
      m_midSide("MS Mode", tr("Enables mid and side channel processing mode"))
{
    using D = Dehummer;
    const auto rotary = juce::Slider::RotaryVerticalDrag;
    m_frequency = &addParameterSlider(D::frequency, rotary, {tr("Frequency"), {}});
    m_frequency->setTooltip(tr("The fundamental frequency of the hum"));
    // A skew below 1 gives the low end of the range more of the knob's travel.
    m_frequency->setSkewFactor(0.8, false);
    m_sensitivity = &addParameterSlider(D::sensitivity, rotary, {tr("Sensitivity"), {}});
    m_sensitivity->setTooltip(tr("The sensitivity of the hum signal detection in percent."));
    m_sensitivity->setSkewFactor(0.5, false);
    m_adaptivity = &addParameterSlider(D::adaptivity, rotary, {tr("Adaptivity"), {}});
    m_adaptivity->setTooltip(tr("The maximum change rate of the fundamental frequency"));
    m_harmonics = &addParameterSlider(D::harmonics, rotary, {tr("Harmonics"), {}});
    m_harmonics->setName("Harmonics Count");
    m_harmonics->setTooltip(tr("The number of harmonics to remove"));
    m_harmonics->setSkewFactor(0.8, false);
    // Wide enough for "500.00 Hz" and "80.0 Hz/s".
    for (auto* knob : {m_frequency, m_sensitivity, m_adaptivity, m_harmonics})
        knob->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 84, 20);
    // The fundamental handle follows the knob at once, before the processor's message.
    m_frequency->onValueChange = [this] { updateHandles(); };

    m_view.setName("spectrumCurveEditor");
    addAndMakeVisible(m_view);
    addAxis(m_levelAxis, "spectrumAxis", Axis::left, tr("Spectral level (dB)"), {-100.0, 0.0});
    // The logarithmic mapping has to agree with frequencyToX, which places the curve and the
    // handles; otherwise the tick labels would not line up with them.
    addAxis(m_frequencyAxis, "horizontalAxis", Axis::bottom, tr("Frequency (Hz)"), {lowestFrequency, highestFrequency})
        .setValueMapping(std::make_shared<LogarithmicValueMapping>());
    m_view.horizontalAxis = &m_frequencyAxis;
    m_view.verticalAxis = &m_levelAxis;

    addSwitch(m_solo, D::soloHum, tr("Solo hum"), FontAwesomeIcons::HEADPHONES);
    addSwitch(m_odd, D::oddHarmonics, tr("Odd harmonics"), FontAwesomeIcons::BAR_CHART);
    addSwitch(m_notch, D::notchFilter, tr("Notch filter"), FontAwesomeIcons::FILTER);
    addSwitch(m_midSide, D::msMode, tr("M/S mode"), FontAwesomeIcons::EXCHANGE);
    // These two buttons touch in resized (156 + 144 = 300), so their shared edge is drawn joined.
    m_odd.setConnectedEdges(juce::Button::ConnectedOnRight);
    m_notch.setConnectedEdges(juce::Button::ConnectedOnLeft);
    m_scan.setButtonText("S");
    m_scan.setIconText(juce::String(FontAwesomeIcons::CROSSHAIRS));
    m_scan.setFlags(IconButton::styleIcon);
    // Scan starts an action instead of showing a parameter's state, so its clicks are handled in
    // otherButtonClicked.
    listenTo(m_scan);

    // setSize calls resized at once, and that dereferences the four knob pointers, so the knobs
    // must exist by now.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
    m_view.addListener(this);
    addHeaderBar();
    startTimer(refreshMilliseconds);
}

// The body runs before the members are destroyed, so the controls and the view still exist while
// the panel detaches from them.
VuZidUI::~VuZidUI()
{
    stopListening();
    m_view.removeListener(this);
}

// Gives 0 at 40 Hz, 0.5 at about 283 Hz and 1 at 2 kHz. Nothing is clamped: a harmonic above 2 kHz
// lands beyond 1. The frequency must be positive.
float VuZidUI::frequencyToX(float frequency)
{
    return std::log10(frequency / lowestFrequency) / displayDecades;
}

// The exact inverse of frequencyToX, also unclamped, so callers limit the result themselves.
float VuZidUI::xToFrequency(float x)
{
    return lowestFrequency * std::pow(10.0f, x * displayDecades);
}

void VuZidUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // Both axes overhang the view by 16 pixels at each end: the level axis spans 48 to h - 192
    // around the view's 64 to h - 208. Moving the view means moving the axes by the same amount.
    m_levelAxis.setBounds(8, 48, 48, h - 240);
    m_view.setBounds(56, 64, w - 80, h - 272);
    m_frequencyAxis.setBounds(40, h - 208, w - 48, 40);
    // Captions take the captionHeight pixels above each knob.
    m_frequency->setBounds(40, h - 146, 96, 100);
    m_sensitivity->setBounds(144, h - 146, 88, 96);
    m_adaptivity->setBounds(248, h - 146, 88, 96);
    m_harmonics->setBounds(352, h - 146, 88, 96);
    m_scan.setBounds(24, h - 44, 28, 28);
    m_odd.setBounds(156, h - 44, 144, 28);
    m_notch.setBounds(300, h - 44, 128, 28);
    m_midSide.setBounds(w - 152, h - 84, 128, 28);
    m_solo.setBounds(w - 152, h - 44, 128, 28);
}

void VuZidUI::updateParameterControls()
{
    const auto& p = *getProcessor();
    // Sensitivity governs hum detection, which notch mode does without.
    m_sensitivity->setEnabled(p.getParameterValue(Dehummer::notchFilter) < 0.5f);
    // Mid and side exist only for a stereo pair, so mono and multichannel inputs disable the
    // switch.
    m_midSide.setEnabled(p.getInputFormat().getNumChannels() == 2);
    updateHandles();
}

std::vector<VuZidUI::Harmonic> VuZidUI::getHarmonics() const
{
    const auto& p = *getProcessor();
    const int count = static_cast<int>(std::lround(p.getParameterValue(Dehummer::harmonics)));
    const bool odd = p.getParameterValue(Dehummer::oddHarmonics) > 0.5f;
    const bool notch = p.getParameterValue(Dehummer::notchFilter) > 0.5f;
    const float fundamental = m_dehummer->getTrackedFundamental();
    const int bins = static_cast<int>(m_spectrum.size());
    std::vector<Harmonic> harmonics;
    for (int k = 0; k < count; ++k)
    {
        // The count is the number of lines, not the highest multiple: four harmonics of 50 Hz end
        // at 200 Hz, but at 350 Hz with odd harmonics only.
        const float f = fundamental * static_cast<float>(odd ? 2 * k + 1 : k + 1);
        bool detected = notch;
        // Until a spectrum has arrived, harmonics outside notch mode stay undetected.
        if (!detected && bins > 1 && m_spectrumRate > 0.0)
        {
            // The harmonic's peak against the median of the spectrum between a quarter and a half
            // of the fundamental away, beyond the skirt of the smoothed peak.
            const double binWidth = m_spectrumRate / 2.0 / (bins - 1);
            // With 4097 bins at 48 kHz a bin is 5.86 Hz wide, so a 50 Hz fundamental has centre 9,
            // inner 2 and reach 4: the peak comes from bins 8 to 10 and the surroundings from 5 to
            // 7 and 11 to 13. The minimum of 2 for inner keeps the peak's own bins out of the
            // surroundings, and inner + 2 leaves some bins to compare when the fundamental spans
            // few of them.
            const int centre = static_cast<int>(std::lround(f / binWidth));
            const int inner = std::max(2, static_cast<int>(std::lround(0.25 * fundamental / binWidth)));
            const int reach = std::max(inner + 2, static_cast<int>(std::lround(0.5 * fundamental / binWidth)));
            // Both neighbours of the centre are read below, so a harmonic at either end of the
            // spectrum or past it is left undetected.
            if (centre > 0 && centre + 1 < bins)
            {
                const float peak =
                    std::max({m_spectrum[static_cast<size_t>(centre - 1)], m_spectrum[static_cast<size_t>(centre)],
                              m_spectrum[static_cast<size_t>(centre + 1)]});
                std::vector<float> around;
                for (int b = std::max(0, centre - reach); b <= std::min(bins - 1, centre + reach); ++b)
                    if (std::abs(b - centre) >= inner)
                        around.push_back(m_spectrum[static_cast<size_t>(b)]);
                if (!around.empty())
                {
                    // Only the middle element needs its sorted place, so a full sort is avoided;
                    // with an even count this is the upper of the two middle values.
                    std::nth_element(around.begin(), around.begin() + static_cast<long>(around.size() / 2),
                                     around.end());
                    const float floor = around[around.size() / 2];
                    // A peak of 0.01 (-40 dB) over a median of 0.004 (about -48 dB) stands out by
                    // 8 dB and passes. Because the median is floored at -100 dB, a peak below -94
                    // dB can never pass.
                    detected = peak > 0.0f && levelOnScale(peak) - levelOnScale(floor) >= detectionDecibels;
                }
            }
        }
        harmonics.push_back({f, detected});
    }
    return harmonics;
}

void VuZidUI::updateHandles()
{
    // The old handle is copied before the map is cleared, so fields not set below survive the
    // rebuild, which can happen in the middle of a drag.
    auto fundamental =
        m_view.handles.count(fundamentalHandle) != 0 ? m_view.handles[fundamentalHandle] : CurveEditor::Handle();
    m_view.handles.clear();
    // The handle follows the parameter, whereas the lines follow the tracked fundamental, so the
    // two can lie apart while the dehummer tracks a drifting hum.
    fundamental.x = frequencyToX(getProcessor()->getParameterValue(Dehummer::frequency));
    fundamental.y = 1.0f;
    fundamental.size = 32.0f;
    fundamental.shape = CurveEditor::triangle;
    fundamental.orientation = 0;
    fundamental.colour = juce::Colour(fundamentalColour);
    fundamental.guideLines = CurveEditor::verticalGuide;
    m_view.handles[fundamentalHandle] = fundamental;
    // Line ids are renumbered from 1 on every rebuild and say nothing lasting about a harmonic.
    int id = fundamentalHandle + 1;
    for (const auto& harmonic : getHarmonics())
    {
        CurveEditor::Handle line;
        line.x = frequencyToX(harmonic.frequency);
        line.y = 1.0f;
        line.size = 20.0f;
        line.shape = 0;
        line.orientation = 0;
        line.colour = harmonic.detected ? juce::Colours::green : juce::Colours::red;
        line.guideLines = CurveEditor::verticalGuide;
        m_view.handles[id++] = line;
    }
    m_view.repaint();
}

void VuZidUI::refreshDisplay()
{
    // Delivered first, so that a newly tuned frequency can already be in the parameter when
    // updateHandles reads it.
    m_dehummer->deliverPendingNotifications();
    const auto spectrum = m_dehummer->getHumSpectrum();
    const double rate = getCurrentSampleRate();
    const int bins = spectrum.getNumSamples();
    const int width = m_view.getWidth();
    if (bins > 1 && spectrum.getNumChannels() > 0)
    {
        // The panel keeps its own copy of the first channel because getHarmonics also runs between
        // refreshes, for example when the knob moves.
        m_spectrum.assign(spectrum.getReadPointer(0), spectrum.getReadPointer(0) + bins);
        m_spectrumRate = rate;
        // One point per pixel column whose bin differs from the column before.
        const double r = std::pow(static_cast<double>(highestFrequency / lowestFrequency), 1.0 / std::max(1, width));
        Curve curve;
        curve.fillColour = juce::Colour(0x40ffffffu);
        curve.lineColour = juce::Colours::transparentBlack;
        curve.thickness = 1.5f;
        curve.fillBase = 0.0f;
        int previous = -1;
        for (int i = 0; i < width; ++i)
        {
            // At a width of 600 pixels r is about 1.0065, so each column lies 0.65 percent above
            // the one before.
            const double f = lowestFrequency * std::pow(r, i);
            const int bin = std::clamp(static_cast<int>(std::lround(f * (bins - 1) / (rate / 2.0))), 0, bins - 1);
            // Near 40 Hz a bin 5.86 Hz wide covers some 22 columns of that width; keeping only the
            // first joins the bins by slopes instead of steps.
            if (bin == previous)
                continue;
            previous = bin;
            const float level = levelOnScale(m_spectrum[static_cast<size_t>(bin)]);
            // Maps -100 dB to 0 and 0 dB to 1, matching the level axis; -40 dB lands at 0.6.
            curve.points.add({frequencyToX(static_cast<float>(f)), (level + 100.0f) / 100.0f});
        }
        m_view.setCurve(0, curve);
        m_view.repaint();
    }
    // Runs after the spectrum is stored so the colours match the new curve, and also when no
    // usable spectrum came.
    updateHandles();
}

void VuZidUI::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    // Any handle: the whole drag is one undo step, taken before its first move.
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    if (id == fundamentalHandle)
        tellGesture(Dehummer::frequency, true);
}

void VuZidUI::handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&)
{
    // Closes the gesture opened in handleDragStarted; both must test the same id to stay paired.
    if (id == fundamentalHandle)
        tellGesture(Dehummer::frequency, false);
}

void VuZidUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    if (id != fundamentalHandle)
        return;
    // The handle is a reference, so these writes pin it to the top edge and hold it within the
    // parameter's range.
    handle.y = 1.0f;
    float low = 0.0f;
    float high = 0.0f;
    getProcessor()->getParameterRange(Dehummer::frequency, low, high);
    const float f = std::clamp(xToFrequency(handle.x), low, high);
    handle.x = frequencyToX(f);
    // Dragging on past the end of the range keeps yielding the same clamped value, which is not
    // written again.
    if (getProcessor()->getParameterValue(Dehummer::frequency) != f)
        getProcessor()->setParameterValue(Dehummer::frequency, f, nullptr, true);
}

void VuZidUI::otherButtonClicked(juce::Button* button)
{
    if (button == &m_scan)
    {
        // The dehummer measures, writes "Frequency" and switches the request off again.
        if (auto* manager = getSettingsManager())
            manager->storeUndoState();
        getProcessor()->setParameterValueAndNotifyAsGesture(Dehummer::autoFineTune, 1.0f);
    }
}
} // namespace velmor::audio

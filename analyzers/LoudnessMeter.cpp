/*
 * Measures loudness in blocks of a tenth of a second and shows it as texts, gauges and a scrolling
 * graph. Each analyzed block goes into the measurement; the momentary and short-term displays and
 * the curves follow at once, while the integrated value, the range and the marker are refreshed
 * about once a second. The held flag stops measuring without clearing anything, and is driven by
 * both the pause button and the playback state. A new start of playback or the reset button clears
 * the measurement, while resuming from a pause continues it. Replacing or clearing the measurement
 * happens under the shared mutex.
 */
#include "analyzers/LoudnessMeter.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "core/properties/BasePropertyRepresentation.h"
#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/themes/BaseTheme.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/GaugeComponent.h"
#include "gui/widgets/IconButton.h"

#include <algorithm>
#include <cmath>
#include <list>

using velmor::audio::PlaybackState;

using velmor::audio::Axis;
using velmor::audio::Curve;
using velmor::audio::CurveEditor;
using velmor::ui::BaseTheme;
using velmor::ui::GaugeComponent;
using velmor::ui::IconButton;

namespace velmor::analyzers
{

using velmor::audio::Signal32;

namespace
{
// Shared by the text, the gauge and the curve, so that the three can be recognized as the same
// quantity.
const juce::Colour shortTermColour = juce::Colours::steelblue;
} // namespace

LoudnessMeter::LoudnessMeter()
    : m_momentaryGauge(std::make_unique<GaugeComponent>()), m_shortTermGauge(std::make_unique<GaugeComponent>()),
      m_curves(std::make_unique<CurveEditor>()), m_loudnessAxis(std::make_unique<Axis>()),
      m_timeAxis(std::make_unique<Axis>())
{
    m_name = "Loudness Meter";
    setName(translatedText("Loudness Meter"));

    const char* headerNames[] = {"momentaryHeader", "shortTermHeader", "integratedHeader", "loudnessRangeHeader"};
    const char* headerTexts[] = {"Momentary (LUFS)", "Short-term (LUFS)", "Integrated (LUFS)", "Loudness Range (LU)"};
    const char* valueNames[] = {"momentaryValue", "shortTermValue", "integratedValue", "loudnessRangeValue"};
    // Header and value share an index, and updateMeters and getValueText rely on the same order:
    // momentary, short-term, integrated, loudness range.
    for (size_t i = 0; i < 4; ++i)
    {
        m_headers[i] = std::make_unique<juce::Label>(headerNames[i], translatedText(headerTexts[i]));
        m_headers[i]->setFont(juce::Font(13.0f));
        m_headers[i]->setJustificationType(juce::Justification::centred);
        addAndMakeVisible(*m_headers[i]);
        m_values[i] = std::make_unique<juce::Label>(valueNames[i], juce::String());
        m_values[i]->setFont(juce::Font(20.0f, juce::Font::bold));
        m_values[i]->setJustificationType(juce::Justification::centred);
        addAndMakeVisible(*m_values[i]);
    }
    m_values[0]->setColour(juce::Label::textColourId, juce::Colour(momentaryColour));
    m_values[1]->setColour(juce::Label::textColourId, shortTermColour);

    m_momentaryGauge->setName("momentaryGauge");
    m_shortTermGauge->setName("shortTermGauge");
    m_momentaryGauge->setColour(GaugeComponent::barColourId, juce::Colour(momentaryColour));
    m_shortTermGauge->setColour(GaugeComponent::barColourId, shortTermColour);
    for (auto* gauge : {m_momentaryGauge.get(), m_shortTermGauge.get()})
    {
        gauge->setColour(GaugeComponent::backgroundColourId, juce::Colours::white.withAlpha(juce::uint8(0x1a)));
        addAndMakeVisible(*gauge);
    }

    m_curves->setName("loudnessCurve");
    m_curves->setColour(CurveEditor::outlineColourId, juce::Colours::grey.withAlpha(juce::uint8(0x1a)));
    // Called directly so that the graph has its background from the start, without waiting for a
    // change of theme.
    lookAndFeelChanged();
    addAndMakeVisible(*m_curves);

    m_loudnessAxis->setName("loudnessAxis");
    m_loudnessAxis->setSide(Axis::right);
    m_loudnessAxis->setTitle(translatedText("Loudness (LUFS)"));
    m_loudnessAxis->setInteractive(false);
    m_timeAxis->setName("timeAxis");
    m_timeAxis->setSide(Axis::bottom);
    m_timeAxis->setTitle(translatedText("Time (s)"));
    m_timeAxis->setInteractive(false);
    // Time counts backwards from the present, which is zero at the right end.
    m_timeAxis->setRange(-m_graphSpan, 0.0);
    addAndMakeVisible(*m_loudnessAxis);
    addAndMakeVisible(*m_timeAxis);

    m_resetButton = std::make_unique<IconButton>("resetButton", translatedText("Reset"));
    m_resetButton->setIconText(juce::String(FontAwesomeIcons::CIRCLE_O_NOTCH));
    m_resetButton->setButtonText(">|<");
    m_resetButton->setConnectedEdges(juce::Button::ConnectedOnRight);
    m_pauseButton = std::make_unique<IconButton>("pauseButton", translatedText("Pause"));
    m_pauseButton->setIconText(juce::String(FontAwesomeIcons::PAUSE));
    m_pauseButton->setButtonText("||");
    m_pauseButton->setConnectedEdges(juce::Button::ConnectedOnLeft);
    for (auto* button : {m_resetButton.get(), m_pauseButton.get()})
    {
        button->setWantsKeyboardFocus(false);
        button->addListener(this);
        addAndMakeVisible(*button);
    }

    m_settings.setProperty(targetLevelId, -23.0f, false);
    m_settings.setProperty(minimumLevelId, -59.0f, false);
    m_settings.setProperty(maximumLevelId, -5.0f, false);
    m_persistentProperties = {
        {targetLevelId, "TARGET-LEVEL"}, {minimumLevelId, "MINIMUM-LEVEL"}, {maximumLevelId, "MAXIMUM-LEVEL"}};

    m_pauseButton->setToggleState(true, juce::dontSendNotification);
    // Setting the size calls resized immediately, and resized positions every child, so this must
    // come after all of them have been created.
    setSize(600, 200);
    updateMeters(true);
    // Brings the gauges, the axis and the target area in line with the defaults stored above.
    settingsChanged();
}

LoudnessMeter::~LoudnessMeter()
{
    m_resetButton->removeListener(this);
    m_pauseButton->removeListener(this);
}

void LoudnessMeter::lookAndFeelChanged()
{
    // The graph sits a shade lighter than the meter's background.
    const auto background = findColour(BaseTheme::displayBackgroundColourId);
    // Moves a channel one twenty-first of the way to white: 30 becomes 255 - 4500 / 21 = 41.
    const auto lighter = [](juce::uint8 c) { return static_cast<juce::uint8>(255 - (255 - c) * 20 / 21); };
    m_curves->setColour(CurveEditor::backgroundColourId,
                        juce::Colour(lighter(background.getRed()), lighter(background.getGreen()),
                                     lighter(background.getBlue()), background.getAlpha()));
}

juce::Button& LoudnessMeter::getResetButton()
{
    return *m_resetButton;
}

juce::Button& LoudnessMeter::getPauseButton()
{
    return *m_pauseButton;
}

// Holds the lock so that no analysis under the same mutex sees the new format together with the
// old block size or measurement.
void LoudnessMeter::setFormat(const velmor::audio::AudioFormat& format)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAnalyzer::setFormat(format);
    // A tenth of a second, for example 4410 samples at 44100 Hz. With an equal hop the blocks
    // follow each other without overlap, and updateCurves counts on this spacing of 100 ms per
    // value.
    m_blockSize = static_cast<int>(std::nearbyint(format.getSampleRate() / 10.0));
    m_hopSize = m_blockSize;
    m_measurement.setFormat(format);
    m_lastSlowUpdate = 0.0;
}

bool LoudnessMeter::analyze(const Signal32& block, int64_t position)
{
    // Leaves before measuring, so audio that arrives while the meter is held does not enter the
    // integrated value or the history.
    if (m_held.load())
        return false;
    m_measurement.measure(block);
    const double rate = m_format.getSampleRate();
    // Without a valid sample rate the time stays at zero instead of dividing by it.
    const double t = rate > 0.0 ? static_cast<double>(position) / rate : 0.0;
    // The absolute difference also catches jumps backwards: going from 30 s to 5 s refreshes at
    // once instead of waiting until playback has passed 30 s again.
    if (std::abs(t - m_lastSlowUpdate) > 1.0)
    {
        updateMeters(true);
        m_lastSlowUpdate = t;
    }
    else
        updateMeters(false);
    updateCurves();
    return true;
}

juce::String LoudnessMeter::getDecibelValueText(float value)
{
    // Negated so that NaN is treated like silence rather than printed.
    if (!(value >= -192.0f))
        return juce::String(juce::CharPointer_UTF8("-\xe2\x88\x9e"));
    return juce::String(value, 1);
}

juce::String LoudnessMeter::getValueText(int row) const
{
    return m_values[size_t(row)]->getText();
}

// Writes the current readings into the labels and gauges. Rows 0 and 1 change on every call; rows
// 2 and 3 and the marker in the graph need slow to be true, so callers that clear the measurement
// or change the range must pass it.
void LoudnessMeter::updateMeters(bool slow)
{
    const float momentary = m_measurement.getMomentary();
    const float shortTerm = m_measurement.getShortTerm();
    const float maxMomentary = m_measurement.getMaximumMomentary();
    const float maxShortTerm = m_measurement.getMaximumShortTerm();
    m_values[0]->setText(getDecibelValueText(momentary) + " (" + getDecibelValueText(maxMomentary) + ")",
                         juce::dontSendNotification);
    m_values[1]->setText(getDecibelValueText(shortTerm) + " (" + getDecibelValueText(maxShortTerm) + ")",
                         juce::dontSendNotification);
    const auto gauge = [](GaugeComponent& g, float value, float peak)
    {
        // Skips the setters when neither number has changed, which is frequent during silence.
        if (g.getValue() != value || g.getMarker() != peak)
        {
            g.setValue(value);
            g.setMarker(peak);
        }
    };
    gauge(*m_momentaryGauge, momentary, maxMomentary);
    gauge(*m_shortTermGauge, shortTerm, maxShortTerm);
    if (!slow)
        return;
    const float integrated = m_measurement.getIntegrated();
    m_values[2]->setText(getDecibelValueText(integrated), juce::dontSendNotification);
    m_values[3]->setText(getDecibelValueText(m_measurement.getLoudnessRange()), juce::dontSendNotification);

    CurveEditor::Handle marker;
    marker.x = 1.0f;
    const double span = m_displayMaximum - m_displayMinimum;
    // Position of the integrated loudness within the displayed range: -32 between -59 and -5 is 27
    // / 54 = 0.5. An infinite reading or an empty range puts the marker at the bottom, so no
    // infinity reaches the drawing.
    const double y = span > 0.0 && std::isfinite(integrated) ? (integrated - m_displayMinimum) / span : 0.0;
    marker.y = static_cast<float>(std::clamp(y, 0.0, 1.0));
    marker.size = 10.0f;
    marker.shape = CurveEditor::triangle;
    marker.orientation = 1;
    // Red as soon as the integrated loudness exceeds the target; a reading of minus infinity stays
    // white.
    marker.colour = integrated > m_targetLevel ? juce::Colours::red : juce::Colours::white;
    // Slot 0 is overwritten each time, so there is a single marker that moves.
    m_curves->handles[0] = marker;
    m_curves->repaint();
}

// Rebuilds both curves from the measured history, scaled to the displayed range. The curves hold
// scaled copies, so this must follow any change to the range as well as new or cleared
// measurements.
void LoudnessMeter::updateCurves()
{
    if (m_format.getNumChannels() <= 0 || !(m_format.getSampleRate() > 0.0))
        return;
    // One point per 100 ms block: a span of 30 seconds would give 300 points. If the block length
    // in setFormat changes, this divisor must change with it, or the curves no longer fit the time
    // axis.
    const int points = static_cast<int>(std::lround(m_graphSpan * 1000.0 / 100.0));
    const auto set = [&](int id, const std::vector<float>& levels, juce::Colour colour)
    {
        const auto values = audio::LoudnessMeasurement::curve(levels, points, m_displayMinimum, m_displayMaximum);
        m_curves->setCurve(id, Curve(juce::Array<float>(values.data(), static_cast<int>(values.size())), colour,
                                     juce::Colours::transparentBlack, 1.5f));
    };
    set(momentaryCurve, m_measurement.getMomentaryValues(), juce::Colour(momentaryColour));
    set(shortTermCurve, m_measurement.getShortTermValues(), shortTermColour);
    m_curves->repaint();
}

velmor::PropertyRepresentationList LoudnessMeter::getSettingsRepresentations()
{
    using namespace velmor;
    const auto t = [](const char* s) { return localization::translate(s); };
    PropertyRepresentationList rows;
    rows.push_back(std::make_shared<TextEditorRepresentation>(
        targetLevelId, t("Target level (LUFS)"),
        std::list<std::string>{"-14 LUFS (Streaming)", "-23 LUFS (EBU R128)", "-24 LUFS (ATSC A/85, TR-B32)"}));
    rows.push_back(std::make_shared<TextEditorRepresentation>(minimumLevelId, t("Minimum level (LUFS)"),
                                                              std::list<std::string>{}));
    rows.push_back(std::make_shared<TextEditorRepresentation>(maximumLevelId, t("Maximum level (LUFS)"),
                                                              std::list<std::string>{}));
    return rows;
}

// Applies the target and display range to each part that keeps its own copy, then redraws the
// readings and curves, whose positions depend on that range.
void LoudnessMeter::settingsChanged()
{
    m_targetLevel = m_settings.getProperty<float>(targetLevelId, -23.0f);
    m_displayMinimum = m_settings.getProperty<float>(minimumLevelId, -59.0f);
    m_displayMaximum = m_settings.getProperty<float>(maximumLevelId, -5.0f);
    // A maximum below the minimum yields an empty range at the minimum for the gauges rather than
    // a reversed one.
    const juce::Range<double> range(m_displayMinimum, std::max(m_displayMinimum, m_displayMaximum));
    m_momentaryGauge->setRange(range);
    m_shortTermGauge->setRange(range);
    m_loudnessAxis->setRange(m_displayMinimum, m_displayMaximum);

    const double span = m_displayMaximum - m_displayMinimum;
    // Height of the target within the display: -23 between -59 and -5 gives 36 / 54, about 0.67.
    // Targets outside the range stick to the nearer edge.
    const float y =
        span > 0.0 ? static_cast<float>(std::clamp((m_targetLevel - m_displayMinimum) / span, 0.0, 1.0)) : 0.0f;
    Curve target;
    target.points.add({0.0f, y});
    target.points.add({1.0f, y});
    // The line itself is invisible; only the translucent red fill marks the target.
    target.lineColour = juce::Colours::transparentBlack;
    target.fillColour = juce::Colours::red.withAlpha(juce::uint8(0x1a));
    target.thickness = 1.5f;
    target.fillBase = 1.0f;
    m_curves->setCurve(targetCurve, target);
    updateMeters(true);
    updateCurves();
}

// Expects the caller to hold m_mutex. It does not touch m_held, so a held meter is cleared but
// stays held.
void LoudnessMeter::startNewMeasurement()
{
    m_measurement.reset();
    m_lastSlowUpdate = 0.0;
    updateMeters(true);
    updateCurves();
}

void LoudnessMeter::buttonClicked(juce::Button* button)
{
    // The base reacts only to the settings button and ignores the two handled below, so passing
    // every click on is harmless; leaving it out would disable the settings dialog.
    BaseAnalyzer::buttonClicked(button);
    if (button == m_resetButton.get())
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        startNewMeasurement();
    }
    else if (button == m_pauseButton.get())
    {
        m_held.store(!m_held.load());
        // Sends no notification, since that would count as another click and flip the state again.
        m_pauseButton->setToggleState(m_held.load(), juce::dontSendNotification);
    }
}

// May be called from a thread other than the message thread, so everything that touches components
// is run there. Stopping or pausing only sets the held flag, which takes effect at once without
// waiting for a message.
void LoudnessMeter::playbackStateChanged(PlaybackState oldState, PlaybackState newState)
{
    if (newState == PlaybackState::Playing)
    {
        const bool resume = oldState == PlaybackState::Paused;
        // The measurement belongs to the message thread; a start of playback comes from there.
        const auto start = [this, resume]
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            if (!resume)
            {
                // Audio still queued from before the stop belongs to the old measurement.
                BaseAnalyzer::reset();
                m_measurement.reset();
            }
            // Released only after the old measurement is gone; earlier, analyze could add blocks
            // to values that are about to be cleared.
            m_held.store(false);
            updateMeters(true);
            updateCurves();
        };
        // On the message thread the work is done before this call returns, so the start of
        // playback is not held back by a queued message.
        if (juce::MessageManager::existsAndIsCurrentThread())
            start();
        else
            callAsync(start);
    }
    else
        m_held.store(true);
    // Reads the flag when the message runs rather than when it is sent, so after several quick
    // changes the button shows the latest state.
    callAsync([this] { m_pauseButton->setToggleState(m_held.load(), juce::dontSendNotification); });
}

void LoudnessMeter::resized()
{
    BaseAnalyzer::resized();
    const int w = getWidth(), h = getHeight();
    // The graph takes what the fixed column on the right leaves. At 600 by 200 it covers x from 16
    // to 376 and y from 16 to 152, with the gauges at 380 and 400, the loudness axis at 416 and
    // the texts from 464 to 592.
    m_curves->setBounds(16, 16, w - 240, h - 64);
    m_momentaryGauge->setBounds(w - 220, 16, 16, h - 64);
    m_shortTermGauge->setBounds(w - 200, 16, 16, h - 64);
    // Both axes reach 16 pixels beyond the graph at each end: here from 0 to 168 beside a graph
    // from 16 to 152.
    m_loudnessAxis->setBounds(w - 184, 0, 48, h - 32);
    m_timeAxis->setBounds(0, h - 48, w - 208, 48);
    m_resetButton->setBounds(w - 184, h - 36, 24, 24);
    m_pauseButton->setBounds(w - 160, h - 36, 24, 24);
    for (int i = 0; i < 4; ++i)
    {
        m_headers[size_t(i)]->setBounds(w - 136, 8 + 40 * i, 128, 16);
        m_values[size_t(i)]->setBounds(w - 136, 20 + 40 * i, 128, 24);
    }
    // Read only after the axes have their new bounds, so that the grid lines follow the markers of
    // the current layout.
    m_curves->yGridPositions = m_loudnessAxis->getCurrentMarkerPositions();
    m_curves->xGridPositions = m_timeAxis->getCurrentMarkerPositions();
}

void LoudnessMeter::paint(juce::Graphics& g)
{
    g.fillAll(findColour(BaseTheme::displayBackgroundColourId));
}

} // namespace velmor::analyzers

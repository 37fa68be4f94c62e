/*
 * Passes audio blocks to a spectrum measurement and draws its display values as filled shapes, one
 * plot per display channel. A settings change configures the measurement, matches plots and axes
 * to its channel count, lays them out and then builds the paths. Layout comes before the paths
 * because it gives the measurement its display width. The paths stay in unit coordinates until
 * paint scales them to the plots. The mutex is recursive, so a method called under the lock may
 * take it again.
 */
#include "analyzers/SpectrumAnalyzer.h"

#include "core/localization/Translator.h"
#include "core/properties/BasePropertyRepresentation.h"
#include "gui/graphs/Axis.h"

#include <algorithm>
#include <cmath>
#include <list>

using velmor::audio::Axis;

namespace velmor::analyzers
{

using velmor::audio::Signal32;

SpectrumAnalyzer::SpectrumAnalyzer()
{
    // The untranslated name stays in m_name, while the component name goes through the translator.
    m_name = "Spectrum Analyzer";
    setName(juce::String(velmor::localization::translate("Spectrum Analyzer")));
    // The same defaults are repeated as fallbacks in settingsChanged, so both places have to
    // change together.
    m_settings.setProperty(channelModeId, SumChannels, false);
    m_settings.setProperty(minimumFrequencyId, 20.0f, false);
    m_settings.setProperty(minimumAmplitudeId, -96.0f, false);
    m_settings.setProperty(maximumAmplitudeId, 0.0f, false);
    m_settings.setProperty(dropRateId, 48.0f, false);
    m_settings.setProperty(tiltId, 0.0f, false);
    m_persistentProperties = {{channelModeId, "CHANNEL-MODE"},
                              {minimumFrequencyId, "MINIMUM-FREQUENCY"},
                              {minimumAmplitudeId, "MINIMUM-AMPLITUDE"},
                              {maximumAmplitudeId, "MAXIMUM-AMPLITUDE"},
                              {dropRateId, "DROPRATE"},
                              {tiltId, "SPECTRUM-TILT"}};
}

// Defined here because the header only forward-declares Axis, and destroying the unique_ptr
// members needs the complete type.
SpectrumAnalyzer::~SpectrumAnalyzer() = default;

// The base class takes the format first, because settingsChanged reads m_format to configure the
// measurement and to find the top of the frequency axis. The hop is half a block: 4096 samples
// would give a hop of 2048.
void SpectrumAnalyzer::setFormat(const velmor::audio::AudioFormat& format)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAnalyzer::setFormat(format);
    m_blockSize = audio::SpectrumMeasurement::blockSizeFor(format.getSampleRate());
    m_hopSize = m_blockSize / 2;
    settingsChanged();
}

void SpectrumAnalyzer::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAnalyzer::reset();
    m_measurement.reset();
    rebuildPaths();
    repaint();
}

velmor::PropertyRepresentationList SpectrumAnalyzer::getSettingsRepresentations()
{
    using namespace velmor;
    const auto t = [](const char* s) { return localization::translate(s); };
    PropertyRepresentationList rows;
    rows.push_back(std::make_shared<MultipleChoiceRepresentation<SpectrumChannelMode>>(
        channelModeId, t("Channel mode"),
        std::vector<std::tuple<SpectrumChannelMode, std::string>>{{SumChannels, t("Sum channels")},
                                                                  {Stereo, t("Stereo")}}));
    rows.push_back(std::make_shared<TextEditorRepresentation>(minimumFrequencyId, t("Minimum frequency (Hz)"),
                                                              std::list<std::string>{}));
    rows.push_back(std::make_shared<TextEditorRepresentation>(minimumAmplitudeId, t("Minimum amplitude (dB)"),
                                                              std::list<std::string>{}));
    rows.push_back(std::make_shared<TextEditorRepresentation>(maximumAmplitudeId, t("Maximum amplitude (dB)"),
                                                              std::list<std::string>{}));
    rows.push_back(
        std::make_shared<TextEditorRepresentation>(dropRateId, t("Drop rate (dB/s)"), std::list<std::string>{}));
    // Tilt is the one text row that offers preset values; the other text rows pass an empty list.
    rows.push_back(std::make_shared<TextEditorRepresentation>(tiltId, t("Spectrum tilt (dB/oct.)"),
                                                              std::list<std::string>{"0", "1.5", "3", "4.5", "6"}));
    return rows;
}

void SpectrumAnalyzer::settingsChanged()
{
    audio::SpectrumMeasurement::Settings s;
    // Only the stored value 0 separates the channels. Any other number, even one outside the enum,
    // gives the sum.
    s.sumChannels = m_settings.getProperty<SpectrumChannelMode>(channelModeId, SumChannels) != Stereo;
    s.minimumFrequency = m_settings.getProperty<float>(minimumFrequencyId, 20.0f);
    s.minimumAmplitude = m_settings.getProperty<float>(minimumAmplitudeId, -96.0f);
    s.maximumAmplitude = m_settings.getProperty<float>(maximumAmplitudeId, 0.0f);
    s.dropRate = m_settings.getProperty<float>(dropRateId, 48.0f);
    s.tilt = m_settings.getProperty<float>(tiltId, 0.0f);
    m_measurement.configure(m_format, s);

    const int count = m_measurement.getDisplayChannels();
    // updateLayout walks m_plots and uses the same index for both axis vectors, so all three must
    // have the same size before it runs.
    m_plots.resize(size_t(count));
    // Only missing axes are made, so existing ones survive a settings change. Going from sum to
    // stereo adds one pair.
    while (static_cast<int>(m_frequencyAxes.size()) < count)
    {
        auto frequency = std::make_unique<Axis>();
        frequency->setSide(Axis::bottom);
        frequency->setValueMapping(std::make_shared<velmor::LogarithmicValueMapping>());
        frequency->setInteractive(false);
        addAndMakeVisible(*frequency);
        m_frequencyAxes.push_back(std::move(frequency));
        auto amplitude = std::make_unique<Axis>();
        amplitude->setInteractive(false);
        addAndMakeVisible(*amplitude);
        m_amplitudeAxes.push_back(std::move(amplitude));
    }
    // Going back to fewer channels destroys the surplus axes, and a JUCE component leaves its
    // parent when destroyed.
    m_frequencyAxes.resize(size_t(count));
    m_amplitudeAxes.resize(size_t(count));
    const double nyquist = m_format.getSampleRate() / 2.0;
    for (int i = 0; i < count; ++i)
    {
        // A logarithmic axis cannot start at zero or below, so both ends are at least 1 Hz. At
        // 48000 Hz with a minimum of 0 the range is 1 to 24000.
        m_frequencyAxes[size_t(i)]->setRange(std::max(static_cast<double>(s.minimumFrequency), 1.0),
                                             std::max(nyquist, 1.0));
        m_amplitudeAxes[size_t(i)]->setRange(s.minimumAmplitude, s.maximumAmplitude);
    }
    updateLayout();
    rebuildPaths();
}

bool SpectrumAnalyzer::analyze(const Signal32& block, int64_t)
{
    const bool more = m_measurement.analyze(block);
    // A block without channels still reaches the measurement, but the paths stay as they are.
    if (block.getNumChannels() > 0)
        rebuildPaths();
    return more;
}

void SpectrumAnalyzer::rebuildPaths()
{
    const int count = m_measurement.getDisplayChannels();
    m_paths.assign(size_t(count), juce::Path());
    for (int d = 0; d < count; ++d)
    {
        const auto values = m_measurement.getDisplayValues(d);
        auto& path = m_paths[size_t(d)];
        path.startNewSubPath(0.0f, 1.0f);
        const size_t n = values.size();
        for (size_t j = 0; j < n; ++j)
            path.lineTo(n > 1 ? static_cast<float>(j) / static_cast<float>(n - 1) : 0.0f, 1.0f - values[j]);
        path.lineTo(1.0f, 1.0f);
        path.closeSubPath();
    }
}

void SpectrumAnalyzer::resized()
{
    BaseAnalyzer::resized();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    updateLayout();
    rebuildPaths();
}

// For two channels in 800 by 400 pixels, each column is 400 wide. The first area starts at 16, 16
// and measures 368 by 368; taking 24 pixels off the left and bottom for the axes leaves a plot at
// 40, 16 of 344 by 344.
void SpectrumAnalyzer::updateLayout()
{
    const int c = std::max(1, m_measurement.getDisplayChannels());
    const int w0 = getWidth() / c;
    for (size_t i = 0; i < m_plots.size(); ++i)
    {
        const juce::Rectangle<int> area(16 + static_cast<int>(i) * w0, 16, std::max(w0, 32) - 32,
                                        std::max(getHeight() - 32, 0));
        // Limiting the trims to the area's size lets a tiny component end with empty plots instead
        // of negative sizes.
        const int left = std::min(24, area.getWidth()), bottom = std::min(24, area.getHeight());
        const auto plot = area.withTrimmedLeft(left).withTrimmedBottom(bottom);
        m_plots[i] = plot;
        m_frequencyAxes[i]->setBounds(plot.getX() - 16, plot.getBottom(), plot.getWidth() + 32, 24);
        m_amplitudeAxes[i]->setBounds(area.getX(), plot.getY() - 16, 24, plot.getHeight() + 32);
    }
    // All plots have the same width, so the first one stands for the rest.
    if (!m_plots.empty())
        m_measurement.setDisplayWidth(m_plots.front().getWidth());
}

void SpectrumAnalyzer::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff16161c));
    for (const auto& plot : m_plots)
    {
        g.setColour(juce::Colour(0xff212126));
        g.fillRect(plot);
    }
    // Each plot indexes the path of the same number, so unequal counts would read past the end.
    // The backgrounds are already drawn by then.
    if (m_paths.size() != m_plots.size())
        return;
    g.setColour(juce::Colour(0xffffde6f));
    for (size_t i = 0; i < m_plots.size(); ++i)
    {
        const auto& plot = m_plots[i];
        if (plot.isEmpty())
            continue;
        // Scaling comes before the shift: in a plot 344 wide at x 40, path position 0.5 becomes
        // 172 and then 212.
        g.fillPath(m_paths[i], juce::AffineTransform::scale(static_cast<float>(plot.getWidth()),
                                                            static_cast<float>(plot.getHeight()))
                                   .translated(static_cast<float>(plot.getX()), static_cast<float>(plot.getY())));
    }
}

} // namespace velmor::analyzers

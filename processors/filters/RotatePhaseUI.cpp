/*
 * Shows one rotary control per channel and pages through them when the panel is too narrow. All
 * ten controls are created once; updateLayout then decides from the width, the channel count and
 * m_firstVisible which of them are seen. The arrows change m_firstVisible and lay out again. A new
 * format arrives on another thread: formatChanged stores its names under m_formatLock, and
 * updateParameterControls later takes them over, so the layout itself works without the lock.
 */
#include "processors/filters/RotatePhaseUI.h"

#include "core/localization/TranslatedText.h"
#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/themes/FontAwesome.h"
#include "processors/filters/RotatePhaseProcessor.h"

#include <algorithm>
#include <cmath>

using velmor::ui::IconButton;

namespace velmor::audio
{
namespace
{
/** A filled black triangle on a 96 x 96 square, pointing left or right. */
std::unique_ptr<juce::Drawable> arrow(bool right)
{
    juce::Path path;
    if (right)
        path.addTriangle(16.0f, 0.0f, 80.0f, 48.0f, 16.0f, 96.0f);
    else
        path.addTriangle(80.0f, 0.0f, 16.0f, 48.0f, 80.0f, 96.0f);
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath(path);
    drawable->setFill(juce::Colours::black);
    return drawable;
}

// The list holds one entry per channel in channel order; its length is also the channel count that
// the layout uses.
std::vector<std::string> speakerNames(const AudioFormat& format)
{
    std::vector<std::string> names;
    for (int c = 0; c < format.getNumChannels(); ++c)
        names.push_back(format.getSpeakerDescription(c).longName);
    return names;
}
} // namespace

RotatePhaseUI::RotatePhaseUI(RotatePhaseProcessor* processor)
    : ProcessorUI(processor), m_link("Link channels", translatedText("Link channels")),
      m_adaptive("Adaptive mode", translatedText("Adaptive")),
      m_previous("previousButton", translatedText("Go to previous ")),
      m_next("nextButton", translatedText("Go to next "))
{
    for (int c = 0; c < channelSlots; ++c)
    {
        // Channel c belongs to parameter firstRotationIndex + c, so channel 3 turns parameter 5.
        auto& control = addParameterSlider(RotatePhaseProcessor::firstRotationIndex + c,
                                           juce::Slider::RotaryVerticalDrag, {juce::String(), {}});
        control.setTooltip(translatedText("Phase rotation in degrees."));
        control.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 92, 20);
        if (auto* caption = getCaption(control))
        {
            caption->setFont(caption->getFont().boldened());
            caption->setJustificationType(juce::Justification::centred);
        }
        m_controls[static_cast<size_t>(c)] = &control;
        auto& unit = m_unitCaptions[static_cast<size_t>(c)];
        unit.setText(translatedText("Rotation (deg.)"), juce::dontSendNotification);
        unit.setJustificationType(juce::Justification::centred);
        addAndMakeVisible(unit);
    }

    m_link.setButtonText(translatedText("Link channels"));
    m_link.setIconText(juce::String(FontAwesomeIcons::LINK));
    m_adaptive.setButtonText(translatedText("Adaptive"));
    m_adaptive.setIconText(juce::String(FontAwesomeIcons::COG));
    for (auto* button : {&m_link, &m_adaptive})
    {
        button->setFlags(IconButton::styleIcon | IconButton::styleText);
        addAndMakeVisible(*button);
    }
    // The buttons show the parameter; a click asks for the other value, and the state follows
    // when the processor's notification comes back.
    bindToggle(m_link, RotatePhaseProcessor::linkIndex);
    bindToggle(m_adaptive, RotatePhaseProcessor::rotationModeIndex,
               {static_cast<float>(PhaseRotation::fixed), static_cast<float>(PhaseRotation::adaptive)});

    m_previous.setIconDrawable(arrow(false));
    m_next.setIconDrawable(arrow(true));
    for (auto* button : {&m_previous, &m_next})
    {
        button->setFlags(IconButton::styleNoBackground);
        button->setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour(juce::TextButton::textColourOffId, juce::Colours::white.withAlpha(juce::uint8(0x80)));
        // Added without being shown, since updateLayout decides whether an arrow is needed.
        addChildComponent(*button);
    }
    m_previous.onClick = [this]
    {
        m_firstVisible = std::max(m_firstVisible - 1, 0);
        updateLayout();
    };
    m_next.onClick = [this]
    {
        // The outer max matters without channels: min(0 + 1, -1) is -1, which would be no valid
        // position.
        m_firstVisible = std::max(0, std::min(m_firstVisible + 1, m_channels - 1));
        updateLayout();
    };

    // The names must be known before setSize, which runs resized() and with it updateLayout.
    m_channelNames = speakerNames(processor->getInputFormat());
    m_channels = static_cast<int>(m_channelNames.size());
    addHeaderBar();
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
}

RotatePhaseUI::~RotatePhaseUI()
{
    for (auto* button : {&m_previous, &m_next})
        button->onClick = nullptr;
}

void RotatePhaseUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void RotatePhaseUI::resized()
{
    ProcessorUI::resized();
    updateLayout();
}

void RotatePhaseUI::formatChanged(const AudioFormat& input, const AudioFormat& output)
{
    {
        // The names are stored before the base class posts the refresh, or the refresh could find
        // nothing to take. The lock is released before that call. If two formats arrive before a
        // refresh, the later one replaces the earlier.
        const std::lock_guard<std::mutex> lock(m_formatLock);
        m_pendingNames = speakerNames(input);
        m_formatPending = true;
    }
    ProcessorUI::formatChanged(input, output);
}

bool RotatePhaseUI::takeFormat()
{
    const std::lock_guard<std::mutex> lock(m_formatLock);
    // A separate flag, not a test for an empty list, lets a format without channels be taken over
    // too.
    if (!m_formatPending)
        return false;
    m_formatPending = false;
    m_channelNames = std::move(m_pendingNames);
    m_pendingNames.clear();
    m_channels = static_cast<int>(m_channelNames.size());
    return true;
}

void RotatePhaseUI::updateParameterControls()
{
    const auto* p = getProcessor();
    // The mode is stored as a float and rounded before the comparison. Angles can be set by hand
    // in fixed mode alone.
    const int mode = static_cast<int>(std::lround(p->getParameterValue(RotatePhaseProcessor::rotationModeIndex)));
    for (auto* control : m_controls)
        control->setEnabled(mode == PhaseRotation::fixed);
    if (takeFormat())
    {
        // The old page could lie beyond the new format's last channel.
        m_firstVisible = 0;
        updateLayout();
    }
}

void RotatePhaseUI::updateLayout()
{
    const int w = getWidth();
    const int h = getHeight();
    const int n = std::min(m_channels, channelSlots);
    const int header = std::min(h, headerHeight);
    if (auto* bar = getHeaderBar())
        bar->setBounds(0, 0, w, header);

    const int y0 = header + 16;
    // The content keeps a margin of 16 pixels on both sides. At the default width of 640 this
    // leaves 608; the buttons take 128, the gap 16 and the left arrow 20, so 444 remain for the
    // strips.
    const int cw = w >= 33 ? w - 32 : 0;
    const int ch = h - header >= 33 ? h - header - 32 : 0;
    const int bw = std::min(cw, 128);
    const int b1 = std::min(ch, 28);
    const int g = std::min(ch - b1, 8);
    m_adaptive.setBounds(16, y0, bw, b1);
    m_link.setBounds(16, y0 + b1 + g, bw, std::max(0, std::min(ch - b1 - g, 28)));

    int remaining = cw - bw;
    const int a = std::max(0, std::min(remaining, 16));
    const int aw = std::max(0, std::min(remaining - a, 20));
    const int arrowX = bw + a + 16;
    const int ah = std::min(ch, 136);
    m_previous.setBounds(arrowX - (20 - aw) / 2, y0 + (ah - 20) / 2, 20, 20);

    remaining -= a + aw;
    if (remaining < stripWidth * n)
    {
        m_previous.setVisible(m_firstVisible > 0);
        // The right arrow stays while the strips from m_firstVisible on need more than the space
        // left. With 6 channels and 444 pixels, positions 0 and 1 need 624 and 520, so it shows;
        // position 2 needs 416 and it goes.
        m_next.setVisible(remaining < stripWidth * (n - m_firstVisible));
    }
    else
    {
        // A panel that was paged and then widened must return to channel 0, as the hidden arrows
        // could no longer bring the first channels back.
        m_firstVisible = 0;
        m_previous.setVisible(false);
        m_next.setVisible(false);
    }

    // The unit caption on top; the channel's name is the control's own caption, in the
    // captionHeight pixels right above the control.
    int x = arrowX + aw;
    const int unitHeight = std::max(0, std::min(ah, 16));
    const int controlTop = y0 + unitHeight + captionHeight;
    const int controlHeight = std::max(0, std::min(ah - unitHeight - captionHeight, 96));
    for (int u = 0; u < channelSlots; ++u)
    {
        // A strip needs its own 104 pixels and 20 more for the right arrow. From 444 pixels,
        // strips are placed at 444, 340, 236 and 132, which leaves 28. A strip that is not shown
        // takes no width, so once one does not fit, the later ones do not either.
        const bool shown = u >= m_firstVisible && u < n && remaining > stripWidth + 19;
        const int width = shown ? std::min(remaining, stripWidth) : 0;
        auto* control = m_controls[static_cast<size_t>(u)];
        // The name list has m_channels entries and n is never larger, so the index is valid for
        // these slots alone.
        if (u < n)
            if (auto* caption = getCaption(*control))
                caption->setText(juce::String::fromUTF8(m_channelNames[static_cast<size_t>(u)].c_str()),
                                 juce::dontSendNotification);
        auto& unit = m_unitCaptions[static_cast<size_t>(u)];
        unit.setBounds(x, y0, width, unitHeight);
        control->setBounds(x, controlTop, width, controlHeight);
        unit.setVisible(shown);
        control->setVisible(shown);
        x += width;
        remaining -= width;
    }
    // With less than 20 pixels left the arrow is centred on the rest: 10 pixels move it 5 to the
    // left.
    const int e = remaining >= 20 ? 0 : (remaining - 20) / 2;
    m_next.setBounds(x + e, y0 + (ah - 20) / 2, 20, 20);
}
} // namespace velmor::audio

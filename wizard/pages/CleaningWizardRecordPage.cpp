#include "wizard/pages/CleaningWizardRecordPage.h"
#include "wizard/pages/CleaningWizardRestorationPage.h"

#include "core/localization/TranslatedText.h"
#include "model/content/Anchor.h"
#include "wizard/CleaningWizard.h"
#include "wizard/WizardPageIds.h"
#include "wizard/record/RecorderComponent.h"

#include <algorithm>

using velmor::audio::RecordingState;

namespace velmor::wizard
{

CleaningWizardRecordPage::CleaningWizardRecordPage(CleaningWizard* wizard)
    : WizardPage(wizard, wizardpages::record), m_owner(*wizard),
      m_heading("headerLabel", translatedText("Please choose your audio source and record your tracks"))
{
    m_pageId = wizardpages::record;
    setName(translatedText("Record from analog source"));
    m_heading.setFont(juce::Font(24.0f, juce::Font::bold));
    m_heading.setJustificationType(juce::Justification::centred);
    m_heading.setEditable(false);
    addAndMakeVisible(m_heading);

    m_recorder = std::make_unique<RecorderComponent>(m_owner.m_audio, m_owner.m_settings, m_owner.m_clip);
    // The input opens only while this page is shown: the program starts without holding the
    // device, and the screen saver stays allowed.
    m_recorder->m_openInputWhenShown = false;
    m_recorder->setName("recorder");
    m_recorder->setEmbedded(true);
    // What the recorder warns of during a take stays in the task log after the page is left.
    m_recorder->m_onWarning = [this](const juce::String& text)
    { m_owner.logMessage(LoggingWizard::warning, translatedText("Recording"), text); };
    addAndMakeVisible(*m_recorder);
    setSize(600, 400);
}

CleaningWizardRecordPage::~CleaningWizardRecordPage() = default;

void CleaningWizardRecordPage::resized()
{
    constexpr int headingHeight = 24, fullWidth = 536, fullHeight = 400;
    // A page too low for the full recorder under its heading gets the wide, low one when it is
    // wide enough for it.
    const bool low = getHeight() < headingHeight + fullHeight && getWidth() >= RecorderComponent::sideBySideWidth;
    m_recorder->setSize(low ? RecorderComponent::sideBySideWidth : fullWidth,
                        low ? RecorderComponent::sideBySideHeight : fullHeight);
    const int w = m_recorder->getWidth();
    const int h = m_recorder->getHeight();
    // Heading and recorder are centred together, never above the page's top.
    const int top = std::max(0, (getHeight() - headingHeight - h) / 2);
    m_heading.setBounds(8, top, std::max(0, getWidth() - 16), headingHeight);
    m_recorder->setTopLeftPosition((getWidth() - w) / 2, top + headingHeight);
}

void CleaningWizardRecordPage::activated()
{
    m_recorder->m_hostPage = this;
    auto* audio = m_owner.m_audio;
    if (audio == nullptr)
        return;
    if (audio->getRecordingState() == RecordingState::Idle)
    {
        audio->m_recordedSamples.store(0);
        m_recorder->m_insertPosition = m_owner.m_clip->getLength();
        m_recorder->m_selection = {0, 0};
    }
    m_recorder->openInput();
}

void CleaningWizardRecordPage::deactivated()
{
    const auto clip = m_owner.m_clip;
    const long long before = clip->getLength();
    m_recorder->commit(false);
    if (before < 1)
    {
        m_owner.startTrackDetection(false);
        return;
    }
    // Only a take that arrived is set apart; leaving without one adds nothing.
    if (clip->getLength() <= before)
        return;
    auto lock = clip->lockContent();
    clip->initChange(false, std::string());
    auto split = std::make_shared<velmor::Anchor>(velmor::AnchorType::trackSplit, before, 0);
    split->setProperty(velmor::Anchor::nameProperty, CleaningWizardRestorationPage::newTrackName(*clip), true);
    clip->addAnchor(split, false);
    clip->commitChange();
}

int CleaningWizardRecordPage::getNextPageId()
{
    return wizardpages::restoration;
}

int CleaningWizardRecordPage::getBackPageId()
{
    return wizardpages::start;
}

std::set<int> CleaningWizardRecordPage::getIdsOfAvailablePages()
{
    return {wizardpages::start, wizardpages::restoration};
}

} // namespace velmor::wizard

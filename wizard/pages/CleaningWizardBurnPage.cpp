/*
 * Hosts the burning panel and feeds it tracks. The page and the panel share the wizard's CD
 * layout: each activation empties it, adds one track per split anchor and then starts the device
 * scan. The panel reports back through its listener list, and a completed burn marks the wizard's
 * work as exported.
 */
#include "wizard/pages/CleaningWizardBurnPage.h"

#include "core/localization/TranslatedText.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "engine/AudioIO.h"
#include "files/cd/AudioCdLayout.h"
#include "model/clip/AudioClip.h"
#include "model/content/Anchor.h"
#include "model/readers/AudioProcessingReader.h"
#include "wizard/CleaningWizard.h"
#include "wizard/WizardPageIds.h"

#include <algorithm>

namespace velmor::wizard
{

using namespace wizardpages;

CleaningWizardBurnPage::CleaningWizardBurnPage(CleaningWizard* wizard)
    : WizardPage(wizard, wizardpages::burn), m_owner(*wizard)
{
    m_pageId = wizardpages::burn;
    setName(translatedText("Burn your tracks to an audio CD"));
    m_header =
        std::make_unique<juce::Label>("headerLabel", translatedText("How would you like to burn your Audio CD?"));
    m_header->setFont(juce::Font(24.0f, juce::Font::bold));
    m_header->setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(*m_header);

    m_burnComponent = std::make_unique<BurnCDComponent>(m_owner.m_cdLayout);
    m_burnComponent->setName("burnComponent");
    addAndMakeVisible(*m_burnComponent);
    m_burnComponent->m_embedded = true;
    m_burnComponent->m_cancelButton.setVisible(false);
    m_burnComponent->updateBurnButton();
    m_burnComponent->repaint();
    m_burnComponent->m_listeners.push_back(this);
    // Comes last because setting the size calls resized(), which needs both the header and the
    // panel.
    setSize(800, 200);
}

CleaningWizardBurnPage::~CleaningWizardBurnPage() = default;

void CleaningWizardBurnPage::resized()
{
    const int pw = m_burnComponent->getWidth(), ph = m_burnComponent->getHeight();
    // The panel keeps its own size and is centred alone; the header sits in the 48 pixels above
    // it. With a page 600 high and a panel 200 high, y is 200 and the header starts at 152.
    const int x = (getWidth() - pw) / 2, y = (getHeight() - ph) / 2;
    m_burnComponent->setBounds(x, y, pw, ph);
    m_header->setBounds(x, y - 48, pw, 48);
}

void CleaningWizardBurnPage::activated()
{
    if (m_owner.m_audio != nullptr)
        m_owner.m_audio->stopPlayback();

    auto tracks = m_owner.m_clip->getAnchorList({velmor::AnchorType::trackSplit});
    // Each track ends where the next one begins, so the anchors must be in order of position.
    std::stable_sort(tracks.begin(), tracks.end(),
                     [](const auto& a, const auto& b) { return a->m_position < b->m_position; });
    auto& layout = *m_owner.m_cdLayout;
    // Emptied in place, since the panel holds this same layout object; a repeated visit would
    // otherwise append the tracks again.
    layout.m_tracks.clear();
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const long long begin = tracks[i]->m_position;
        const long long end = i + 1 < tracks.size() ? tracks[i + 1]->m_position : m_owner.m_clip->getLength();
        auto track = std::make_shared<velmor::editing::AudioCdTrack>();
        track->m_preGapSeconds = 2.0;
        // An anchor beyond the clip's end gives an empty range rather than a reversed one. Audio
        // before the first anchor belongs to no track.
        auto source = std::make_shared<velmor::audio::AudioClip>(
            m_owner.m_clip->extractTimeRange(velmor::types::Range<long long>(begin, std::max(begin, end))));
        track->m_source = source;
        track->m_reader = std::make_shared<velmor::audio::AudioProcessingReader>(source->createAudioReader(0),
                                                                                 m_owner.m_restorationChain);
        track->m_title = tracks[i]->getProperty<std::string>(velmor::Anchor::nameProperty, std::string());
        layout.m_tracks.push_back(track);
    }
    // Started last, so that the check for enabling Burn after the scan meets the refilled layout.
    m_burnComponent->scanDevicesInBackground();
}

int CleaningWizardBurnPage::getBackPageId()
{
    return exportChoice;
}

std::set<int> CleaningWizardBurnPage::getIdsOfAvailablePages()
{
    return {start, restoration, exportChoice};
}

int CleaningWizardBurnPage::getNextButtonStyle()
{
    return nextStyleFinish;
}

void CleaningWizardBurnPage::burnCompleted()
{
    // A failed burn leaves this flag alone, because burnFailed() keeps its empty default here.
    m_owner.m_exported = true;
}

} // namespace velmor::wizard

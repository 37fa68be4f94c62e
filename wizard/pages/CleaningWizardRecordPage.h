#pragma once

#include "gui/wizard/WizardPage.h"

#include <memory>

namespace velmor::wizard
{
class CleaningWizard;
class RecorderComponent;

/** Records from an analog source: the recorder, embedded, appends every take to the end of the
    wizard's clip. The input opens when the page is shown and closes when it is left, which puts
    the take into the clip; the first take into an empty clip starts the track detection, a later
    one is set apart from the audio before it by a track split. */
class CleaningWizardRecordPage : public WizardPage
{
public:
    explicit CleaningWizardRecordPage(CleaningWizard* wizard);
    ~CleaningWizardRecordPage() override;

    void resized() override;
    void activated() override;
    void deactivated() override;
    int getNextPageId() override;
    int getBackPageId() override;
    std::set<int> getIdsOfAvailablePages() override;

    RecorderComponent& getRecorder() { return *m_recorder; }

private:
    CleaningWizard& m_owner;
    juce::Label m_heading;
    std::unique_ptr<RecorderComponent> m_recorder;
};

} // namespace velmor::wizard

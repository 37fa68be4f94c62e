#pragma once

#include "gui/wizard/WizardPage.h"
#include "wizard/burn/BurnCDComponent.h"

#include <memory>

namespace velmor::wizard
{
class CleaningWizard;

/** Burns the wizard's tracks to an audio CD: on each showing it rebuilds the wizard's CD layout
    from the clip's track anchors, read through the restoration chain, and the embedded burning
    panel does the rest. A completed burn counts as an export. */
class CleaningWizardBurnPage : public WizardPage, public BurnCDComponent::Listener
{
public:
    explicit CleaningWizardBurnPage(CleaningWizard* wizard);
    ~CleaningWizardBurnPage() override;

    void resized() override;
    void activated() override;
    int getBackPageId() override;
    std::set<int> getIdsOfAvailablePages() override;
    int getNextButtonStyle() override;

    void burnCompleted() override;

    juce::Label& getHeader() { return *m_header; }
    BurnCDComponent& getBurnComponent() { return *m_burnComponent; }

private:
    CleaningWizard& m_owner;
    std::unique_ptr<juce::Label> m_header;
    std::unique_ptr<BurnCDComponent> m_burnComponent;
};

} // namespace velmor::wizard

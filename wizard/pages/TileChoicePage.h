#pragma once

#include "gui/widgets/TileButton.h"
#include "gui/wizard/WizardPage.h"

#include <memory>

namespace velmor::wizard
{

/** A wizard page that asks "What do you want to do?" and offers two picture tiles, each of which
    switches the wizard to its page. The start and the export choice pages are made of it. */
class TileChoicePage : public WizardPage, public juce::Button::Listener
{
public:
    struct Tile
    {
        const char* componentName;
        const char* text; ///< English; translated here
        juce::Image picture;
        int targetPage;
    };

    TileChoicePage(Wizard* wizard, int id, const char* stepName, Tile first, Tile second);
    ~TileChoicePage() override;

    void buttonClicked(juce::Button*) override;

    ui::TileButton& getFirstTile() { return *m_first; }
    ui::TileButton& getSecondTile() { return *m_second; }
    juce::Label& getHeading() { return *m_heading; }

protected:
    std::unique_ptr<ui::TileButton> m_first;
    std::unique_ptr<ui::TileButton> m_second;
    std::unique_ptr<juce::Label> m_heading;

private:
    int m_firstTarget;
    int m_secondTarget;
};

} // namespace velmor::wizard

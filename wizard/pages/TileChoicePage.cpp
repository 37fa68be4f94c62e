/*
 * Builds a page of a heading and two picture tiles and turns a click on a tile into a page switch.
 * The constructor keeps the target id of each tile, and buttonClicked() looks that id up in the
 * wizard at the time of the click.
 */
#include "wizard/pages/TileChoicePage.h"

#include "core/localization/TranslatedText.h"
#include "gui/wizard/Wizard.h"

using velmor::ui::TileButton;

namespace velmor::wizard
{

namespace
{
std::unique_ptr<TileButton> makeTile(TileChoicePage& page, const TileChoicePage::Tile& tile)
{
    auto button = std::make_unique<TileButton>(tile.componentName, juce::String());
    button->setButtonText(translatedText(tile.text));
    button->m_image = tile.picture;
    button->addListener(&page);
    page.addAndMakeVisible(*button);
    return button;
}
} // namespace

TileChoicePage::TileChoicePage(Wizard* wizard, int id, const char* stepName, Tile first, Tile second)
    : WizardPage(wizard, id), m_firstTarget(first.targetPage), m_secondTarget(second.targetPage)
{
    m_pageId = id;
    setName(translatedText(stepName));
    m_first = makeTile(*this, first);
    m_second = makeTile(*this, second);
    m_heading = std::make_unique<juce::Label>("headerLabel", translatedText("What do you want to do?"));
    m_heading->setFont(juce::Font(24.0f, juce::Font::bold));
    m_heading->setJustificationType(juce::Justification::centredLeft);
    m_heading->setEditable(false, false, false);
    addAndMakeVisible(*m_heading);
    // A derived class's resized() is not reached from here, because that part of the object does
    // not exist yet.
    setSize(600, 400);
}

TileChoicePage::~TileChoicePage()
{
    // The tiles are members, so they are still alive in the destructor body.
    m_first->removeListener(this);
    m_second->removeListener(this);
}

void TileChoicePage::buttonClicked(juce::Button* button)
{
    // -1 stands for a button that is neither tile, so a target id must not be negative.
    const int target = button == m_first.get() ? m_firstTarget : button == m_second.get() ? m_secondTarget : -1;
    if (target < 0 || m_wizard == nullptr)
        return;
    if (auto* page = m_wizard->findPage(target))
        m_wizard->showPage(page);
}

} // namespace velmor::wizard

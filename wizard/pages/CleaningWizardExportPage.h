#pragma once

#include "wizard/pages/TileChoicePage.h"

namespace velmor::wizard
{

/** The export choice: burn the tracks to an audio CD or save them as files. Step "Export"; it is
    left forward only through a tile. */
class CleaningWizardExportPage : public TileChoicePage
{
public:
    explicit CleaningWizardExportPage(Wizard* wizard);

    int getBackPageId() override;
    std::set<int> getIdsOfAvailablePages() override;
    void resized() override;

    ui::TileButton& getBurnTile() { return *m_first; }
    ui::TileButton& getSaveFilesTile() { return *m_second; }
};

} // namespace velmor::wizard

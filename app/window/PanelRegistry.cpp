#include "app/window/PanelRegistry.h"

#include "analyzers/LevelMeter.h"

std::vector<PanelDescription> getApplicationPanels()
{
    std::vector<PanelDescription> panels;
    // One line per panel, in the order the default layout docks them; a panel docked beside
    // another names it.
    panels.push_back(analyzerPanel<LevelMeter>("Level Meter", "Show Level Meter", "Hide Level Meter", 140, 300, "",
                                               DockPosition::Right, true, "LEVELMETER"));
    return panels;
}

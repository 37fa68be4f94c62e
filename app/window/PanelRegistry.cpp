#include "app/window/PanelRegistry.h"

std::vector<PanelDescription> getApplicationPanels()
{
    std::vector<PanelDescription> panels;
    // One line per panel, in the order the default layout docks them, e.g.
    //     panels.push_back(levelMeterPanel());
    return panels;
}

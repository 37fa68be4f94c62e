#include "app/window/PanelRegistry.h"

#include "analyzers/CorrelationMeter.h"
#include "analyzers/LevelMeter.h"
#include "analyzers/LoudnessMeter.h"
#include "analyzers/SpectrumAnalyzer.h"
#include "analyzers/TimeDisplay.h"

using velmor::ui::DockPosition;

namespace velmor::app
{

using namespace velmor::analyzers;

std::vector<PanelDescription> getApplicationPanels()
{
    std::vector<PanelDescription> panels;
    // One line per panel, in the order the default layout docks them; a panel docked beside
    // another names it. The level meter and the correlation meter stand at the right; the others
    // start hidden, each keeping the place the menu shows it at. The last two numbers are the
    // panel's id and place in the application menu.
    panels.push_back(analyzerPanel<LevelMeter>("Level Meter", "Show Level Meter", "Hide Level Meter", 140, 300, "",
                                               DockPosition::Right, true, "LEVELMETER", 4, 1));
    panels.push_back(analyzerPanel<CorrelationMeter>("Correlation Meter", "Show Correlation Meter",
                                                     "Hide Correlation Meter", 140, 200, "Level Meter",
                                                     DockPosition::Down, true, "", 6, 4));
    panels.push_back(analyzerPanel<TimeDisplay>("Time Display", "Show Time Display", "Hide Time Display", 140, 110,
                                                "Correlation Meter", DockPosition::Down, false, "", 8, 2));
    panels.push_back(analyzerPanel<SpectrumAnalyzer>("Spectrum Analyzer", "Show Spectrum Analyzer",
                                                     "Hide Spectrum Analyzer", 250, 200, "", DockPosition::Down, false,
                                                     "SPECTRUM-ANALYZER", 5, 3));
    panels.push_back(analyzerPanel<LoudnessMeter>("Loudness Meter", "Show Loudness Meter", "Hide Loudness Meter", 500,
                                                  200, "Spectrum Analyzer", DockPosition::Left, false, "LOUDNESSMETER",
                                                  7, 5));
    return panels;
}

} // namespace velmor::app

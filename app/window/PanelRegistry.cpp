#include "app/window/PanelRegistry.h"

#include "analyzers/CorrelationMeter.h"
#include "analyzers/LevelMeter.h"
#include "analyzers/LoudnessMeter.h"
#include "analyzers/SpectrumAnalyzer.h"
#include "analyzers/TimeDisplay.h"

std::vector<PanelDescription> getApplicationPanels()
{
    std::vector<PanelDescription> panels;
    // One line per panel, in the order the default layout docks them; a panel docked beside
    // another names it.
    panels.push_back(analyzerPanel<LevelMeter>("Level Meter", "Show Level Meter", "Hide Level Meter", 140, 300, "",
                                               DockPosition::Right, true, "LEVELMETER"));
    panels.push_back(analyzerPanel<LoudnessMeter>("Loudness Meter", "Show Loudness Meter", "Hide Loudness Meter", 600,
                                                  200, "", DockPosition::Down, true, "LOUDNESSMETER"));
    panels.push_back(analyzerPanel<SpectrumAnalyzer>("Spectrum Analyzer", "Show Spectrum Analyzer",
                                                     "Hide Spectrum Analyzer", 600, 200, "Loudness Meter",
                                                     DockPosition::Right, true, "SPECTRUM-ANALYZER"));
    panels.push_back(analyzerPanel<CorrelationMeter>("Correlation Meter", "Show Correlation Meter",
                                                     "Hide Correlation Meter", 200, 200, "Spectrum Analyzer",
                                                     DockPosition::Right, true, ""));
    panels.push_back(analyzerPanel<TimeDisplay>("Time Display", "Show Time Display", "Hide Time Display", 300, 60,
                                                "Level Meter", DockPosition::Down, true, ""));
    return panels;
}

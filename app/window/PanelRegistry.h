#pragma once

#include "gui/docking/DockableComponent.h"

#include <functional>
#include <memory>
#include <vector>

namespace velmor::audio
{
class AudioIO;
}
namespace juce
{
class AudioPluginFormatManager;
class KnownPluginList;
} // namespace juce
namespace velmor::files
{
class MediaFileFormatManager;
}
namespace velmor::settings
{
class SettingsFile;
}

namespace velmor::app
{

/** What a panel of the main window may take from the application when it is made. */
struct PanelContext
{
    /** Null when the application runs without an engine. */
    velmor::audio::AudioIO* audio = nullptr;
    velmor::settings::SettingsFile& settings;
    /** The application's file formats and plug-ins, for the wizard; null in a bare window. */
    velmor::files::MediaFileFormatManager* formats = nullptr;
    juce::AudioPluginFormatManager* pluginFormats = nullptr;
    juce::KnownPluginList* knownPlugins = nullptr;
    /** The program's resources (translations, help pages); empty: none. */
    juce::String resourcesFolder;
};

/** One panel that the main window docks around its document. A panel that is a BaseAnalyzer is
    registered with the engine on its output side for as long as the window exists. */
struct PanelDescription
{
    /** Untranslated and stable: the panel's key in the saved layout. */
    juce::String dockName;
    /** English; translated when shown in tabs and window titles. */
    juce::String title;
    /** The application menu's entries, English. */
    juce::String showText;
    juce::String hideText;
    std::function<std::unique_ptr<velmor::ui::DockableComponent>(PanelContext&)> create;
    /** Its size in the default layout. */
    int width = 140;
    int height = 200;
    /** The default layout docks it at position relative to the node where the panel named here was
        docked; empty: relative to the document. */
    juce::String dockedBeside;
    velmor::ui::DockPosition position = velmor::ui::DockPosition::Right;
    /** Panels not shown by default keep their place for the menu to show them there. */
    bool shownByDefault = true;
    /** For an analyzer: the key its persistent settings are kept under; empty keeps none. */
    juce::String settingsKey;
    /** Its entry in the application menu's panel list: the id (0: one after the panels before
        it, from MainWindowContent::firstPanelId) and the place in the list (lower first; equal
        places keep the registry's order). */
    int menuId = 0;
    int menuPlace = 0;
};

/** An analyzer panel of type T, made with its default constructor. */
template <typename T>
PanelDescription analyzerPanel(const juce::String& dockName, const juce::String& showText, const juce::String& hideText,
                               int width, int height, const juce::String& dockedBeside,
                               velmor::ui::DockPosition position, bool shownByDefault, const juce::String& settingsKey,
                               int menuId = 0, int menuPlace = 0)
{
    PanelDescription description;
    description.dockName = dockName;
    description.title = dockName;
    description.showText = showText;
    description.hideText = hideText;
    description.create = [](PanelContext&) -> std::unique_ptr<velmor::ui::DockableComponent>
    { return std::make_unique<T>(); };
    description.width = width;
    description.height = height;
    description.dockedBeside = dockedBeside;
    description.position = position;
    description.shownByDefault = shownByDefault;
    description.settingsKey = settingsKey;
    description.menuId = menuId;
    description.menuPlace = menuPlace;
    return description;
}

/** Every panel of the main window, in docking order. A panel joins with one line here. */
std::vector<PanelDescription> getApplicationPanels();

} // namespace velmor::app

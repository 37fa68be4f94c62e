/*
 * Assembles the wizard, the panels and the dock that holds them, and carries out the application
 * menu. The constructor creates the wizard and the panels first, docks them in the default layout
 * and then loads the stored layout over it. Panels are addressed by their index, which m_panels
 * and m_descriptions share, both in the layout and in the menu ids. The wizard's menu button leads
 * through createApplicationMenu to performMenuItem, while closing the document ends in m_quit. The
 * destructor takes the analyzers from the engine, stores layout and settings, and lets the dock go
 * before what it shows.
 */
#include "app/window/MainWindowContent.h"

#include "analyzers/BaseAnalyzer.h"
#include "app/ApplicationSession.h"
#include "app/about/AboutApplication.h"
#include "app/settings/UserSettings.h"
#include "chain/plugins/PlugInManager.h"
#include "core/editing/EditingProperties.h"
#include "core/settings/SettingsFile.h"
#include "engine/AudioIO.h"
#include "gui/widgets/FloatingDesktopWindow.h"
#include "wizard/CleaningWizard.h"

#include <algorithm>
#include <map>

using velmor::audio::AudioIO;

using velmor::ui::ComponentDock;
using velmor::ui::DockableComponent;
using velmor::ui::DockPosition;
using velmor::ui::FloatingDesktopWindow;
using velmor::ui::ResizeMode;
using velmor::wizard::Wizard;

namespace velmor::app
{

using namespace velmor::wizard;

using namespace velmor::analyzers;

namespace
{
const char* const layoutKey = "DOCKING-STATE";

// Without a running JUCE application object the session's constant stands in; applicationVersion()
// does the same.
juce::String applicationName()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        return application->getApplicationName();
    return ApplicationSession::applicationName;
}

juce::String applicationVersion()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        return application->getApplicationVersion();
    return ApplicationSession::applicationVersion;
}
} // namespace

MainWindowContent::MainWindowContent(PanelContext context, std::vector<PanelDescription> panels, bool audioAvailable,
                                     std::function<void()> quit)
    : m_context(context), m_descriptions(std::move(panels)), m_quit(std::move(quit))
{
    CleaningWizard::Services services;
    services.formats = m_context.formats;
    services.pluginFormats = m_context.pluginFormats;
    services.knownPlugins = m_context.knownPlugins;
    services.audio = m_context.audio;
    services.settings = &m_context.settings;
    services.wizardName = juce::JUCEApplicationBase::getInstance() != nullptr
                              ? juce::JUCEApplicationBase::getInstance()->getApplicationName()
                              : juce::String("Zelvane");
    m_document = std::make_unique<CleaningWizard>(services);
    m_document->setAudioAvailable(audioAvailable);
    m_document->getHelpButton().setVisible(true);
    m_document->getMenuButton().setVisible(true);
    m_document->setName({});
    m_document->addListener(this);
    // "Finish" closes the document through its container: without one it would do nothing.
    m_document->setContainer(this);
    // The wizard hands every command to its restoration page; the keys reach it wherever the
    // focus is inside the wizard.
    m_commands.registerAllCommandsForTarget(m_document->getNextCommandTarget());
    m_commands.setFirstCommandTarget(m_document.get());
    m_document->addKeyListener(m_commands.getKeyMappings());

    for (auto& description : m_descriptions)
    {
        auto panel = description.create ? description.create(m_context) : nullptr;
        if (panel == nullptr)
        {
            // An empty slot keeps m_panels in step with m_descriptions, so one index serves both;
            // every loop over the panels has to allow for null.
            m_panels.push_back(nullptr);
            continue;
        }
        // m_name stays untranslated because findPanel compares it and the saved layout is keyed by
        // it; only the component's name follows the language.
        panel->m_name = description.dockName;
        panel->setName(juce::translate(description.title));
        if (auto* analyzer = dynamic_cast<BaseAnalyzer*>(panel.get()))
        {
            if (description.settingsKey.isNotEmpty())
            {
                // The stored values are loaded and applied before the analyzer joins the engine,
                // so it does not start measuring with its defaults.
                UserSettings::loadPropertiesFromUserSettings(m_context.settings, analyzer->m_settings,
                                                             description.settingsKey, analyzer->m_persistentProperties);
                analyzer->settingsChanged();
            }
            if (m_context.audio != nullptr)
                m_context.audio->addAnalyzer(AudioIO::Output, analyzer);
        }
        m_panels.push_back(std::move(panel));
    }

    m_dock = std::make_unique<ComponentDock>();
    setOpaque(true);
    addAndMakeVisible(*m_dock);
    // Comes before the stored layout is loaded: it records the default that "Reset Analyzer
    // Layout" returns to, and it stays in force when nothing is stored.
    buildDefaultLayout();

    if (const auto stored = m_context.settings.getXmlValue(layoutKey))
        m_dock->loadStateFromXml(stored.get());
    // Calls resized(), which uses m_dock without a test, so the dock must exist by now.
    setSize(1024, 600);
}

MainWindowContent::~MainWindowContent()
{
    // The engine feeds the analyzers from its own threads: they leave it before anything goes.
    for (auto& panel : m_panels)
        if (auto* analyzer = dynamic_cast<BaseAnalyzer*>(panel.get());
            analyzer != nullptr && m_context.audio != nullptr)
            m_context.audio->removeAnalyzer(analyzer);
    // Taken while the dock still stands, since the layout is read from it.
    if (const auto layout = m_dock->createStateXml())
        m_context.settings.setValue(layoutKey, layout.get());
    for (size_t i = 0; i < m_panels.size(); ++i)
        if (auto* analyzer = dynamic_cast<BaseAnalyzer*>(m_panels[i].get());
            analyzer != nullptr && m_descriptions[i].settingsKey.isNotEmpty())
            UserSettings::savePropertiesToUserSettings(m_context.settings, analyzer->m_settings,
                                                       m_descriptions[i].settingsKey, analyzer->m_persistentProperties);
    m_document->removeListener(this);
    m_document->setContainer(nullptr);
    m_document->removeKeyListener(m_commands.getKeyMappings());
    // The dock refers to the panels and the wizard without owning them, so it goes while both are
    // still alive.
    m_dock.reset();
}

void MainWindowContent::buildDefaultLayout()
{
    auto& root = *m_dock;
    // A working size for docking the panels at their described sizes; resized() later fits the
    // dock to the real window.
    root.setSize(1000, 800);
    m_document->setSize(1000, 800);
    root.setContent(m_document.get());
    root.setDockType(ComponentDock::Content);

    std::map<juce::String, ComponentDock*> nodes;
    // Docks every panel, hidden ones included, before any is undocked: the loudness meter is
    // placed beside the spectrum analyzer, which itself starts hidden.
    for (size_t i = 0; i < m_panels.size(); ++i)
    {
        auto* panel = m_panels[i].get();
        if (panel == nullptr)
            continue;
        const auto& description = m_descriptions[i];
        panel->setSize(description.width, description.height);
        // Only panels docked earlier in this loop are found, so a panel must come after the one it
        // names. "Correlation Meter" names "Level Meter" and goes below that node; an empty or
        // unknown name falls back to the root, which holds the wizard.
        auto found = nodes.find(description.dockedBeside);
        ComponentDock* target = found != nodes.end() && found->second != nullptr ? found->second : &root;
        nodes[description.dockName] = target->dock(description.position, panel, ResizeMode::Fixed);
    }
    // Hidden panels keep the place they were docked at, where the menu shows them again.
    for (size_t i = 0; i < m_panels.size(); ++i)
        if (m_panels[i] != nullptr && !m_descriptions[i].shownByDefault)
            root.undock(m_panels[i].get());
    // Recorded after the undocking, so that a reset hides those panels again.
    root.setDefaultLayout(root.createStateXml());
}

DockableComponent* MainWindowContent::findPanel(const juce::String& dockName) const
{
    for (const auto& panel : m_panels)
        if (panel != nullptr && panel->m_name == dockName)
            return panel.get();
    return nullptr;
}

juce::PopupMenu MainWindowContent::createApplicationMenu()
{
    std::vector<size_t> order;
    for (size_t i = 0; i < m_panels.size(); ++i)
        if (m_panels[i] != nullptr)
            order.push_back(i);
    // Sorts indices, not the panels, so the menu ids keep matching the registry. Places 1, 4, 2,
    // 3, 5 list the level meter, time display, spectrum analyzer, correlation meter and loudness
    // meter; equal places stay in registry order.
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return m_descriptions[a].menuPlace < m_descriptions[b].menuPlace; });
    juce::PopupMenu analyzers;
    // isShowing() also asks the parents, so a visible panel inside a hidden parent is offered with
    // its show text.
    for (const size_t i : order)
        analyzers.addItem(panelMenuId(i), juce::translate(m_panels[i]->isShowing() ? m_descriptions[i].hideText
                                                                                   : m_descriptions[i].showText));
    if (analyzers.getNumItems() > 0)
        analyzers.addSeparator();
    analyzers.addItem(resetLayoutId, juce::translate("Reset Analyzer Layout"));

    juce::PopupMenu menu;
    menu.addItem(preferencesId, juce::translate("Open Preferences..."));
    menu.addItem(plugInManagerId, juce::translate("Open Audio Plug-in Manager..."));
    menu.addSeparator();
    menu.addSubMenu(juce::translate("Analyzers"), analyzers);
    menu.addSeparator();
    menu.addItem(helpId, juce::translate("Help..."));
    menu.addItem(aboutId, juce::translate("About Zelvane..."));
    return menu;
}

void MainWindowContent::performMenuItem(int id)
{
    switch (id)
    {
    case preferencesId:
        openPreferences();
        return;
    case plugInManagerId:
        openPlugInManager();
        return;
    case helpId:
        showHelp();
        return;
    case aboutId:
        openAboutBox();
        return;
    default:
        break;
    }
    if (id == resetLayoutId)
    {
        if (auto* layout = m_dock->getDefaultLayout())
        {
            // Loads from a copy, so the call does not depend on the element that
            // getDefaultLayout() points to.
            const juce::XmlElement copy(*layout);
            m_dock->loadStateFromXml(&copy);
        }
        return;
    }
    // A menu dismissed without a choice reports 0, which matches no panel, because panelMenuId
    // turns 0 into an id from firstPanelId up.
    for (size_t i = 0; i < m_panels.size(); ++i)
        if (m_panels[i] != nullptr && panelMenuId(i) == id)
        {
            m_dock->toggleDockState(m_panels[i].get(), {}, DockPosition::Center);
            return;
        }
}

// A panel without an id of its own at index 2 gets 102. Ids given in the registry must avoid the
// fixed ones (1, 2, 3, 9 and 10), which performMenuItem tests first, and must differ from each
// other.
int MainWindowContent::panelMenuId(size_t index) const
{
    const int own = m_descriptions[index].menuId;
    return own != 0 ? own : firstPanelId + static_cast<int>(index);
}

void MainWindowContent::menuButtonClicked(Wizard*, juce::Button* button)
{
    // The menu is answered later, when this component may already be gone; the safe pointer is
    // null by then.
    juce::Component::SafePointer<MainWindowContent> self(this);
    createApplicationMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(button),
                                          [self](int id)
                                          {
                                              if (self != nullptr)
                                                  self->performMenuItem(id);
                                          });
}

void MainWindowContent::openPreferences()
{
    PreferencesDialog dialog(m_context.audio, &m_context.settings, chooseFolder);
    dialog.runModal(this, m_quit);
}

void MainWindowContent::showHelp()
{
    using namespace velmor::editing::properties;
    // A missing language property counts as 0. When the page cannot be opened, the user is told
    // where it is.
    const auto language = _gPropertiesContainer.getProperty<int>(userInterfaceLanguage, 0);
    const auto page = HelpPages::chooseHelpFile(juce::File(m_context.resourcesFolder), language);
    if (!HelpPages::open(page, helpLauncher))
        HelpPages::tellWhereThePageIs(page);
}

void MainWindowContent::openAboutBox()
{
    FloatingDesktopWindow::showWindow(new AboutApplication(applicationVersion()), this,
                                      juce::translate("About ") + applicationName(), true);
}

void MainWindowContent::openPlugInManager()
{
    // The manager takes both by reference, so without them nothing opens.
    if (m_context.pluginFormats == nullptr || m_context.knownPlugins == nullptr)
        return;
    // The earlier panel stores its folders (and closes its window) before the new one reads them.
    m_plugInManager.reset();
    m_plugInManager =
        std::make_unique<velmor::PlugInManager>(*m_context.pluginFormats, *m_context.knownPlugins, m_context.settings);
    FloatingDesktopWindow::showWindow(m_plugInManager.get(), this, juce::translate("Plug-in Manager"), false);
}

// Reached from the wizard's "Finish". It asks the application to quit and agrees to the closing
// even when no quit function was given.
bool MainWindowContent::closeDocument(BaseDocumentView*)
{
    if (m_quit)
        m_quit();
    return true;
}

std::list<BaseDocumentView*> MainWindowContent::getDocumentViews()
{
    return {m_document.get()};
}

void MainWindowContent::resized()
{
    m_dock->setBounds(getLocalBounds());
}

void MainWindowContent::paint(juce::Graphics& g)
{
    // Fills the whole area, as setOpaque(true) in the constructor promises to JUCE.
    g.fillAll(juce::Colour(0xff393c46));
}

// JUCE calls this after the children have painted, so the first call means that the wizard and the
// docked panels are drawn. The flag is set before the callback, which therefore runs once at most;
// an onFirstFrame assigned after that frame is not called.
void MainWindowContent::paintOverChildren(juce::Graphics&)
{
    if (m_firstFrameDrawn)
        return;
    m_firstFrameDrawn = true;
    if (onFirstFrame)
        onFirstFrame();
}

} // namespace velmor::app

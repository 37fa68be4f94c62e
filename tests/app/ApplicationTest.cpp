/*
 * Runs whole application sessions and checks what a user would see: window, dock layout, menus,
 * audio state and stored settings. The fixture's options() points a session at a scratch settings
 * file, replaces its panels with two small ones and routes reports and quit requests into fields
 * the tests read. State passes from one session to the next through that settings file, so a test
 * that checks restoring ends one session before it builds another from the same options. The audio
 * device is chosen by an environment variable that has to be set before the session is
 * constructed. One test starts the built executable in a shell instead and reads its output.
 */
#include "analyzers/BaseAnalyzer.h"
#include "analyzers/LevelMeter.h"
#include "app/ApplicationSession.h"
#include "app/window/MainWindow.h"
#include "core/editing/EditingProperties.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "engine/AudioIO.h"
#include "files/wav/WaveDecoder.h"
#include "files/wav/WaveEncoder.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"
#include "wizard/CleaningWizard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using velmor::app::ApplicationSession;
using velmor::app::getApplicationPanels;
using velmor::app::MainWindow;
using velmor::app::MainWindowContent;
using velmor::app::PanelContext;
using velmor::app::PanelDescription;

using velmor::ui::DockableComponent;
using velmor::ui::DockPosition;
using velmor::ui::ResizeMode;

using namespace velmor::wizard;

using namespace velmor::analyzers;

namespace
{
using zelvane::test::describe;
using zelvane::test::ScratchFolder;
using zelvane::test::settle;

/** Sets an environment variable while it lives. */
class ScopedVariable
{
public:
    // The old value is copied before setenv(), because the pointer from getenv() may no longer be
    // valid once the environment changes.
    ScopedVariable(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        setenv(name, value.c_str(), 1);
    }
    // Objects in nested scopes unwind in reverse order, so a test that puts "test" over the
    // fixture's "none" gets "none" back when its own variable goes.
    ~ScopedVariable()
    {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    // Tells a variable that was unset from one that was set to an empty text: the first is removed
    // again, the second is restored.
    bool m_had = false;
};

// The one name serves as dock name, title and component name, so findPanel(), the layout texts and
// another panel's "beside" all refer to it.
PanelDescription testPanel(const char* name, const char* show, const char* hide, const char* beside,
                           DockPosition position)
{
    PanelDescription description;
    description.dockName = name;
    description.title = name;
    description.showText = show;
    description.hideText = hide;
    // The lambda copies the pointer, not the characters, so the name has to outlive the
    // description. The callers pass string literals.
    description.create = [name](PanelContext&)
    { return std::make_unique<zelvane::test::TestPanel>(name, name, 140, 200); };
    description.dockedBeside = beside;
    description.position = position;
    return description;
}

// GoogleTest builds a new fixture for each test, so the home, the reports and the quit count start
// empty. The callbacks from options() capture this fixture; the sessions are locals of the test
// bodies and are gone before it.
class Application : public ::testing::Test
{
protected:
    // The language reaches the session through getVariable, which answers for LANG and gives
    // nullptr for any other name, so the locale of the machine running the tests is kept out. The
    // device variable is not answered here either; it is set in the process environment by
    // ScopedVariable.
    ApplicationSession::Options options(const char* language = "en_GB.UTF-8")
    {
        ApplicationSession::Options o;
        o.settingsFile = juce::File(home.child("config/Velmor Digital/Zelvane2.xml"));
        o.resourcesFolder = ZELVANE_SOURCE_RESOURCES_FOLDER;
        // Whatever panels the options start with are dropped, so that the layouts and menus
        // compared below consist of the two test panels alone.
        o.panels.clear();
        o.panels.push_back(testPanel("Meter", "Show Level Meter", "Hide Level Meter", "", DockPosition::Right));
        // Placed relative to Meter, which comes before it in the list. The list order also gives
        // the menu ids: Meter is firstPanelId, Scope firstPanelId + 1.
        o.panels.push_back(testPanel("Scope", "Show Time Display", "Hide Time Display", "Meter", DockPosition::Down));
        o.report = [this](const juce::String& message) { reports.push_back(message); };
        // A request is only counted and the session keeps running, so a test can go on inspecting
        // it and has to call shutdown() itself.
        o.quit = [this] { ++quitRequests; };
        o.getVariable = [language](const char* name) -> const char*
        { return std::string(name) == "LANG" ? language : nullptr; };
        return o;
    }

    // Gives an empty text when the file cannot be opened, so a search in it then fails as an
    // ordinary expectation.
    std::string settingsText()
    {
        std::ifstream in(home.child("config/Velmor Digital/Zelvane2.xml"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    ScratchFolder home;
    // No device is the default for the fixture; tests that need one put a second ScopedVariable
    // over this.
    ScopedVariable driver{"ZELVANE_AUDIO_DEVICE", "none"};
    std::vector<juce::String> reports;
    int quitRequests = 0;
};

/** The texts of a menu and its sub-menus, depth first. */
std::vector<std::string> textsOf(const juce::PopupMenu& menu)
{
    // The iterator stays on one level by default, so sub-menus are walked by recursion. A
    // sub-menu's title comes just before its entries, as in "Analyzers", "Hide Level Meter", "Hide
    // Time Display".
    std::vector<std::string> texts;
    juce::PopupMenu::MenuItemIterator it(menu);
    while (it.next())
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            continue;
        texts.push_back(item.text.toStdString());
        if (item.subMenu != nullptr)
            for (auto& text : textsOf(*item.subMenu))
                texts.push_back(text);
    }
    return texts;
}

// Three sessions run one after the other on the same settings file. changedLayout carries the
// expected layout over each restart: first the tabbed one, then the floating one.
TEST_F(Application, StartsFreshShowsItsWindowAndRestoresTheLayoutAtTheNextStart)
{
    std::string changedLayout;
    {
        ApplicationSession session(options());
        auto* window = session.getMainWindow();
        ASSERT_NE(window, nullptr);
        settle();
        EXPECT_TRUE(window->isOnDesktop());
        EXPECT_TRUE(window->isShowing());
        EXPECT_EQ(window->getName(), "Zelvane");
        // The text after << is evaluated only when the expectation fails, so reports[0] is not
        // touched while the vector is empty.
        EXPECT_TRUE(reports.empty()) << reports[0];

        auto& content = window->getContent();
        auto& dock = content.getDock();
        const auto defaultLayout = describe(dock);
        // The whole layout is compared as one text, so nesting and order count as well as which
        // panels are there.
        EXPECT_EQ(defaultLayout, "V[C(Wizard)s,H[C(Meter)f,C(Scope)f]f]s");

        // Undock one panel, then dock it again as a tab of the other.
        auto* meter = content.findPanel("Meter");
        auto* scope = content.findPanel("Scope");
        ASSERT_NE(meter, nullptr);
        // The id picks the second panel of the list, Scope. As it is shown at this point, the menu
        // item hides it.
        content.performMenuItem(MainWindowContent::firstPanelId + 1);
        settle();
        // Hiding takes the panel out of the dock but keeps the component: the same pointer is
        // docked again a few lines below.
        EXPECT_FALSE(dock.isShown(scope));
        EXPECT_EQ(describe(dock), "V[C(Wizard)s,H[C(Meter)f]f]s");
        ASSERT_NE(dock.findDockWithContent("Meter"), nullptr);
        // Docking at the centre of Meter's dock joins the two as tabs instead of splitting the
        // area, which turns C(Meter) into T1(Meter,Scope).
        dock.findDockWithContent("Meter")->dock(DockPosition::Center, scope, ResizeMode::Fixed);
        settle();
        changedLayout = describe(dock);
        EXPECT_EQ(changedLayout, "V[C(Wizard)s,H[T1(Meter,Scope)f]f]s");

        // Set before the shutdown so that these bounds are the ones stored; the next session is
        // expected to open with exactly them.
        window->setBounds(40, 50, 900, 560);
        // The close button only asks to quit. The window and the session stay until shutdown() is
        // called.
        window->closeButtonPressed();
        EXPECT_EQ(quitRequests, 1);
        EXPECT_TRUE(session.shutdown());
        // The window is gone after shutdown(), so window, content, dock and the panel pointers
        // must not be used from here on.
        EXPECT_EQ(session.getMainWindow(), nullptr);
        (void)meter;
    }
    // Read once the session's scope has ended, so the file holds what the complete shutdown left
    // behind.
    const auto text = settingsText();
    for (const char* key :
         {"DOCKING-STATE", "mainWindowPosition", "EDITINGSETTINGS", "AUDIOSETUP", "PLUGINLIST64", "WAVE-AUDIO"})
        EXPECT_NE(text.find(key), std::string::npos) << key;

    {
        ApplicationSession again(options());
        settle();
        EXPECT_EQ(again.getMainWindow()->getBounds(), juce::Rectangle<int>(40, 50, 900, 560));
        auto& content = again.getMainWindow()->getContent();
        // Compared with the text taken in the first session, before anything here has changed the
        // dock.
        EXPECT_EQ(describe(content.getDock()), changedLayout);
        // The menu's reset brings the first start's layout back.
        content.performMenuItem(MainWindowContent::resetLayoutId);
        settle();
        EXPECT_EQ(describe(content.getDock()), "V[C(Wizard)s,H[C(Meter)f,C(Scope)f]f]s");
        // A floating panel comes back floating, where it was.
        auto* scope = content.findPanel("Scope");
        // Scope is taken out of its place first and then docked as Floating, which gives it a
        // window of its own.
        content.getDock().undock(scope);
        content.getDock().dock(DockPosition::Floating, scope, ResizeMode::Fixed);
        settle();
        ASSERT_EQ(content.getDock().getFloatingWindows().size(), 1u);
        // The layout text records that Scope floats, F(Scope), but not where. The position is
        // therefore checked on its own after the next start.
        content.getDock().getFloatingWindows().front()->setTopLeftPosition(300, 320);
        changedLayout = describe(content.getDock());
        EXPECT_EQ(changedLayout, "V[C(Wizard)s,H[C(Meter)f]f]s F(Scope)");
        EXPECT_TRUE(again.shutdown());
    }
    ApplicationSession third(options());
    settle();
    auto& dock = third.getMainWindow()->getContent().getDock();
    EXPECT_EQ(describe(dock), changedLayout);
    // The count is asserted first, because front() on an empty list would be undefined.
    ASSERT_EQ(dock.getFloatingWindows().size(), 1u);
    EXPECT_EQ(dock.getFloatingWindows().front()->getPosition(), juce::Point<int>(300, 320));
}

// "Finish" on the last page of the wizard ends the program, through the same request to quit as
// the window's close button.
TEST_F(Application, FinishOnTheWizardsLastPageQuits)
{
    ApplicationSession session(options());
    auto& wizard = session.getMainWindow()->getContent().getDocument();
    wizard.m_exported = true; // nothing to ask about
    // Goes through the pages by id in this order. An assertion stops the test at the first page
    // that cannot be shown, and prints its id.
    for (int id : {0x20, 0x40, 0x50, 0x70})
        ASSERT_TRUE(wizard.showPage(wizard.findPage(id))) << id;
    // Confirms that the last page is reached: it is the button's text there that makes the click
    // below a request to quit.
    ASSERT_EQ(wizard.getNextButton().getButtonText(), "Finish");
    // The handler is called directly, so the count can be checked at once, without running the
    // message loop.
    wizard.buttonClicked(&wizard.getNextButton());
    EXPECT_EQ(quitRequests, 1);
    EXPECT_TRUE(session.shutdown());
}

// Two homes are needed, because the English session stores its language and a stored language
// takes precedence over LANG.
TEST_F(Application, AGermanTranslationSwitchesTheMenuTexts)
{
    {
        ApplicationSession session(options());
        EXPECT_FALSE(session.isTranslated());
        // Both panels are shown at a first start, so their entries offer to hide them. The
        // comparison of the full list also fixes the order of the entries.
        const auto texts = textsOf(session.getMainWindow()->getContent().createApplicationMenu());
        EXPECT_EQ(texts, (std::vector<std::string>{"Open Preferences...", "Open Audio Plug-in Manager...", "Analyzers",
                                                   "Hide Level Meter", "Hide Time Display", "Reset Analyzer Layout",
                                                   "Help...", "About Zelvane..."}));
        session.shutdown();
    }
    // The stored language counts once there is one: start German with a fresh home.
    ScratchFolder other;
    // An Austrian locale still has to give German: the language part decides, not the region.
    auto o = options("de_AT.UTF-8");
    o.settingsFile = juce::File(other.child("Zelvane2.xml"));
    // This session gets a settings file from the other folder, so nothing the first one stored can
    // reach it.
    ApplicationSession session(std::move(o));
    ASSERT_TRUE(session.isTranslated());
    settle();
    auto& content = session.getMainWindow()->getContent();
    const auto texts = textsOf(content.createApplicationMenu());
    EXPECT_EQ(texts, (std::vector<std::string>{"Einstellungen öffnen...", "Audio-Plug-in-Manager öffnen...",
                                               "Analysatoren", "Pegelanzeige ausblenden", "Zeitanzeige ausblenden",
                                               "Analysator-Anordnung zurücksetzen", "Hilfe...", "Über Zelvane..."}));
    EXPECT_EQ(content.getDocument().getAudioStatus(), juce::String::fromUTF8("Kein Audiogerät verfügbar"));
    session.shutdown();
    // The properties container is global and still readable after shutdown(). The fallback of -1
    // differs from the expected 1, so a missing entry fails the check.
    EXPECT_EQ(velmor::editing::properties::_gPropertiesContainer.getProperty<int>(
                  velmor::editing::properties::userInterfaceLanguage, -1),
              1);
}

// The restoration page's commands and keys belong to the running program, not only to tests
// that register them themselves.
TEST_F(Application, TheWizardsCommandsAndKeysAreRegisteredWithTheMainWindow)
{
    ApplicationSession session(options());
    settle();
    auto& content = session.getMainWindow()->getContent();
    // The command target that follows the document is the page whose commands are examined.
    auto* page = content.getDocument().getNextCommandTarget();
    ASSERT_NE(page, nullptr);
    juce::Array<juce::CommandID> ids;
    page->getAllCommands(ids);
    // With an empty list the count below could match at 0 and getFirst() would name no command, so
    // the test stops here instead.
    ASSERT_FALSE(ids.isEmpty());
    auto& commands = content.getCommandManager();
    // Equal counts mean that the page's commands are registered and that no others were added
    // beside them.
    EXPECT_EQ(commands.getNumCommands(), ids.size());
    // A command may do without a key, so it is only required that at least one has a key assigned.
    int withKeys = 0;
    for (const auto id : ids)
        withKeys += commands.getKeyMappings()->getKeyPressesAssignedToCommand(id).isEmpty() ? 0 : 1;
    EXPECT_GT(withKeys, 0);
    // Registered commands are of no use if no target answers them, so the manager also has to find
    // one for the first id.
    EXPECT_EQ(commands.getFirstCommandTarget(ids.getFirst()) != nullptr, true);
    session.shutdown();
}

// A missing device must not stop the program: the session starts, refuses recording and playback,
// and says why in the document's status.
TEST_F(Application, WithoutAnAudioDeviceItSaysSoAndOffersNoRecordingOrPlayback)
{
    ApplicationSession session(options());
    EXPECT_FALSE(session.isAudioAvailable());
    EXPECT_FALSE(session.canRecord());
    EXPECT_FALSE(session.canPlay());
    EXPECT_EQ(session.getMainWindow()->getContent().getDocument().getAudioStatus(), "No audio device available");
    // Everything else works: the menu and the layout.
    session.getMainWindow()->getContent().performMenuItem(MainWindowContent::firstPanelId);
    // The layout is checked after the pending messages have been handled, as the other tests do
    // after a menu item.
    settle();
    EXPECT_FALSE(session.getMainWindow()->getContent().getDock().isShown(
        session.getMainWindow()->getContent().findPanel("Meter")));
    EXPECT_TRUE(session.shutdown());
}

/** Keeps what is recorded. */
class Take : public velmor::audio::BaseAudioWriter
{
public:
    // Keeps the first channel only, which is enough because both channels of the input hold the
    // same value. The return value reports the whole block as taken.
    int write(const velmor::audio::Signal32& block) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = 0; i < block.getNumSamples(); ++i)
            samples.push_back(block.getReadPointer(0)[i]);
        return block.getNumSamples();
    }
    // Guards samples, since blocks can arrive on another thread than the one on which the test
    // reads them. Each access in the test takes this lock too.
    std::mutex mutex;
    std::vector<float> samples;
};

// The signal goes from in.wav through the test device into the Take, while the device writes
// out.wav. The encoder has to be closed before the session starts, and the session has to be gone
// before the decoder opens the output.
TEST_F(Application, TheTestDeviceRecordsFromOneWavFileAndPlaysIntoAnother)
{
    // One second of a constant 0.25 at 48 kHz, stereo.
    const auto input = home.child("in.wav");
    const auto output = home.child("out.wav");
    {
        velmor::audio::AudioFormat format;
        format.createDefaultChannelMapping(2);
        format.setSampleRate(48000.0);
        velmor::files::WaveEncoder encoder;
        // The number format is set before createFile(). With float samples, 0.25 needs no
        // conversion to integers and can be compared directly later.
        encoder.setProperty(4109, static_cast<int>(velmor::audio::NumberFormat::float32), false);
        ASSERT_TRUE(encoder.createFile(velmor::files::File(input), format));
        // 48000 samples in each of two channels, which is one second at the rate set above.
        encoder.write(velmor::audio::Signal32(2, 48000, 0.25f));
        ASSERT_TRUE(encoder.closeEncoder());
    }
    // These three must be in place before the session is built. They cover the fixture's "none"
    // until the test ends.
    ScopedVariable device{"ZELVANE_AUDIO_DEVICE", "test"};
    ScopedVariable in{"ZELVANE_TEST_DEVICE_INPUT", input};
    ScopedVariable out{"ZELVANE_TEST_DEVICE_OUTPUT", output};
    {
        ApplicationSession session(options());
        EXPECT_TRUE(session.isAudioAvailable());
        EXPECT_TRUE(session.canRecord());
        EXPECT_EQ(session.getMainWindow()->getContent().getDocument().getAudioStatus(), "");
        auto& audio = session.getAudio();
        velmor::audio::AudioFormat format;
        format.createDefaultChannelMapping(2);
        format.setSampleRate(48000.0);
        auto take = std::make_shared<Take>();
        // The writer is armed with its format first; record() then starts filling it. Both
        // failures print the engine's own error.
        ASSERT_TRUE(audio.arm(format, take)) << audio.getLastError();
        ASSERT_TRUE(audio.record()) << audio.getLastError();
        ASSERT_TRUE(zelvane::test::pumpUntil(
            [&take]
            {
                std::lock_guard<std::mutex> lock(take->mutex);
                // 4800 samples are a tenth of a second at 48 kHz, so the one-second input is long
                // enough.
                return take->samples.size() >= 4800;
            }));
        // Recording is stopped and the writer released before the samples are examined.
        audio.stopRecording();
        audio.disarm();
        // Held to the end of the block, and so through shutdown() as well. A write() arriving then
        // would wait for this lock, which is why the recording is ended first.
        std::lock_guard<std::mutex> lock(take->mutex);
        // front() and back() need at least one sample; the wait above has made sure of 4800.
        EXPECT_FLOAT_EQ(take->samples.front(), 0.25f);
        EXPECT_FLOAT_EQ(take->samples.back(), 0.25f);
        session.shutdown();
    }
    velmor::files::WaveDecoder decoder;
    ASSERT_TRUE(decoder.openFile(velmor::files::File(output))) << decoder.getError();
    EXPECT_EQ(decoder.getFormat().getNumChannels(), 2);
    // Asks only that the device wrote something in the expected channel count; the content is not
    // compared.
    EXPECT_GT(decoder.getNumOfSourceSamples(), 0);
}

TEST_F(Application, TheFirstWindowTakesMostOfTheScreensWorkArea)
{
    ApplicationSession session(options());
    auto* window = session.getMainWindow();
    ASSERT_NE(window, nullptr);
    settle();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr);
    // The user area leaves out space the desktop keeps for panels and task bars, so the window has
    // to fit into less than the full screen.
    const auto area = display->userArea;
    const auto bounds = window->getBounds();
    EXPECT_TRUE(area.contains(bounds)) << bounds.toString() << " in " << area.toString();
    for (const auto& [size, available, smallest, largest] :
         {std::tuple{bounds.getWidth(), area.getWidth(), MainWindow::smallestWidth, MainWindow::largestWidth},
          std::tuple{bounds.getHeight(), area.getHeight(), MainWindow::smallestHeight, MainWindow::largestHeight}})
    {
        // On a screen smaller than the smallest window size, the available size becomes the lower
        // bound, as the window also has to stay inside the area.
        EXPECT_GE(size, std::min(available, smallest));
        // At least 80 percent of the area, unless the largest size is less. An available width of
        // 1000 asks for 800, or for largestWidth if that is below 800.
        EXPECT_GE(size, std::min(largest, available * 8 / 10));
        EXPECT_LE(size, largest);
    }
    // One pixel of tolerance, because halving an odd difference between window and area has to
    // round.
    EXPECT_NEAR(bounds.getCentreX(), area.getCentreX(), 1);
    EXPECT_NEAR(bounds.getCentreY(), area.getCentreY(), 1);
}

TEST_F(Application, TheProgramStartsWithAFreshHomeAndQuitsCleanly)
{
    // The program started below opens a real window and needs an X display. Without one the test
    // stops here with a clear cause.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    // HOME and the XDG folders all lie in the scratch home, and the config folder is the one
    // settingsText() reads. The quotes keep paths with spaces in one piece, and 2>&1 brings the
    // error output into the same pipe.
    const std::string command = "env HOME='" + home.path() + "' XDG_CONFIG_HOME='" + home.path() +
                                "/config' XDG_CACHE_HOME='" + home.path() + "/cache' ZELVANE_AUDIO_DEVICE=none '" +
                                ZELVANE_APP_EXECUTABLE + "' --quit-after-first-frame 2>&1";
    auto* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    // Reads until the program closes its end. This collects all output and keeps the program from
    // blocking on a full pipe.
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
        output += buffer;
    const int status = pclose(pipe);
    // pclose() returns the wait status, so 0 means a normal exit with code 0. An end by a signal
    // gives another value.
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("first frame after"), std::string::npos) << output;
    EXPECT_NE(output.find("No audio device available"), std::string::npos) << output;
    EXPECT_NE(settingsText().find("DOCKING-STATE"), std::string::npos);
}
} // namespace

namespace
{
// Needs a running JACK server (for instance `jackd -d dummy`); run by hand with
// --gtest_also_run_disabled_tests.
TEST_F(Application, DISABLED_OpensTheJackServerWhenJackIsChosen)
{
    ScopedVariable device{"ZELVANE_AUDIO_DEVICE", "JACK"};
    ApplicationSession session(options());
    ASSERT_TRUE(session.isAudioAvailable());
    // Available does not yet mean open: initialize() is called before the current device is looked
    // at.
    ASSERT_TRUE(session.getAudio().initialize()) << session.getAudio().getLastError();
    auto* opened = session.getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->getTypeName(), "JACK");
    EXPECT_TRUE(opened->isPlaying());
    session.shutdown();
}
} // namespace

namespace
{
/** Counts the formats the engine hands it. */
class CountingAnalyzer : public BaseAnalyzer
{
public:
    // Keeps a reference to the test's counter, which therefore has to live longer than the session
    // that owns the panel.
    explicit CountingAnalyzer(int& formats) : m_formats(formats) {}
    void setFormat(const velmor::audio::AudioFormat& format) override
    {
        ++m_formats;
        // The base class still gets the format, so counting does not change how the analyzer
        // behaves.
        BaseAnalyzer::setFormat(format);
    }
    bool analyze(const velmor::audio::Signal32&, int64_t) override { return false; }

private:
    int& m_formats;
};

// The counter is declared before the session and so outlives the analyzer that refers to it. The
// panel is added after the two test panels.
TEST_F(Application, AnalyzerPanelsAreRegisteredWithTheEngine)
{
    int formats = 0;
    auto o = options();
    PanelDescription analyzer;
    analyzer.dockName = "Counter";
    analyzer.title = "Counter";
    analyzer.create = [&formats](PanelContext& context) -> std::unique_ptr<DockableComponent>
    {
        // The context has to carry the engine already when the panel is created, or an analyzer
        // could not be connected to it.
        EXPECT_NE(context.audio, nullptr);
        return std::make_unique<CountingAnalyzer>(formats);
    };
    o.panels.push_back(analyzer);
    ApplicationSession session(std::move(o));
    // One call is expected by the time the constructor returns: 0 would mean that the engine never
    // reached the analyzer.
    EXPECT_EQ(formats, 1);
    EXPECT_TRUE(session.getMainWindow()->getContent().getDock().isShown(
        session.getMainWindow()->getContent().findPanel("Counter")));
    EXPECT_TRUE(session.shutdown());
}
} // namespace

namespace
{
TEST_F(Application, TheLevelMeterIsDockedBesideTheDocumentAndKeepsItsSettings)
{
    auto o = options();
    // Uses the program's real panels in place of the two test panels.
    o.panels = getApplicationPanels();
    {
        // The options are copied here, not moved, because the second session below needs them
        // again.
        ApplicationSession session(o);
        settle();
        auto& content = session.getMainWindow()->getContent();
        // Null both when there is no such panel and when it is of another type; the assertion
        // covers either case.
        auto* meter = dynamic_cast<LevelMeter*>(content.findPanel("Level Meter"));
        ASSERT_NE(meter, nullptr);
        EXPECT_TRUE(content.getDock().isShown(meter));
        EXPECT_TRUE(meter->isShowing());
        // getRight() is one past the last pixel, so this means at or beyond the document's right
        // edge. If the document ends at 800, a meter at 800 passes and one at 799 fails.
        EXPECT_GT(meter->getScreenX(), content.getDocument().getScreenBounds().getRight() - 1);
        meter->m_settings.setProperty(LevelMeter::peakHoldTimeId, 5.0f, true);
        EXPECT_TRUE(session.shutdown());
    }
    // The float is stored with six decimals, so 5.0f has to appear as 5.000000.
    EXPECT_NE(settingsText().find("<PEAKHOLDTIME Value=\"5.000000\"/>"), std::string::npos) << settingsText();
    ApplicationSession again(o);
    auto* meter = dynamic_cast<LevelMeter*>(again.getMainWindow()->getContent().findPanel("Level Meter"));
    ASSERT_NE(meter, nullptr);
    // The fallback 0.0f differs from the stored 5.0f, so a setting that was not loaded cannot
    // pass.
    EXPECT_FLOAT_EQ(meter->m_settings.getProperty<float>(LevelMeter::peakHoldTimeId, 0.0f), 5.0f);
}
} // namespace

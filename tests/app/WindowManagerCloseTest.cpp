// The program as a window manager meets it: a fresh X server (no client has named the window
// manager's atoms yet), the real program, and the close request a window manager sends when its
// close button is pressed. Then what a run that was killed leaves behind, at the next start.
#include "app/ApplicationSession.h"
#include "app/recovery/TemporaryAudioLeftovers.h"
#include "core/editing/EditingProperties.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Xlib last: its macros (None, Bool, KeyPress) would rename the framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using velmor::app::ApplicationSession;
using velmor::app::TemporaryAudioLeftovers;

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace windowManagerCloseTest
{
namespace
{
using zelvane::test::ScratchFolder;
using Clock = std::chrono::steady_clock;

/** A process started with an argument vector and extra environment; killed if still running
    when it goes. */
class Process
{
public:
    // keepOpen names a descriptor the child inherits under the same number, which lets the caller
    // put that number on the command line; -1 means none. After a failed start the object exists
    // all the same, and started tells.
    Process(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int keepOpen = -1)
    {
        // The extra variables go before the inherited ones. A look-up takes the first match, so a
        // test's HOME wins over the HOME of the machine.
        std::vector<std::string> variables(environment);
        for (char** v = environ; *v != nullptr; ++v)
            variables.emplace_back(*v);
        // The pointers lead into the strings of arguments and variables, so they are gathered only
        // when both are complete; adding a string later could move the others. Each array ends
        // with a null pointer, as the call demands.
        std::vector<char*> argv, envp;
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : variables)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (keepOpen >= 0)
            posix_spawn_file_actions_adddup2(&actions, keepOpen, keepOpen);
        // This call looks the program up in PATH, so a bare name such as Xvfb will do. It returns
        // an error number, and any but 0 means that no process was started.
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process()
    {
        // A process already waited for is left alone, because its number may by now belong to
        // another. After the kill the wait removes the entry of the dead process.
        if (m_pid > 0 && !m_ended)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool started() const { return m_pid > 0; }
    // Returns after the process has been collected, or after ten seconds, so what it left on disk
    // can be looked at without it still writing.
    void kill()
    {
        ::kill(m_pid, SIGKILL);
        waitForEnd(10000);
    }
    /** The exit status, or -1 when it has not ended within the time (or died of a signal). */
    int waitForEnd(int milliseconds)
    {
        // Asks every 20 ms without blocking. Once collected, the status is kept, so a later call
        // answers at once. After a SIGKILL the process has not exited by itself and the result is
        // -1; an ordinary end gives 0 to 255.
        const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
        while (!m_ended && Clock::now() < until)
        {
            if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
                m_ended = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_ended && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

private:
    pid_t m_pid = -1;
    // The raw value from waitpid, to be read through the W macros and not compared as an exit
    // status.
    int m_status = 0;
    bool m_ended = false;
};

/** An X server of the test's own, new, so that no atom is named on it before the program runs. */
class FreshServer
{
public:
    // The server chooses a free display itself and writes its number to the pipe, so runs side by
    // side do not compete for one. The number arrives when the server is ready, which makes the
    // reading below a wait for its start as well.
    FreshServer()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_server =
            std::make_unique<Process>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]),
                                                               "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
                                      std::vector<std::string>{}, fds[1]);
        ::close(fds[1]);
        // Reads up to the line end, so that "1\n" gives the name ":1". The test's own copy of the
        // writing end is closed by now, so a server that dies ends the loop instead of leaving it
        // blocked.
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        // Without a number the name stays empty, and the tests check for that before they use it.
        if (!number.empty())
            m_name = ":" + number;
    }
    const std::string& name() const { return m_name; }

private:
    // Owns the server, which is killed when this object goes. The tests declare it before the
    // program and the connection, so that it ends after both.
    std::unique_ptr<Process> m_server;
    std::string m_name;
};

/** The program's main window on the display, once it is mapped; 0 when none shows in time. */
Window findMainWindow(Display* display, int milliseconds)
{
    const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Clock::now() < until)
    {
        // Reset on each round, since the tree is asked anew every 50 ms while the program starts.
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        // Only direct children of the root are looked at. No window manager runs on this server
        // that could put a frame round the window and move it one level down.
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0)
        {
            for (unsigned i = 0; i < count && found == 0; ++i)
            {
                // The framework names its windows in UTF-8, which XFetchName does not read.
                XTextProperty name{};
                XWindowAttributes attributes{};
                if (XGetTextProperty(display, children[i], &name, XA_WM_NAME) != 0 && name.value != nullptr)
                {
                    // The length comes from nitems, so the comparison does not rest on a
                    // terminating zero.
                    const std::string text(reinterpret_cast<const char*>(name.value), name.nitems);
                    // The title alone is not enough: a window has its name before it is visible,
                    // and the close request is meant for one that shows.
                    if (text == "Zelvane" && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                        attributes.map_state == IsViewable)
                        found = children[i];
                    XFree(name.value);
                }
            }
            if (children != nullptr)
                XFree(children);
        }
        if (found != 0)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

bool announces(Display* display, Window window, Atom protocol)
{
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    // A window without the property gives 0 and counts as not announcing anything; there is then
    // no list to free.
    if (XGetWMProtocols(display, window, &protocols, &count) != 0)
    {
        for (int i = 0; i < count; ++i)
            found = found || protocols[i] == protocol;
        XFree(protocols);
    }
    return found;
}

/** What a window manager sends when its close button is pressed. */
void sendCloseRequest(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // With 32 the data is read as longs: first the protocol meant, then the time.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty mask sends the event to the client that created the window, whatever events it has
    // selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    // Xlib keeps requests in a buffer. Without the flush this one could stay there while the test
    // waits for the program to end.
    XFlush(display);
}

std::vector<std::string> programEnvironment(const ScratchFolder& home, const std::string& display)
{
    // Everything the program stores goes below the scratch home, so a user's own settings are
    // neither read nor changed. XAUTHORITY names a file there too, in place of the user's own.
    return {"HOME=" + home.path(),
            "XDG_CONFIG_HOME=" + home.child("config"),
            "XDG_CACHE_HOME=" + home.child("cache"),
            "XDG_DATA_HOME=" + home.child("data"),
            "ZELVANE_AUDIO_DEVICE=none",
            "DISPLAY=" + display,
            "XAUTHORITY=" + home.child("no-authority")};
}

juce::File temporaryFolder(const ScratchFolder& home)
{
    // Must agree with the folder the program derives from XDG_CACHE_HOME, which programEnvironment
    // sets to the same cache folder.
    return juce::File(home.child("cache")).getChildFile("Velmor Digital/Temporary");
}

juce::StringArray temporaryAudio(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
        if (TemporaryAudioLeftovers::isTemporaryAudioName(entry.getFile().getFileName()))
            names.add(entry.getFile().getFileName());
    // A folder lists its files in no fixed order; sorted, two lists can be compared directly.
    names.sort(false);
    return names;
}

// Closes the connection also when an ASSERT leaves the test early. The display is null if the
// server could not be reached, so a test checks it first.
struct XConnection
{
    explicit XConnection(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
    ~XConnection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    Display* display;
};
} // namespace

TEST(WindowManagerClose, TheCloseRequestEndsTheProgramAsItsOwnCloseDoesAndLeavesNoTemporaryAudio)
{
    if (!zelvane::test::haveProgram("Xvfb"))
        GTEST_SKIP() << "needs Xvfb";
    FreshServer server;
    ASSERT_FALSE(server.name().empty());
    // Declared before the program, so the folder is removed after the program has ended.
    ScratchFolder home;
    Process program({ZELVANE_APP_EXECUTABLE}, programEnvironment(home, server.name()));
    ASSERT_TRUE(program.started());
    XConnection x(server.name());
    ASSERT_NE(x.display, nullptr);
    // Three minutes is an upper limit for a slow machine; the search returns as soon as the window
    // shows.
    const auto window = findMainWindow(x.display, 180000);
    ASSERT_NE(window, 0u);
    // Without it a window manager kills the program at once instead of asking it.
    EXPECT_TRUE(announces(x.display, window, XInternAtom(x.display, "WM_DELETE_WINDOW", False)));
    EXPECT_FALSE(temporaryAudio(temporaryFolder(home)).isEmpty()) << "the empty clip keeps its recovery file";

    // An empty project: nothing to lose, so no question holds the close up.
    sendCloseRequest(x.display, window);
    // 0 asks for an orderly exit: a crash, a kill or running out of time would give -1.
    EXPECT_EQ(program.waitForEnd(30000), 0);
    EXPECT_EQ(temporaryAudio(temporaryFolder(home)), juce::StringArray());
    // The window's position in the settings file is the sign that the program took its usual way
    // out and saved.
    std::ifstream settings(home.child("config/Velmor Digital/Zelvane2.xml"));
    std::stringstream text;
    text << settings.rdbuf();
    EXPECT_NE(text.str().find("mainWindowPosition"), std::string::npos) << "shut down as a normal quit";
}

TEST(WindowManagerClose, AudioLeftByAKilledRunIsOfferedForRemovalAtTheNextStart)
{
    if (!zelvane::test::haveProgram("Xvfb"))
        GTEST_SKIP() << "needs Xvfb";
    ScratchFolder home;
    const auto folder = temporaryFolder(home);
    {
        FreshServer server;
        ASSERT_FALSE(server.name().empty());
        Process program({ZELVANE_APP_EXECUTABLE}, programEnvironment(home, server.name()));
        XConnection x(server.name());
        ASSERT_NE(x.display, nullptr);
        ASSERT_NE(findMainWindow(x.display, 180000), 0u);
        // SIGKILL leaves the program no chance to tidy up, so its temporary audio stays. The
        // server goes at the end of the block.
        program.kill();
    }
    const auto left = temporaryAudio(folder);
    ASSERT_FALSE(left.isEmpty());
    // Files of the same folder that are not the program's temporary audio are never touched.
    const juce::StringArray others{"audio.tmp", "notes.tmp", "clip12.txt", "envelope12x.tmp"};
    for (const auto& name : others)
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("keep"));

    struct Case
    {
        bool remove;
        bool leftAfterwards;
    };
    // The sessions below run in the test's own process and share this container, so the temporary
    // folder is noted now and put back at the end for later tests.
    auto& editing = velmor::editing::properties::_gPropertiesContainer;
    const auto temporaryBefore =
        editing.getProperty<std::string>(velmor::editing::properties::temporaryFolder, std::string());
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const std::string oldCache = cache != nullptr ? cache : "";
    // Keeping comes first, because the second round needs the same files to be there; after a
    // removal there would be nothing to ask about.
    for (const auto& c : {Case{false, true}, Case{true, false}})
    {
        SCOPED_TRACE(c.remove ? "remove" : "keep");
        // Leads this session to the cache folder of the killed run, where the files lie.
        setenv("XDG_CACHE_HOME", home.child("cache").c_str(), 1);
        setenv("ZELVANE_AUDIO_DEVICE", "none", 1);
        ApplicationSession::Options options;
        options.settingsFile = juce::File(home.child("config/Velmor Digital/Zelvane2.xml"));
        options.resourcesFolder = ZELVANE_SOURCE_RESOURCES_FOLDER;
        options.panels.clear();
        options.report = [](const juce::String& message) { ADD_FAILURE() << message; };
        std::vector<juce::String> questions;
        // Takes the place of the question to the user. It refers to questions and c, which are
        // both declared outside the session and outlive it.
        options.removeLeftoverAudio = [&](const juce::String& question)
        {
            questions.push_back(question);
            return c.remove;
        };
        {
            ApplicationSession session(std::move(options));
            juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
            // Asserted before the entries are read. It also shows that one question covers all the
            // files, not one question for each.
            ASSERT_EQ(questions.size(), 1u);
            EXPECT_TRUE(questions[0].contains(folder.getFullPathName())) << questions[0];
            // The number comes from the files found before: with three left behind the text must
            // hold "3 temporary audio files".
            EXPECT_TRUE(questions[0].contains(juce::String(left.size()) + " temporary audio files")) << questions[0];
            // This run's own clip is not among them and is not removed.
            for (const auto& name : left)
                EXPECT_EQ(folder.getChildFile(name).existsAsFile(), c.leftAfterwards) << name;
            ASSERT_TRUE(session.shutdown());
        }
        // Done before the last checks, as nothing after this point needs the changed variable.
        if (cache != nullptr)
            setenv("XDG_CACHE_HOME", oldCache.c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        // The session has gone by now and must have removed its own clip's files, so the folder
        // holds exactly the old ones or none.
        EXPECT_EQ(temporaryAudio(folder), c.leftAfterwards ? left : juce::StringArray());
        for (const auto& name : others)
            EXPECT_TRUE(folder.getChildFile(name).existsAsFile()) << name;
    }
    editing.setProperty(velmor::editing::properties::temporaryFolder, temporaryBefore, true);
}

TEST(WindowManagerClose, WhileAnotherRunIsAliveNothingCountsAsLeftBehind)
{
    ScratchFolder scratch;
    const juce::File folder(scratch.path());
    // This name has the form that counts as temporary audio, unlike the near misses of the test
    // above.
    ASSERT_TRUE(folder.getChildFile("audio123.tmp").replaceWithText("samples"));
    {
        // The first object to look at the folder takes it. While it lives, the second finds
        // nothing, so one run cannot offer to delete the audio of another that is in use.
        TemporaryAudioLeftovers running(folder);
        EXPECT_EQ(running.getFiles().size(), 1);
        TemporaryAudioLeftovers second(folder);
        EXPECT_TRUE(second.getFiles().isEmpty());
    }
    // With both objects gone the folder is free again, and the same file now counts as left
    // behind. Had the claim outlasted its owner, leftovers would not be offered at all.
    TemporaryAudioLeftovers next(folder);
    ASSERT_EQ(next.getFiles().size(), 1);
    // The file holds the seven bytes of "samples".
    EXPECT_GT(next.getTotalBytes(), 0);
    EXPECT_TRUE(next.remove());
    EXPECT_FALSE(folder.getChildFile("audio123.tmp").exists());
}
} // namespace windowManagerCloseTest

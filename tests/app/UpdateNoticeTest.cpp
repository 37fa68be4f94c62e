// The update notice in the running application: the main window asks the endpoint named in the
// settings at start, unless the setting forbids it, and shows the notice below its content. The
// notice is also shown in the gallery (app/UpdateNotificationComponent.png).
#include "app/ApplicationSession.h"
#include "app/update/UpdateNotificationComponent.h"
#include "app/window/MainWindow.h"
#include "core/settings/SettingsFile.h"
#include "tests/app/LoopbackServer.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using velmor::app::ApplicationSession;
using velmor::app::UpdateCheck;
using velmor::app::UpdateNotificationComponent;

namespace updateNoticeTest
{
namespace
{
using zelvane::test::httpReply;
using zelvane::test::LoopbackServer;
using zelvane::test::ScratchFolder;
using zelvane::test::settle;

// Runs the message loop in slices of 5 ms, since the window and its notice change only while
// messages are dispatched. The condition is asked once more at the end, so one that came true in
// the last slice counts. With a condition that stays false this is a plain wait that keeps the
// loop going.
bool runUntil(const std::function<bool()>& condition, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (!condition() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return condition();
}

// The tests expect 2.2.0 to be announced, so the program's own version has to stay below it. The
// newest entry is not the first, as in a list that grows at its end.
const std::string newerList =
    "<VERSIONS><UPDATE version=\"2.1.4\"/><UPDATE version=\"2.2.0\" osx-installer=\"https://x.invalid/a.zip\"/>"
    "</VERSIONS>";

enum class CheckSetting
{
    missing,
    on,
    off
};

// Each test gets a new fixture and so a home folder of its own. A test writes the settings first
// and calls start afterwards, because the session reads the file that options.settingsFile names.
class UpdateNotice : public ::testing::Test
{
protected:
    // Set before a session exists, so that none is built with a real audio device.
    UpdateNotice() { setenv("ZELVANE_AUDIO_DEVICE", "none", 1); }
    ~UpdateNotice() override { unsetenv("ZELVANE_AUDIO_DEVICE"); }

    /** A settings file with the endpoint (none when empty) and the check setting. */
    void writeSettings(const std::string& endpoint, CheckSetting check)
    {
        velmor::settings::SettingsFile settings(settingsFile());
        if (!endpoint.empty())
            settings.setValue(UpdateNotificationComponent::endpointKey, juce::String(endpoint));
        if (check != CheckSetting::missing)
        {
            // The editing settings are one XML element stored under a key of the same name, with a
            // child for each setting and its value as 1 or 0 in the attribute Value.
            juce::XmlElement editing("EDITINGSETTINGS");
            editing.createNewChildElement("CHECKFORUPDATESONSTART")
                ->setAttribute("Value", check == CheckSetting::on ? "1" : "0");
            settings.setValue("EDITINGSETTINGS", &editing);
        }
        ASSERT_TRUE(settings.save());
    }

    juce::File settingsFile() const { return juce::File(home.child("Zelvane2.xml")); }

    std::unique_ptr<ApplicationSession> start()
    {
        ApplicationSession::Options options;
        options.settingsFile = settingsFile();
        options.resourcesFolder = ZELVANE_SOURCE_RESOURCES_FOLDER;
        options.panels.clear();
        // Every variable looks unset to the session, so the environment of the machine running the
        // tests cannot change what it does.
        options.getVariable = [](const char*) -> const char* { return nullptr; };
        // A message reported by the session fails the test, even if all the expectations hold.
        options.report = [](const juce::String& message) { ADD_FAILURE() << message; };
        return std::make_unique<ApplicationSession>(std::move(options));
    }

    // The session is a local of each test and goes before the fixture, so its folder is still
    // there when it shuts down.
    ScratchFolder home;
};
} // namespace

TEST_F(UpdateNotice, TheStartAsksOnlyWithAnEndpointAndTheSettingOn)
{
    struct Case
    {
        const char* name;
        bool endpoint;
        CheckSetting check;
        int requests;
    };
    const Case cases[] = {
        {"no endpoint", false, CheckSetting::on, 0},
        {"setting off", true, CheckSetting::off, 0},
        {"setting on", true, CheckSetting::on, 1},
        {"setting missing", true, CheckSetting::missing, 1},
    };
    for (const auto& c : cases)
    {
        // Declared before the session, so the server is still there when the session goes.
        LoopbackServer server(httpReply("200 OK", newerList));
        writeSettings(c.endpoint ? server.url("/") : std::string(), c.check);
        auto session = start();
        auto& window = *session->getMainWindow();
        auto& notice = window.getUpdateNotice();
        if (c.requests > 0)
        {
            // The answer reaches the notice through the message loop, so the test has to keep it
            // running while it waits.
            ASSERT_TRUE(runUntil([&] { return notice.isShowing(); }, 10000)) << c.name;
            EXPECT_EQ(notice.getResult().newestVersion, "2.2.0") << c.name;
            EXPECT_EQ(notice.getText(), "A newer version of Zelvane, 2.2.0, is available.") << c.name;
        }
        else
        {
            // Long enough for a request to have been made and answered, had one been started.
            runUntil([] { return false; }, 300);
            EXPECT_FALSE(notice.isShowing()) << c.name;
            // notAsked tells that no check was made, where an unreachable server would also leave
            // the notice hidden.
            EXPECT_EQ(notice.getResult().outcome, UpdateCheck::Outcome::notAsked) << c.name;
        }
        EXPECT_EQ(server.requests(), c.requests) << c.name;
        EXPECT_TRUE(session->shutdown());
    }
}

TEST_F(UpdateNotice, TheNoticeTakesAStripBelowTheContentUntilClosed)
{
    LoopbackServer server(httpReply("200 OK", newerList));
    writeSettings(server.url("/"), CheckSetting::on);
    auto session = start();
    auto& window = *session->getMainWindow();
    auto& notice = window.getUpdateNotice();
    ASSERT_TRUE(runUntil([&] { return notice.isShowing(); }, 10000));
    // Lets the layout finish, so that the bounds copied next are those with the notice in place.
    settle();
    const auto contentWithNotice = window.getContent().getBounds();
    const auto noticeBounds = notice.getBounds();

    // Taken while the notice is still open, before the click below removes it.
    const auto image = zelvane::test::snapshot(notice);
    zelvane::test::writeGalleryImage(image, zelvane::test::galleryFolder().getChildFile("app"),
                                     "UpdateNotificationComponent");
    EXPECT_GT(
        zelvane::test::countPixels(image, {0, 0, image.getWidth() / 2, image.getHeight()}, juce::Colour(0xffeeac18), 8),
        50)
        << "the announcement is drawn in amber";

    // The close button removes it, and the content gets its room back.
    auto* close = dynamic_cast<juce::Button*>(notice.getChildComponent(0));
    ASSERT_NE(close, nullptr);
    // triggerClick only posts the click; it takes effect when settle runs the message loop.
    close->triggerClick();
    settle();
    EXPECT_FALSE(notice.isShowing());
    const auto fullContent = window.getContent().getBounds();
    // The content had lost exactly the notice's height at its bottom and nothing at its sides: of
    // a height of 600 it would have kept 600 less preferredHeight. The notice filled the strip
    // from there to the lower edge.
    EXPECT_EQ(contentWithNotice,
              fullContent.withHeight(fullContent.getHeight() - UpdateNotificationComponent::preferredHeight));
    EXPECT_EQ(noticeBounds, fullContent.withTop(contentWithNotice.getBottom()));
    EXPECT_EQ(noticeBounds.getHeight(), UpdateNotificationComponent::preferredHeight);
    EXPECT_EQ(server.requests(), 1);
    EXPECT_TRUE(session->shutdown());
}

TEST_F(UpdateNotice, QuittingWhileTheServerIsSilentDoesNotWaitForIt)
{
    LoopbackServer server("");
    writeSettings(server.url("/"), CheckSetting::on);
    auto session = start();
    // This wait does not run the message loop, so the request must go out without its help.
    ASSERT_TRUE(server.waitForRequests(1, 10000));
    EXPECT_TRUE(session->shutdown());
    session.reset();
    // Quit while the request is still held unanswered.
    EXPECT_FALSE(server.isReleased());
    // Messages still queued are dispatched after the session has gone, while the server is alive.
    // One that reached for the destroyed window would show itself here.
    runUntil([] { return false; }, 50);
}
} // namespace updateNoticeTest

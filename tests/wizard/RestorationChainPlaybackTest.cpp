#include "app/ApplicationSession.h"
#include "app/window/MainWindow.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "engine/AudioIO.h"
#include "engine/devices/EngineDeviceManager.h"
#include "processors/utility/InvertProcessor.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/model/clip/ClipTestSupport.h"
#include "tests/support/TestAudioDevice.h"
#include "tests/support/TestFolders.h"
#include "tests/wizard/WizardTestSupport.h"
#include "wizard/pages/CleaningWizardStartPage.h"

#include <gtest/gtest.h>

#include <cstdlib>

using velmor::audio::AudioIO;

using velmor::app::ApplicationSession;

using namespace velmor::wizard;

using namespace zelvane::test;

namespace
{
constexpr float level = 0.25f;

/** The engine on a stepped test device: cycle() runs one device block with the prefetch pass
    before it. */
struct TestEngine
{
    TestEngine()
    {
        auto type = std::make_unique<TestAudioDeviceType>(TestDeviceConfig{});
        manager.addAudioDeviceType(std::move(type));
        manager.setCurrentAudioDeviceType("Test", false);
        io = std::make_unique<AudioIO>(manager, AudioIO::Threads::manual);
    }
    void cycle()
    {
        io->runPrefetchStep();
        device().step(0);
        io->runWriterStep();
    }
    TestAudioDevice& device() { return *dynamic_cast<TestAudioDevice*>(manager.getCurrentAudioDevice()); }

    velmor::audio::EngineDeviceManager manager;
    std::unique_ptr<AudioIO> io;
};

/** The samples of the capture from frame from on, of the first channel. */
std::vector<float> captured(TestEngine& engine, size_t from)
{
    const auto& capture = engine.device().getCapture();
    return capture.empty() || capture[0].size() <= from
               ? std::vector<float>()
               : std::vector<float>(capture[0].begin() + static_cast<long>(from), capture[0].end());
}

/** How many samples of the run equal value. */
long count(const std::vector<float>& samples, float value)
{
    return std::count_if(samples.begin(), samples.end(), [value](float s) { return std::abs(s - value) < 1e-6f; });
}

/** Sets an environment variable while it lives. */
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        setenv(name, value, 1);
    }
    ~ScopedVariable()
    {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};
} // namespace

TEST(RestorationChainPlayback, TheEnginePlaysTheClipThroughTheLiveRestorationChain)
{
    TemporaryFolderScope temporary;
    TestEngine engine;
    ScriptedWizard wizard({nullptr, nullptr, nullptr, engine.io.get(), nullptr, "Zelvane"});
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, 44100 * 4, [](long long, int) { return level; });
    ASSERT_EQ(wizard.m_clip->getLength(), 44100 * 4);
    // Only the user chain is heard, so that the algorithms' own delays do not blur the check.
    wizard.m_restorationChain->setSoloIndex(CleaningWizard::userChainIndex);

    ASSERT_TRUE(wizard.connectPlayback()) << engine.io->getLastError();
    EXPECT_EQ(engine.device().getCurrentSampleRate(), 44100.0);
    engine.io->play(0, {}, false);
    engine.device().startCapture();
    for (int i = 0; i < 40; ++i)
        engine.cycle();
    const auto before = captured(engine, 0);
    ASSERT_FALSE(before.empty());
    EXPECT_GT(count(before, level), static_cast<long>(before.size()) / 2);
    EXPECT_EQ(count(before, -level), 0);

    // A processor added to the wizard's user chain while playing is heard at once.
    {
        std::lock_guard<std::recursive_mutex> lock(wizard.m_restorationChain->getLock());
        wizard.m_userChain->addProcessor(0, std::make_shared<velmor::audio::InvertProcessor>());
        wizard.m_restorationChain->setFormat(wizard.m_audioFormat, wizard.m_audioFormat);
    }
    const auto heard = before.size();
    for (int i = 0; i < 40; ++i)
        engine.cycle();
    const auto after = captured(engine, heard);
    ASSERT_FALSE(after.empty());
    EXPECT_GT(count(after, -level), static_cast<long>(after.size()) / 2);

    // Solo on another element: the user chain is bypassed again.
    wizard.m_restorationChain->setSoloIndex(CleaningWizard::vizivoderIndex);
    wizard.m_restorationChain->setBypass(CleaningWizard::userChainIndex, true);
    const auto heardInverted = heard + after.size();
    for (int i = 0; i < 40; ++i)
        engine.cycle();
    // What the prefetch read ahead before the switch is still heard first.
    const auto restored = captured(engine, heardInverted + 8192);
    ASSERT_FALSE(restored.empty());
    EXPECT_EQ(count(restored, -level), 0);
    EXPECT_GT(count(restored, level), 0);
    engine.io->stopPlayback();
}

TEST(RestorationChainPlayback, TheMainWindowDocksTheWizardWithTheApplicationsEngine)
{
    ScopedVariable device{"ZELVANE_AUDIO_DEVICE", "test"};
    ScratchFolder home;
    ApplicationSession::Options options;
    options.settingsFile = juce::File(home.child("Zelvane2.xml"));
    options.getVariable = [](const char*) -> const char* { return nullptr; };
    options.report = [](const juce::String& message) { ADD_FAILURE() << message; };
    ApplicationSession session(std::move(options));
    ASSERT_NE(session.getMainWindow(), nullptr);
    auto& content = session.getMainWindow()->getContent();
    auto& wizard = content.getDocument();
    EXPECT_EQ(wizard.m_name, "Wizard"); // the dock name that saved layouts refer to
    EXPECT_EQ(wizard.m_audio, &session.getAudio());
    EXPECT_NE(wizard.m_formats, nullptr);
    EXPECT_NE(wizard.m_pluginFormats, nullptr);
    EXPECT_NE(wizard.m_knownPlugins, nullptr);
    EXPECT_EQ(wizard.m_settings, static_cast<juce::PropertySet*>(&session.getSettings().getFile()));
    EXPECT_EQ(wizard.getAudioStatus(), "");
    EXPECT_TRUE(wizard.getMenuButton().isVisible());
    EXPECT_EQ(content.getDock().findDockWithContent("Wizard") != nullptr, true);
    settle();
    ASSERT_TRUE(wizard.isShowing());
    // A tenth of a second of audio: without any, the restoration page does not lead on to the export.
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, 4410, [](long long, int) { return 0.0f; });
    clickOn(wizard.getStartPage().getImportTile());
    EXPECT_EQ(wizard.getCurrentPage()->getPageId(), wizardpages::importFiles);
    clickOn(wizard.getNextButton());
    clickOn(wizard.getNextButton());
    EXPECT_EQ(wizard.getCurrentPage()->getPageId(), wizardpages::exportChoice);
    clickOn(wizard.getBackButton());
    clickOn(wizard.getBackButton());
    EXPECT_EQ(wizard.getCurrentPage()->getPageId(), wizardpages::start);

    // The device of the environment opens for the restored clip.
    EXPECT_TRUE(wizard.connectPlayback()) << session.getAudio().getLastError();
    EXPECT_TRUE(session.shutdown());
}

// Cut files at 48 kHz through the wizard's import, which converts them to the CD format: the
// clip holds what the file really holds (as ffmpeg decodes it), and the user is told the file is
// damaged. The files are made and cut by the Debian tools at test time.
#include "tests/support/TestFolders.h"
#include "tests/wizard/WizardImportSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace wizardDamagedImportTest
{
using namespace zelvane::test;

namespace
{
struct CutFile
{
    const char* name;
    // Runs in the folder; writes a 10 s, 48 kHz stereo file named full.<ext> from t.wav (noise, so
    // that a tenth of a compressed file holds more than its headers).
    const char* make;
    // The share of the file's bytes kept.
    double kept;
    bool damaged;
};

const CutFile cutFiles[] = {
    {"cut.flac", "sox t.wav full.flac", 0.1, true},        {"cut.mp3", "lame --quiet -b 192 t.wav full.mp3", 0.1, true},
    {"cut.ogg", "oggenc -Q t.wav -o full.ogg", 0.1, true}, {"cut.w64", "sox t.wav -t w64 full.w64", 0.1, true},
    {"cut.aiff", "sox t.wav full.aiff", 0.1, true},        {"half.flac", "sox t.wav full.flac", 0.5, true},
    {"whole.flac", "sox t.wav full.flac", 1.0, false},
};

bool run(const juce::File& folder, const std::string& command)
{
    const auto line = "cd '" + folder.getFullPathName().toStdString() + "' && (" + command + ") 2>/dev/null";
    return std::system(line.c_str()) == 0;
}

/** The frames ffmpeg decodes from the file, at the file's rate (it may end with an error status
    on a cut file, after writing what it decoded). */
long long framesByFfmpeg(const juce::File& folder, const juce::File& file)
{
    const auto raw = folder.getChildFile("decoded.raw");
    run(folder, "ffmpeg -nostdin -v quiet -y -i '" + file.getFullPathName().toStdString() + "' -f f32le -ac 2 '" +
                    raw.getFullPathName().toStdString() + "'");
    return raw.existsAsFile() ? raw.getSize() / 8 : -1;
}
} // namespace

TEST(WizardDamagedImport, ACutFileImportsWhatItHoldsAndIsReportedDamaged)
{
    for (const auto& c : cutFiles)
    {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const juce::File folder(scratch.path());
        ASSERT_TRUE(run(folder, "sox -n -r 48000 -c 2 -b 16 t.wav synth 10 pinknoise gain -6"));
        ASSERT_TRUE(run(folder, c.make));
        const auto full = folder.getChildFile("full" + folder.getChildFile(c.name).getFileExtension());
        ASSERT_TRUE(full.existsAsFile());
        const auto file = folder.getChildFile(c.name);
        const auto kept = static_cast<long long>(static_cast<double>(full.getSize()) * c.kept);
        ASSERT_TRUE(run(folder, "head -c " + std::to_string(kept) + " '" + full.getFullPathName().toStdString() +
                                    "' > '" + file.getFullPathName().toStdString() + "'"));
        const auto frames = framesByFfmpeg(folder, file);
        ASSERT_GT(frames, 0);

        ImportWizard wizard;
        ASSERT_EQ(wizard.importFiles({file}), 1);
        ASSERT_TRUE(finishClipTasks(wizard));
        // At 44.1 kHz; one codec block of tolerance, as decoders differ in the last partial block.
        const double expected = static_cast<double>(frames) * 44100.0 / 48000.0;
        EXPECT_NEAR(static_cast<double>(wizard.m_clip->getLength()), expected, 4410.0);
        if (c.damaged)
        {
            EXPECT_LT(wizard.m_clip->getLength(), static_cast<long long>(c.kept * 10.0 * 44100.0) + 4410);
            ASSERT_EQ(wizard.importAlerts.size(), 1u);
            EXPECT_NE(wizard.importAlerts[0].find(std::string(c.name) + ": The file is damaged"), std::string::npos)
                << wizard.importAlerts[0];
        }
        else
        {
            EXPECT_EQ(wizard.m_clip->getLength(), 10 * 44100);
            EXPECT_TRUE(wizard.importAlerts.empty()) << wizard.importAlerts[0];
        }
    }
}
} // namespace wizardDamagedImportTest

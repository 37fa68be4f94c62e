// The FFmpeg libraries are opened when a file first needs them, not at start.
#include "files/ffmpeg/FfmpegLibrary.h"

#include "files/codec/MediaFileFormatManager.h"
#include "files/ffmpeg/FfmpegDecoder.h"
#include "files/wav/WaveEncoder.h"
#include "tests/files/support/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::files;
using namespace zelvane::test;

namespace
{
// RTLD_NOLOAD makes dlopen answer only for a library that is already in the process, so asking
// does not itself load libavformat.
bool libraryIsMapped()
{
    // The name is built from the major version of the headers, so major 60 would ask for
    // "libavformat.so.60". A successful call takes a reference even with RTLD_NOLOAD, which is why
    // the handle is closed again.
    void* handle = ::dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    ::dlclose(handle);
    return true;
}
} // namespace

// Under ctest each test runs in its own process, so nothing before this one has opened a file.
TEST(FfmpegLibrary, IsOpenedByTheFirstFileThatNeedsItOnly)
{
    if (!haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    // The loaded state belongs to the whole process, so the checks below mean nothing once another
    // test has opened a file through FFmpeg.
    if (FfmpegLibrary::isLoaded())
        GTEST_SKIP() << "an earlier test of this process opened a file through FFmpeg";
    ScratchFolder folder;
    const std::string wav = folder.child("tones.wav");
    WaveEncoder encoder;
    ASSERT_TRUE(encodeFile(encoder, wav, makeTones(2, 4410)));
    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    std::string error;
    EXPECT_NE(manager.createAudioDecoderFromFile(File(wav), error, nullptr), nullptr) << error;
    EXPECT_FALSE(libraryIsMapped());
    EXPECT_FALSE(FfmpegLibrary::isLoaded());

    const std::string m4a = folder.child("tones.m4a");
    // The encoding runs in a separate ffmpeg process and maps nothing into this one.
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -i '" + wav + "' -c:a aac '" + m4a + "'"), 0);
    FfmpegDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(m4a)));
    EXPECT_TRUE(FfmpegLibrary::isLoaded());
    EXPECT_TRUE(libraryIsMapped());
}

// FFmpeg's own log lines go to the handler the program sets, never to the standard error
// stream: a damaged file says why through the handler and leaves stderr clean.
TEST(FfmpegLibrary, LogLinesGoToTheHandlerNotToStderr)
{
    if (!haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    ScratchFolder folder;
    const std::string wav = folder.child("tones.wav");
    WaveEncoder encoder;
    ASSERT_TRUE(encodeFile(encoder, wav, makeTones(2, 44100)));
    const std::string m4a = folder.child("cut.m4a");
    // By default ffmpeg writes the moov atom after the audio data, so the first 3000 bytes of the
    // file do not contain it.
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -i '" + wav + "' -c:a aac '" + folder.child("whole.m4a") +
                         "' && head -c 3000 '" + folder.child("whole.m4a") + "' > '" + m4a + "'"),
              0);
    ASSERT_NE(FfmpegLibrary::load(), nullptr);

    std::vector<std::string> lines;
    // The handler holds a reference to the local vector, so the previous handler must be back
    // before the test returns.
    auto previous = FfmpegLibrary::setLogHandler([&lines](int, const std::string& line) { lines.push_back(line); });
    const std::string errors = folder.child("stderr.txt");
    std::fflush(stderr);
    // Redirecting the descriptor itself also catches text written by C code inside the libraries.
    // There is no ASSERT until it is restored, since an early return would leave stderr pointing
    // at the scratch file.
    const int saved = ::dup(2);
    const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    FfmpegDecoder decoder;
    const bool opened = decoder.openFile(File(m4a));
    // Buffered text must reach the scratch file before descriptor 2 is switched back.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    FfmpegLibrary::setLogHandler(previous);

    EXPECT_FALSE(opened);
    EXPECT_TRUE(readFileBytes(errors).empty())
        << std::string(readFileBytes(errors).begin(), readFileBytes(errors).end());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("moov atom not found"), std::string::npos) << lines.front();
}

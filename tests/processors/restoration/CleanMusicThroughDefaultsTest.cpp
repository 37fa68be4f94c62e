#include "processors/restoration/DuVirurProcessor.h"
#include "processors/restoration/ViZivodDialogueProcessor.h"
#include "processors/restoration/ViZivodProcessor.h"

#include "tests/dsp/restoration/TonalMaterial.h"
#include "tests/processors/restoration/DenoiseTestSupport.h"
#include "tests/support/RestorationMetrics.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace cleanMusicThroughDefaultsTest
{
using namespace zelvane::test;
using namespace velmor::audio;
namespace material = zelvane::test::material;

// Clean music through a repair or de-noise at its factory defaults, 512 samples a call: what
// comes out is the music itself (SI-SDR above 40 dB from the second second on), whether its
// notes are held or decay like a piano, for the de-click and the de-noise also with a bass round
// the mains and drums, and for the de-noise and the dialogue de-click with dense music and drums,
// whose steady breath and room the de-noise's adaptive floor settles on like hiss (it kept 29-30 dB
// when it took them away).
TEST(CleanMusicThroughDefaults, ComesOutUnchanged)
{
    constexpr double rate48k = 48000.0;
    const auto length = static_cast<size_t>(10 * rate48k);
    const auto from = static_cast<size_t>(rate48k);
    const auto bass = material::bassMusic(71, rate48k, length);
    const auto chords = material::sustainedMusic(72, rate48k, length);
    const auto piano = material::decayingPiano(73, rate48k, length, 0.5);
    const auto dense = material::denseMusic(74, rate48k, length);
    using Make = std::function<std::unique_ptr<BaseAudioProcessor>()>;
    const Make declick = [] { return std::make_unique<ViZivodProcessor>(); };
    const Make denoise = [] { return std::make_unique<DuVirurProcessor>(); };
    const Make dialogue = [] { return std::make_unique<ViZivodDialogueProcessor>(); };
    struct Case
    {
        const char* what;
        const Make& make;
        const material::Samples& music;
    };
    const Case cases[] = {{"de-click, bass music with drums", declick, bass},
                          {"de-click, held chords", declick, chords},
                          {"de-click, piano", declick, piano},
                          {"de-noise, held chords", denoise, chords},
                          {"de-noise, bass music with drums", denoise, bass},
                          {"de-noise, piano", denoise, piano},
                          {"de-noise, dense music with drums", denoise, dense},
                          {"dialogue de-click, held chords", dialogue, chords},
                          {"dialogue de-click, piano", dialogue, piano},
                          {"dialogue de-click, dense music with drums", dialogue, dense}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto processor = c.make();
        ASSERT_TRUE(processor->setFormat(denoiseFormat(1, rate48k), denoiseFormat(1, rate48k)));
        const auto out = metrics::processAligned(*processor, {c.music}, 512).front();
        EXPECT_GT(metrics::siSdrDb(c.music, out, from), 40.0);
    }
}
} // namespace cleanMusicThroughDefaultsTest

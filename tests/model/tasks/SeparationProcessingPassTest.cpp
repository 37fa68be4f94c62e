#include "dsp/processor/BaseAudioWriter.h"
#include "model/tasks/ProcessingPass.h"
#include "neural/separation/SourceSeparation.h"
#include "tests/neural/separation/SeparationTestModels.h"

#include <gtest/gtest.h>

namespace zelvane::test
{
namespace
{
class KeepingWriter : public velmor::audio::BaseAudioWriter
{
public:
    int write(const velmor::audio::Signal32& block) override
    {
        written = velmor::audio::Signal32::concatenate(written, block);
        return block.getNumSamples();
    }
    velmor::audio::Signal32 written{2, 0};
};
} // namespace

// Applying the separation with every stem at 0 dB must give back the range itself: neither
// shifted by what the separation holds back nor cut short at its end.
TEST(SeparationProcessingPass, AllStemsAtZeroDecibelsApplyAsTheRangeItself)
{
    const velmor::audio::Signal32 source = noise(2, 30000, 21, 0.5f);
    velmor::audio::SourceSeparation separation(2);
    ASSERT_TRUE(separation.setModels(constantStemModels({1.0f, -2.0f, 0.5f, 3.0f, 0.0f})));
    const auto format = defaultFormat(2, 48000.0);
    ASSERT_TRUE(separation.setFormat(format, format));
    SignalReader reader(source);
    KeepingWriter writer;
    const long long total = 20000;
    ASSERT_TRUE(velmor::audio::ProcessingPass::run(reader, separation, writer, 2, 512, total,
                                                   separation.getProcessingInfo(), [](long long) { return true; }));
    ASSERT_EQ(writer.written.getNumSamples(), total);
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < total; ++i)
            worst = std::max(worst, std::abs(writer.written.getReadPointer(c)[i] - source.getReadPointer(c)[i]));
    EXPECT_LT(worst, 2e-5f);
}
} // namespace zelvane::test

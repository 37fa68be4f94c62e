/*
 * Pulls blocks from a reader through a processor into a writer until the wanted number of output
 * samples is written. The leading latency samples are dropped and the surplus at the end is cut.
 * The caller positions the reader and prepares the processor beforehand.
 */
#include "model/tasks/ProcessingPass.h"

#include "core/localization/Translator.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseAudioReader.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "model/content/TemporarySegmentManager.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmor::audio
{
namespace
{
// Blocks of input granted beyond what the reported timing needs before a processor that
// delivers nothing more counts as stuck.
constexpr long long spareBlocks = 64;
} // namespace

bool ProcessingPass::run(BaseAudioReader& reader, BaseAudioProcessor& processor, BaseAudioWriter& writer, int channels,
                         int blockSize, long long total, const ProcessingInfo& info,
                         const std::function<bool(long long written)>& afterBlock)
{
    const double ratio = info.lengthRatio > 0.0 ? info.lengthRatio : 1.0;
    const long long skipTotal = std::max(0, info.latency);
    // Converts the output still owed into input: 1000 samples plus a latency of 200 at ratio 0.5
    // need 2400, before the delay and spare blocks are added. The limit ends a run whose processor
    // delivers nothing more.
    const long long inputLimit = static_cast<long long>(std::ceil(static_cast<double>(total + skipTotal) / ratio)) +
                                 std::max(0, info.processingDelay) + spareBlocks * blockSize;

    long long toSkip = skipTotal;
    long long written = 0;
    long long consumed = 0;
    Signal32 block(channels, blockSize);
    while (written < total)
    {
        if (consumed > inputLimit)
            throw std::runtime_error(
                localization::translate("The processor stopped delivering audio before the selection was complete."));
        reader.read(block);
        consumed += blockSize;
        Signal32 output = processor.process(block, false);
        int offset = 0;
        int length = output.getNumSamples();
        if (toSkip > 0)
        {
            // Latency may span blocks: with 300 to skip and outputs of 256, the first is dropped
            // whole and the second loses 44 samples.
            const int skipped = static_cast<int>(std::min<long long>(toSkip, length));
            toSkip -= skipped;
            offset = skipped;
            length -= skipped;
        }
        length = static_cast<int>(std::min<long long>(length, total - written));
        if (length > 0)
        {
            const Signal32 part =
                offset == 0 && length == output.getNumSamples() ? output : output.extractSection(offset, length);
            // A short write would leave a gap in the result, so it ends the run.
            if (writer.write(part) != length)
                throw std::runtime_error(TemporarySegmentManager::getWriteFailureMessage(0));
            written += length;
        }
        // Called even when a block delivered nothing, so that a cancel also works while latency is
        // being skipped.
        if (!afterBlock(written))
            return false;
    }
    return true;
}
} // namespace velmor::audio

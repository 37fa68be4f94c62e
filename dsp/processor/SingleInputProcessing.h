#pragma once

#include "dsp/signal/Signal32.h"

#include <vector>

namespace velmor::audio
{
/** The many-input form of a processor that takes one input: its single-block form on the first
    input, the result as the only output. */
template <typename Processor>
void processSingleInput(Processor& processor, const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs,
                        bool bypass)
{
    if (inputs.empty())
    {
        outputs.clear();
        return;
    }
    // The caller's last output still shares the working block: let it go first, so that the
    // block is not copied.
    if (&outputs != &inputs)
        outputs.clear();
    // Moved in: assign would copy the result, counting the block's holders up and down again.
    Signal32 result = processor.process(inputs[0], bypass);
    outputs.resize(1);
    outputs[0] = std::move(result);
}
} // namespace velmor::audio

#pragma once

#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/signal/ChannelFormatConversion.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Recombines channels: every output channel is a weighted sum of all input channels, with a
    gain in percent and a polarity switch per pair. The matrix covers up to maxChannels inputs
    and outputs; formats with more channels are refused. */
class ChannelMixerProcessor : public ChannelFormatConversion, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("ChannelMixerProcessor").type;
    static constexpr int maxChannels = 10;
    static constexpr int numPairs = maxChannels * maxChannels;

    static constexpr int levelIndex(int output, int input) { return maxChannels * output + input; }
    static constexpr int invertIndex(int output, int input) { return numPairs + maxChannels * output + input; }

    ChannelMixerProcessor();
    ~ChannelMixerProcessor() override;

    /** False, with the format stored but nothing mixed, for more than maxChannels channels on
        either side or differing sample rates. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    Signal32 process(const Signal32& input, bool bypass) override;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override;
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;

    /** Why the last format was refused, or empty. */
    std::string getFormatError() const;

private:
    /** Signed linear weights from the parameters; called with m_lock held. */
    void updateWeightMatrix();

    std::array<TypedProcessorParameter<float>, numPairs> m_levels;
    std::array<BoolProcessorParameter, numPairs> m_inverts;
    // Held while a block is mixed and while the format or the weights change, so that a format
    // change on another thread never meets a half-replaced matrix.
    mutable std::mutex m_lock;
    std::array<float, numPairs> m_weights{};
    int m_inputs = 0;
    int m_outputs = 0;
    bool m_mixing = false;
    std::string m_formatError;
    // Reused from block to block so that steady processing allocates nothing.
    Signal32 m_output;
};
} // namespace velmor::audio

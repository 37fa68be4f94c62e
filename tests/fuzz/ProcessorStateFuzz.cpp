// Feeds arbitrary bytes to the processor-state reader and to the processor-chain state reader.
// A load either fails and changes nothing, or succeeds and then saves a state that loads back
// into fresh processors and, after one round, saves byte for byte the same.
#include "dsp/processor/BaseCustomData.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/processor/ProcessorRegistry.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "tests/fuzz/ProcessorStateRoundTrip.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
using namespace velmor::audio;

// The seed corpus (make_processor_state_seeds.py) is written with these identifiers.
class FuzzGain : public BaseAudioProcessor
{
public:
    static constexpr velmor::UUID m_uuid{0x5EED0101, 0x0001, 0x4001, {0x80, 1, 2, 3, 4, 5, 6, 7}};

    FuzzGain()
    {
        m_gain.initialize("Gain", "dB", -60.0f, 12.0f, 0.0f, 1);
        m_invert.initialize("Invert", "", false);
        m_steps.initialize("Steps", "", 0, 100, 3, 0);
        addParameter(&m_gain);
        // A null entry puts a gap between Gain and Invert, so saving and loading must both cope
        // with a slot that holds no parameter.
        addParameter(nullptr);
        addParameter(&m_invert);
        addParameter(&m_steps);
    }
    std::string getName() const override { return "Gain"; }
    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }

    TypedProcessorParameter<float> m_gain;
    BoolProcessorParameter m_invert;
    TypedProcessorParameter<int> m_steps;
};

class FuzzCurve : public BaseAudioProcessor, public BaseCustomData
{
public:
    static constexpr velmor::UUID m_uuid{0x5EED0102, 0x0002, 0x4002, {0x80, 1, 2, 3, 4, 5, 6, 8}};

    FuzzCurve()
    {
        m_level.initialize("Level", "%", 0.0f, 100.0f, 50.0f, 2);
        addParameter(&m_level);
    }
    std::string getName() const override { return "Curve"; }
    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }

    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override
    {
        elements.emplace_back("Curve", m_curve.data(), static_cast<int>(m_curve.size()));
    }
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override
    {
        // Elements of other names are passed over, and a list without a curve leaves m_curve as it
        // was. If the name occurs twice the last one wins, as assign replaces the contents.
        for (const auto& element : elements)
        {
            if (element.getName() != "Curve")
                continue;
            auto& data = *element.getData();
            // The vector takes its size from the stream, which is then rewound and read from the
            // start: a five-byte element gives five zeros that the read overwrites.
            m_curve.assign(static_cast<size_t>(data.getLength()), 0);
            data.setPosition(0);
            if (!m_curve.empty())
                data.read(m_curve.data(), static_cast<int>(m_curve.size()));
            // The same bytes through the stored-signal reader.
            try
            {
                // The decoded signal is dropped, as only the reading matters here. Its
                // std::length_error must not escape: m_curve is already replaced, and the fuzzer's
                // loadState takes that exception for a failed load, which checkStateRoundTrip
                // requires to change nothing.
                ProcessorDataElement("Signal", m_curve.data(), static_cast<int>(m_curve.size())).readSignal();
            }
            catch (const std::length_error&)
            {
            }
        }
    }

    TypedProcessorParameter<float> m_level;
    // Not empty by default, so a refused load that cleared the curve shows up as a changed saved
    // state.
    std::vector<uint8_t> m_curve{1, 2, 3};
};

ProcessorRegistry& registry()
{
    // Built on first use and kept until the program ends, so the raw pointer given to each chain
    // stays valid between inputs.
    static ProcessorRegistry instance = []
    {
        ProcessorRegistry r;
        r.addProcessor<FuzzGain>();
        r.addProcessor<FuzzCurve>();
        r.addProcessor<CompositeAudioProcessor>();
        return r;
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    zelvane::fuzz::checkStateRoundTrip([] { return std::make_shared<FuzzGain>(); }, data, size);
    zelvane::fuzz::checkStateRoundTrip([] { return std::make_shared<FuzzCurve>(); }, data, size);
    // checkStateRoundTrip calls make up to three times, so the factory is set inside the lambda:
    // the chains that reload a saved state need it as much as the first.
    zelvane::fuzz::checkStateRoundTrip(
        []
        {
            auto chain = std::make_shared<CompositeAudioProcessor>();
            chain->setProcessorFactory(&registry());
            return chain;
        },
        data, size);
    return 0;
}

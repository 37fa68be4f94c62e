#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/signal/Signal32.h"

#include <array>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace velmor::audio
{
/** The shared base of the late-reverb generators: reverb time, freeze, room size and three
    five-band equalisers (decay, output and input), at the indices the reverberation core uses
    for the same settings, so that values can be copied across by index. */
class BaseLateReverb : public BaseAudioProcessor
{
public:
    enum ParameterIndex
    {
        reverbTime = 8,
        freeze = 9,
        roomSize = 10,
        decayEq = 18,
        outputEq = 37,
        inputEq = 56,
        numBaseParameters = 75
    };

    /** Offsets inside one equaliser block of 19 parameters. */
    enum EqOffset
    {
        lowCutEnable = 0,
        lowCutFrequency,
        lowCutSlope,
        lowShelfEnable,
        lowShelfFrequency,
        lowShelfGain,
        lowShelfSlope,
        peakEnable,
        peakFrequency,
        peakGain,
        peakBandWidth,
        peakSlope,
        highShelfEnable,
        highShelfFrequency,
        highShelfGain,
        highShelfSlope,
        highCutEnable,
        highCutFrequency,
        highCutSlope,
        eqSize
    };

    /** One row of a parameter table. */
    struct ParameterRow
    {
        int index;
        std::string name;
        bool isSwitch;
        const char* unit;
        float minimum;
        float maximum;
        float defaultValue;
        int decimals;
        int scale;
    };

    /** The 19 rows of one equaliser from index base on; the decay equaliser sets times in
        percent where the level equalisers set gains in dB. */
    static std::vector<ParameterRow> equaliserRows(int base, const std::string& prefix, bool isDecay, bool isInput);

    /** Initialises the parameters of the rows in order, floats and switches from their own
        arrays, and points each row's slot at its parameter. */
    template <size_t Floats, size_t Switches>
    static void
    initialiseRows(const std::vector<ParameterRow>& rows, std::array<TypedProcessorParameter<float>, Floats>& floats,
                   std::array<BoolProcessorParameter, Switches>& switches, std::vector<ProcessorParameter*>& slots)
    {
        size_t nextFloat = 0;
        size_t nextSwitch = 0;
        for (const auto& row : rows)
        {
            ProcessorParameter* parameter = nullptr;
            if (row.isSwitch)
            {
                auto& p = switches.at(nextSwitch++);
                p.initialize(row.name, row.unit, row.defaultValue != 0.0f);
                parameter = &p;
            }
            else
            {
                auto& p = floats.at(nextFloat++);
                p.initialize(row.name, row.unit, row.minimum, row.maximum, row.defaultValue, row.decimals, row.scale);
                parameter = &p;
            }
            slots.at(static_cast<size_t>(row.index)) = parameter;
        }
    }

    BaseLateReverb();
    ~BaseLateReverb() override;

    /** The output equaliser's magnitude times the input equaliser's at each frequency (Hz). */
    Signal32 getEqFrequencyResponse(const std::vector<float>& frequencies) const;

    /** Samples at the start of the response that the late reverb leaves to the early
        reflections. */
    virtual int getMinimumEarlyReflectionLength() const = 0;
    using BaseAudioProcessor::process;
    /** Sizes output to channels by n silent samples, reusing its storage when it can. */
    static void silence(Signal32& output, int channels, int n);
    /** One block (no bypass) into output, whose storage is reused when it is large enough and
        not shared: the late reverbs override it so that steady processing allocates nothing.
        This one hands on the returned block. */
    virtual void process(const Signal32& input, Signal32& output);
    /** Given the early-reflection responses (one per output speaker, one channel per input
        speaker), the late reverb's own contribution to them, of the same shape. */
    virtual std::vector<Signal32> getEarlyReflectionsIRs(const std::vector<Signal32>& irs) = 0;

    /** With an owner that rebuilds: processing leaves the designs that settings need (filters,
        response curves) to rebuild, which the owner runs off the processing thread. */
    void setRebuiltElsewhere(bool elsewhere) { m_rebuiltElsewhere.store(elsewhere); }
    bool isRebuiltElsewhere() const { return m_rebuiltElsewhere.load(); }
    /** Designs what the current settings need and hands it over at a block boundary; what it
        replaces is released on the calling thread. For the owner's updater thread. */
    virtual void rebuild() {}
    /** For an owner that keeps this reverb idle beside another: makes it ready to take over in
        blocks of blockSize without allocating. Allocates only when the size is new; may reset. */
    virtual void prepareIdle(int blockSize) { (void)blockSize; }

    /** Rates this class and its generators accept: sizes derived from them stay bounded. */
    static bool isUsableSampleRate(double rate);

protected:
    /** For generators with parameters of their own: index -> parameter (which may still be
        unconstructed; only its address is stored). Slots between stay empty. */
    explicit BaseLateReverb(const std::vector<std::pair<int, ProcessorParameter*>>& extra);

    float value(int index) const { return getParameterValue(index); }
    bool isOn(int index) const { return getParameterValue(index) != 0.0f; }

private:
    std::atomic<bool> m_rebuiltElsewhere{false};
    std::array<TypedProcessorParameter<float>, 44> m_floats;
    std::array<BoolProcessorParameter, 16> m_switches;
};
} // namespace velmor::audio

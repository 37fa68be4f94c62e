/*
 * Turns a table of noise bursts into one impulse response per output channel and convolves the
 * input with them. All the design happens in setFormat, which reads the parameters, colours
 * Gaussian noise with the late reverb's equaliser, takes the late reverb's own early part as a
 * base and adds the bursts of the chosen pattern to it. The finished responses go into the filter,
 * and the ready flag then opens the way for process, which puts out silence until that has
 * happened once. The late reverb pointer has to be set before setFormat, which fails without it.
 * One recursive mutex covers design, reset and processing, so a block waits while a design is
 * running.
 */
#include "dsp/reverb/EarlyReflections.h"

#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/NoiseGenerator.h"
#include "dsp/reverb/BaseLateReverb.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/SpeakerDescription.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace velmor::audio
{
namespace
{
using C = EarlyReflections::Cluster;

// Indexed by the value of EarlyReflectionsType, so the order of the fifteen rows must follow that
// enum. setFormat reads the delay of entry 1 as a time unit of the pattern, hence a row needs at
// least two entries.
const std::vector<C> patterns[15] = {
    {{0, 18, 1, 1},
     {3, 12, -0.9f, 1},
     {6, 15, 0.9f, 1.5f},
     {9, 9, -0.9f, 1.5f},
     {12, 6, 0.9f, 2},
     {15, 0, -0.9f, 2},
     {18, 2, 0.9f, 2.5f},
     {21, -4, -0.9f, 2.5f},
     {24, 0, 0.9f, 2.5f},
     {27, -6, -0.9f, 2.5f}},
    {{0, 0, 1, 1},
     {3, 6, -0.8f, 1},
     {6, 15, 0.9f, 2},
     {9, 9, -0.9f, 2},
     {12, 9, 0.9f, 2},
     {15, 3, -0.9f, 2},
     {18, 6, 0.9f, 2},
     {21, 0, -0.9f, 2},
     {24, 3, 0.9f, 2},
     {27, -3, -0.9f, 2}},
    {{0, -6, 1, 1},
     {3, -12, -0.8f, 1},
     {6, 6, 0.9f, 1.5f},
     {9, 0, -0.8f, 1.5f},
     {12, 12, 0.9f, 2},
     {15, 6, -0.9f, 2},
     {18, 6, 0.9f, 2},
     {21, 0, -0.9f, 2},
     {24, 0, 0.9f, 2},
     {27, -6, -0.9f, 2}},
    {{0, -9, 1, 1},
     {3, -15, -0.8f, 1},
     {6, -3, 0.9f, 1.5f},
     {9, -9, -0.8f, 1.5f},
     {12, 3, 0.9f, 2},
     {15, -3, -0.9f, 2},
     {18, 9, 0.9f, 2},
     {21, 3, -0.9f, 2},
     {24, 12, 0.9f, 2},
     {27, 6, -0.9f, 2},
     {30, 6, -0.9f, 2},
     {33, 0, -0.9f, 2}},
    {{0, 21, 1, 1},
     {3, 15, -0.9f, 1},
     {6, 18, 0.9f, 1.5f},
     {9, 12, -0.9f, 1.5f},
     {12, 6, 0.8f, 2},
     {15, 0, -0.8f, 2},
     {18, 0, 0.7f, 2},
     {21, -6, -0.7f, 2},
     {24, -3, 0.6f, 2},
     {27, -9, -0.6f, 2}},
    {{0, 18, 0, 2},
     {3, 15, 0, 4},
     {6, 3, 0, 8},
     {9, 0, 0, 8},
     {12, -6, 0, 8},
     {15, -6, 0, 8},
     {18, -6, 0, 8},
     {21, -6, 0, 8},
     {24, -6, 0, 8},
     {27, -6, 0, 8},
     {30, -6, 0, 8}},
    {{0, 18, 1, 2},
     {3, 15, -1, 4},
     {6, 3, 1, 8},
     {9, 0, -1, 8},
     {12, -6, 1, 8},
     {15, -6, -1, 8},
     {18, -6, 1, 8},
     {21, -6, -1, 8},
     {24, -6, 1, 8},
     {27, -6, -1, 8},
     {30, -6, 1, 8}},
    {{3, 15, 0.8f, 1},
     {4.8f, 6, -0.9f, 1.2f},
     {7.1f, 4, 0.8f, 2},
     {12.2f, 6, -0.8f, 2},
     {17.7f, 13, 0.2f, 2.5f},
     {24, 3, -0.8f, 3},
     {30, 5, -0.7f, 3},
     {42, 8, 0.4f, 4}},
    {{2.5f, -15, 1, 2.5f},
     {5, 3, 1, 2.5f},
     {7.5f, -18, -1, 2.5f},
     {10, 0, -1, 2.5f},
     {12.5f, -6, 1, 2.5f},
     {15, 12, 1, 2.5f},
     {17.5f, -15, -1, 2.5f},
     {20, 3, -1, 2.5f},
     {22.5f, -15, 1, 2.5f},
     {25, 3, 1, 2.5f},
     {27.5f, -18, -1, 2.5f},
     {30, 0, -1, 2.5f}},
    {{2.5f, -15, 1, 2.5f},  {5, 3, 1, 2.5f},   {7.5f, -18, -1, 2.5f},  {10, 0, -1, 2.5f},
     {12.5f, -6, 1, 2.5f},  {15, 12, 1, 2.5f}, {17.5f, -9, -1, 2.5f},  {20, 9, -1, 2.5f},
     {22.5f, -9, 1, 2.5f},  {25, 9, 1, 2.5f},  {27.5f, -12, -1, 2.5f}, {30, 6, -1, 2.5f},
     {32.5f, -15, 1, 2.5f}, {35, 3, 1, 2.5f},  {37.5f, -15, -1, 2.5f}, {40, 3, -1, 2.5f},
     {42.5f, -15, 1, 2.5f}, {45, -3, 1, 2.5f}, {47.5f, -12, -1, 2.5f}, {50, -6, -1, 2.5f}},
    {{3, 12, 1, 2},
     {6, 6, -1, 2.1f},
     {9, 8, 1, 2.2f},
     {12, 3, -1, 2.3f},
     {15, 6, 1, 2.4f},
     {18, 0, -1, 2.5f},
     {21, 3, 1, 2.6f},
     {24, -3, -1, 2.7f},
     {27, 0, 1, 2.8f},
     {30, -6, -1, 2.9f},
     {33, -3, 1, 3},
     {36, -9, -1, 3.1f}},
    {{3, 12, 1, 2}, {6, 6, -1, 2}, {9, 3, 1, 2}, {12, -3, -1, 2}, {15, -3, 1, 2}, {18, -9, -1, 2}},
    {{3, 0, 1, 2}, {6, 0, -1, 2}, {9, 12, 1, 2}, {12, 0, -1, 2}, {15, -6, 1, 2}, {18, -6, -1, 2}},
    {{3, 0, 1, 2},
     {6, 0, -1, 2},
     {9, 9, 1, 2},
     {12, 6, -1, 2},
     {15, 2, 1, 2},
     {18, 0, -1, 2},
     {21, -4, 1, 2},
     {24, -10, -1, 2}},
    {{3, -12, 1, 2},
     {6, -12, -1, 2},
     {9, -6, 1, 2},
     {12, -6, -1, 2},
     {15, 0, 1, 2},
     {18, 0, -1, 2},
     {21, 6, 1, 2},
     {24, 6, -1, 2},
     {27, 12, 1, 2},
     {30, 12, -1, 2}},
};

// In the same order as the enum and the rows of patterns; a type added to one has to be added to
// all three at the same place.
const std::vector<std::string> labelsOfTypes{
    "Room",       "Hall (near)",  "Hall (middle)", "Hall (far)",        "Chamber",
    "Mono plate", "Stereo plate", "Outdoor",       "Digital 1 (short)", "Digital 2 (long)",
    "Tiled",      "Wide (short)", "Wide (medium)", "Wide (long)",       "Reverse"};
} // namespace

// The unit one-sample response is a placeholder: process does not reach the filter before
// setFormat has set the ready flag.
EarlyReflections::EarlyReflections() : m_filter(Signal32(1, 1, 1.0f))
{
    struct FloatRow
    {
        // Place in the parameter list, taken from ParameterIndex, whose values leave gaps.
        int index;
        const char* name;
        const char* unit;
        float minimum, maximum, defaultValue;
    };
    const FloatRow rows[] = {{level, "EarlyReflectionsLevel", "dB", -48, 18, 0},
                             {reverbTime, "ReverbTime", "s", 0.1f, 32, 2},
                             {roomSize, "Room Size", "%", 0, 100, 40},
                             {leftRightPan, "ER Left/Right Pan", "%", -100, 100, 0},
                             {backFrontPan, "ER Back/Front Pan", "%", -100, 100, 0},
                             {bottomTopPan, "ER Bottom/Top Pan", "%", -100, 100, 0},
                             {leftRightDivergence, "ER Left/Right Divergence", "%", 0, 100, 100},
                             {backFrontDivergence, "ER Back/Front Divergence", "%", 0, 100, 100},
                             {bottomTopDivergence, "ER Bottom/Top Divergence", "%", 0, 100, 100}};
    // One slot per index up to numParameters, 93 in all, of which ten get a parameter. The rest
    // stay null and are added as null, which keeps the indices in step with ParameterIndex; loops
    // over the parameters must therefore test for null.
    std::vector<ProcessorParameter*> slots(numParameters, nullptr);
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        m_floats[i].initialize(rows[i].name, rows[i].unit, rows[i].minimum, rows[i].maximum, rows[i].defaultValue, 1);
        slots[static_cast<size_t>(rows[i].index)] = &m_floats[i];
    }
    m_type.initialize("EarlyReflectionsType", "", labelsOfTypes, EarlyReflectionsType::wideMedium);
    slots[type] = &m_type;
    for (auto* p : slots)
        addParameter(p);
}

EarlyReflections::~EarlyReflections() = default;

const std::vector<std::string>& EarlyReflections::getTypeLabels()
{
    return labelsOfTypes;
}

const std::vector<EarlyReflections::Cluster>& EarlyReflections::getPattern(int typeIndex)
{
    // Clamping makes an out-of-range type use the first or last pattern instead of reading past
    // the table.
    return patterns[std::clamp(typeIndex, 0, 14)];
}

int EarlyReflections::equalizerLength(double rate)
{
    const double target = rate / 25.0;
    int lower = 1;
    // Ends with the largest power of two not above the target, or 1 for a target below 2. At 48000
    // Hz the target is 1920, lower becomes 1024 and upper 2048; 2048 is 128 away and 1024 is 896
    // away, so 2048 is returned.
    while (lower * 2 <= target)
        lower *= 2;
    const int upper = lower * 2;
    return (upper - target) < (target - lower) ? upper : lower;
}

bool EarlyReflections::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    const double fs = input.getSampleRate();
    const int inputs = input.getNumChannels();
    const int outputs = output.getNumChannels();
    if (fs != output.getSampleRate() || !BaseLateReverb::isUsableSampleRate(fs) || inputs == 0 || outputs == 0 ||
        m_lateReverb == nullptr)
        return false;

    m_panning.setFormat(output);
    const int typeIndex = static_cast<int>(m_type.getValue());
    const auto& pattern = getPattern(typeIndex);
    // Room size 0 to 100 % becomes a time scale of 1 to 5; the default of 40 % gives 2.6.
    const float s = getParameterValue(roomSize) / 100.0f * 4.0f + 1.0f;
    // Burst duration in seconds for a cluster of length factor 1, 7.8 ms at the default size. It
    // already contains s.
    const float e0 = 0.003f * s;
    const float t1 = pattern[1].delay;
    int length = std::max(m_lateReverb->getMinimumEarlyReflectionLength(), 0);
    float tmax = 0.0f;
    for (const auto& c : pattern)
    {
        // An upper bound in seconds for the end of a burst: envelope with its rise, the largest
        // front/back shift of three times t1, and the delay. Because e0 contains s already,
        // multiplying the envelope by s again only adds room. For the wide (medium) pattern at 40
        // %, the last cluster gives (2 * 0.00858 + 0.036) * 2.6 = 0.138 s, which is 6635 samples
        // at 48 kHz.
        const float bracket = (c.length * (e0 + e0 / 10.0f) + (3.0f * t1 + c.delay) / 1000.0f) * s;
        length = std::max(length, static_cast<int>(static_cast<double>(bracket) * fs) + 1);
        tmax = std::max(tmax, c.delay);
    }
    // The cap comes last so that it also limits what the late reverb asked for. Bursts reaching
    // past it are cut by the index test in add.
    length = std::min(length, static_cast<int>(maximumResponseSeconds * fs));

    const float g = std::pow(10.0f, getParameterValue(level) / 20.0f);
    const auto gains =
        m_panning.getChannelGains(g, getParameterValue(leftRightPan), getParameterValue(backFrontPan),
                                  getParameterValue(bottomTopPan), getParameterValue(leftRightDivergence),
                                  getParameterValue(backFrontDivergence), getParameterValue(bottomTopDivergence));

    // Linear-phase FIR with the late reverb's equaliser magnitude.
    const int taps = equalizerLength(fs);
    const double lateRate =
        m_lateReverb->getOutputFormat().getSampleRate() > 0.0 ? m_lateReverb->getOutputFormat().getSampleRate() : fs;
    std::vector<float> frequencies(static_cast<size_t>(taps / 2 + 1));
    // The bins run from 0 to half the late reverb's rate, since that is the rate its equaliser
    // works at; fs stands in when it has no output format yet.
    for (size_t i = 0; i < frequencies.size(); ++i)
        frequencies[i] = static_cast<float>(static_cast<double>(i) * lateRate / taps);
    const Signal32 magnitude = m_lateReverb->getEqFrequencyResponse(frequencies);
    ComplexSignal32 spectrum(1, taps / 2 + 1);
    // A real spectrum without phase gives a response symmetric about sample 0. The division by
    // taps is the normalisation of the inverse transform.
    for (int i = 0; i <= taps / 2; ++i)
        spectrum.getWritePointer(0)[i] = {magnitude.getReadPointer(0)[i] / static_cast<float>(taps), 0.0f};
    Signal32 zeroPhase(1, taps);
    FourierTransform transform;
    transform.inverseReal(spectrum, zeroPhase);
    Signal32 equalizer(inputs, taps);
    // Rotates the response by half its length, so the peak moves from sample 0 to sample taps / 2
    // and the symmetry becomes linear phase. With 2048 taps, n = 1024 reads index 0. The same taps
    // go to every input channel because the noise has one channel per input.
    for (int c = 0; c < inputs; ++c)
        for (int n = 0; n < taps; ++n)
            equalizer.getWritePointer(c)[n] = zeroPhase.getReadPointer(0)[(n + taps / 2) % taps];
    FirFilter equalizerFilter(equalizer);

    NoiseGenerator generator;
    generator.initializeGaussian(inputs, 1.0f, 0.0f, 0);
    std::vector<Signal32> noise;
    noise.reserve(static_cast<size_t>(outputs));
    // Entry j holds the noise for output j, with channel i for the path from input i.
    for (int j = 0; j < outputs; ++j)
        noise.push_back(equalizerFilter.applyDirectly(Signal32(generator.generate(length)), false));

    // The late reverb's early part is the base that the bursts are added to. The two resizing
    // steps below bring the result to the expected shape whatever it returned: absent outputs and
    // channels become silence and short responses are padded with zeros, while longer ones keep
    // their length.
    std::vector<Signal32> responses = m_lateReverb->getEarlyReflectionsIRs(noise);
    responses.resize(static_cast<size_t>(outputs));
    for (auto& r : responses)
        if (r.getNumChannels() != inputs || r.getNumSamples() < length)
        {
            Signal32 fitted(inputs, length, 0.0f);
            for (int c = 0; c < std::min(inputs, r.getNumChannels()); ++c)
                std::copy(r.getReadPointer(c), r.getReadPointer(c) + std::min(length, r.getNumSamples()),
                          fitted.getWritePointer(c));
            r = fitted;
        }

    // Chosen so that p * tau reaches 1 at the latest cluster. The channel gain then acts fully on
    // a burst at delay 0 and fades out of the later ones: with gj = 0.5 a burst at 0 is scaled by
    // 0.5, the last one by 0.5 * (1 / 0.5) = 1.
    const float p = 1.0f / (std::max(tmax, 1.0f) * s);
    const float time = getParameterValue(reverbTime);
    for (int j = 0; j < outputs; ++j)
    {
        const SpeakerDescription out = output.getSpeakerDescription(j);
        // Low-frequency channels get no bursts, on either side; their responses keep what the late
        // reverb supplied.
        if (out.isLowFrequencyOnly())
            continue;
        const float gj = gains[static_cast<size_t>(j)];
        // Factor per millisecond: a decay of 60 dB over the reverb time, combined with the
        // compensation set up in p. At 2 s, a burst at 46.8 ms loses about 1.4 dB through the
        // decay. The lower limit of 0.063 keeps the division finite for a muted channel.
        const float base = std::pow(1000.0f, -1.0f / (time * 1000.0f)) * std::pow(1.0f / std::max(gj, 0.063f), p);
        for (int i = 0; i < inputs; ++i)
        {
            const SpeakerDescription in = input.getSpeakerDescription(i);
            if (in.isLowFrequencyOnly())
                continue;
            // Half the front/back distance between the two speakers. It delays the path by up to
            // three times the scaled t1 and lowers it by up to 6 dB when they are at opposite
            // ends.
            const float S = std::fabs(out.y - in.y) * 0.5f;
            const float D = 3.0f * t1 * S * s;
            const float a = std::pow(10.0f, -6.0f * S / 20.0f);
            // Distance along the wider of the two axes, 0 for the same place and 2 for opposite
            // ends. In the amplitude, a side weight of 1 makes the term under the root 2 at d = 0
            // and 0 at d = 2, while -1 does the reverse, so the weight's sign steers a burst to
            // the near or the far side. Dividing by the inputs keeps the summed power independent
            // of their number.
            const float d = std::max(std::fabs(in.x - out.x), std::fabs(in.y - out.y));
            float* dst = responses[static_cast<size_t>(j)].getWritePointer(i);
            const float* src = noise[static_cast<size_t>(j)].getReadPointer(i);
            const int size = responses[static_cast<size_t>(j)].getNumSamples();
            for (const auto& c : pattern)
            {
                const float tau = c.delay * s;
                const float amplitude =
                    0.5f * std::sqrt(std::max(0.0f, 1.0f + c.sideWeight * (1.0f - d)) / static_cast<float>(inputs)) *
                    0.01f * std::pow(10.0f, c.gain / 20.0f) * std::pow(base, tau) * a * gj;
                const int m = static_cast<int>((tau + D) * 0.001f * static_cast<float>(fs));
                // Overlapping bursts of one path weight the same noise samples, so their envelopes
                // simply add up. Indices outside the response are dropped.
                const auto add = [&](int index, float factor)
                {
                    if (index >= 0 && index < size && index < length)
                        dst[index] += factor * src[index];
                };
                if (isWindowed(typeIndex))
                {
                    // The Hann window starts at zero and peaks in the middle, 748 samples long for
                    // length factor 2 at 40 % and 48 kHz. A zero n skips the loop and with it the
                    // division.
                    const int n = static_cast<int>(c.length * e0 * static_cast<float>(fs));
                    for (int q = 0; q < n; ++q)
                        add(m + q, (0.5f - 0.5f * std::cos(2.0f * static_cast<float>(M_PI) * q / n)) * amplitude);
                }
                else
                {
                    // The rise takes a tenth of the fall. Both are exponential between the
                    // amplitude and 24 dB below it, which is the floor of 0.063; the steps are the
                    // rise-th and fall-th roots of that ratio, with 1 standing in where the count
                    // is zero.
                    const int rise = static_cast<int>(e0 / 10.0f * c.length * static_cast<float>(fs));
                    const int fall = static_cast<int>(c.length * e0 * static_cast<float>(fs));
                    const float floor = 0.063095726f;
                    float factor = amplitude * floor;
                    const float up = rise > 0 ? std::pow(floor, -1.0f / rise) : 1.0f;
                    for (int q = 0; q < rise; ++q, factor *= up)
                        add(m + q, factor);
                    // Set afresh so that rounding gathered over the rise does not carry into the
                    // fall.
                    factor = amplitude;
                    const float down = fall > 0 ? std::pow(floor, 1.0f / fall) : 1.0f;
                    for (int q = 0; q < fall; ++q, factor *= down)
                        add(m + rise + q, factor);
                }
            }
        }
    }

    m_filter.setMultipleIRs(responses);
    m_responseLength = length;
    m_ready = true;
    reset();
    // The responses now reflect the current values, so their change marks are cleared.
    for (int i = 0; i < getNumOfParameters(); ++i)
        if (auto* parameter = parameterAt(i))
            parameter->fetchChanged();
    return true;
}

void EarlyReflections::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_filter.reset();
}

Signal32 EarlyReflections::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Before an output format is known, the silence takes the input's channel count.
    const int width = m_outputFormat.getNumChannels() > 0 ? m_outputFormat.getNumChannels() : input.getNumChannels();
    if (bypass || !m_ready || input.getNumSamples() == 0)
        return Signal32(width, input.getNumSamples(), 0.0f);
    return m_filter.processSummed(input);
}

void EarlyReflections::process(const Signal32& input, Signal32& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_ready || input.getNumSamples() == 0)
    {
        const int width =
            m_outputFormat.getNumChannels() > 0 ? m_outputFormat.getNumChannels() : input.getNumChannels();
        // Writes into the caller's signal, as the filter does below, so no new signal is returned
        // per block.
        BaseLateReverb::silence(output, width, input.getNumSamples());
        return;
    }
    m_filter.processSummed(input, output);
}
} // namespace velmor::audio

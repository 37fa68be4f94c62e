/*
 * Fades audio in or out by multiplying each sample with a gain from one of six curve shapes.
 * process reads the range, copies the block, lets applyCurve scale the copy and moves m_position
 * on, so that consecutive blocks continue one curve. The shapes are written for a fade in, with t
 * going from 0 to 1; a fade out uses them with t falling. m_position counts in the same sample
 * numbering as the range.
 */
#include "processors/utility/FadeProcessor.h"

#include "dsp/processor/SingleInputProcessing.h"
#include "processors/utility/FadeUI.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;

/** The raw gain of a shape at t (0 at the start of a fade in, 1 at its end), before limiting;
    values where a shape has no real value are those of the shape's nearer end. */
float rawGain(int function, float base, float rangeDb, double t)
{
    switch (function)
    {
    case FadeProcessor::exponential:
        // The power rises from base to 1; subtracting base and dividing by 1 - base stretches that
        // to 0 .. 1. At -40 dB base is 0.01, and t = 0.5 gives (0.1 - 0.01) / 0.99, about 0.09.
        return (static_cast<float>(std::pow(static_cast<double>(base), 1.0 - t)) - base) / (1.0f - base);
    case FadeProcessor::linear:
        return static_cast<float>(t);
    case FadeProcessor::sinusoidal:
        return static_cast<float>(0.5 - 0.5 * std::cos(pi * t));
    case FadeProcessor::logarithmic:
    {
        // The argument goes from base to 1, so its level goes from rangeDb to 0 dB and the gain
        // from 0 to 1. At -40 dB, t = 0.5 gives 0.505, about -5.9 dB, and a gain of about 0.85.
        const float argument = static_cast<float>(t) * (1.0f - base) + base;
        // Reached when t lies far enough below 0, where the logarithm has no real value.
        if (!(argument > 0.0f))
            return 0.0f;
        return 1.0f - 20.0f * std::log10(argument) / rangeDb;
    }
    case FadeProcessor::powerLinear:
        // Equal power: at the same offset the squared gains of a fade in and a fade out add up to
        // 1, here t + (1 - t).
        return t > 0.0 ? static_cast<float>(std::sqrt(t)) : 0.0f;
    case FadeProcessor::powerSinusoidal:
        return static_cast<float>(std::sqrt(std::max(0.0, 0.5 - 0.5 * std::cos(pi * t))));
    default:
        return 1.0f;
    }
}

float limited(float f)
{
    if (!(f > 0.0f))
        return 0.0f; // also NaN
    return f > 1.0f ? 1.0f : f;
}
} // namespace

FadeProcessor::FadeProcessor()
{
    // The parameters are added in the order of the Parameters enum, so that functionIndex,
    // directionIndex and rangeIndex match.
    m_function.initialize("FadeFunction", "", exponential, powerSinusoidal, exponential, 0);
    addParameter(&m_function);
    m_direction.initialize("FadeDirection", "", fadeIn, fadeOut, fadeOut, 0);
    addParameter(&m_direction);
    m_range.initialize("Range", "dB", -112.0f, 0.0f, -40.0f, 2);
    addParameter(&m_range);
    initializePresetHandling(this);
}

FadeProcessor::~FadeProcessor() = default;

bool FadeProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    BaseAudioProcessor::setFormat(input, output);
    reset();
    return true;
}

std::optional<types::Range<long long>> FadeProcessor::getProcessingRange() const
{
    // Another kind of value is taken as no range: process must not throw on the audio thread.
    const Variant value = getVariant(processingRangeProperty);
    if (value.isEmpty() || !value.holds<types::Range<long long>>())
        return std::nullopt;
    return value.get<types::Range<long long>>();
}

void FadeProcessor::reset()
{
    const auto range = getProcessingRange();
    m_position = range ? range->start : 0;
}

void FadeProcessor::setProcessingPosition(int64_t position)
{
    m_position = position;
}

float FadeProcessor::gainAt(int function, int direction, float rangeDb, long long offset, long long length)
{
    if (length <= 0)
        return 1.0f;
    const auto base = static_cast<float>(std::pow(10.0f, rangeDb / 20.0f));
    // The same replacement as in applyCurve, so that both agree at 0 dB.
    if (base == 1.0f && (function == exponential || function == logarithmic))
        function = linear;
    const double position = static_cast<double>(offset) / static_cast<double>(length);
    // A linear fade out of length 1000 has the gain 0.75 at offset 250.
    return limited(rawGain(function, base, rangeDb, direction == fadeIn ? position : 1.0 - position));
}

void FadeProcessor::applyCurve(int function, int direction, float rangeDb, long long offset, long long length,
                               Signal32& signal)
{
    // A fade of no length has no t: it fades nothing.
    if (length <= 0)
        return;
    const auto base = static_cast<float>(std::pow(10.0f, rangeDb / 20.0f));
    const double position = static_cast<double>(offset) / static_cast<double>(length);
    const double start = direction == fadeIn ? position : 1.0 - position;
    // A fade out steps t downwards: from offset 250 of 1000 it starts at 0.75 and changes by
    // -0.001 per sample.
    const double step = (direction == fadeIn ? 1.0 : -1.0) / static_cast<double>(length);
    // At 0 dB both shapes would divide by zero; their limit is the straight ramp.
    if (base == 1.0f && (function == exponential || function == logarithmic))
        function = linear;
    const int n = signal.getNumSamples();
    for (int c = 0; c < signal.getNumChannels(); ++c)
    {
        float* x = signal.getWritePointer(c);
        // t accumulates by its step, the same way on every channel.
        double t = start;
        for (int i = 0; i < n; ++i)
        {
            x[i] *= limited(rawGain(function, base, rangeDb, t));
            t += step;
        }
    }
}

Signal32 FadeProcessor::process(const Signal32& input, bool bypass)
{
    if (bypass || input.getNumSamples() == 0)
        return input;
    const auto range = getProcessingRange();
    // The early returns leave m_position where it is; only a faded block moves it on.
    if (!range)
        return input;
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    m_output.ensureDimensions(channels, n);
    // applyCurve works in place, so it gets a copy and the input keeps its samples.
    for (int c = 0; c < channels; ++c)
        std::copy_n(input.getReadPointer(c), n, m_output.getWritePointer(c));
    const int64_t position = m_position.load();
    // The curve counts from the start of the range: with a range of 1000 to 5000, position 2000 is
    // offset 1000 of 4000, which is t = 0.25 in a fade in.
    applyCurve(m_function.getValue(), m_direction.getValue(), m_range.getValue(), position - range->start,
               range->end - range->start, m_output);
    m_position = position + n;
    return m_output;
}

void FadeProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

std::shared_ptr<ProcessorUI> FadeProcessor::createUserInterface()
{
    return std::make_shared<FadeUI>(this);
}
} // namespace velmor::audio

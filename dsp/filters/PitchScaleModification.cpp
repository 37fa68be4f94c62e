#include "dsp/filters/PitchScaleModification.h"

#include "dsp/signal/VectorOperations.h"
#include "dsp/signal/WriteZeros.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr float smallestMagnitude = 1e-12f;
/** The envelope moves a bin's level by at most 20 dB either way: enough for any formant, and a
    lone tone, whose envelope is itself, stays the strongest thing around it. */
constexpr float largestLogGain = 2.302585093f;

double principalArgument(double x)
{
    return x - twoPi * std::nearbyint(x / twoPi);
}

int roundToInt(float x)
{
    return static_cast<int>(std::nearbyint(x));
}

/** source's samples into destination's own block, which keeps its storage when large enough. */
template <typename SignalType> void copyInto(const SignalType& source, SignalType& destination)
{
    destination.ensureDimensions(source.getNumChannels(), source.getNumSamples());
    for (int c = 0; c < source.getNumChannels(); ++c)
        std::copy_n(source.getReadPointer(c), source.getNumSamples(), destination.getWritePointer(c));
}
} // namespace

PitchScaleModification::PitchScaleModification()
{
    // Hann analysis window and a Hann synthesis support in the middle of the frame.
    m_lowLatencyWindow = false;
    for (int v = 0; v < numVoices; ++v)
    {
        auto& voice = m_voices[static_cast<size_t>(v)];
        const std::string number = std::to_string(v);
        voice.enable.initialize("EnableVoice" + number, "", v == 0);
        voice.interval.initialize("TransposeInterval" + number, "", 0, 12, 0, 0);
        voice.direction.initialize("TransposeDirection" + number, "", {"Up", "Down"}, up);
        voice.fineTuning.initialize("FineTuning" + number, "", -100.0f, 100.0f, 0.0f, 0);
        voice.volume.initialize("Volume" + number, "", -48.0f, 12.0f, 0.0f, 0);
        voice.pan.initialize("Pan" + number, "", -100.0f, 100.0f, 0.0f, 0);
    }
    for (auto& voice : m_voices)
        addParameter(&voice.enable);
    for (auto& voice : m_voices)
        addParameter(&voice.interval);
    for (auto& voice : m_voices)
        addParameter(&voice.direction);
    for (auto& voice : m_voices)
        addParameter(&voice.fineTuning);
    for (auto& voice : m_voices)
        addParameter(&voice.volume);
    for (auto& voice : m_voices)
        addParameter(&voice.pan);
    m_maintainTimbre.initialize("MaintainTimbre", "", true);
    m_timbreSmoothing.initialize("TimbreSmoothing", "Hz", 10.0f, 2000.0f, 500.0f, 1);
    addParameter(&m_maintainTimbre);
    addParameter(&m_timbreSmoothing);
}

PitchScaleModification::~PitchScaleModification() = default;

bool PitchScaleModification::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    if (input.getNumChannels() != output.getNumChannels())
        return false;
    const int frameSize = nearestPowerOfTwo(static_cast<int>(input.getSampleRate() / 12.5));
    if (frameSize < 8 || !configureFrames(frameSize, frameSize / 8))
        return false;
    m_formants.setFormat(input, output);
    m_formants.setParameterValue(FormantScaling::smoothingWidth, m_timbreSmoothing.getValue(), nullptr, true);
    const int channels = input.getNumChannels();
    const int bins = m_frameSize / 2 + 1;
    m_formants.reserveEnvelope(channels, bins);
    // Every voice's phases, so that switching one on while processing allocates nothing, and the
    // frames' work buffers, so that the first frames allocate nothing either.
    for (auto& voice : m_voices)
    {
        voice.phase.assign(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(bins)));
        voice.restartPhase = true;
    }
    // Written once here, so that their pages are in place before the first frame too.
    for (Signal32* buffer :
         {&m_magnitudes, &m_phases, &m_previousPhase, &m_previousMagnitudes, &m_envelope, &m_logEnvelope})
    {
        buffer->ensureDimensions(channels, bins);
        writeZeros(*buffer);
    }
    m_voiceOutput.ensureDimensions(channels, bins);
    writeZeros(m_voiceOutput);
    m_maxima.assign(static_cast<size_t>(bins), 0);
    m_maxima.clear();
    reset();
    return true;
}

void PitchScaleModification::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    flush();
}

std::string PitchScaleModification::getName() const
{
    return "Change pitch";
}

float PitchScaleModification::getPitchRatio(int v) const
{
    const auto& voice = m_voices[static_cast<size_t>(v)];
    const float semitones = voice.direction.getValue() == up ? static_cast<float>(voice.interval.getValue())
                                                             : -static_cast<float>(voice.interval.getValue());
    return std::pow(2.0f, (voice.fineTuning.getValue() / 100.0f + semitones) / 12.0f);
}

void PitchScaleModification::setParameterValue(int index, float value, void* sender, bool notify)
{
    BaseSpectralProcessor::setParameterValue(index, value, sender, notify);
    if (index == timbreSmoothing)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_timbreSmoothing.fetchChanged();
        m_formants.setParameterValue(FormantScaling::smoothingWidth, m_timbreSmoothing.getValue(), nullptr, true);
    }
}

std::vector<ComplexSignal32> PitchScaleModification::process(const ComplexSignal32& spectrum, const Signal32& frame,
                                                             bool bypass)
{
    ComplexSignal32 output = spectrum;
    processInPlace(output, frame, bypass);
    return {output};
}

bool PitchScaleModification::processInPlace(ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    if (bypass)
        return true;

    const int channels = spectrum.getNumChannels();
    const int bins = spectrum.getNumSamples();

    if (m_timbreSmoothing.fetchChanged())
        m_formants.setParameterValue(FormantScaling::smoothingWidth, m_timbreSmoothing.getValue(), nullptr, true);
    // A voice's pitch is read by every frame: a change needs nothing made.
    std::array<bool, numVoices> enableChanged{};
    for (int v = 0; v < numVoices; ++v)
    {
        auto& voice = m_voices[static_cast<size_t>(v)];
        voice.interval.fetchChanged();
        voice.direction.fetchChanged();
        voice.fineTuning.fetchChanged();
        enableChanged[static_cast<size_t>(v)] = voice.enable.fetchChanged();
        voice.volume.fetchChanged();
        voice.pan.fetchChanged();
    }
    m_maintainTimbre.fetchChanged();

    m_magnitudes.ensureDimensions(channels, bins);
    m_phases.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        vo::calcMagnitudes(spectrum.getReadPointer(c), m_magnitudes.getWritePointer(c), bins);
        vo::calcPhases(spectrum.getReadPointer(c), m_phases.getWritePointer(c), bins);
    }
    Signal32& magnitudes = m_magnitudes;
    const Signal32& phases = m_phases;

    for (int v = 0; v < numVoices; ++v)
        if (enableChanged[static_cast<size_t>(v)])
            m_voices[static_cast<size_t>(v)].restartPhase = true;

    if (!m_havePrevious || m_previousPhase.getNumChannels() != channels || m_previousPhase.getNumSamples() != bins)
    {
        copyInto(phases, m_previousPhase);
        copyInto(magnitudes, m_previousMagnitudes);
        m_havePrevious = true;
    }

    const bool timbre = m_maintainTimbre.getValue();
    if (timbre)
        computeLogEnvelope(magnitudes);

    for (int c = 0; c < channels; ++c)
        std::fill_n(spectrum.getWritePointer(c), bins, std::complex<float>());
    for (int v = 0; v < numVoices; ++v)
        if (m_voices[static_cast<size_t>(v)].enable.getValue())
        {
            processVoice(v, magnitudes, phases);
            if (timbre)
                restoreEnvelope(getPitchRatio(v));
            spectrum += m_voiceOutput;
        }

    // Both are written anew by the next frame.
    std::swap(m_previousPhase, m_phases);
    std::swap(m_previousMagnitudes, m_magnitudes);
    return true;
}

void PitchScaleModification::computeLogEnvelope(const Signal32& magnitudes)
{
    // The envelope runs through the spectral peaks, each the largest over the smoothing width,
    // straight in log magnitude between them: it spans the gaps between harmonics however wide,
    // so no partial is weighted by where it falls between two others, and it is flat beside a
    // lone peak instead of falling to the leakage floor there.
    m_formants.generateFormantSignal(magnitudes, m_envelope);
    const int channels = magnitudes.getNumChannels();
    const int bins = magnitudes.getNumSamples();
    m_logEnvelope.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const float* m = magnitudes.getReadPointer(c);
        const float* largest = m_envelope.getReadPointer(c);
        float* e = m_logEnvelope.getWritePointer(c);
        int last = -1;
        float lastLog = 0.0f;
        for (int b = 0; b < bins; ++b)
        {
            if (m[b] < largest[b] || m[b] <= smallestMagnitude)
                continue;
            const float value = std::log(m[b]);
            if (last < 0)
                std::fill(e, e + b, value);
            else
                for (int k = last; k < b; ++k)
                    e[k] = lastLog + (value - lastLog) * static_cast<float>(k - last) / static_cast<float>(b - last);
            last = b;
            lastLog = value;
        }
        if (last < 0)
        {
            last = 0;
            lastLog = std::log(smallestMagnitude);
        }
        std::fill(e + last, e + bins, lastLog);
    }
}

void PitchScaleModification::restoreEnvelope(float ratio)
{
    // Each bin of the voice takes the envelope of where it now lies over the envelope of where it
    // came from, within bounds, so the formants stay while the partials move. The voice then
    // keeps the energy it had: moved under the same envelope, an octave up holds half as many
    // partials and an octave down twice as many, which would change its level by 3 dB and more.
    ComplexSignal32& y = m_voiceOutput;
    const int channels = y.getNumChannels();
    const int bins = y.getNumSamples();
    const float last = static_cast<float>(bins - 1);
    double before = 0.0;
    double after = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* e = m_logEnvelope.getReadPointer(c);
        std::complex<float>* x = y.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            const float energy = std::norm(x[k]);
            if (energy == 0.0f)
                continue;
            const float source = std::min(last, static_cast<float>(k) / ratio);
            const int i = std::min(bins - 2, static_cast<int>(source));
            const float fraction = source - static_cast<float>(i);
            const float moved = e[i] + fraction * (e[i + 1] - e[i]);
            const float gain = std::exp(std::clamp(e[k] - moved, -largestLogGain, largestLogGain));
            x[k] *= gain;
            before += energy;
            after += energy * gain * gain;
        }
    }
    if (after <= 0.0)
        return;
    const float level = static_cast<float>(std::sqrt(before / after));
    for (int c = 0; c < channels; ++c)
    {
        std::complex<float>* x = y.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
            x[k] *= level;
    }
}

void PitchScaleModification::processVoice(int v, const Signal32& magnitudes, const Signal32& phases)
{
    auto& voice = m_voices[static_cast<size_t>(v)];
    const int channels = magnitudes.getNumChannels();
    const int bins = magnitudes.getNumSamples();
    const float ratio = getPitchRatio(v);
    const float omega = static_cast<float>(twoPi) * static_cast<float>(m_hopSize) / static_cast<float>(m_frameSize);

    auto& q = voice.phase;
    if (q.size() != static_cast<size_t>(channels) || (channels > 0 && q[0].size() != static_cast<size_t>(bins)))
    {
        q.assign(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(bins)));
        voice.restartPhase = true;
    }
    if (voice.restartPhase)
    {
        voice.restartPhase = false;
        for (int c = 0; c < channels; ++c)
            std::copy_n(phases.getReadPointer(c), bins, q[static_cast<size_t>(c)].begin());
    }

    for (int c = 0; c < channels; ++c)
    {
        auto& phase = q[static_cast<size_t>(c)];
        const float* p = phases.getReadPointer(c);
        const float* m = magnitudes.getReadPointer(c);
        const float* previous = m_previousMagnitudes.getReadPointer(c);
        const float* before = m_previousPhase.getReadPointer(c);
        phase[0] = p[0];
        for (int j = 1; j < bins; ++j)
        {
            const int s = std::max(1, roundToInt(static_cast<float>(j) / ratio));
            if (s >= bins)
                continue;
            if (m[s] > 1.5f * previous[s])
            {
                phase[static_cast<size_t>(j)] = p[j];
                continue;
            }
            const double expected = static_cast<double>(static_cast<float>(s) * omega);
            // The difference in double: rounded in single precision, its error would not cancel
            // from frame to frame and the running phase would drift from the source.
            const double measured = static_cast<double>(p[s]) - static_cast<double>(before[s]);
            const double advance = ratio * (expected + principalArgument(measured - expected));
            phase[static_cast<size_t>(j)] = principalArgument(phase[static_cast<size_t>(j)] + advance);
        }
    }

    // Each partial moves as a whole: the bins around every spectral peak, down to the lowest bin
    // between it and the next peak, shift together by the peak's whole-bin distance and keep
    // their magnitudes and their phases relative to the peak, which takes the running phase of
    // its new bin. A partial so keeps its shape and its level; resampling the spectrum instead
    // would widen it by the ratio and change its level with the shift.
    const float gain = std::pow(10.0f, voice.volume.getValue() / 20.0f);
    const float balance = voice.pan.getValue() / 100.0f;
    ComplexSignal32& result = m_voiceOutput;
    result.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
        std::fill_n(result.getWritePointer(c), bins, std::complex<float>());
    auto& maxima = m_maxima;
    for (int c = 0; c < channels; ++c)
    {
        float level = gain;
        if (channels == 2)
            level *= std::min(1.0f, c == 0 ? 1.0f - balance : 1.0f + balance);
        const float* m = magnitudes.getReadPointer(c);
        const float* p = phases.getReadPointer(c);
        const auto& phase = q[static_cast<size_t>(c)];
        std::complex<float>* y = result.getWritePointer(c);
        maxima.clear();
        for (int b = 1; b < bins - 1; ++b)
            if (m[b] > m[b - 1] && m[b] >= m[b + 1])
                maxima.push_back(b);
        if (maxima.empty())
            maxima.push_back(static_cast<int>(std::max_element(m, m + bins) - m));
        int low = 0;
        for (size_t i = 0; i < maxima.size(); ++i)
        {
            const int b = maxima[i];
            int high = bins - 1;
            if (i + 1 < maxima.size())
            {
                const int next = maxima[i + 1];
                high = b;
                for (int k = b + 1; k < next; ++k)
                    if (m[k] < m[high])
                        high = k;
                if (high == b)
                    high = next - 1;
            }
            // The lowest partial stays above 0 Hz; a bin of its skirt that the shift takes below
            // 0 Hz comes back mirrored, as a real signal's negative frequencies do. Dropped, the
            // skirt would take with it most of the level of noise with a strong low end.
            const int target = std::max(1, roundToInt(static_cast<float>(b) * ratio));
            const int shift = target - b;
            if (target < bins)
            {
                const double anchor = phase[static_cast<size_t>(target)] - static_cast<double>(p[b]);
                for (int k = low; k <= high && k + shift < bins; ++k)
                {
                    const std::complex<float> moved = std::polar(level * m[k], static_cast<float>(anchor + p[k]));
                    if (k + shift >= 0)
                        y[k + shift] += moved;
                    else
                        y[-(k + shift)] += std::conj(moved);
                }
            }
            low = high + 1;
        }
    }
}
} // namespace velmor::audio

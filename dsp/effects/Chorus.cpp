/*
 * Adds a cluster of diffused, modulated copies of the input to the input itself. A block passes
 * the pre-delay, one FIR per voice, then each voice's amplitude modulation and swept delay; the
 * sum is scaled, and wet and dry gains glide to their targets. The FIRs come from per-voice phase
 * distributions and the equaliser's magnitude. Changed settings are designed on the updater and
 * handed over through m_pendingDiffusor, the replaced filter going back through m_retiredDiffusor;
 * m_mutex guards this shared state. Until setFormat has built responses, process returns its
 * input.
 */
#include "dsp/effects/Chorus.h"

#include "dsp/effects/EffectTools.h"

#include "dsp/blocks/Butterworth.h"
#include "dsp/blocks/SignalGenerator.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <immintrin.h>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

void silence(Signal32& s)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        std::fill(s.getWritePointer(c), s.getWritePointer(c) + s.getNumSamples(), 0.0f);
}

// Filters in series multiply their magnitudes, so each enabled equaliser stage is folded into one
// curve. Only the first channel is used, and stage needs at least as many bins as magnitude.
void multiplyIn(Signal32& magnitude, const Signal32& stage)
{
    float* m = magnitude.getWritePointer(0);
    const float* s = stage.getReadPointer(0);
    for (int j = 0; j < magnitude.getNumSamples(); ++j)
        m[j] *= s[j];
}

// Four samples at a time with unaligned loads, the rest one by one. Gains below zero are raised to
// zero before the root, which would otherwise give NaN.
void weightBySquareRootSse(const float* x, const float* g, float* w, int n)
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
        _mm_storeu_ps(w + k,
                      _mm_mul_ps(_mm_loadu_ps(x + k), _mm_sqrt_ps(_mm_max_ps(_mm_loadu_ps(g + k), _mm_setzero_ps()))));
    for (; k < n; ++k)
        w[k] = x[k] * std::sqrt(std::max(g[k], 0.0f));
}

// Compiled for AVX2 whatever the build's target, so it may be called only after the processor
// check in weightBySquareRoot. The tail goes to the SSE form: of 13 samples, 8 are done here, 4
// there as one vector and 1 singly.
__attribute__((target("avx2"))) void weightBySquareRootAvx(const float* x, const float* g, float* w, int n)
{
    int k = 0;
    for (; k + 8 <= n; k += 8)
        _mm256_storeu_ps(w + k,
                         _mm256_mul_ps(_mm256_loadu_ps(x + k),
                                       _mm256_sqrt_ps(_mm256_max_ps(_mm256_loadu_ps(g + k), _mm256_setzero_ps()))));
    weightBySquareRootSse(x + k, g + k, w + k, n - k);
}

/** w = x sqrt(max(g, 0)), several at a time: the library square root is not vectorised, as it
    may set errno. Every lane rounds as the one-sample form does. */
void weightBySquareRoot(const float* x, const float* g, float* w, int n)
{
    // The processor is asked once, at the first call; later calls only read the result.
    static const bool avx = __builtin_cpu_supports("avx2");
    if (avx)
        weightBySquareRootAvx(x, g, w, n);
    else
        weightBySquareRootSse(x, g, w, n);
}

/** Scales a block by a gain that glides from previous to next over the block; ramp holds the
    glide's gains (kept by the caller, so that a change while running allocates nothing). */
void applyGlide(Signal32& block, float& previous, float next, std::vector<float>& ramp)
{
    // A steady gain of exactly 1 leaves the block untouched; any other steady gain is a plain
    // multiplication without a ramp.
    if (next == previous && next == 1.0f)
        return;
    if (next == previous)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* x = block.getWritePointer(c);
            for (int k = 0; k < block.getNumSamples(); ++k)
                x[k] *= next;
        }
        return;
    }
    const int n = block.getNumSamples();
    // The ramp only grows, so shorter blocks reuse the storage of longer ones.
    if (ramp.size() < static_cast<size_t>(n))
        ramp.resize(static_cast<size_t>(n));
    SignalGenerator<float>::fillSinusRamp(ramp.data(), n, previous, next);
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        float* x = block.getWritePointer(c);
        const float* g = ramp.data();
        for (int k = 0; k < n; ++k)
            x[k] *= g[k];
    }
    // The next block starts from the gain this one was gliding to, so the gain does not jump at
    // the block border.
    previous = next;
}
} // namespace

// The diffusors transform channel pairs together: every voice has both channels, at equal level.
Chorus::Chorus()
    : m_diffusor(
          std::make_unique<FirFilter>(std::vector<Signal32>{Signal32(1, 1, 1.0f)}, 4096, FirFilter::Transforms::paired))
{
    m_voiceCount.initialize("VoiceCount", "", 1, maximumVoices, 4, 0);
    m_dryLevel.initialize("DryLevel", "dB", -48.0f, 18.0f, 0.0f, 1);
    m_effectLevel.initialize("EffectLevel", "dB", -48.0f, 18.0f, 0.0f, 1);
    m_frequencyModulationRate.initialize("FrequencyModulationRate", "Hz", 0.5f, 10.0f, 1.0f, 2);
    m_frequencyModulationDepth.initialize("FrequencyModulationDepth", "%", 0.0f, 100.0f, 20.0f, 1);
    m_amplitudeModulationRate.initialize("AmplitudeModulationRate", "Hz", 0.5f, 10.0f, 1.0f, 2);
    m_amplitudeModulationDepth.initialize("AmplitudeModulationDepth", "%", 0.0f, 100.0f, 50.0f, 1);
    m_preDelayTime.initialize("PreDelay", "ms", 0.0f, 500.0f, 0.0f, 1);
    m_stereoSpread.initialize("StereoSpread", "%", 0.0f, 100.0f, 100.0f, 1);
    m_equalizerEnabled.initialize("EqualizerEnabled", "", false);
    m_postHighPassCutOff.initialize("PostHighPassCutOff", "Hz", 20.0f, 20000.0f, 20.0f, 1, 1);
    m_postHighPassSlope.initialize("PostHighPassSlope", "dB/oct.", 12.0f, 48.0f, 12.0f, 1);
    m_postLowShelfCutOff.initialize("PostLowShelfCutOff", "Hz", 20.0f, 20000.0f, 200.0f, 1, 1);
    m_postLowShelfGain.initialize("PostLowShelfGain", "dB", -12.0f, 12.0f, 0.0f, 1);
    m_postLowShelfSlope.initialize("PostLowShelfSlope", "dB/oct.", 12.0f, 48.0f, 12.0f, 1);
    m_postHighShelfCutOff.initialize("PostHighShelfCutOff", "Hz", 20.0f, 20000.0f, 2000.0f, 1, 1);
    m_postHighShelfGain.initialize("PostHighShelfGain", "dB", -12.0f, 12.0f, 0.0f, 1);
    m_postHighShelfSlope.initialize("PostHighShelfSlope", "dB/oct.", 12.0f, 48.0f, 12.0f, 1);
    m_postLowPassCutOff.initialize("PostLowPassCutOff", "Hz", 20.0f, 20000.0f, 16000.0f, 1, 1);
    m_postLowPassSlope.initialize("PostLowPassSlope", "dB/oct.", 12.0f, 48.0f, 12.0f, 1);
    m_bypassDry.initialize("BypassDry", "", false);
    m_bypassEffect.initialize("BypassEffect", "", false);
    m_enableHighPass.initialize("EnableHighPass", "", true);
    m_enableLowShelf.initialize("EnableLowShelf", "", true);
    m_enablePeak.initialize("EnablePeak", "", false);
    m_enableHighShelf.initialize("EnableHighShelf", "", true);
    m_enableLowPass.initialize("EnableLowPass", "", true);
    m_postPeakFrequency.initialize("PostPeakFrequency", "Hz", 20.0f, 20000.0f, 500.0f, 1, 1);
    m_postPeakGain.initialize("PostPeakGain", "dB", -12.0f, 12.0f, 0.0f, 1);
    m_postBandWidth.initialize("PostBandWidth", "oct.", 0.01f, 8.0f, 1.0f, 2);
    m_postPeakSlope.initialize("PostPeakSlope", "dB/oct.", 12.0f, 48.0f, 12.0f, 1);

    // The index ranges walked in diffusorSettings and process count on related parameters standing
    // next to each other, as they do here: PostHighPassCutOff to PostLowPassSlope, and
    // EnableHighPass to PostPeakSlope. A parameter added or moved has to be checked against those
    // ranges.
    for (ProcessorParameter* p : std::initializer_list<ProcessorParameter*>{&m_voiceCount,
                                                                            &m_dryLevel,
                                                                            &m_effectLevel,
                                                                            &m_frequencyModulationRate,
                                                                            &m_frequencyModulationDepth,
                                                                            &m_amplitudeModulationRate,
                                                                            &m_amplitudeModulationDepth,
                                                                            &m_preDelayTime,
                                                                            &m_stereoSpread,
                                                                            &m_equalizerEnabled,
                                                                            &m_postHighPassCutOff,
                                                                            &m_postHighPassSlope,
                                                                            &m_postLowShelfCutOff,
                                                                            &m_postLowShelfGain,
                                                                            &m_postLowShelfSlope,
                                                                            &m_postHighShelfCutOff,
                                                                            &m_postHighShelfGain,
                                                                            &m_postHighShelfSlope,
                                                                            &m_postLowPassCutOff,
                                                                            &m_postLowPassSlope,
                                                                            &m_bypassDry,
                                                                            &m_bypassEffect,
                                                                            &m_enableHighPass,
                                                                            &m_enableLowShelf,
                                                                            &m_enablePeak,
                                                                            &m_enableHighShelf,
                                                                            &m_enableLowPass,
                                                                            &m_postPeakFrequency,
                                                                            &m_postPeakGain,
                                                                            &m_postBandWidth,
                                                                            &m_postPeakSlope})
        addParameter(p);
}

Chorus::~Chorus()
{
    // A running rebuild takes the processing lock: let it finish first.
    m_updater.reset();
}

std::string Chorus::getName() const
{
    return "Chorvane";
}

// The diffusion time in whole samples, rounded down. It is also the length of the input history,
// which is how much past input a new filter is fed before it takes over.
int Chorus::diffusionLength() const
{
    return static_cast<int>(m_outputFormat.getSampleRate() * diffusionSeconds);
}

// Milliseconds to whole samples, rounded down: 20 ms at 48000 Hz are 960 samples.
int Chorus::preDelaySamples() const
{
    return static_cast<int>(m_preDelayTime.getValue() * m_outputFormat.getSampleRate() / 1000.0);
}

// The depth is divided by the rate, so the steepest slope of the sinusoidal sweep, which sets the
// detuning, depends on the percentage alone. 20 % at 1 Hz gives 0.2 * 5 / 1 / 1000 = 0.001 s, and
// 100 % at 0.5 Hz gives 0.01 s.
float Chorus::getModulationDepthSeconds() const
{
    return m_frequencyModulationDepth.getValue() / 100.0f * (5.0f / m_frequencyModulationRate.getValue()) / 1000.0f;
}

void Chorus::setUpVoiceModulation(bool restartPhases)
{
    const int k = m_voiceCount.getValue();
    const float rate = m_frequencyModulationRate.getValue();
    const float depth = getModulationDepthSeconds();
    const float spread = m_stereoSpread.getValue() / 100.0f;
    // A new voice count spreads the voices evenly again; otherwise each sweep continues from
    // where it stands, so that a changed rate or depth does not jump the voices' phases.
    const bool restart = restartPhases || k != m_modulatedVoices;
    for (int i = 0; i < k; ++i)
    {
        const auto v = static_cast<size_t>(i);
        // Even spacing over one turn: four voices start at 0, a quarter, a half and three quarters
        // of the period.
        const auto phase = static_cast<float>(twoPi * i / k);
        if (restart)
            m_voicePhases[v] = phase;
        m_voiceDelays[v].setDelay(0.0f, ModulationGenerator::Sinusoidal, depth, rate, m_voicePhases[v], 1.0f);
        m_amplitudeModulators[v].setModulation(ModulationGenerator::Sinusoidal, 1.0f,
                                               m_amplitudeModulationRate.getValue(),
                                               m_amplitudeModulationDepth.getValue() / 100.0f,
                                               restart ? phase : m_amplitudeModulators[v].getPhase(), 1.0f - spread);
    }
    // modulateInto advances m_voicePhases with this rate, so it has to be the one the delays were
    // just given.
    m_voiceRate = rate;
    m_modulatedVoices = k;
}

// Prepares everything that depends on the rate or the channel count and builds the first filters
// at once, under the lock. Input and output rates must be equal, as nothing here converts between
// them; otherwise it returns false before any voice is set up.
bool Chorus::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    if (input.getSampleRate() != output.getSampleRate() || !effects::isUsableSampleRate(output.getSampleRate()))
        return false;
    const int channels = output.getNumChannels();
    const double rate = output.getSampleRate();
    for (int k = 0; k < maximumVoices; ++k)
    {
        const auto v = static_cast<size_t>(k);
        // Twice the deepest excursion: 100 % at the slowest rate.
        m_voiceDelays[v].setFormat(channels, rate, 2.0 * (5.0 / 0.5) / 1000.0);
        m_amplitudeModulators[v].channels = channels;
        m_amplitudeModulators[v].sampleRate = rate;
        // Every voice's sweeps set once here, so that their storage exists before a larger voice
        // count brings them into use; the voices in use are set up below.
        m_voiceDelays[v].setDelay(0.0f, ModulationGenerator::Sinusoidal, 0.0f, 1.0f, 0.0f, 1.0f);
        m_amplitudeModulators[v].setModulation(ModulationGenerator::Sinusoidal, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    }
    // Each voice's phases are drawn when the voice is first designed for this format.
    m_phasesDrawn.fill(false);
    // drawPhasesUnlocked compares this count before and after its long work, and drops phases
    // drawn for a format that has since been replaced.
    ++m_formatsSet;
    // The longest pre-delay, plus the sample written before it is read.
    const int longest = static_cast<int>(std::ceil(500.0 * rate / 1000.0)) + 1;
    // At 48000 Hz this is 24000 + 1 samples. The extra one lets the longest delay be read after
    // the current sample has been written without landing on it.
    m_preDelayLine.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(longest), 0.0f));
    m_preDelaySamples = m_preDelayTarget = std::min(preDelaySamples(), longest - 1);
    const int length = diffusionLength();
    // The ring has exactly the diffusion length, since historyIsFull accepts no other.
    m_inputHistory.ensureDimensions(channels, std::max(length, 1));
    reset();
    setUpVoiceModulation(true);
    // Comes after reset, so the responses are installed over silent lines and an empty history.
    updateDiffusor(m_voiceCount.getValue());
    return true;
}

// Forgets the stream but keeps the settings, the installed responses and the drawn phases.
void Chorus::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (FractionalDelay& line : m_voiceDelays)
        line.reset();
    m_diffusor->reset();
    // A filter built for the old stream would be primed with input that is gone.
    m_pendingDiffusor.reset();
    for (auto& line : m_preDelayLine)
        std::fill(line.begin(), line.end(), 0.0f);
    m_preDelayWrite = 0;
    // With no old signal to fade from, the delay goes straight to its target.
    m_preDelaySamples = m_preDelayTarget;
    m_historyWritten = 0;
    // The first block after a reset fades the effect in from silence, while the dry signal starts
    // from unity.
    m_previousEffectGain = 0.0f;
    m_previousDryGain = 1.0f;
}

// The product of the enabled stages, on the frequency grid of the first voice's phase
// distribution, so that voice's phases must have been drawn; designResponses sees to it. A
// disabled equaliser gives a flat 1.
Signal32 Chorus::getEqualizerMagnitude() const
{
    const int bins = m_phaseRandomizations[0].getPhaseDistribution().getNumSamples();
    Signal32 magnitude(1, std::max(bins, 0), 1.0f);
    // Fewer than two bins are turned away here too, as one bin would make the divisor of the
    // frequency grid zero.
    if (!m_equalizerEnabled.getValue() || bins < 2)
        return magnitude;
    std::vector<float> frequencies(static_cast<size_t>(bins));
    const double rate = m_outputFormat.getSampleRate();
    for (int j = 0; j < bins; ++j)
        frequencies[static_cast<size_t>(j)] = static_cast<float>(j * rate / (2.0 * bins - 2.0));
    if (m_enableHighPass.getValue())
        multiplyIn(magnitude, Butterworth::evaluateHighPassFilter(frequencies, m_postHighPassCutOff.getValue(),
                                                                  m_postHighPassSlope.getValue() / 6.0f, 0.0f));
    if (m_enableLowShelf.getValue())
        multiplyIn(magnitude, Butterworth::evaluateLowShelfFilter(frequencies, m_postLowShelfGain.getValue(),
                                                                  m_postLowShelfCutOff.getValue(),
                                                                  m_postLowShelfSlope.getValue() / 6.0f, 0.0f));
    if (m_enablePeak.getValue())
        multiplyIn(magnitude, Butterworth::evaluatePeakFilter(
                                  frequencies, m_postPeakGain.getValue(), m_postPeakFrequency.getValue(),
                                  m_postBandWidth.getValue(), m_postPeakSlope.getValue() / 6.0f));
    if (m_enableHighShelf.getValue())
        multiplyIn(magnitude, Butterworth::evaluateHighShelfFilter(frequencies, m_postHighShelfGain.getValue(),
                                                                   m_postHighShelfCutOff.getValue(),
                                                                   m_postHighShelfSlope.getValue() / 6.0f, 0.0f));
    if (m_enableLowPass.getValue())
        multiplyIn(magnitude, Butterworth::evaluateLowPassFilter(frequencies, m_postLowPassCutOff.getValue(),
                                                                 m_postLowPassSlope.getValue() / 6.0f, 0.0f));
    return magnitude;
}

// Draws only the voices that have none yet, so a voice keeps its phases, and with them its
// character, when the equaliser or the voice count changes. The arguments have to match those in
// drawPhasesUnlocked.
void Chorus::drawPhases(int voices)
{
    for (int k = 0; k < voices; ++k)
    {
        const auto v = static_cast<size_t>(k);
        if (!m_phasesDrawn[v])
            m_phaseRandomizations[v].initPhaseDistribution(m_outputFormat, diffusionSeconds, 0.5f, k);
        m_phasesDrawn[v] = true;
    }
}

// One response per voice, from the voice's phases and the shared equaliser curve. The caller holds
// the lock, since phases and parameters are read here. On the updater's path drawPhases usually
// finds its work done by drawPhasesUnlocked.
std::vector<Signal32> Chorus::designResponses(int voiceCount)
{
    const int voices = std::clamp(voiceCount, 1, maximumVoices);
    drawPhases(voices);
    const Signal32 magnitude = getEqualizerMagnitude();
    const float spread = m_stereoSpread.getValue();
    std::vector<Signal32> responses;
    for (int i = 0; i < voices; ++i)
    {
        Signal32 h = m_phaseRandomizations[static_cast<size_t>(i)].getCoefficients(magnitude);
        if (spread < 100.0f && h.getNumChannels() == 2)
        {
            // The squares of g1 and g2 add up to 1, so for uncorrelated channels the level holds
            // at any spread. At 100 % they are 1 and 0, at 50 % 0.866 and 0.5, and at 0 % both are
            // 0.707, which makes left and right the same.
            const float s = spread * 0.005f;
            const float g1 = std::sqrt(s + 0.5f);
            const float g2 = std::sqrt(0.5f - s);
            Signal32 mixed(2, h.getNumSamples());
            const float* a = h.getReadPointer(0);
            const float* b = h.getReadPointer(1);
            float* left = mixed.getWritePointer(0);
            float* right = mixed.getWritePointer(1);
            for (int k = 0; k < h.getNumSamples(); ++k)
            {
                left[k] = g1 * a[k] + g2 * b[k];
                right[k] = g1 * b[k] + g2 * a[k];
            }
            h = mixed;
        }
        responses.push_back(h);
    }
    return responses;
}

// The values the filter design depends on, in a fixed order, so that two vectors compare equal
// exactly when no new filter is needed. Levels, modulation, pre-delay and the bypass switches are
// left out, as they act outside the FIRs. A parameter that starts to influence designResponses
// must be added here.
std::vector<float> Chorus::diffusorSettings() const
{
    std::vector<float> values;
    for (int index : {voiceCountIndex, stereoSpreadIndex, equalizerEnabledIndex})
        values.push_back(getParameterValue(index));
    for (int index = postHighPassCutOffIndex; index <= postLowPassSlopeIndex; ++index)
        values.push_back(getParameterValue(index));
    for (int index = enableHighPassIndex; index <= postPeakSlopeIndex; ++index)
        values.push_back(getParameterValue(index));
    return values;
}

// The direct way to new filters: designs and installs them in the calling thread, with the lock
// held throughout and without a fade. A filter waiting from the updater is dropped, since it would
// replace the newer one.
void Chorus::updateDiffusor(int voiceCount)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_responses = designResponses(voiceCount);
    m_diffusor->setMultipleIRs(m_responses);
    m_builtSettings = diffusorSettings();
    m_pendingDiffusor.reset();
}

// Queues one run of serviceDiffusor. The request is counted before it is queued, so that a
// waitForRebuilds called afterwards cannot miss it.
void Chorus::requestService()
{
    ++m_rebuildsRequested;
    m_updater->add(
        [this]
        {
            // Read before the work starts: a request made while this run is busy stays open until
            // a later run has finished.
            const long requested = m_rebuildsRequested.load();
            try
            {
                serviceDiffusor();
            }
            catch (...)
            {
                // A failed run counts as finished too, or waitForRebuilds would never return; the
                // exception then goes on to the updater.
                m_rebuildsDone.store(requested);
                throw;
            }
            m_rebuildsDone.store(requested);
            return true;
        });
}

// Polls once a millisecond until the runs have caught up with the requests. It must not be called
// with m_mutex held, because the service needs that lock to finish.
void Chorus::waitForRebuilds() const
{
    while (m_rebuildsDone.load() < m_rebuildsRequested.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Notes under the lock which voices lack phases, draws them into local objects without it, then
// takes the lock again to move them in.
void Chorus::drawPhasesUnlocked()
{
    std::array<PhaseRandomization, maximumVoices> drawn;
    std::array<bool, maximumVoices> missing{};
    AudioFormat format;
    long formats = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const int voices = std::clamp(m_voiceCount.getValue(), 1, maximumVoices);
        for (int k = 0; k < voices; ++k)
            missing[static_cast<size_t>(k)] = !m_phasesDrawn[static_cast<size_t>(k)];
        format = m_outputFormat;
        formats = m_formatsSet;
    }
    bool any = false;
    for (size_t v = 0; v < missing.size(); ++v)
        if (missing[v])
        {
            drawn[v].initPhaseDistribution(format, diffusionSeconds, 0.5f, static_cast<int>(v));
            any = true;
        }
    if (!any)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The format changed during the drawing, so these phases fit the wrong stream.
    if (formats != m_formatsSet)
        return;
    for (size_t v = 0; v < missing.size(); ++v)
        if (missing[v] && !m_phasesDrawn[v])
        {
            m_phaseRandomizations[v] = std::move(drawn[v]);
            m_phasesDrawn[v] = true;
        }
}

// Runs on the updater, in three parts: copy the settings, design and recent input under the lock;
// build and prime the filter without it; then, under the lock again, catch up with the stream and
// leave the filter for process to pick up.
void Chorus::serviceDiffusor()
{
    // Drawing phases takes long: done first, without the lock, so that processing never waits for it.
    drawPhasesUnlocked();
    // Declared ahead of the locks, so that whatever filter ends up here is destroyed only after
    // the lock is released.
    std::unique_ptr<FirFilter> retired;
    std::vector<Signal32> responses;
    std::vector<float> settings;
    Signal32 history;
    std::int64_t written = 0;
    int length = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Done before the early returns, because a request made after a hand-over may have nothing
        // to build and only come to collect the old filter.
        retired = std::move(m_retiredDiffusor);
        // The flag is cleared in the same locked section that reads the settings, so a change
        // arriving later raises it again and gets its own run.
        if (!m_rebuildWanted.exchange(false))
            return;
        settings = diffusorSettings();
        // Compared with what will be in use next: the waiting filter if there is one, otherwise
        // the installed one.
        if (settings == (m_pendingDiffusor ? m_pendingSettings : m_builtSettings))
            return;
        responses = designResponses(m_voiceCount.getValue());
        length = diffusionLength();
        if (historyIsFull(length))
            history = recentInput(length);
        written = m_historyWritten;
    }
    retired.reset();
    // Planned and primed here, without the lock.
    auto filter = std::make_unique<FirFilter>(responses, 4096, FirFilter::Transforms::paired);
    // Only the filter's inner state matters here; the output is discarded.
    if (history.getNumSamples() > 0)
        filter->processMultiple(history);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (diffusorSettings() != settings)
    {
        // Changed again meanwhile: the request that change made builds the newer settings.
        retired = std::move(filter);
        return;
    }
    // Only what came in since the copy, so that the filter continues the stream exactly.
    const std::int64_t since = m_historyWritten - written;
    if (historyIsFull(length) && since > 0)
    {
        const Signal32 recent = recentInput(length);
        // If a whole length or more has gone by, or the filter was not primed, it starts over with
        // the full recent input. Otherwise it needs just the tail: with a length of 9600 and 512
        // new samples, the section from 9088 on.
        if (since >= length || history.getNumSamples() == 0)
        {
            filter->reset();
            filter->processMultiple(recent);
        }
        else
        {
            filter->processMultiple(recent.extractSection(length - static_cast<int>(since), static_cast<int>(since)));
        }
    }
    // An older filter that process never took is swapped out and goes to retired.
    std::swap(m_pendingDiffusor, filter);
    retired = std::move(filter);
    // One block per voice of the new count, in the length last processed.
    std::vector<Signal32> voices;
    std::vector<Signal32> fresh;
    // These blocks are allocated here so that process can swap them in when the voice count
    // changes.
    for (size_t v = 0; v < responses.size(); ++v)
    {
        voices.emplace_back(m_outputFormat.getNumChannels(), std::max(m_lastBlockSize, 1));
        fresh.emplace_back(m_outputFormat.getNumChannels(), std::max(m_lastBlockSize, 1));
    }
    std::swap(m_pendingVoices, voices);
    std::swap(m_pendingFreshVoices, fresh);
    m_pendingResponses = std::move(responses);
    m_pendingSettings = std::move(settings);
}

// Keeps the last ramp and makes a new one only when the channel count or the block length changes.
const Signal32& Chorus::getSinusRamp(int length)
{
    const int channels = m_outputFormat.getNumChannels();
    if (m_ramp.getNumChannels() != channels || m_ramp.getNumSamples() != length)
        m_ramp = SignalGenerator<float>::generateSinusRamp(channels, length, 0.0f, 1.0f);
    return m_ramp;
}

Signal32 Chorus::modulate(const std::vector<Signal32>& voices, int count)
{
    Signal32 sum;
    modulateInto(voices, count, sum);
    return sum;
}

// Sums the first count voices into sum, each weighted by its amplitude modulation and sent through
// its swept delay. voices needs at least count blocks of equal length, and m_weighted, m_amplitude
// and m_voiceOutput are scratch shared by all voices, so the voices go one after another.
void Chorus::modulateInto(const std::vector<Signal32>& voices, int count, Signal32& sum)
{
    const int channels = m_outputFormat.getNumChannels();
    const int n = voices.empty() ? 0 : voices[0].getNumSamples();
    sum.ensureDimensions(channels, n);
    silence(sum);
    m_weighted.ensureDimensions(channels, n);
    const double rate = m_outputFormat.getSampleRate();
    // The voices' delay sweeps share rate and depth: made in one go.
    std::array<FractionalDelay*, maximumVoices> delays{};
    for (int i = 0; i < std::min(count, maximumVoices); ++i)
        delays[static_cast<size_t>(i)] = &m_voiceDelays[static_cast<size_t>(i)];
    FractionalDelay::makeSweeps(delays.data(), std::min(count, maximumVoices), n);
    for (int i = 0; i < count; ++i)
    {
        const auto v = static_cast<size_t>(i);
        m_amplitudeModulators[v].generate(n, m_amplitude);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = voices[v].getReadPointer(c);
            const float* g = m_amplitude.getReadPointer(c);
            float* w = m_weighted.getWritePointer(c);
            // The modulator's value acts as a gain on power, so the samples take its square root:
            // a value of 0.25 halves the amplitude.
            weightBySquareRoot(x, g, w, n);
        }
        m_voiceDelays[v].process(m_weighted, m_voiceOutput);
        for (int c = 0; c < channels; ++c)
        {
            float* o = sum.getWritePointer(c);
            vo::add(o, m_voiceOutput.getReadPointer(c), o, n);
        }
        // The same step as the delay's own generator takes, so that the two stay equal.
        // As the sweep's own generator moves on, in double precision.
        m_voicePhases[v] = std::fmod(static_cast<double>(n) * m_voiceRate * twoPi / rate + m_voicePhases[v], twoPi);
    }
}

// Writes the block into the ring and returns the delayed signal, either in delayed or, at a steady
// zero delay, as input itself, so the result lives only as long as both. A new target is reached
// by a fade over one block. A channel count other than the ring's gives silence.
const Signal32& Chorus::preDelay(const Signal32& input, Signal32& delayed)
{
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    delayed.ensureDimensions(channels, n);
    if (static_cast<int>(m_preDelayLine.size()) != channels || m_preDelayLine.empty())
    {
        silence(delayed);
        return delayed;
    }
    const int capacity = static_cast<int>(m_preDelayLine[0].size());
    const int to = std::clamp(m_preDelayTarget, 0, capacity - 1);
    const int from = m_preDelaySamples;
    if (from == to)
    {
        // A steady delay: runs up to the ring's end copied in and out whole. At zero the input
        // itself is handed on; the ring still fills, for a later change of delay to fade to.
        for (int c = 0; c < channels; ++c)
        {
            float* line = m_preDelayLine[static_cast<size_t>(c)].data();
            const float* x = input.getReadPointer(c);
            float* y = delayed.getWritePointer(c);
            int write = m_preDelayWrite;
            for (int k = 0; k < n;)
            {
                const int read = write - from < 0 ? write - from + capacity : write - from;
                // Within the run neither index wraps, and no sample is read before the run's
                // write reaches it (the run is at most the ring less the delay).
                const int run = std::min({n - k, capacity - write, capacity - read, capacity - from});
                std::copy(x + k, x + k + run, line + write);
                if (from > 0)
                    std::copy(line + read, line + read + run, y + k);
                k += run;
                write += run;
                if (write == capacity)
                    write = 0;
            }
            // The other channels must still start from the old position, so it moves on only after
            // the last one.
            if (c + 1 == channels)
                m_preDelayWrite = write;
        }
        m_preDelaySamples = to;
        return from > 0 ? delayed : input;
    }
    for (int c = 0; c < channels; ++c)
    {
        float* line = m_preDelayLine[static_cast<size_t>(c)].data();
        const float* x = input.getReadPointer(c);
        float* y = delayed.getWritePointer(c);
        int write = m_preDelayWrite;
        for (int k = 0; k < n; ++k)
        {
            // Written before the reads, so that a delay of zero finds the current sample.
            line[write] = x[k];
            const int oldRead = write - from < 0 ? write - from + capacity : write - from;
            if (from == to)
            {
                y[k] = line[oldRead];
            }
            else
            {
                // From the old delay to the new one over the block.
                const int newRead = write - to < 0 ? write - to + capacity : write - to;
                // Over 4 samples r is 0.146, 0.5, 0.854 and 1: the last sample comes wholly from
                // the new delay, and the next block can carry on steadily from there.
                const double r = 0.5 - 0.5 * std::cos(pi * (k + 1) / n);
                y[k] = static_cast<float>((1.0 - r) * line[oldRead] + r * line[newRead]);
            }
            if (++write == capacity)
                write = 0;
        }
        if (c + 1 == channels)
            m_preDelayWrite = write;
    }
    m_preDelaySamples = to;
    return delayed;
}

// Keeps the newest input of the filters in a ring in which stream sample t lies at t modulo the
// length. Of a block longer than the ring only the end is kept.
void Chorus::remember(const Signal32& block)
{
    const int length = m_inputHistory.getNumSamples();
    const int n = block.getNumSamples();
    if (length < 1 || block.getNumChannels() != m_inputHistory.getNumChannels())
        return;
    const int from = std::max(n - length, 0);
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* x = block.getReadPointer(c);
        float* ring = m_inputHistory.getWritePointer(c);
        // With a ring of 8, 6 samples written and a block of 4, two samples go to places 6 and 7
        // and two to 0 and 1.
        const auto at = static_cast<int>((m_historyWritten + from) % length);
        // Up to the ring's end, then from its start.
        const int first = std::min(n - from, length - at);
        std::copy(x + from, x + from + first, ring + at);
        std::copy(x + from + first, x + n, ring);
    }
    // Counts every sample, also those skipped above, because serviceDiffusor takes the difference
    // of two readings as the number of samples passed.
    m_historyWritten += n;
}

// True once the ring holds a whole length of real input. It also fails when length no longer
// matches the ring, as recentInput relies on the two being equal.
bool Chorus::historyIsFull(int length) const
{
    return length > 0 && length == m_inputHistory.getNumSamples() && m_historyWritten >= length;
}

// The ring unrolled, oldest sample first; to be called only when historyIsFull holds. With a
// length of 8 and 10 samples written, the oldest is at place 2, so places 2 to 7 come first and
// then 0 and 1.
Signal32 Chorus::recentInput(int length) const
{
    const int channels = m_inputHistory.getNumChannels();
    Signal32 recent(channels, length);
    const auto start = static_cast<int>(m_historyWritten % length);
    for (int c = 0; c < channels; ++c)
    {
        const float* ring = m_inputHistory.getReadPointer(c);
        float* y = recent.getWritePointer(c);
        std::copy(ring + start, ring + length, y);
        std::copy(ring, ring + start, y + (length - start));
    }
    return recent;
}

void Chorus::tellWriters(const Signal32& block)
{
    for (BaseAudioWriter* writer : m_writers)
        writer->write(block);
}

void Chorus::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    // The caller's last output still shares the kept output block: let it go first.
    if (!inputs.empty() && &outputs != &inputs)
        outputs.clear();
    effects::processFirstInput(*this, inputs, outputs, bypass);
}

// Processes one block under the lock, so settings, filters and history cannot change within it.
// The order is pre-delay, filters, parameter changes, hand-over of a waiting filter, modulation,
// then the mix.
Signal32 Chorus::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int channels = m_outputFormat.getNumChannels();
    const int n = input.getNumSamples();
    // The input goes back untouched, and the delay lines, the history and the gains stand still
    // meanwhile.
    if (bypass || input.getNumChannels() != channels || m_responses.empty() || n == 0)
    {
        tellWriters(input);
        return input;
    }

    const Signal32& d = preDelay(input, m_delayed);
    Signal32& w = m_wet;
    // With the effect bypassed the pre-delay above still runs, but the filters, voice delays and
    // history do not advance, and parameter changes are not fetched.
    if (m_bypassEffect.getValue())
    {
        w.ensureDimensions(channels, n);
        silence(w);
    }
    else
    {
        std::vector<Signal32>& outs = m_voices;
        // serviceDiffusor sizes the blocks for a new voice count by this length.
        m_lastBlockSize = n;
        // The hand-over's fade and every voice delay's blocks, made ahead for this block length.
        getSinusRamp(n);
        for (auto& voiceDelay : m_voiceDelays)
            voiceDelay.prepareBlocks(n);
        if (m_pendingVoices.size() == m_responses.size() && m_voices.size() != m_responses.size())
            std::swap(m_voices, m_pendingVoices);
        m_diffusor->processMultiple(d, outs);
        const int k = m_voiceCount.getValue();
        // After the voice count is raised, the installed filter still has the old number of
        // outputs: going from 4 to 8 voices, 4 sound until the new filter is in. A lowered count
        // takes effect without waiting.
        const int count = std::min(k, static_cast<int>(outs.size()));

        // The flags are gathered before the loop over fetchChanged, which may settle them.
        bool diffusorChanged = false;
        for (int index : {voiceCountIndex, stereoSpreadIndex, equalizerEnabledIndex})
            diffusorChanged = parameterAt(index)->m_changed.load() || diffusorChanged;
        for (int index = postHighPassCutOffIndex; index <= postLowPassSlopeIndex; ++index)
            diffusorChanged = parameterAt(index)->m_changed.load() || diffusorChanged;
        for (int index = enableHighPassIndex; index <= postPeakSlopeIndex; ++index)
            diffusorChanged = parameterAt(index)->m_changed.load() || diffusorChanged;
        bool modulationChanged = false;
        // The two levels lie within this index range but only affect the final gains, which glide
        // by themselves.
        for (int index = voiceCountIndex; index <= amplitudeModulationDepthIndex; ++index)
            if (index != dryLevelIndex && index != effectLevelIndex)
                modulationChanged = parameterAt(index)->m_changed.load() || modulationChanged;
        // The pre-delay for this block has already run, so the new target is faded to in the next
        // one.
        if (m_preDelayTime.m_changed.load())
            m_preDelayTarget = preDelaySamples();
        for (int index = 0; index < numParameters; ++index)
            parameterAt(index)->fetchChanged();

        const int l = diffusionLength();
        // New filters are built on the updater (their planning never runs here); a change back to
        // the installed settings needs none.
        if (diffusorChanged && !m_rebuildWanted.load())
        {
            m_rebuildWanted.store(true);
            requestService();
        }
        // The hand-over waits until the previous filter has been collected: moving another into an
        // occupied m_retiredDiffusor would destroy a filter here, in the processing thread.
        if (m_pendingDiffusor && !m_retiredDiffusor && historyIsFull(l))
        {
            // The new filters have heard the input the old ones saw, and fade in over the block.
            if (m_pendingFreshVoices.size() == m_pendingResponses.size() &&
                m_freshVoices.size() != m_pendingResponses.size())
                std::swap(m_freshVoices, m_pendingFreshVoices);
            m_pendingDiffusor->processMultiple(d, m_freshVoices);
            const Signal32& r = getSinusRamp(n);
            // Only voices present in both filters fade. Those that a larger count adds come in
            // with the next block.
            for (int i = 0; i < count && i < static_cast<int>(m_freshVoices.size()); ++i)
            {
                const auto v = static_cast<size_t>(i);
                for (int c = 0; c < channels; ++c)
                {
                    float* o = outs[v].getWritePointer(c);
                    const float* f = m_freshVoices[v].getReadPointer(c);
                    const float* g = r.getReadPointer(c);
                    for (int j = 0; j < n; ++j)
                        o[j] += (f[j] - o[j]) * g[j];
                }
            }
            // The old filter has to leave m_diffusor before the new one moves in, or the
            // assignment would destroy it here.
            m_retiredDiffusor = std::move(m_diffusor);
            m_diffusor = std::move(m_pendingDiffusor);
            // Swapped rather than assigned, so that the old responses are not freed in this
            // thread.
            std::swap(m_responses, m_pendingResponses);
            std::swap(m_builtSettings, m_pendingSettings);
            // m_rebuildWanted is not raised for this request: its purpose is to have the updater
            // destroy the retired filter.
            requestService();
        }

        // The set-up comes first so that the block passes through the voice delays only once.
        if (modulationChanged)
            setUpVoiceModulation(false);
        modulateInto(outs, count, w);

        // The pre-delayed signal is kept, not the raw input, because that is what the filters hear
        // and what a new one must be primed with.
        remember(d);
        // The power of uncorrelated voices adds up with their number, so the sum is divided by its
        // root: four voices are scaled by 0.5.
        const float scale = std::sqrt(1.0f / static_cast<float>(std::max(count, 1)));
        for (int c = 0; c < channels; ++c)
            vo::constantMultiply(w.getReadPointer(c), scale, w.getWritePointer(c), n);
    }

    // Both glides below share this buffer, one after the other.
    if (m_glideRamp.size() < static_cast<size_t>(n))
        m_glideRamp.resize(static_cast<size_t>(n));
    applyGlide(w, m_previousEffectGain, effects::gainFromDecibels(m_effectLevel.getValue()), m_glideRamp);
    Signal32& out = m_output;
    out.ensureDimensions(channels, n);
    // The dry path copies the input itself, so the pre-delay shifts only the effect.
    for (int c = 0; c < channels; ++c)
        std::copy(input.getReadPointer(c), input.getReadPointer(c) + n, out.getWritePointer(c));
    // Bypassing the dry signal is a glide to zero, so the switch does not cut it off abruptly.
    applyGlide(out, m_previousDryGain, m_bypassDry.getValue() ? 0.0f : effects::gainFromDecibels(m_dryLevel.getValue()),
               m_glideRamp);
    for (int c = 0; c < channels; ++c)
        vo::add(out.getReadPointer(c), w.getReadPointer(c), out.getWritePointer(c), n);
    // Writers get the finished mix here; on the early return above they get the unprocessed input.
    tellWriters(out);
    return out;
}
} // namespace velmor::audio

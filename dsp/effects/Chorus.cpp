#include "dsp/effects/Chorus.h"

#include "dsp/effects/EffectTools.h"

#include "dsp/blocks/Butterworth.h"
#include "dsp/blocks/SignalGenerator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace velmor::audio
{
namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;

void multiplyIn(Signal32& magnitude, const Signal32& stage)
{
    float* m = magnitude.getWritePointer(0);
    const float* s = stage.getReadPointer(0);
    for (int j = 0; j < magnitude.getNumSamples(); ++j)
        m[j] *= s[j];
}

/** Scales a block by a gain that glides from previous to next over the block. */
void applyGlide(Signal32& block, float& previous, float next)
{
    if (next == previous)
    {
        block = block * next;
        return;
    }
    block = block *
            SignalGenerator<float>::generateSinusRamp(block.getNumChannels(), block.getNumSamples(), previous, next);
    previous = next;
}
} // namespace

Chorus::Chorus() : m_diffusor(std::make_unique<FirFilter>(Signal32(1, 1, 1.0f)))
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

int Chorus::diffusionLength() const
{
    return static_cast<int>(m_outputFormat.getSampleRate() * diffusionSeconds);
}

int Chorus::preDelaySamples() const
{
    return static_cast<int>(m_preDelayTime.getValue() * m_outputFormat.getSampleRate() / 1000.0);
}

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
        const auto phase = static_cast<float>(twoPi * i / k);
        if (restart)
            m_voicePhases[v] = phase;
        m_voiceDelays[v].setDelay(0.0f, ModulationGenerator::Sinusoidal, depth, rate, m_voicePhases[v], 1.0f);
        m_amplitudeModulators[v].setModulation(ModulationGenerator::Sinusoidal, 1.0f,
                                               m_amplitudeModulationRate.getValue(),
                                               m_amplitudeModulationDepth.getValue() / 100.0f,
                                               restart ? phase : m_amplitudeModulators[v].getPhase(), 1.0f - spread);
    }
    m_voiceRate = rate;
    m_modulatedVoices = k;
}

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
        m_voiceDelays[v].setFormat(channels, rate);
        m_amplitudeModulators[v].channels = channels;
        m_amplitudeModulators[v].sampleRate = rate;
        m_phaseRandomizations[v].initPhaseDistribution(output, diffusionSeconds, 0.5f, k);
    }
    reset();
    setUpVoiceModulation(true);
    updateDiffusor(m_voiceCount.getValue());
    m_preDelay.delay = preDelaySamples();
    return true;
}

void Chorus::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (FractionalDelay& line : m_voiceDelays)
        line.reset();
    m_diffusor->reset();
    // A filter built for the old stream would be primed with input that is gone.
    m_pendingDiffusor.reset();
    const int delay = m_preDelay.delay;
    m_preDelay = Delay<float>();
    m_preDelay.delay = delay;
    m_inputHistory.clear();
    m_historyWritten = 0;
    m_previousEffectGain = 0.0f;
    m_previousDryGain = 1.0f;
}

Signal32 Chorus::getEqualizerMagnitude() const
{
    const int bins = m_phaseRandomizations[0].getPhaseDistribution().getNumSamples();
    Signal32 magnitude(1, std::max(bins, 0), 1.0f);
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

std::vector<Signal32> Chorus::designResponses(int voiceCount)
{
    const Signal32 magnitude = getEqualizerMagnitude();
    const float spread = m_stereoSpread.getValue();
    std::vector<Signal32> responses;
    for (int i = 0; i < std::clamp(voiceCount, 1, maximumVoices); ++i)
    {
        Signal32 h = m_phaseRandomizations[static_cast<size_t>(i)].getCoefficients(magnitude);
        if (spread < 100.0f && h.getNumChannels() == 2)
        {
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

void Chorus::updateDiffusor(int voiceCount)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_responses = designResponses(voiceCount);
    m_diffusor->setMultipleIRs(m_responses);
    m_builtSettings = diffusorSettings();
    m_pendingDiffusor.reset();
}

void Chorus::requestService()
{
    ++m_rebuildsRequested;
    m_updater->add(
        [this]
        {
            const long requested = m_rebuildsRequested.load();
            try
            {
                serviceDiffusor();
            }
            catch (...)
            {
                m_rebuildsDone.store(requested);
                throw;
            }
            m_rebuildsDone.store(requested);
            return true;
        });
}

void Chorus::waitForRebuilds() const
{
    while (m_rebuildsDone.load() < m_rebuildsRequested.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Chorus::serviceDiffusor()
{
    std::unique_ptr<FirFilter> retired;
    std::vector<Signal32> responses;
    std::vector<float> settings;
    Signal32 history;
    std::int64_t written = 0;
    int length = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        retired = std::move(m_retiredDiffusor);
        if (!m_rebuildWanted.exchange(false))
            return;
        settings = diffusorSettings();
        if (settings == (m_pendingDiffusor ? m_pendingSettings : m_builtSettings))
            return;
        responses = designResponses(m_voiceCount.getValue());
        length = diffusionLength();
        if (m_inputHistory.getNumSamples() == length)
            history = m_inputHistory.peek(length);
        written = m_historyWritten;
    }
    retired.reset();
    // Planned and primed here, without the lock.
    auto filter = std::make_unique<FirFilter>(responses.front());
    filter->setMultipleIRs(responses);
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
    if (m_inputHistory.getNumSamples() == length && since > 0)
    {
        const Signal32 recent = m_inputHistory.peek(length);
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
    std::swap(m_pendingDiffusor, filter);
    retired = std::move(filter);
    m_pendingResponses = std::move(responses);
    m_pendingSettings = std::move(settings);
}

const Signal32& Chorus::getSinusRamp(int length)
{
    const int channels = m_outputFormat.getNumChannels();
    if (m_ramp.getNumChannels() != channels || m_ramp.getNumSamples() != length)
        m_ramp = SignalGenerator<float>::generateSinusRamp(channels, length, 0.0f, 1.0f);
    return m_ramp;
}

Signal32 Chorus::modulate(const std::vector<Signal32>& voices, int count)
{
    const int channels = m_outputFormat.getNumChannels();
    const int n = voices.empty() ? 0 : voices[0].getNumSamples();
    Signal32 sum(channels, n, 0.0f);
    const double rate = m_outputFormat.getSampleRate();
    for (int i = 0; i < count; ++i)
    {
        const auto v = static_cast<size_t>(i);
        const Signal<float> a = m_amplitudeModulators[v].generate(n);
        Signal32 weighted(channels, n);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = voices[v].getReadPointer(c);
            const float* g = a.getReadPointer(c);
            float* w = weighted.getWritePointer(c);
            for (int k = 0; k < n; ++k)
                w[k] = x[k] * std::sqrt(std::max(g[k], 0.0f));
        }
        sum += m_voiceDelays[v].process(weighted);
        // The same step as the delay's own generator takes, so that the two stay equal.
        m_voicePhases[v] =
            static_cast<float>(std::fmod(static_cast<float>(n * m_voiceRate) * twoPi / rate + m_voicePhases[v], twoPi));
    }
    return sum;
}

void Chorus::tellWriters(const Signal32& block)
{
    for (BaseAudioWriter* writer : m_writers)
        writer->write(block);
}

void Chorus::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    effects::processFirstInput(*this, inputs, outputs, bypass);
}

Signal32 Chorus::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int channels = m_outputFormat.getNumChannels();
    const int n = input.getNumSamples();
    if (bypass || input.getNumChannels() != channels || m_responses.empty() || n == 0)
    {
        tellWriters(input);
        return input;
    }

    const Signal32 d = m_preDelay.process(input);
    Signal32 w;
    if (m_bypassEffect.getValue())
    {
        w = Signal32(channels, n, 0.0f);
    }
    else
    {
        std::vector<Signal32> outs = m_diffusor->processMultiple(d);
        const int k = m_voiceCount.getValue();
        const int count = std::min(k, static_cast<int>(outs.size()));

        bool diffusorChanged = false;
        for (int index : {voiceCountIndex, stereoSpreadIndex, equalizerEnabledIndex})
            diffusorChanged = parameterAt(index)->m_changed.load() || diffusorChanged;
        for (int index = postHighPassCutOffIndex; index <= postLowPassSlopeIndex; ++index)
            diffusorChanged = parameterAt(index)->m_changed.load() || diffusorChanged;
        for (int index = enableHighPassIndex; index <= postPeakSlopeIndex; ++index)
            diffusorChanged = parameterAt(index)->m_changed.load() || diffusorChanged;
        bool modulationChanged = false;
        for (int index = voiceCountIndex; index <= amplitudeModulationDepthIndex; ++index)
            if (index != dryLevelIndex && index != effectLevelIndex)
                modulationChanged = parameterAt(index)->m_changed.load() || modulationChanged;
        if (m_preDelayTime.m_changed.load())
            m_preDelay.delay = preDelaySamples();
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
        if (m_pendingDiffusor && !m_retiredDiffusor && m_inputHistory.getNumSamples() == l)
        {
            // The new filters have heard the input the old ones saw, and fade in over the block.
            const std::vector<Signal32> fresh = m_pendingDiffusor->processMultiple(d);
            const Signal32& r = getSinusRamp(n);
            for (int i = 0; i < count && i < static_cast<int>(fresh.size()); ++i)
            {
                const auto v = static_cast<size_t>(i);
                outs[v] = outs[v] + (fresh[v] - outs[v]) * r;
            }
            m_retiredDiffusor = std::move(m_diffusor);
            m_diffusor = std::move(m_pendingDiffusor);
            std::swap(m_responses, m_pendingResponses);
            std::swap(m_builtSettings, m_pendingSettings);
            requestService();
        }

        // The set-up comes first so that the block passes through the voice delays only once.
        if (modulationChanged)
            setUpVoiceModulation(false);
        w = modulate(outs, count);

        m_inputHistory.add(d);
        m_historyWritten += d.getNumSamples();
        if (m_inputHistory.getNumSamples() > l)
            m_inputHistory.skip(static_cast<int>(m_inputHistory.getNumSamples() - l));
        w = w * std::sqrt(1.0f / static_cast<float>(std::max(count, 1)));
    }

    applyGlide(w, m_previousEffectGain, effects::gainFromDecibels(m_effectLevel.getValue()));
    Signal32 dry = input;
    applyGlide(dry, m_previousDryGain,
               m_bypassDry.getValue() ? 0.0f : effects::gainFromDecibels(m_dryLevel.getValue()));
    Signal32 out = dry + w;
    tellWriters(out);
    return out;
}
} // namespace velmor::audio

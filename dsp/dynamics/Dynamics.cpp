#include "dsp/dynamics/Dynamics.h"

#include "core/localization/Translator.h"
#include "dsp/dynamics/LookAheadSmoothing.h"
#include "dsp/dynamics/ScopedFlushToZero.h"
#include "dsp/signal/ComplexSignal32.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr float levelFloor = 1.5848925e-10f;

float decibelToGain(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

void initializeFloat(TypedProcessorParameter<float>& parameter, const char* name, const char* unit, float minimum,
                     float maximum, float defaultValue, int decimals, int scale = 0)
{
    parameter.initialize(name, unit, minimum, maximum, defaultValue, decimals, scale);
}

/** Per sample, the maximum over the channels. */
void linkChannels(Signal32& levels, float linking)
{
    if (linking <= 0.0f || levels.getNumChannels() < 2)
        return;
    const Signal32 maximum = Signal32::getPointwiseMaxOfChannels(levels);
    const float* m = maximum.getReadPointer(0);
    const float share = std::min(linking, 100.0f) / 100.0f;
    for (int c = 0; c < levels.getNumChannels(); ++c)
    {
        float* d = levels.getWritePointer(c);
        for (int i = 0; i < levels.getNumSamples(); ++i)
            d[i] = linking >= 100.0f ? m[i] : (1.0f - share) * d[i] + share * m[i];
    }
}

} // namespace

Dynamics::Dynamics()
{
    initializeFloat(m_threshold, "Threshold level", "dB", -60.0f, 0.0f, -12.0f, 2);
    initializeFloat(m_ratio, "Ratio", "", 0.01f, 100.0f, 2.0f, 2);
    initializeFloat(m_knee, "Knee", "dB", 0.0f, 24.0f, 8.0f, 2);
    initializeFloat(m_makeUp, "Make-up level", "dB", 0.0f, 32.0f, 0.0f, 2);
    m_automaticMakeUp.initialize("Automatic make-up", "", true);
    initializeFloat(m_attack, "Attack time", "ms", 0.01f, 200.0f, 10.0f, 2);
    initializeFloat(m_release, "Release time", "ms", 1.0f, 2000.0f, 200.0f, 2);
    initializeFloat(m_hold, "Hold time", "ms", 0.0f, 500.0f, 0.0f, 2);
    initializeFloat(m_latency, "Latency", "ms", 0.0f, 30.0f, 5.0f, 2);
    m_latency.m_automatable = false;
    initializeFloat(m_linking, "Channel linking", "%", 0.0f, 100.0f, 100.0f, 1);
    initializeFloat(m_lowCutFrequency, "SC low cut frequency", "Hz", 20.0f, 20000.0f, 200.0f, 1, 1);
    m_oversampling.initialize("Oversampling", "", 1, 4, 1, 0);
    m_oversampling.m_automatable = false;
    m_lowCutEnable.initialize("Enable SC low cut", "", false);
    initializeFloat(m_lowCutSlope, "SC low cut slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    m_lowShelfEnable.initialize("Enable SC low shelf", "", false);
    initializeFloat(m_lowShelfFrequency, "SC low shelf frequency", "Hz", 20.0f, 20000.0f, 400.0f, 1, 1);
    initializeFloat(m_lowShelfGain, "SC low shelf gain", "dB", -15.0f, 15.0f, 0.0f, 1);
    initializeFloat(m_lowShelfSlope, "SC low shelf slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    m_peakEnable.initialize("Enable SC peak", "", false);
    initializeFloat(m_peakFrequency, "SC peak frequency", "Hz", 20.0f, 20000.0f, 1000.0f, 1, 1);
    initializeFloat(m_peakGain, "SC peak gain", "dB", -15.0f, 15.0f, 0.0f, 1);
    initializeFloat(m_peakBandwidth, "SC peak bandwidth", "oct.", 0.01f, 8.0f, 1.0f, 2);
    initializeFloat(m_peakSlope, "SC peak slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    m_highShelfEnable.initialize("Enable SC high shelf", "", false);
    initializeFloat(m_highShelfFrequency, "SC high shelf frequency", "Hz", 20.0f, 20000.0f, 4000.0f, 1, 1);
    initializeFloat(m_highShelfGain, "SC high shelf gain", "dB", -15.0f, 15.0f, 0.0f, 1);
    initializeFloat(m_highShelfSlope, "SC high shelf slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    m_highCutEnable.initialize("Enable SC high cut ", "", false);
    initializeFloat(m_highCutFrequency, "SC high cut frequency", "Hz", 20.0f, 20000.0f, 12000.0f, 1, 1);
    initializeFloat(m_highCutSlope, "SC high cut slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    m_sideChainSource.initialize("SC source", "",
                                 {localization::translate("Internal"), localization::translate("External")},
                                 internalSideChain);
    initializeFloat(m_mix, "Mix", "%", 0.0f, 100.0f, 100.0f, 1);
    initializeFloat(m_range, "Range", "dB", 0.0f, 60.0f, 60.0f, 1);
    m_autoRelease.initialize("Auto-Release", "", false);

    for (ProcessorParameter* parameter :
         std::initializer_list<ProcessorParameter*>{
             &m_threshold,         &m_ratio,           &m_knee,           &m_makeUp,
             &m_automaticMakeUp,   &m_attack,          &m_release,        &m_hold,
             &m_latency,           &m_linking,         &m_lowCutFrequency, &m_oversampling,
             &m_lowCutEnable,      &m_lowCutSlope,     &m_lowShelfEnable, &m_lowShelfFrequency,
             &m_lowShelfGain,      &m_lowShelfSlope,   &m_peakEnable,     &m_peakFrequency,
             &m_peakGain,          &m_peakBandwidth,   &m_peakSlope,      &m_highShelfEnable,
             &m_highShelfFrequency, &m_highShelfGain,  &m_highShelfSlope, &m_highCutEnable,
             &m_highCutFrequency,  &m_highCutSlope,    &m_sideChainSource, &m_mix,
             &m_range,             &m_autoRelease})
        addParameter(parameter);

    m_analysisDownsampler.setParameterValue(SampleRateConversion::linearInterpolationIndex, 0.0f, nullptr, false);
    m_analysisDownsampler.setParameterValue(SampleRateConversion::upSamplingFactorIndex, 1.0f, nullptr, false);
    m_peakDetector.mode = SlidingFilter<float>::maximum;
}

Dynamics::~Dynamics() = default;

std::string Dynamics::getName() const
{
    return localization::translate("Dynamics");
}

int Dynamics::getNumOfInputs() const
{
    return 2;
}

float Dynamics::computeStaticCurve(float x, float threshold, float ratio, float knee)
{
    const float t = ratio >= 1.0f ? threshold : threshold - (1.0f - ratio) * knee;
    if (t - knee >= x)
        return ratio >= 1.0f ? x : (x - t) / ratio + t;
    if (x >= t + knee)
        return ratio >= 1.0f ? (x - t) / ratio + t : x;
    const float v = (x - t + knee) / (2.0f * knee);
    const float w = (1.0f / ratio + 1.0f) * (x - t + knee) / 2.0f;
    if (ratio >= 1.0f)
        return (1.0f - v) * x + v * (t - knee + w);
    return v * (t - knee / ratio + w) + (1.0f - v) * ((x - t) / ratio + t);
}

int Dynamics::powerOfTwoLength(double rate)
{
    const long long n = static_cast<long long>(rate / 25.0);
    long long p = 1;
    while (p < n)
        p *= 2;
    return static_cast<int>(std::llabs(p - n) < std::llabs(p / 2 - n) ? p : std::max(1LL, p / 2));
}

ProcessingInfo Dynamics::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingKind = ProcessingInfo::streaming;
    // Every block comes back whole, shifted by the look-ahead and the converters' round trip.
    info.latency = m_lookAheadLength.load() / std::max(1, m_factor.load()) + m_oversamplingDelay.load();
    info.processingDelay = 0;
    info.lengthRatio = 1.0;
    info.length = 0;
    return info;
}

bool Dynamics::isPrepared() const
{
    return m_inputFormat.getNumChannels() > 0 && m_inputFormat.getSampleRate() > 0.0 &&
           m_outputFormat.getNumChannels() > 0 && m_outputFormat.getSampleRate() > 0.0;
}

bool Dynamics::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    if (input.getSampleRate() != output.getSampleRate() || !isPrepared() ||
        input.getNumChannels() != output.getNumChannels())
        return false;

    const double fs = input.getSampleRate();
    m_analysisSize = powerOfTwoLength(fs);
    m_analysisWindow = Signal32(1, m_analysisSize);
    double sum = 0.0;
    float* w = m_analysisWindow.getWritePointer(0);
    for (int i = 0; i < m_analysisSize; ++i)
    {
        w[i] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * M_PI * (i + 0.5) / m_analysisSize));
        sum += w[i];
    }
    for (int i = 0; i < m_analysisSize; ++i)
        w[i] = static_cast<float>(w[i] * 2.0 / sum);

    resetStates();
    updateOversamplingFactor();
    reset();
    return true;
}

void Dynamics::resetStates()
{
    const size_t n = static_cast<size_t>(m_inputFormat.getNumChannels());
    m_envelopes.assign(n, decibelToGain(m_threshold.getValue() - m_knee.getValue()));
    m_averages.assign(n, 0.1f);
    m_gainStates.assign(n, 1.0f);
}

void Dynamics::updateOversamplingFactor()
{
    const int factor = m_oversampling.getValue();
    const double fs = m_inputFormat.getSampleRate();
    m_oversampledRate = factor * fs;
    m_factor.store(factor);
    m_oversampler.prepare(m_inputFormat, factor);
    m_oversamplingDelay.store(m_oversampler.getDelay());

    AudioFormat mono;
    mono.createDefaultChannelMapping(1);
    mono.setSampleRate(m_oversampledRate);
    AudioFormat monoLow = mono;
    monoLow.setSampleRate(fs);
    m_analysisDownsampler.setQuality(SampleRateConversion::Quality::high);
    m_analysisDownsampler.setFormat(mono, monoLow);
    m_analysisDownsampler.updateSincTables();
    m_analysisDownsampler.reset();

    m_filterSize = powerOfTwoLength(m_oversampledRate);
    m_filterFrequencies.resize(static_cast<size_t>(m_filterSize / 2 + 1));
    for (size_t i = 0; i < m_filterFrequencies.size(); ++i)
        m_filterFrequencies[i] = static_cast<float>(static_cast<double>(i) * m_oversampledRate / m_filterSize);
    updateSideChainFilter();
    updateGainSignalFilter();
}

void Dynamics::updateGainSignalFilter()
{
    const double fs = m_inputFormat.getSampleRate();
    const int factor = m_factor.load();
    const int lookAhead = factor * std::max(3, roundHalfEven(m_latency.getValue() * fs / 1000.0));
    m_lookAheadLength.store(lookAhead);
    m_gainSmoothingFilter = makeLookAheadSmoothing(lookAhead, m_gainStates);
    m_peakDetector.windowLength = factor * roundHalfEven(m_hold.getValue() * fs / 1000.0) + lookAhead;
    m_delay.delay = lookAhead;
}

void Dynamics::updateSideChainFilter()
{
    struct Section
    {
        bool enabled;
        float frequency;
        float gain;
        float order;
    };
    const size_t bins = m_filterFrequencies.size();
    Signal32 magnitudes(1, static_cast<int>(bins), 1.0f);
    float* h = magnitudes.getWritePointer(0);
    bool any = false;
    auto shelfOrPeak = [](float gainDb, double shape)
    {
        const double g = std::pow(10.0, std::fabs(gainDb) / 20.0) - 1.0;
        return gainDb > 0.0f ? 1.0 + g * shape : 1.0 / (1.0 + g * shape);
    };
    auto lowPass = [](double f, double fc, double n) { return 1.0 / std::sqrt(1.0 + std::pow(f / fc, 2.0 * n)); };
    auto highPass = [](double f, double fc, double n)
    { return f > 0.0 ? 1.0 / std::sqrt(1.0 + std::pow(fc / f, 2.0 * n)) : 0.0; };

    const Section lowCut{m_lowCutEnable.getValue(), m_lowCutFrequency.getValue(), 0.0f, m_lowCutSlope.getValue() / 6.0f};
    const Section lowShelf{m_lowShelfEnable.getValue(), m_lowShelfFrequency.getValue(), m_lowShelfGain.getValue(),
                           m_lowShelfSlope.getValue() / 6.0f};
    const Section peak{m_peakEnable.getValue(), m_peakFrequency.getValue(), m_peakGain.getValue(),
                       m_peakSlope.getValue() / 6.0f};
    const Section highShelf{m_highShelfEnable.getValue(), m_highShelfFrequency.getValue(), m_highShelfGain.getValue(),
                            m_highShelfSlope.getValue() / 6.0f};
    const Section highCut{m_highCutEnable.getValue(), m_highCutFrequency.getValue(), 0.0f,
                          m_highCutSlope.getValue() / 6.0f};
    const double b = std::pow(2.0, static_cast<double>(m_peakBandwidth.getValue()));
    const double q = std::sqrt(b) / (b - 1.0);

    for (size_t i = 0; i < bins; ++i)
    {
        const double f = m_filterFrequencies[i];
        double m = 1.0;
        if (lowCut.enabled)
            m *= highPass(f, lowCut.frequency, lowCut.order);
        if (lowShelf.enabled)
            m *= shelfOrPeak(lowShelf.gain, lowPass(f, lowShelf.frequency, lowShelf.order));
        if (peak.enabled && f > 0.0)
        {
            const double fc = peak.frequency;
            const double u = std::fabs(fc * fc - f * f) * q / (f * fc);
            m *= shelfOrPeak(peak.gain, 1.0 / std::sqrt(1.0 + std::pow(u, static_cast<double>(peak.order))));
        }
        if (highShelf.enabled)
            m *= shelfOrPeak(highShelf.gain, highPass(f, highShelf.frequency, highShelf.order));
        if (highCut.enabled)
            m *= lowPass(f, highCut.frequency, highCut.order);
        h[i] = static_cast<float>(m);
    }
    any = lowCut.enabled || lowShelf.enabled || peak.enabled || highShelf.enabled || highCut.enabled;
    if (!any || bins < 2)
    {
        m_sideChainFilter.reset();
        return;
    }
    const Signal32 response =
        m_phaseDistributions.createImpulseResponse(PhaseDistributions::MinimumPhase, m_filterSize, 0, magnitudes);
    m_sideChainFilter = std::make_unique<FirFilter>(response.createMultichannelSignal(m_inputFormat.getNumChannels()));
}

void Dynamics::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!isPrepared() || !m_gainSmoothingFilter)
        return;
    m_delay.process(Signal32(0, 0));
    m_peakDetector.channels = 0;
    m_peakDetector.position = 0;
    m_peakDetector.queues.clear();
    m_analysisQueue.clear();
    m_oversampler.reset();
    m_analysisDownsampler.reset();
    resetStates();
    presetLookAheadSmoothing(*m_gainSmoothingFilter, m_lookAheadLength.load(), m_gainStates);
}

Signal32 Dynamics::getSideChainSpectrum() const
{
    std::lock_guard<std::mutex> lock(m_spectrumMutex);
    return m_sideChainSpectrum;
}

Signal32 Dynamics::selectSideChain(const std::vector<Signal32>& inputs, const Signal32& main, int mainLength)
{
    if (m_sideChainSource.getValue() != externalSideChain || inputs.size() < 2)
        return main;
    const Signal32& external = inputs[1];
    const int channels = m_inputFormat.getNumChannels();
    // A side chain that does not match the main block in length or channels cannot be aligned
    // with it: the main input drives the detector instead.
    if (external.getNumSamples() != mainLength || !external.hasStorage() ||
        (external.getNumChannels() != channels && external.getNumChannels() != 1))
        return main;
    const Signal32 candidate =
        external.getNumChannels() == channels ? external : Signal32(external.createMultichannelSignal(channels));
    Signal32 upsampled = m_oversampler.upsampleSideChain(candidate);
    if (upsampled.getNumSamples() == main.getNumSamples())
        return upsampled;
    return main;
}

void Dynamics::analyseSideChain(const Signal32& sideChain)
{
    Signal32 sum = Signal32::sumChannels(sideChain);
    if (m_factor.load() >= 2)
        sum = m_analysisDownsampler.process(sum, false);
    m_analysisQueue.add(sum);
    const int size = m_analysisSize;
    if (size < 2)
        return;
    const double fs = m_inputFormat.getSampleRate();
    const float delta = std::pow(10.0f, static_cast<float>(-48.0 * (size / 2) / fs) / 20.0f);
    while (m_analysisQueue.getNumSamples() > size)
    {
        Signal32 frame = m_analysisQueue.peek(size) * m_analysisWindow;
        ComplexSignal32 bins(1, size / 2 + 1);
        m_fourierTransform.forwardReal(frame, bins);
        const Signal32 magnitude = bins.getMagnitudeSignal();
        std::lock_guard<std::mutex> lock(m_spectrumMutex);
        if (m_sideChainSpectrum.getNumSamples() != size / 2 + 1 || m_sideChainSpectrum.getNumChannels() != 1)
        {
            m_sideChainSpectrum = magnitude;
        }
        else
        {
            float* s = m_sideChainSpectrum.getWritePointer(0);
            const float* m = magnitude.getReadPointer(0);
            for (int i = 0; i < size / 2 + 1; ++i)
            {
                const float d = m[i] - s[i];
                s[i] += std::min(d, 0.0f) * (1.0f - delta) + std::max(d, 0.0f);
            }
        }
        m_analysisQueue.skip(size / 2);
    }
}

Signal32 Dynamics::computeGains(const Signal32& levels)
{
    const double rate = m_oversampledRate;
    const float threshold = m_threshold.getValue();
    const float ratio = m_ratio.getValue();
    const float knee = m_knee.getValue();
    const float attack = onePoleCoefficient(m_attack.getValue() * 0.001, rate);
    const float release = onePoleCoefficient(m_release.getValue() * 0.001, rate);
    const float average = onePoleCoefficient(0.2, rate);
    const float floor = ratio > 1.0f ? decibelToGain(threshold - knee) : levelFloor;
    const float ceiling = decibelToGain(threshold + knee);
    const float minimumGain = decibelToGain(-m_range.getValue());
    const bool autoRelease = m_autoRelease.getValue();
    float releaseWeight = 1.0f - release;

    Signal32 gains(levels.getNumChannels(), levels.getNumSamples());
    for (int c = 0; c < levels.getNumChannels(); ++c)
    {
        const float* d = levels.getReadPointer(c);
        float* out = gains.getWritePointer(c);
        float& envelope = m_envelopes[static_cast<size_t>(c)];
        float& mean = m_averages[static_cast<size_t>(c)];
        float& state = m_gainStates[static_cast<size_t>(c)];
        float lastLevel = -1.0f;
        float lastTarget = 1.0f;
        for (int i = 0; i < levels.getNumSamples(); ++i)
        {
            const float x = ratio > 1.0f ? std::max(d[i], floor) : std::min(std::max(d[i], floor), ceiling);
            if (autoRelease)
                followAutomaticRelease(x, attack, release, average, 2, envelope, mean, releaseWeight);
            // The held peak level often stays the same for many samples, and the curve is the
            // identity up to the floor of a compressor.
            if (x != lastLevel)
            {
                lastLevel = x;
                lastTarget = ratio > 1.0f ? 1.0f : minimumGain;
                if (x > 0.0f && !(ratio > 1.0f && x <= floor))
                {
                    const float level = 20.0f * std::log10(x);
                    lastTarget =
                        std::max(decibelToGain(computeStaticCurve(level, threshold, ratio, knee) - level), minimumGain);
                }
            }
            const float target = lastTarget;
            const bool isAttack = ratio > 1.0f ? state > target : target > state;
            state = isAttack ? state * attack + target * (1.0f - attack)
                             : target * releaseWeight + state * (1.0f - releaseWeight);
            out[i] = state;
        }
    }
    return gains;
}

void Dynamics::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ScopedFlushToZero flushToZero;
    if (inputs.empty())
    {
        outputs.clear();
        return;
    }
    const Signal32& input = inputs[0];
    const int channels = m_inputFormat.getNumChannels();
    if (!m_gainSmoothingFilter || input.getNumChannels() != channels || input.getNumSamples() == 0)
    {
        outputs.assign(1, input);
        return;
    }

    if (m_oversampling.fetchChanged())
        updateOversamplingFactor();
    if (m_latency.fetchChanged())
        updateGainSignalFilter();
    if (m_hold.fetchChanged())
        m_peakDetector.windowLength =
            m_factor.load() * roundHalfEven(m_hold.getValue() * m_inputFormat.getSampleRate() / 1000.0) +
            m_lookAheadLength.load();
    bool equaliserChanged = false;
    for (int index = lowCutEnableIndex; index <= highCutSlopeIndex; ++index)
        equaliserChanged = parameterAt(index)->fetchChanged() || equaliserChanged;
    if (m_lowCutFrequency.fetchChanged() || equaliserChanged)
        updateSideChainFilter();
    for (int index = 0; index < numParameters; ++index)
        parameterAt(index)->fetchChanged();

    float makeUpDb = m_makeUp.getValue();
    if (m_automaticMakeUp.getValue())
        makeUpDb = std::max(-6.0f - computeStaticCurve(0.0f, m_threshold.getValue(), m_ratio.getValue(), m_knee.getValue()),
                            0.0f);
    float makeUp = decibelToGain(makeUpDb);

    const int factor = m_factor.load();
    const Signal32 x = m_oversampler.upsample(input);
    const Signal32 dry = m_delay.process(x);
    Signal32 sideChain = selectSideChain(inputs, x, input.getNumSamples());
    if (m_sideChainFilter)
        sideChain = m_sideChainFilter->processMultiple(sideChain)[0];
    if (m_analysisEnabled.load())
        analyseSideChain(sideChain);

    Signal32 levels = m_peakDetector.process(Signal32::abs(sideChain));
    linkChannels(levels, m_linking.getValue());
    Signal32 gains = m_gainSmoothingFilter->processMultiple(computeGains(levels))[0];
    if (bypass)
    {
        gains = Signal32(gains.getNumChannels(), gains.getNumSamples(), 1.0f);
        makeUp = 1.0f;
    }
    Signal32 y = gains * dry;
    writeDecimated(m_outputWriters, y, factor);
    writeDecimated(m_gainWriters, gains, factor);
    y = y * makeUp;
    const float mix = m_mix.getValue();
    if (mix < 100.0f)
        y = y * (mix / 100.0f) + dry * ((100.0f - mix) / 100.0f);
    outputs.assign(1, m_oversampler.downsample(y, input.getNumSamples()));
}
} // namespace velmor::audio

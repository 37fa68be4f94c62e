#include "dsp/restoration/Zuvazero.h"

#include "core/localization/Translator.h"
#include "core/streams/InputStream.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "dsp/blocks/Butterworth.h"
#include "dsp/restoration/BinSmoothing.h"
#include "dsp/restoration/MidSide.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr float thresholdFloor = 2.5118843e-10f; // -192 dB

float fromDecibels(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

bool sameShape(const Signal32& a, const Signal32& b)
{
    return a.getNumChannels() == b.getNumChannels() && a.getNumSamples() == b.getNumSamples();
}

template <typename T> T* makeFloat(std::vector<std::unique_ptr<ProcessorParameter>>& owned, const std::string& name,
                                   const std::string& unit, float minimum, float maximum, float defaultValue,
                                   int decimals, int scale = 0)
{
    auto parameter = std::make_unique<T>();
    parameter->initialize(name, unit, minimum, maximum, defaultValue, decimals, scale);
    owned.push_back(std::move(parameter));
    return static_cast<T*>(owned.back().get());
}
} // namespace

Zuvazero::Zuvazero()
{
    using Float = TypedProcessorParameter<float>;
    auto addFloat = [this](const std::string& name, const std::string& unit, float minimum, float maximum,
                           float defaultValue, int decimals, int scale = 0) {
        addParameter(makeFloat<Float>(m_ownedParameters, name, unit, minimum, maximum, defaultValue, decimals, scale));
    };
    auto addBool = [this](const std::string& name) {
        auto parameter = std::make_unique<BoolProcessorParameter>();
        parameter->initialize(name, "", false);
        addParameter(parameter.get());
        m_ownedParameters.push_back(std::move(parameter));
    };

    addFloat("Reduction", "dB", -15.0f, 15.0f, 0.0f, 1);
    addFloat("Soft-Knee", "%", 1.0f, 100.0f, 30.0f, 1);
    addFloat("Maximum Attenuation", "dB", -48.0f, 0.0f, -48.0f, 1);
    addFloat("Reaction Time", "ms", 0.0f, 500.0f, 100.0f, 0);
    {
        auto mode = std::make_unique<TypedProcessorParameter<NoiseProfileMode>>();
        mode->initialize("Noise Profile Mode", "", {"Adaptive", "Static", "Learn", "Dynamic"},
                         NoiseProfileMode::Adaptive);
        addParameter(mode.get());
        m_ownedParameters.push_back(std::move(mode));
        auto estimation = std::make_unique<TypedProcessorParameter<EstimationMode>>();
        estimation->initialize("Estimation Mode", "", {"Broadband", "Combined"}, EstimationMode::Broadband);
        addParameter(estimation.get());
        m_ownedParameters.push_back(std::move(estimation));
    }
    addFloat("Adaptation Time", "s", 0.01f, 5.0f, 1.0f, 2);
    addBool("MS Mode");
    addBool("Solo Noise");
    addBool("Emphasis");
    addFloat("Low Shelf Frequency", "Hz", 20.0f, 20000.0f, 100.0f, 0, 1);
    addFloat("Low Shelf Gain", "dB", -12.0f, 12.0f, 0.0f, 0);
    addFloat("Low Shelf Slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 0);
    addFloat("Low Mid Frequency", "Hz", 20.0f, 20000.0f, 500.0f, 0, 1);
    addFloat("Low Mid Gain", "dB", -12.0f, 12.0f, 0.0f, 0);
    // One decimal: whole octaves would swallow every half-octave step of a 0.1 - 3 range.
    addFloat("Low Mid Bandwidth", "Oct.", 0.1f, 3.0f, 1.0f, 1);
    addFloat("High Mid Frequency", "Hz", 20.0f, 20000.0f, 2000.0f, 0, 1);
    addFloat("High Mid Gain", "dB", -12.0f, 12.0f, 0.0f, 0);
    addFloat("High Mid Bandwidth", "Oct.", 0.1f, 3.0f, 1.0f, 1);
    addFloat("High Shelf Frequency", "Hz", 20.0f, 20000.0f, 8000.0f, 0, 1);
    addFloat("High Shelf Gain", "dB", -12.0f, 12.0f, 0.0f, 0);
    addFloat("High Shelf Slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 0);

    m_noiseEstimator.analysisMode = NoiseEstimator::AdaptiveBroadband;
    m_noiseEstimator.adaptationTime = 1.0f;
}

Zuvazero::~Zuvazero() = default;

Zuvazero::NoiseProfileMode Zuvazero::profileMode() const
{
    return static_cast<NoiseProfileMode>(static_cast<int>(std::nearbyint(value(noiseProfileMode))));
}

bool Zuvazero::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const double rate = input.getSampleRate();
    if (input.getNumChannels() < 1 || input.getNumChannels() != output.getNumChannels() ||
        rate != output.getSampleRate() || !(rate > 0.0))
        return false;
    const int frameSize = nearestPowerOfTwo(static_cast<int>(rate / 25.0));
    if (frameSize < 4)
        return false;
    const bool changed = !(input == m_inputFormat) || !(output == m_outputFormat) || m_frameSize != frameSize;
    BaseAudioProcessor::setFormat(input, output);
    if (!changed)
    {
        reset();
        return true;
    }
    configureFrames(frameSize, frameSize / 4);
    m_noiseEstimator.speakers = input.getSpeakers();
    m_noiseEstimator.sampleRate = rate;
    m_noiseEstimator.frameSize = m_frameSize;
    m_noiseEstimator.hopSize = m_hopSize;
    m_noiseEstimator.checkHistrogramFormat();
    prepareGainStage();
    reset();
    m_currentNoiseThresholds = Signal32();
    m_previousMagnitudes = Signal32();
    m_previousSpectrum = ComplexSignal32();
    m_previousThresholds = Signal32();
    m_olderThresholds = Signal32();
    return true;
}

void Zuvazero::prepareGainStage()
{
    const double rate = m_inputFormat.getSampleRate();
    const int bins = m_frameSize / 2 + 1;
    m_binFrequencies.resize(static_cast<size_t>(bins));
    for (int k = 0; k < bins; ++k)
        m_binFrequencies[static_cast<size_t>(k)] = static_cast<float>(k * rate / m_frameSize);
    const HertzToBarkValueMapping bark;
    const double nyquist = rate / 2.0;
    const double zMax = bark.forward(nyquist);
    m_binsToBark.createInterpolationMap(bins, 128, [&](double x) { return bark.inverse(x * zMax) / nyquist; });
    m_barkToBins.createInterpolationMap(128, bins, [&](double x) { return bark.forward(x * nyquist) / zMax; });
    m_barkSmoothingKernel = normalisedHann(13);
    m_emphasisGains = getEmphasisGains(m_binFrequencies).createMultichannelSignal(m_inputFormat.getNumChannels());
}

ProcessingInfo Zuvazero::getProcessingInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto info = BaseSpectralProcessor::getProcessingInfo();
    info.latency = profileMode() == NoiseProfileMode::Dynamic ? m_hopSize : 0;
    return info;
}

void Zuvazero::setParameterValue(int index, float newValue, void* sender, bool notify)
{
    if (index == noiseProfileMode && std::nearbyint(newValue) == 1.0f && profileMode() == NoiseProfileMode::Adaptive)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!m_currentNoiseThresholds.isEmpty())
            m_noiseEstimator.setFromNoiseMagnitudes(m_currentNoiseThresholds, m_inputFormat.getSampleRate());
    }
    BaseSpectralProcessor::setParameterValue(index, newValue, sender, notify);
}

void Zuvazero::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    flush();
    m_dryQueue.clear();
    m_gainHistory.clear();
    m_inputEnvelope = Signal32();
    m_frameCounter = 0;
    m_previousFrameSum = 0.0f;
    const auto mode = profileMode();
    if (mode == NoiseProfileMode::Adaptive || mode == NoiseProfileMode::Learn)
        m_noiseEstimator.reset();
}

Signal32 Zuvazero::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_dryQueue.add(input);
    const bool midSideMode = value(msMode) >= 0.5f && m_inputFormat.getNumChannels() == 2 && input.getNumChannels() == 2;
    Signal32 output = BaseSpectralProcessor::process(midSideMode ? midSide(input) : input, bypass);
    const int length = output.getNumSamples();
    if (bypass)
        return m_dryQueue.get(length);
    m_dryQueue.skip(length);
    return midSideMode && output.getNumChannels() == 2 ? midSide(output) : output;
}

void Zuvazero::applyParameterChanges()
{
    const auto& parameters = getParameters();
    std::vector<bool> changed(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i)
        changed[i] = parameters[i] != nullptr && parameters[i]->fetchChanged();
    if (changed[adaptationTime])
        m_noiseEstimator.adaptationTime = value(adaptationTime);
    if (changed[noiseProfileMode] || changed[estimationMode])
    {
        switch (profileMode())
        {
        case NoiseProfileMode::Dynamic:
            m_noiseEstimator.analysisMode = NoiseEstimator::Dynamic;
            break;
        case NoiseProfileMode::Learn:
            m_noiseEstimator.reset();
            m_noiseEstimator.analysisMode = NoiseEstimator::Learning;
            break;
        case NoiseProfileMode::Adaptive:
            m_noiseEstimator.reset();
            m_noiseEstimator.analysisMode = value(estimationMode) >= 0.5f ? NoiseEstimator::AdaptiveCombined
                                                                         : NoiseEstimator::AdaptiveBroadband;
            break;
        case NoiseProfileMode::Static:
            break;
        }
    }
    if (std::any_of(changed.begin() + lowShelfFrequency, changed.end(), [](bool b) { return b; }))
        m_emphasisGains = getEmphasisGains(m_binFrequencies).createMultichannelSignal(m_inputFormat.getNumChannels());
}

std::vector<ComplexSignal32> Zuvazero::process(const ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    applyParameterChanges();
    const Signal32 x = spectrum.getMagnitudeSignal();
    const auto mode = profileMode();
    if ((mode == NoiseProfileMode::Learn || mode == NoiseProfileMode::Adaptive) &&
        m_frameCounter >= m_frameSize / m_hopSize)
        m_noiseEstimator.analyze(x);

    ComplexSignal32 output;
    if (mode != NoiseProfileMode::Dynamic)
    {
        m_currentNoiseThresholds = getThresholdMagnitudes(x);
        if (mode == NoiseProfileMode::Learn || bypass || m_currentNoiseThresholds.isEmpty())
            output = spectrum;
        else
            output = duvirurBlock(spectrum, x, m_currentNoiseThresholds);
    }
    else
    {
        if (m_previousMagnitudes.isEmpty())
        {
            m_previousMagnitudes = x;
            m_previousSpectrum = spectrum;
        }
        const Signal32 t = getThresholdMagnitudes(x);
        if (m_previousThresholds.isEmpty())
            m_previousThresholds = t;
        if (m_olderThresholds.isEmpty())
            m_olderThresholds = m_previousThresholds;
        m_currentNoiseThresholds = Signal32::max(Signal32::max(m_previousThresholds, t), m_olderThresholds);
        m_olderThresholds = m_previousThresholds;
        m_previousThresholds = t;
        output = bypass ? m_previousSpectrum
                        : duvirurBlock(m_previousSpectrum, m_previousMagnitudes, m_currentNoiseThresholds);
        m_previousMagnitudes = x;
        m_previousSpectrum = spectrum;
    }

    if (!sameShape(m_inputEnvelope, x))
        m_inputEnvelope = x;
    else
    {
        const float c = std::pow(10.0f, static_cast<float>(-m_hopSize * 96.0 / m_inputFormat.getSampleRate()) / 20.0f);
        float* const* env = m_inputEnvelope.getArrayOfWritePointers();
        for (int ch = 0; ch < x.getNumChannels(); ++ch)
        {
            const float* in = x.getReadPointer(ch);
            for (int j = 0; j < x.getNumSamples(); ++j)
            {
                const float d = in[j] - env[ch][j];
                env[ch][j] += (1.0f - c) * std::min(d, 0.0f) + std::max(d, 0.0f);
            }
        }
    }
    ++m_frameCounter;
    return {output};
}

Signal32 Zuvazero::getThresholdMagnitudes(const Signal32& x)
{
    switch (profileMode())
    {
    case NoiseProfileMode::Adaptive:
        return m_noiseEstimator.getAdaptiveNoiseMagnitudes();
    case NoiseProfileMode::Static:
        return m_noiseEstimator.getNoiseMagnitudes();
    case NoiseProfileMode::Learn:
        return Signal32(x.getNumChannels(), x.getNumSamples(), 0.0f);
    case NoiseProfileMode::Dynamic:
        return dynamicThresholds(x);
    }
    return Signal32();
}

Signal32 Zuvazero::dynamicThresholds(const Signal32& x)
{
    m_noiseEstimator.checkHistrogramFormat();
    Signal32 result(x.getNumChannels(), x.getNumSamples(), 0.0f);
    const auto& h = m_noiseEstimator.histogram;
    const Signal32& m = m_noiseEstimator.meanMagnitudes;
    if (m.isEmpty() || !h || !sameShape(m, x) || h->channels != x.getNumChannels() || h->bins != x.getNumSamples())
        return result;
    const int levels = m_noiseEstimator.levelCount;
    const int slots = std::min(levels, h->levels);
    for (int c = 0; c < x.getNumChannels(); ++c)
    {
        const float* in = x.getReadPointer(c);
        const float* mean = m.getReadPointer(c);
        double weighted = 0.0;
        double weights = 0.0;
        for (int j = 0; j < x.getNumSamples(); ++j)
        {
            const float decibels = 20.0f * std::log10(in[j]);
            double s = std::isnan(decibels) ? 0.0 : std::nearbyint(static_cast<double>(decibels) + levels);
            const int slot = static_cast<int>(std::clamp(s, 0.0, static_cast<double>(slots)));
            double below = 0.0;
            for (int k = 0; k < slot; ++k)
                below += h->countAt(c, j, k);
            const double w = static_cast<double>(mean[j]) * mean[j];
            weighted += below * w;
            weights += w;
        }
        const double q = weights > 0.0 ? std::max(weighted / weights, 1.0) : 0.0;
        float* out = result.getWritePointer(c);
        float belowLevel = 0.0f;
        for (int j = 0; j < x.getNumSamples(); ++j)
        {
            int last = 0;
            if (q > 0.0)
            {
                double sum = 0.0;
                for (int k = 0; k < slots && sum < q; ++k)
                {
                    const int n = h->countAt(c, j, k);
                    sum += n;
                    if (n > 0)
                        last = k;
                }
            }
            const float level = std::pow(10.0f, static_cast<float>(last - levels) / 20.0f);
            out[j] = std::max(level, belowLevel);
            belowLevel = level;
        }
    }
    return result;
}

Signal32 Zuvazero::createGainFactors(const Signal32& x, const Signal32& thresholds) const
{
    const float k = 100.0f / value(softKnee);
    const float kappa = 1.4142135f * (2.0f / k + 1.0f);
    const float floor = fromDecibels(value(maximumAttenuation));
    Signal32 gains(x.getNumChannels(), x.getNumSamples());
    for (int c = 0; c < x.getNumChannels(); ++c)
    {
        const float* in = x.getReadPointer(c);
        const float* t = thresholds.getReadPointer(c);
        float* g = gains.getWritePointer(c);
        for (int j = 0; j < x.getNumSamples(); ++j)
        {
            const float a = (1.0f + std::tanh((in[j] / (kappa * t[j]) - 1.0f) * k)) / 2.0f;
            // A non-finite magnitude gets the floor rather than spreading through the smoothing.
            g[j] = std::isfinite(a) ? (1.0f - a) * floor + a : floor;
        }
    }
    return gains;
}

Signal32 Zuvazero::getEmphasisGains(const std::vector<float>& f) const
{
    return Butterworth::evaluateLowShelfFilter(f, value(lowShelfGain), value(lowShelfFrequency),
                                               value(lowShelfSlope) / 6.0f, 0.0f) *
           Butterworth::evaluatePeakFilter(f, value(lowMidGain), value(lowMidFrequency), value(lowMidBandwidth), 2.0f) *
           Butterworth::evaluatePeakFilter(f, value(highMidGain), value(highMidFrequency), value(highMidBandwidth),
                                           2.0f) *
           Butterworth::evaluateHighShelfFilter(f, value(highShelfGain), value(highShelfFrequency),
                                                value(highShelfSlope) / 6.0f, 0.0f);
}

Signal32 Zuvazero::getCurrentNoiseThresholds() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_currentNoiseThresholds.isEmpty())
        return m_currentNoiseThresholds;
    Signal32 result = m_currentNoiseThresholds * fromDecibels(value(reduction));
    if (value(emphasis) >= 0.5f && sameShape(result, m_emphasisGains))
        result = result * m_emphasisGains;
    return result;
}

ComplexSignal32 Zuvazero::duvirurBlock(const ComplexSignal32& spectrum, const Signal32& x, const Signal32& t)
{
    if (!sameShape(x, t))
        return spectrum;
    Signal32 scaled = Signal32::lowerBound(t, thresholdFloor) * fromDecibels(value(reduction));
    if (value(emphasis) >= 0.5f && sameShape(scaled, m_emphasisGains))
        scaled = scaled * m_emphasisGains;
    const Signal32 g0 = createGainFactors(x, scaled);

    const int channels = x.getNumChannels();
    const int bins = x.getNumSamples();
    Signal32 mask(channels, bins, 0.0f);
    bool tonal = false;
    if (!m_noiseEstimator.meanMagnitudes.isEmpty() &&
        m_noiseEstimator.analysisMode != NoiseEstimator::AdaptiveBroadband)
    {
        const Signal32 r = m_noiseEstimator.analysisMode == NoiseEstimator::AdaptiveCombined
                               ? m_noiseEstimator.getAdaptiveNoiseMagnitudes()
                               : m_noiseEstimator.meanMagnitudes;
        if (sameShape(r, x) && m_frameSize >= 4)
            for (int c = 0; c < channels; ++c)
            {
                const float* ref = r.getReadPointer(c);
                float* mk = mask.getWritePointer(c);
                for (int j = 0; j + 2 < bins; ++j)
                    if (ref[j + 1] > std::max(ref[j], ref[j + 2]) && ref[j + 1] > 0.6f * (ref[j] + ref[j + 2]))
                    {
                        mk[j] = mk[j + 1] = mk[j + 2] = 1.0f;
                        tonal = true;
                    }
            }
    }

    Signal32 bands = m_binsToBark.apply(g0);
    smoothAcrossBins(bands, m_barkSmoothingKernel, true);
    Signal32 g1 = m_barkToBins.apply(bands);
    if (tonal)
        g1 = g1 + (g0 - g1) * mask;

    float sum = 0.0f;
    for (float s : x.getSums())
        sum += s;
    const float r = 2.0f * std::abs(sum - m_previousFrameSum) / std::max(m_previousFrameSum + sum, thresholdFloor);
    m_previousFrameSum = sum;
    const float frames = static_cast<float>(static_cast<double>(value(reactionTime)) *
                                            m_inputFormat.getSampleRate() / (static_cast<float>(m_hopSize) * 1000.0f));
    const float n = std::nearbyint(frames / (r * frames + 1.0f));
    const size_t keep = std::isfinite(n) && n > 0.0f ? static_cast<size_t>(n) : 0;
    while (m_gainHistory.size() > keep)
        m_gainHistory.pop_front();
    Signal32 g = g1;
    float weightSum = 1.0f;
    for (size_t i = 0; i < m_gainHistory.size(); ++i)
    {
        const auto w = static_cast<float>(0.5 - 0.5 * std::cos(static_cast<double>(i + 1) * 3.141592653589793 /
                                                               (static_cast<double>(keep) + 1.0)));
        g = g + m_gainHistory[i] * w;
        weightSum += w;
    }
    g = g * (1.0f / weightSum);
    m_gainHistory.push_back(g1);

    // Scaling the complex bins by the gain keeps their phases without taking them apart; as
    // the gain never exceeds 1, the removed part is the spectrum times 1 - gain.
    const bool solo = value(soloNoise) >= 0.5f;
    ComplexSignal32 output = spectrum;
    for (int c = 0; c < channels; ++c)
    {
        auto* bin = output.getWritePointer(c);
        const float* gain = g.getReadPointer(c);
        for (int j = 0; j < bins; ++j)
            bin[j] *= solo ? std::max(1.0f - gain[j], 0.0f) : gain[j];
    }
    return output;
}

Signal32 Zuvazero::getInputEnvelope() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_inputEnvelope;
}

void Zuvazero::setNoiseHistogram(std::unique_ptr<NoiseHistogram> histogram)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_noiseEstimator.setNoiseHistogram(std::move(histogram));
    m_currentNoiseThresholds = m_noiseEstimator.getNoiseMagnitudes();
}

bool Zuvazero::loadHistogramFromStream(files::InputStream* stream)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (stream == nullptr)
    {
        m_profileError = localization::translate("The file is not a noise profile");
        return false;
    }
    try
    {
        auto profile = NoiseProfile::read(*stream);
        if (profile.histogram)
            m_noiseEstimator.setNoiseHistogram(std::move(profile.histogram));
        else
        {
            // A frame of magnitudes carries no rate or frame size to map it by.
            if (profile.magnitudes.getNumChannels() != m_inputFormat.getNumChannels() ||
                profile.magnitudes.getNumSamples() != m_frameSize / 2 + 1 || m_frameSize < 1)
                throw NoiseProfileError(localization::translate("The noise profile does not fit this audio format"));
            m_noiseEstimator.setFromNoiseMagnitudes(profile.magnitudes, m_inputFormat.getSampleRate());
        }
    }
    catch (const NoiseProfileError& error)
    {
        m_profileError = error.what();
        return false;
    }
    m_profileError.clear();
    m_currentNoiseThresholds = m_noiseEstimator.getNoiseMagnitudes();
    return true;
}
} // namespace velmor::audio

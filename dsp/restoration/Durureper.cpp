#include "dsp/restoration/Durureper.h"

#include "dsp/restoration/MidSide.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float lowestLevel = 0.003981071f; // -48 dB
constexpr float detectedShare = 0.001f;

float fromDecibels(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

Signal32 scaled(const Signal32& x, float gain)
{
    if (gain == 1.0f)
        return x;
    return x * gain;
}
} // namespace

Durureper::Durureper() : m_parameters([this](ProcessorParameter* parameter) { addParameter(parameter); })
{
    // The thresholds and their link change each other: they carry the meta flag.
    auto addFloat = [this](const std::string& name, const std::string& unit, float minimum, float maximum,
                           float defaultValue, bool linking = false)
    { m_parameters.addFloat(name, unit, minimum, maximum, defaultValue, 1).m_meta = linking; };
    auto addBool = [this](const std::string& name, bool defaultValue, bool linking = false)
    { m_parameters.addBool(name, defaultValue).m_meta = linking; };
    addFloat("Positive Threshold", "dB", -48.0f, 0.0f, -6.0f, true);
    addFloat("Negative Threshold", "dB", -48.0f, 0.0f, -6.0f, true);
    addBool("Link Thresholds", true, true);
    addBool("Detect Thresholds", false);
    addFloat("Input Gain", "dB", -48.0f, 12.0f, 0.0f);
    addFloat("Output Gain", "dB", -48.0f, 12.0f, 0.0f);
    addFloat("Quality Factor", "%", 0.0f, 100.0f, 50.0f);
}

Durureper::~Durureper() = default;

bool Durureper::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!isRestorableFormat(input, output))
        return false;
    const double rate = input.getSampleRate();
    const int channels = input.getNumChannels();
    const int frameSize = nearestPowerOfTwo(static_cast<int>(rate / 12.5));
    if (frameSize < 4)
        return false;
    BaseAudioProcessor::setFormat(input, output);
    m_channelCount = channels;
    m_sampleRate = rate;
    configureFrames(frameSize, frameSize / 4);
    reset();
    return true;
}

void Durureper::setParameterValue(int index, float newValue, void* sender, bool notify)
{
    const float old = hasParameter(index) ? getParameterValue(index) : 0.0f;
    BaseSpectralProcessor::setParameterValue(index, newValue, sender, notify);
    if (isLoading() || value(linkThresholds) < 0.5f || std::abs(old - newValue) <= 0.05f || sender != nullptr)
        return;
    if (index == positiveThreshold)
        follow(negativeThreshold, newValue);
    else if (index == negativeThreshold)
        follow(positiveThreshold, newValue);
    else if (index == linkThresholds && newValue > 0.5f)
        follow(negativeThreshold, value(positiveThreshold));
}

void Durureper::follow(int follower, float newValue)
{
    auto* parameter = parameterAt(follower);
    if (parameter == nullptr || parameter->m_gestureActive)
        return;
    parameter->m_gestureActive = true;
    for (auto* listener : getListeners())
        listener->parameterStartGesture(follower);
    BaseSpectralProcessor::setParameterValue(follower, newValue, nullptr, true);
    parameter->m_gestureActive = false;
    for (auto* listener : getListeners())
        listener->parameterEndGesture(follower);
}

void Durureper::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    flush();
    m_dryQueue.clear();
    std::lock_guard<std::mutex> histograms(m_histogramMutex);
    m_inputHistogram = Signal32();
    m_outputHistogram = Signal32();
}

Signal32 Durureper::getInputHistogram() const
{
    std::lock_guard<std::mutex> lock(m_histogramMutex);
    return m_inputHistogram;
}

Signal32 Durureper::getOutputHistogram() const
{
    std::lock_guard<std::mutex> lock(m_histogramMutex);
    return m_outputHistogram;
}

Signal32 Durureper::createHistogram(const Signal32& block) const
{
    Signal32 histogram(1, histogramBins, 0.0f);
    const int n = block.getNumSamples();
    if (n < 2)
        return histogram;
    std::vector<int> counts(histogramBins, 0);
    for (int c = 0; c < std::min(m_channelCount, block.getNumChannels()); ++c)
    {
        const float* x = block.getReadPointer(c);
        for (int i = 0; i < n; ++i)
        {
            // NaN counts as silence rather than indexing outside the bins.
            const float v = std::isnan(x[i]) ? 0.0f : std::clamp(x[i], -1.0f, 1.0f);
            ++counts[static_cast<size_t>((0.5f * v + 0.5f) * (histogramBins - 1) + 0.5f)];
        }
    }
    float* h = histogram.getWritePointer(0);
    for (int k = 0; k < histogramBins; ++k)
        h[k] = static_cast<float>(counts[static_cast<size_t>(k)]) / static_cast<float>(n);
    return histogram;
}

void Durureper::updateHistogram(Signal32& stored, const Signal32& block)
{
    const Signal32 h = createHistogram(block);
    std::lock_guard<std::mutex> lock(m_histogramMutex);
    if (stored.getNumSamples() != histogramBins)
    {
        stored = h;
        return;
    }
    const auto c = static_cast<float>(std::pow(2.0, -block.getNumSamples() / (2.0 * m_sampleRate)));
    const float a = 1.0f - c;
    Signal32 updated(1, histogramBins);
    for (int k = 0; k < histogramBins; ++k)
        updated.getWritePointer(0)[k] = stored.getReadPointer(0)[k] * (1.0f - a) + h.getReadPointer(0)[k] * a;
    stored = updated;
}

Signal32 Durureper::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_sampleRate > 0.0)
        updateHistogram(m_inputHistogram, input);
    const float inGain = fromDecibels(value(inputGain));
    const float outGain = fromDecibels(value(outputGain));
    m_dryQueue.add(input);
    Signal32 y = BaseSpectralProcessor::process(scaled(input, inGain), bypass);
    if (bypass)
        y = scaled(m_dryQueue.get(y.getNumSamples()), inGain);
    else
        m_dryQueue.skip(y.getNumSamples());
    y = scaled(y, outGain);
    if (m_sampleRate > 0.0 && !(y.getNumSamples() == 0 && getOutputHistogram().isEmpty()))
        updateHistogram(m_outputHistogram, y);
    return y;
}

int Durureper::getIterationCount() const
{
    const int k = static_cast<int>(value(qualityFactor) * 64.0f / 100.0f);
    return k % 2 == 0 ? k + 4 : k + 3;
}

void Durureper::detect()
{
    const Signal32 histogram = getInputHistogram();
    if (histogram.getNumSamples() != histogramBins)
        return;
    const float* h = histogram.getReadPointer(0);
    const float gain = value(inputGain);
    auto threshold = [&](float level)
    { return std::clamp(20.0f * std::log10(std::max(level, lowestLevel)) + gain, -48.0f, 0.0f); };
    int k = 256;
    float sum = 0.0f;
    for (int i = 0; i <= 254; ++i)
    {
        sum += h[i];
        if (sum >= detectedShare)
        {
            k = i + 1;
            break;
        }
    }
    const float negative = threshold(1.0f - 2.0f * k / 511.0f);
    k = 256;
    sum = 0.0f;
    for (int i = 511; i >= 258; --i)
    {
        sum += h[i];
        if (sum >= detectedShare)
        {
            k = i - 1;
            break;
        }
    }
    const float positive = threshold(2.0f * k / 511.0f - 1.0f);
    const bool linked = value(linkThresholds) >= 0.5f;
    parameterAt(negativeThreshold)->setFromFloatValue(linked ? std::min(positive, negative) : negative);
    parameterAt(positiveThreshold)->setFromFloatValue(linked ? std::min(positive, negative) : positive);
    setParameterValue(detectThresholds, 0.0f, nullptr, true);
}

std::vector<ClippedRegion> Durureper::findClippedRegions(const Signal32& frame, Signal32& limitFollowing,
                                                         Signal32& reliable) const
{
    const int channels = frame.getNumChannels();
    const int n = frame.getNumSamples();
    const float positive = fromDecibels(value(positiveThreshold));
    const float negative = fromDecibels(value(negativeThreshold));
    limitFollowing = Signal32(channels, n, 0.0f);
    reliable = Signal32(channels, n, 0.0f);
    std::vector<ClippedRegion> regions;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = frame.getReadPointer(c);
        const float* w = m_analysisWindow.getReadPointer(std::min(c, m_analysisWindow.getNumChannels() - 1));
        float* s = limitFollowing.getWritePointer(c);
        float* r = reliable.getWritePointer(c);
        int first = -1;
        for (int i = 1; i <= n - 2; ++i)
        {
            const float upper = w[i] * positive;
            const float lower = -w[i] * negative;
            s[i] = x[i] < 0.0f ? lower : upper;
            const bool clipped = x[i] >= upper || x[i] <= lower;
            if (!clipped)
            {
                r[i] = 1.0f;
                if (first >= 0)
                    regions.push_back({c, first, i - 1});
                first = -1;
            }
            else if (first < 0)
                first = i;
            else if ((x[i] > 0.0f) != (x[i - 1] > 0.0f))
            {
                regions.push_back({c, first, i - 1});
                first = i;
            }
        }
    }
    return regions;
}

std::vector<ComplexSignal32> Durureper::process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    if (bypass)
        return {spectrum};
    if (value(detectThresholds) >= 0.5f)
        detect();
    Signal32 limitFollowing;
    Signal32 reliable;
    const auto regions = findClippedRegions(frame, limitFollowing, reliable);
    if (regions.empty())
        return {spectrum};
    return {rebuild(spectrum, frame, regions, limitFollowing, reliable)};
}

ComplexSignal32 Durureper::rebuild(const ComplexSignal32& spectrum, const Signal32& frame,
                                   const std::vector<ClippedRegion>& regions, const Signal32& limitFollowing,
                                   const Signal32& reliable)
{
    const int channels = frame.getNumChannels();
    const int n = frame.getNumSamples();
    const int bins = n / 2 + 1;
    const float positive = fromDecibels(value(positiveThreshold));
    const float negative = fromDecibels(value(negativeThreshold));

    // The clipping spectrum, scaled to the frame's.
    ComplexSignal32 z(channels, bins);
    m_fft.forwardReal(limitFollowing, z);
    double spectrumSum = 0.0;
    double clipSum = 0.0;
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            spectrumSum += std::abs(spectrum.getReadPointer(c)[k]);
            clipSum += std::abs(z.getReadPointer(c)[k]);
        }
    const double scale = spectrumSum / (clipSum + 1e-12);
    Signal32 clipPower(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            const double m = scale * std::abs(z.getReadPointer(c)[k]);
            clipPower.getWritePointer(c)[k] = static_cast<float>(0.70710677 * m * m);
        }

    double reliableEnergy = 0.0;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
        {
            const double v = static_cast<double>(reliable.getReadPointer(c)[i]) * frame.getReadPointer(c)[i];
            reliableEnergy += v * v;
        }
    const double count = static_cast<double>(n) * channels;
    const double reliableRms = std::sqrt(reliableEnergy / count);

    ComplexSignal32 x = spectrum;
    Signal32 t(channels, n);
    Signal32 y(channels, n);
    const int iterations = getIterationCount();
    for (int iteration = 0; iteration < iterations; ++iteration)
    {
        for (int c = 0; c < channels; ++c)
        {
            auto* bin = x.getWritePointer(c);
            const auto* original = spectrum.getReadPointer(c);
            const float* cl = clipPower.getReadPointer(c);
            for (int k = 0; k < bins; ++k)
            {
                const float m = std::sqrt(std::max(std::norm(bin[k]) - cl[k], 0.0f));
                const std::complex<float> phaseOf = iteration % 2 == 0 ? original[k] : bin[k];
                const float a = std::abs(phaseOf);
                bin[k] = a > 0.0f ? phaseOf * (m / a) : std::complex<float>(m, 0.0f);
            }
        }
        m_fft.inverseReal(x, t);
        double rebuiltEnergy = 0.0;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double v = static_cast<double>(reliable.getReadPointer(c)[i]) * t.getReadPointer(c)[i];
                rebuiltEnergy += v * v;
            }
        // Without energy on the reliable samples there is nothing to match; the unscaled
        // inverse is then only brought back to the frame's scale.
        const double g = rebuiltEnergy > 0.0 ? reliableRms / std::sqrt(rebuiltEnergy / count) : 1.0 / n;
        for (int c = 0; c < channels; ++c)
        {
            float* row = t.getWritePointer(c);
            for (int i = 0; i < n; ++i)
                row[i] = static_cast<float>(row[i] * g);
        }
        y = frame;
        for (const auto& region : regions)
        {
            const float* f = frame.getReadPointer(region.channel);
            const float* tt = t.getReadPointer(region.channel);
            const float* w =
                m_analysisWindow.getReadPointer(std::min(region.channel, m_analysisWindow.getNumChannels() - 1));
            float* out = y.getWritePointer(region.channel);
            const int s = region.first;
            const int e = region.last;
            const int length = e - s;
            const double dS = static_cast<double>(f[s]) - tt[s];
            const double dE = static_cast<double>(f[e]) - tt[e];
            const double mid = 0.5 * (dS + dE);
            const double half = 0.5 * (dE - dS);
            const double step = pi / (length + 2);
            const double cosStep = std::cos(step);
            double previous = 1.0;
            double current = cosStep;
            for (int k = 0; k <= length; ++k)
            {
                out[s + k] = static_cast<float>(tt[s + k] + mid - half * current);
                const double next = 2.0 * cosStep * current - previous;
                previous = current;
                current = next;
            }
            const bool up = f[s] > 0.0f;
            for (int k = s; k <= e; ++k)
                out[k] = up ? std::max(out[k], w[k] * positive) : std::min(out[k], -w[k] * negative);
        }
        m_fft.forwardReal(y, x);
    }
    return x;
}
} // namespace velmor::audio

#include "dsp/restoration/dereverb/Dereverberation.h"

#include "core/localization/Translator.h"
#include "dsp/blocks/Butterworth.h"
#include "dsp/blocks/MapScale.h"
#include "dsp/blocks/PhaseDistributions.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/restoration/BinSmoothing.h"
#include "dsp/restoration/MidSide.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <bitset>
#include <cmath>

namespace velmor::audio
{
namespace
{
/** The span over which a bin's fall is compared with the room's decay. */
constexpr double freeDecaySpan = 0.1;
/** How far (amplitude, 1 dB) a bin of a tail may waver above the tail's decay before it counts
    as a new sound. */
constexpr float tailRiseAllowance = 1.1220185f;
/** The short analysis of a frame's middle: its length as a share of the frame, the hops over
    which its fall is compared with the room's decay, and the neighbouring bins summed with each
    so that a noisy tail reads steadily. */
constexpr int shortFrameDivisor = 2;
constexpr int shortDecayHops = 6;
constexpr int shortBinSpread = 3;
/** How far (power, 0.75 dB) a short bin may stay above the room's decay and still count as a
    free tail. */
constexpr float shortDecayMargin = 1.1885022f;
/** The share of the short power that must lie in tails before a frame counts as a gap. */
constexpr double shortGapShare = 0.8;
/** The least share of the long frame's level the reverberation estimate must reach in a bin
    taken down for a gap. */
constexpr float shortReverbShare = 0.3f;
/** The gain (-6 dB) for a bin found in a gap: a deeper cut takes the end of a word with it
    where the direct sound is strong. */
constexpr float shortGapGain = 0.50118723f;
/** A room whose free tails hold more than this share (per hop, at the room's decay) of the
    direct sound estimated before them is heard as distant: its reverb share is raised by the
    ratio, up to the most below. Under a strong direct sound the tails stay below it. */
constexpr double distantTailShare = 0.34;
constexpr float mostShareScale = 1.7f;
/** From this share scale on (a reverberation about as strong as the direct sound) gaps are
    looked for more eagerly, since the tail then fills them: a fall over a shorter span (as many
    hops as take the room's decay down by 1.9 dB) marks a tail, a smaller part of a short frame
    (0.7) in tails makes a gap, and a gap's bins are taken down by 20 dB. */
constexpr float distantScale = 1.5f;
constexpr double distantDecaySpanDb = 1.9;
constexpr double distantGapShare = 0.7;
constexpr float distantGapGain = 0.1f;
/** The share of the set reverb time the room must be heard to decay at before gaps are looked
    for: with a set time far too long every fast fall of the speech would look like one. */
constexpr float shortHeardShare = 0.6f;
/** A frame whose middle holds under this share of its short power in tails is speech: there a
    bin whose direct fraction rises past the least below lets its suppression go faster than the
    frame's energy would, the more so the higher its fraction and the frame's direct share of
    power. Held, the suppression of the tail before a word takes the word's weaker partials with
    it. */
constexpr double speechTailShare = 0.05;
constexpr float releaseDirectFraction = 0.3f;
/** A room heard, over this many decays at least, to die in under this share of the set reverb
    time is modelled at the rate heard: the set time is then plainly too long (the default left
    on a small room), and reverberation modelled that slowly takes the next word's start. */
constexpr int heardDecayCount = 4;
constexpr float heardShareModelled = 0.45f;
constexpr double twoPi = 6.283185307179586;
constexpr float pi = 3.14159265358979f;
constexpr int fluxSmoothingTaps = 256;
constexpr float ratioMinimum = 0.3f;
constexpr float ratioMaximum = 5.0f;
constexpr int maximumEstimateChannels = 64;
constexpr int maximumEstimateBins = 65537;

std::string translated(const std::string& text)
{
    return localization::g_translator ? localization::g_translator(text) : text;
}

/** x into destination, whose storage is kept when it is large enough. */
void copyInto(const Signal32& x, Signal32& destination)
{
    destination.ensureDimensions(x.getNumChannels(), x.getNumSamples());
    for (int c = 0; c < x.getNumChannels(); ++c)
        vo::copy(x.getReadPointer(c), destination.getWritePointer(c), x.getNumSamples());
}

void setToZero(Signal32& x)
{
    for (int c = 0; c < x.getNumChannels(); ++c)
        vo::setToZero(x.getWritePointer(c), x.getNumSamples());
}

float fromDecibels(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

/** A copy with storage of its own (a plain copy shares it). */
Signal32 copyOf(const Signal32& x)
{
    Signal32 copy;
    copyInto(x, copy);
    return copy;
}

float wrap(float x)
{
    return x - static_cast<float>(twoPi) * std::nearbyint(x / static_cast<float>(twoPi));
}

} // namespace

template <typename E>
void Dereverberation::addChoice(const std::string& name, const std::vector<std::string>& labels, E defaultValue)
{
    std::vector<std::string> shown;
    for (const auto& label : labels)
        shown.push_back(translated(label));
    auto parameter = std::make_unique<TypedProcessorParameter<E>>();
    parameter->initialize(name, "", shown, defaultValue);
    addParameter(parameter.get());
    m_choiceParameters.push_back(std::move(parameter));
}

Dereverberation::Dereverberation() : m_parameters([this](ProcessorParameter* p) { addParameter(p); })
{
    auto& p = m_parameters;
    addChoice<ProcessingMode>("Processing mode", {"Voice", "Other"}, ProcessingMode::voice);
    p.addFloat("Voice detection sensitivity", "%", -100.0f, 100.0f, 0.0f, 1);
    p.addFloat("Reverb time", "s", 0.1f, 12.0f, 1.0f, 2);
    p.addFloat("Input reverb level", "dB", -48.0f, 0.0f, -12.0f, 1);
    addChoice<ERCMode>("ER mode", {"Disabled", "Estimate", "Enabled"}, ERCMode::disabled);
    p.addBool("Enable ER curve", false);
    p.addFloat("ER filter gain", "dB", -8.0f, 0.0f, 0.0f, 1);
    p.addFloat("ER low cut frequency", "Hz", 20.0f, 1600.0f, 100.0f, 1, 1);
    p.addFloat("ER high cut frequency", "Hz", 2000.0f, 24000.0f, 20000.0f, 1, 1);
    p.addBool("Estimate reverb time", false);
    p.addBool("Enable dry signal", true);
    p.addFloat("Output dry level", "dB", -48.0f, 12.0f, 0.0f, 1);
    p.addBool("Enable reverb signal", false);
    p.addFloat("Output reverb level", "dB", -48.0f, 12.0f, 0.0f, 1);
    p.addBool("Enable emphasis filter", false);
    p.addFloat("Low shelf frequency", "Hz", 20.0f, 20000.0f, 100.0f, 1, 1);
    p.addFloat("Low shelf gain", "dB", -8.0f, 8.0f, 0.0f, 1);
    p.addFloat("Low shelf slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 1);
    p.addFloat("Low mid frequency", "Hz", 20.0f, 20000.0f, 500.0f, 1, 1);
    p.addFloat("Low mid gain", "dB", -8.0f, 8.0f, 0.0f, 1);
    p.addFloat("Low mid bandwidth", "Oct.", 0.1f, 3.0f, 1.0f, 2);
    p.addFloat("High mid frequency", "Hz", 20.0f, 20000.0f, 2000.0f, 1, 1);
    p.addFloat("High mid gain", "dB", -8.0f, 8.0f, 0.0f, 1);
    p.addFloat("High mid bandwidth", "Oct.", 0.1f, 3.0f, 1.0f, 2);
    p.addFloat("High shelf frequency", "Hz", 20.0f, 20000.0f, 8000.0f, 1, 1);
    p.addFloat("High shelf gain", "dB", -8.0f, 8.0f, 0.0f, 1);
    p.addFloat("High shelf slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 1);
    p.addFloat("Spectral smoothing", "%", 0.0f, 100.0f, 0.0f, 1);
    p.addBool("Residual mode", false);

    m_fluxKernel.resize(fluxSmoothingTaps);
    double sum = 0.0;
    for (int n = 0; n < fluxSmoothingTaps; ++n)
    {
        m_fluxKernel[static_cast<size_t>(n)] =
            static_cast<float>(0.5 - 0.5 * std::cos(twoPi * (n + 0.5) / fluxSmoothingTaps));
        sum += m_fluxKernel[static_cast<size_t>(n)];
    }
    for (auto& v : m_fluxKernel)
        v = static_cast<float>(v / sum);
    m_smoothingKernel = {1.0f};
}

Dereverberation::~Dereverberation() = default;

bool Dereverberation::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_frameSize > 0 && input == m_inputFormat && output == m_outputFormat)
        return true;
    if (!isRestorableFormat(input, output))
        return false;
    const double rate = input.getSampleRate();
    const int frameSize = nearestPowerOfTwo(static_cast<int>(rate / 25.0));
    const int estimationFrameSize = nearestPowerOfTwo(static_cast<int>(rate / 6.25));
    if (frameSize < 4 || estimationFrameSize < 8)
        return false;
    BaseAudioProcessor::setFormat(input, output);
    configureFrames(frameSize, frameSize / 4);

    const int c = channels();
    const int k = bins();
    m_binFrequencies.resize(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i)
        m_binFrequencies[static_cast<size_t>(i)] = static_cast<float>(i * rate / m_frameSize);

    m_estimationFrameSize = estimationFrameSize;
    m_estimationHop = estimationFrameSize / 8;
    const int estimationBins = estimationFrameSize / 2 + 1;
    Signal32 window(1, estimationFrameSize);
    for (int n = 0; n < estimationFrameSize; ++n)
        window.getWritePointer(0)[n] =
            static_cast<float>(0.5 - 0.5 * std::cos(twoPi * (n + 0.5) / estimationFrameSize));
    m_estimationWindow = window.createMultichannelSignal(c);
    m_estimationBinFrequencies.resize(static_cast<size_t>(estimationBins));
    for (int i = 0; i < estimationBins; ++i)
        m_estimationBinFrequencies[static_cast<size_t>(i)] = static_cast<float>(i * rate / estimationFrameSize);
    m_estimationTransform.allocate(estimationFrameSize);
    m_estimationQueue.clear();
    // Storage for learning the early reflections, so that choosing to learn them while
    // processing allocates nothing (for blocks up to a frame long).
    m_estimationQueue.reserve(c, 2 * estimationFrameSize);
    // Written once here as well: the first frame learnt would otherwise take every page of it
    // from the system while processing.
    m_estimationFrame.ensureDimensions(c, estimationFrameSize);
    setToZero(m_estimationFrame);
    m_estimationSpectrum.ensureDimensions(c, estimationBins);
    for (int ch = 0; ch < c; ++ch)
        std::fill_n(m_estimationSpectrum.getWritePointer(ch), estimationBins, std::complex<float>());
    for (Signal32* s : {&m_estimationMagnitudes, &m_estimationPhases, &m_estimationChange, &m_estimationSmoothed,
                        &m_estimationRatio, &m_estimationPeaks})
    {
        s->ensureDimensions(c, estimationBins);
        setToZero(*s);
    }
    m_peakPhases.assign(static_cast<size_t>(estimationBins), 0.0f);
    // No previous frame, its storage kept.
    m_previousEstimationMagnitudes.ensureDimensions(c, estimationBins);
    setToZero(m_previousEstimationMagnitudes);
    m_previousEstimationMagnitudes.ensureDimensions(c, 0);

    updateSmoothingFilter();
    updateEmphasisGains();
    m_smoothingRow.assign(static_cast<size_t>(k), 0.0f);
    m_unityGains = Signal32(c, k, 1.0f);

    m_shortSize = std::max(8, frameSize / shortFrameDivisor);
    const int shortBins = m_shortSize / 2 + 1;
    m_shortTransform.allocate(m_shortSize);
    m_shortWindow = Signal32(1, m_shortSize);
    {
        const float* longWindow = m_analysisWindow.getReadPointer(0);
        const int start = (frameSize - m_shortSize) / 2;
        for (int i = 0; i < m_shortSize; ++i)
            m_shortWindow.getWritePointer(0)[i] =
                static_cast<float>((0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / m_shortSize)) / longWindow[start + i]);
    }
    m_shortFrame = Signal32(c, m_shortSize, 0.0f);
    m_shortSpectrum = ComplexSignal32(c, shortBins);
    m_shortPowers = Signal32(c, shortBins, 0.0f);
    m_shortTail = Signal32(c, shortBins, 0.0f);
    m_shortGains = Signal32(c, k, 1.0f);
    // Each with storage of its own, so that writing to one never copies.
    m_shortPast.clear();
    for (int i = 0; i < shortDecayHops; ++i)
        m_shortPast.emplace_back(c, shortBins, 0.0f);
    m_reverbTimeEstimator.configure(input, k, m_hopSize);
    m_decayWatcher.configure(input, k, m_hopSize);
    reset();
    m_dryQueue.clear();
    m_outputQueue.clear();
    updateChannelFormat();
    // Storage for an estimate learnt while processing, left empty when there is none.
    if (m_earlyReflectionEstimate.isEmpty())
    {
        m_earlyReflectionEstimate.ensureDimensions(c, estimationBins);
        setToZero(m_earlyReflectionEstimate);
        m_earlyReflectionEstimate.ensureDimensions(c, 0);
    }
    m_earlyReflectionFilter.reset();
    updateErFilter();
    return true;
}

void Dereverberation::generateWindows()
{
    const int n = m_frameSize;
    const int h = m_hopSize;
    if (n < 4 || h < 1 || 2 * h > n)
    {
        m_analysisWindow = Signal32();
        m_synthesisWindow = Signal32();
        return;
    }
    Signal32 analysis(1, n);
    Signal32 synthesis(1, n, 0.0f);
    float* w = analysis.getWritePointer(0);
    float* s = synthesis.getWritePointer(0);
    for (int i = 0; i < n; ++i)
        w[i] = static_cast<float>(2.0 / n * (0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / n)));
    const int start = (n - 2 * h) / 2;
    for (int m = 0; m < 2 * h; ++m)
    {
        const double hann = 0.5 - 0.5 * std::cos(twoPi * (m + 0.5) / (2 * h));
        s[start + m] = static_cast<float>(hann / (static_cast<double>(n) * w[start + m]));
    }
    m_synthesisOffset = 1;
    m_overlapCount = 2;
    m_analysisWindow = analysis.createMultichannelSignal(std::max(1, m_inputFormat.getNumChannels()));
    m_synthesisWindow = synthesis.createMultichannelSignal(std::max(1, m_outputFormat.getNumChannels()));
}

bool Dereverberation::usesVoiceModel() const
{
    return m_voiceModel != nullptr && static_cast<int>(std::nearbyint(value(processingMode))) == 0;
}

ProcessingInfo Dereverberation::getProcessingInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto info = BaseSpectralProcessor::getProcessingInfo();
    if (m_frameSize > 0 && usesVoiceModel())
        info.processingDelay += m_hopSize * std::max(0, m_voiceModel->getLatencyFrames());
    return info;
}

void Dereverberation::makeFrameState()
{
    // The state the frames keep is made here, zeroed as the first frame would make it: made in
    // that frame, its pages would first come in on the processing thread. Each past frame has
    // storage of its own, so that none is copied when first written.
    const int c = channels();
    const int k = bins();
    const double rate = m_inputFormat.getSampleRate();
    if (m_frameSize <= 0 || m_hopSize <= 0 || c <= 0 || rate <= 0.0)
    {
        for (Signal32* state : {&m_smoothedMagnitudes, &m_tailEnvelope, &m_unitReverb, &m_smoothedPowers})
            *state = Signal32();
        m_pastPowers.clear();
        return;
    }
    const int lag = std::max(1, static_cast<int>(std::lround(freeDecaySpan * rate / m_hopSize)));
    m_pastPowers.resize(static_cast<size_t>(lag));
    for (Signal32* state : {&m_smoothedMagnitudes, &m_tailEnvelope, &m_unitReverb, &m_smoothedPowers, &m_maskState,
                            &m_directFraction, &m_frameMask, &m_frameGains, &m_frameMagnitudes, &m_framePhases})
    {
        state->ensureDimensions(c, k);
        setToZero(*state);
    }
    for (auto& past : m_pastPowers)
    {
        past.ensureDimensions(c, k);
        setToZero(past);
    }
    for (Signal32* shown : {&m_lastInputMagnitudes, &m_lastOutputMagnitudes})
    {
        shown->ensureDimensions(c, k);
        setToZero(*shown);
        shown->ensureDimensions(c, 0);
    }
    // The input waits here for its frames, the output for the next call: room for blocks of a
    // frame's length.
    m_dryQueue.reserve(c, 2 * m_frameSize);
    m_outputQueue.reserve(c, 2 * m_frameSize);
}

void Dereverberation::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    flush();
    m_maskStateFresh = true;
    m_freeTailPower = 0.0;
    m_unitTailPower = 0.0;
    m_shareScale = 1.0f;
    makeFrameState();
    for (auto& past : m_shortPast)
        setToZero(past);
    setToZero(m_shortTail);
    m_shortIndex = 0;
    m_hasShortPowers = false;
    m_shortGap = false;
    m_shortTailShare = 1.0;
    m_frameDirectShare = 0.0f;
    m_pastIndex = 0;
    // No previous frame; its storage is kept for learning.
    if (m_previousEstimationMagnitudes.hasStorage())
        m_previousEstimationMagnitudes.ensureDimensions(m_previousEstimationMagnitudes.getNumChannels(), 0);
    m_reverbEstimate = m_frameSize > 0 ? Signal32(channels(), bins(), 0.0f) : Signal32();
    m_previousEnergy = 0.0f;
    m_attackRate = 0.0f;
    m_releaseRate = 0.0f;
    m_reverbTimeEstimator.reset();
    m_decayWatcher.reset();
    flush();
}

void Dereverberation::flush()
{
    BaseSpectralProcessor::flush();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_dryQueue.clear();
    m_outputQueue.clear();
    m_inputBlocks.clear();
    m_maskQueue.clear();
    if (m_voiceModel)
        m_voiceModel->reset();
    // Nothing to show until the next frame; the storage is kept for it.
    for (Signal32* shown : {&m_lastInputMagnitudes, &m_lastOutputMagnitudes})
        if (shown->hasStorage())
            shown->ensureDimensions(shown->getNumChannels(), 0);
}

void Dereverberation::setVoiceModel(std::shared_ptr<VoiceMaskModel> model)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_voiceModel = std::move(model);
    if (m_voiceModel)
    {
        m_voiceModel->reset();
        m_voiceModel->setControlValue(-0.02f * value(voiceDetectionSensitivity));
    }
    m_inputBlocks.clear();
    m_maskQueue.clear();
}

bool Dereverberation::isVoiceModeAvailable() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_voiceModel != nullptr;
}

void Dereverberation::applyParameterChanges()
{
    const auto& parameters = getParameters();
    // A fixed set of flags: this runs in every block and must not allocate.
    std::bitset<parameterCount> changed;
    for (size_t i = 0; i < parameters.size() && i < changed.size(); ++i)
        changed[i] = parameters[i] != nullptr && parameters[i]->fetchChanged();
    const auto mode = static_cast<int>(std::nearbyint(value(erMode)));
    if (changed[erMode] && mode == static_cast<int>(ERCMode::estimate))
    {
        // Emptied, its storage kept for the estimate to come.
        m_earlyReflectionEstimate.ensureDimensions(m_earlyReflectionEstimate.getNumChannels(), 0);
        m_estimateRate = 0.0;
        m_estimateWeight = 0.0;
    }
    if (changed[voiceDetectionSensitivity] && m_voiceModel)
        m_voiceModel->setControlValue(-0.02f * value(voiceDetectionSensitivity));
    if (changed[estimateReverbTime])
        m_reverbTimeEstimator.reset();
}

Signal32 Dereverberation::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_frameSize == 0 || input.getNumChannels() != channels())
        return BaseSpectralProcessor::process(input, bypass);
    applyParameterChanges();
    const auto mode = static_cast<ERCMode>(static_cast<int>(std::nearbyint(value(erMode))));
    if (mode == ERCMode::estimate)
        estimateEarlyReflections(input);
    // Every signal below lives in a member whose storage is kept from block to block; the
    // result is valid until the next call.
    m_dryQueue.add(input);
    const Signal32* x = &input;
    if (mode == ERCMode::enabled && m_earlyReflectionFilter)
    {
        m_earlyReflectionFilter->processMultiple(input, m_filteredInput);
        x = &m_filteredInput.front();
    }
    const bool midSideMode = channels() == 2;
    if (midSideMode)
    {
        midSide(*x, m_midSideInput);
        x = &m_midSideInput;
    }
    m_outputQueue.add(BaseSpectralProcessor::process(*x, false));
    const int n = static_cast<int>(m_outputQueue.getNumSamples());
    if (bypass)
    {
        m_outputQueue.skip(n);
        m_dryOutput.ensureDimensions(channels(), n);
        m_dryQueue.get(m_dryOutput);
        return m_dryOutput;
    }
    m_wetOutput.ensureDimensions(channels(), n);
    // Grown together, so that switching to the residual later finds its storage ready.
    m_dryOutput.ensureDimensions(channels(), n);
    if (n == 0)
        return m_wetOutput;
    m_outputQueue.get(m_wetOutput);
    Signal32* r = &m_wetOutput;
    if (midSideMode)
    {
        midSide(m_wetOutput, m_midSideOutput);
        r = &m_midSideOutput;
    }
    if (isOn(residualMode))
    {
        m_dryOutput.ensureDimensions(channels(), n);
        m_dryQueue.get(m_dryOutput);
        for (int c = 0; c < channels(); ++c)
        {
            float* out = r->getWritePointer(c);
            const float* dry = m_dryOutput.getReadPointer(c);
            for (int i = 0; i < n; ++i)
                out[i] -= dry[i];
        }
    }
    else
        m_dryQueue.skip(n);
    return *r;
}

float Dereverberation::analyseFrame(const Signal32& mag)
{
    const int c = mag.getNumChannels();
    const int k = mag.getNumSamples();
    double energy = 0.0;
    for (int ch = 0; ch < c; ++ch)
        energy += vo::calcSum(mag.getReadPointer(ch), k);
    const auto energyRatio = static_cast<float>(energy / (m_previousEnergy + 1e-12));
    m_previousEnergy = static_cast<float>(energy);
    if (isOn(estimateReverbTime))
    {
        const float t = std::clamp(m_reverbTimeEstimator.process(mag), 0.1f, 12.0f);
        // Published like a parameter change from the processing thread, without listeners.
        parameterAt(reverbTime)->setFromFloatValue(t);
    }
    if (m_reverbEstimate.getNumChannels() != c || m_reverbEstimate.getNumSamples() != k)
        m_reverbEstimate = Signal32(c, k, 0.0f);
    return energyRatio;
}

const Signal32& Dereverberation::applyMask(const Signal32& m, const Signal32& magnitudes, float energyRatio,
                                           const Signal32* frameGains)
{
    const int c = magnitudes.getNumChannels();
    const int k = magnitudes.getNumSamples();
    const float dryGain = isOn(enableDrySignal) ? fromDecibels(value(outputDryLevel)) : 0.0f;
    const float reverbGain = isOn(enableReverbSignal) ? fromDecibels(value(outputReverbLevel)) : 0.0f;
    if (m_maskStateFresh || m_maskState.getNumChannels() != c || m_maskState.getNumSamples() != k)
    {
        copyInto(m, m_maskState);
        m_maskStateFresh = false;
    }
    const float follow = std::clamp(energyRatio - 0.8f, 0.0f, 1.0f);
    const bool speaking = frameGains != nullptr && m_shortTailShare < speechTailShare;
    Signal32& q = m_frameGains;
    q.ensureDimensions(c, k);
    for (int ch = 0; ch < c; ++ch)
    {
        float* s = m_maskState.getWritePointer(ch);
        const float* mm = m.getReadPointer(ch);
        float* qq = q.getWritePointer(ch);
        for (int i = 0; i < k; ++i)
        {
            const float d = mm[i] - s[i];
            const float direct =
                std::clamp((1.0f - mm[i] - releaseDirectFraction) / (1.0f - releaseDirectFraction), 0.0f, 1.0f);
            const float release = speaking ? std::max(follow, m_frameDirectShare * direct) : follow;
            s[i] += std::max(d, 0.0f) + release * std::min(d, 0.0f);
            qq[i] = std::clamp(s[i], 0.0f, 1.0f);
        }
    }
    if (value(spectralSmoothing) >= 1.0f)
    {
        std::lock_guard<std::mutex> smoothingLock(m_smoothingMutex);
        if (m_smoothingKernel.size() > 1)
            smoothAcrossBins(q, m_smoothingKernel, true, m_smoothingRow);
    }
    Signal32& y = m_frameOutput;
    y.ensureDimensions(c, k);
    for (int ch = 0; ch < c; ++ch)
    {
        const float* qq = q.getReadPointer(ch);
        const float* e = m_emphasisGains.getReadPointer(std::min(ch, m_emphasisGains.getNumChannels() - 1));
        const float* x = magnitudes.getReadPointer(ch);
        const float* sg = frameGains != nullptr ? frameGains->getReadPointer(ch) : nullptr;
        float* yy = y.getWritePointer(ch);
        for (int i = 0; i < k; ++i)
        {
            float d = std::clamp(1.0f - e[i] * qq[i], 0.0f, 1.0f);
            float r = qq[i];
            if (sg != nullptr)
            {
                d *= sg[i];
                r = std::max(r, 1.0f - sg[i]);
            }
            yy[i] = x[i] * (dryGain * d + reverbGain * r);
        }
    }
    // The display copies are the processing's own: their readers take copies of them.
    copyInto(magnitudes, m_lastInputMagnitudes);
    copyInto(y, m_lastOutputMagnitudes);
    return y;
}

bool Dereverberation::processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The voice model hands back frames at its own pace: the list form queues them.
    if (usesVoiceModel())
        return false;
    const int c = spectrum.getNumChannels();
    const int k = spectrum.getNumSamples();
    m_frameMagnitudes.ensureDimensions(c, k);
    m_framePhases.ensureDimensions(c, k);
    for (int ch = 0; ch < c; ++ch)
    {
        vo::calcMagnitudes(spectrum.getReadPointer(ch), m_frameMagnitudes.getWritePointer(ch), k);
        vo::calcPhases(spectrum.getReadPointer(ch), m_framePhases.getWritePointer(ch), k);
    }
    // Frames still waiting for a voice model that is no longer used are dropped.
    m_inputBlocks.clear();
    m_maskQueue.clear();
    const float energyRatio = analyseFrame(m_frameMagnitudes);
    analyseShortTime(frame);
    otherMask(m_frameMagnitudes, energyRatio);
    spectrum.setFromPolar(applyMask(m_frameMask, m_frameMagnitudes, energyRatio, &m_shortGains), m_framePhases);
    return true;
}

std::vector<ComplexSignal32> Dereverberation::process(const ComplexSignal32& spectrum, const Signal32& frame, bool)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    InputBlock block;
    block.magnitudes = spectrum.getMagnitudeSignal();
    block.phases = spectrum.getPhaseSignal();
    const Signal32& mag = block.magnitudes;
    block.energyRatio = analyseFrame(mag);
    m_inputBlocks.push_back(block);
    if (usesVoiceModel())
        voiceMasks(mag);
    else
    {
        analyseShortTime(frame);
        otherMask(mag, block.energyRatio);
        m_maskQueue.push_back(copyOf(m_frameMask));
    }

    std::vector<ComplexSignal32> result;
    while (!m_maskQueue.empty() && !m_inputBlocks.empty())
    {
        const Signal32 m = m_maskQueue.front();
        const InputBlock b = m_inputBlocks.front();
        m_maskQueue.pop_front();
        m_inputBlocks.pop_front();
        result.push_back(ComplexSignal32::fromPolar(applyMask(m, b.magnitudes, b.energyRatio, nullptr), b.phases));
    }
    return result;
}

void Dereverberation::otherMask(const Signal32& mag, float energyRatio)
{
    const int c = mag.getNumChannels();
    const int k = mag.getNumSamples();
    const float x = std::clamp(energyRatio - 1.0f, 0.0f, 1.0f);
    m_attackRate = m_attackRate < x ? x : 0.9f * m_attackRate + 0.1f * x;
    const float y = 0.3f * std::clamp(1.0f - energyRatio, 0.0f, 1.0f);
    const float r = m_releaseRate < y ? y : 0.9f * m_releaseRate + 0.1f * y;
    const double rate = m_inputFormat.getSampleRate();
    const auto floor = static_cast<float>(1.0 - std::pow(2.0, -1000.0 * m_hopSize / (m_releaseTimeMs * rate)));
    m_releaseRate = std::max(r, floor);

    // The reverberation in a frame is what the room leaves of the frame before, decayed by one
    // hop at the reverb time's rate: of its reverberation all of it, of the rest (the direct
    // sound) the share the input reverb level gives. In a free tail the estimate converges to
    // the whole input, and a bin seen to fall at the room's rate counts as reverberation at
    // once, so the tail goes; a new sound stands above the estimate and stays.
    const float t = value(reverbTime);
    const float watched = m_decayWatcher.process(mag);
    const float modelled =
        m_decayWatcher.getDecayCount() >= heardDecayCount && watched < heardShareModelled * t ? watched : t;
    const auto decay = static_cast<float>(std::pow(0.001, 2.0 * m_hopSize / (static_cast<double>(modelled) * rate)));
    measureShareScale(decay);
    // Raised, the share stays within what a room whose reverberation is as strong as its direct
    // sound returns per hop: more would take the speech down with a long tail.
    const float setShare = std::min(1.0f, fromDecibels(2.0f * value(inputReverbLevel)));
    const float share = std::max(setShare, std::min(m_shareScale * setShare, 1.0f - decay));
    const bool firstFrame = m_directFraction.getNumChannels() != c || m_directFraction.getNumSamples() != k;
    if (firstFrame)
        m_directFraction = Signal32(c, k);
    if (m_smoothedMagnitudes.getNumChannels() != c || m_smoothedMagnitudes.getNumSamples() != k)
        m_smoothedMagnitudes = Signal32(c, k, 0.0f);
    if (m_tailEnvelope.getNumChannels() != c || m_tailEnvelope.getNumSamples() != k)
        m_tailEnvelope = Signal32(c, k, 0.0f);
    if (m_unitReverb.getNumChannels() != c || m_unitReverb.getNumSamples() != k)
        m_unitReverb = Signal32(c, k, 0.0f);
    const int lag = std::max(1, static_cast<int>(std::lround(freeDecaySpan * rate / m_hopSize)));
    // Only a fall at the rate the room is heard to decay marks a free tail; with a reverb time
    // set far too long every fading partial would look like one.
    const float heard = m_decayWatcher.hasEstimate() ? std::min(t, watched) : t;
    // Once the room's decay has been heard a bin may lag it by 3 dB, the spread of a tail's
    // bins; before, only a fall at the full assumed rate counts.
    const float margin = m_decayWatcher.hasEstimate() ? 2.0f : 1.0f;
    const float lagDecay =
        static_cast<float>(std::pow(0.001, 2.0 * m_hopSize * lag / (static_cast<double>(heard) * rate)));
    // A tail's amplitude over one hop at the rate the room is heard to decay.
    const auto tailStep = static_cast<float>(std::pow(0.001, m_hopSize / (static_cast<double>(heard) * rate)));
    if (m_smoothedPowers.getNumChannels() != c || m_smoothedPowers.getNumSamples() != k)
        m_smoothedPowers = Signal32(c, k, 0.0f);
    if (static_cast<int>(m_pastPowers.size()) != lag || m_pastPowers.front().getNumChannels() != c ||
        m_pastPowers.front().getNumSamples() != k)
    {
        m_pastPowers.assign(static_cast<size_t>(lag), Signal32(c, k, 0.0f));
        m_pastIndex = 0;
    }
    Signal32& past = m_pastPowers[static_cast<size_t>(m_pastIndex)];
    m_pastIndex = (m_pastIndex + 1) % lag;
    // A long frame spans a short gap between words and the speech on both sides of it, so that
    // the tail in the gap never looks free to it; the short analysis of the frame's middle finds
    // such a gap, and the bins where the long frame sees mostly reverberation are taken down in
    // this frame alone. Only with a reverb time that was set: one still being estimated can be
    // too long for a while, and then the end of a word falls fast enough to pass for a gap.
    const bool distant = m_shareScale >= distantScale;
    findShortTimeTails(tailStep * tailStep, distant);
    const float gapGain = distant ? distantGapGain : shortGapGain;
    const bool findsGaps = m_hasShortPowers && m_shortGap && !isOn(estimateReverbTime) &&
                           m_decayWatcher.hasEstimate() && watched >= shortHeardShare * t;
    Signal32& mask = m_frameMask;
    mask.ensureDimensions(c, k);
    double total = 0.0;
    double direct = 0.0;
    for (int ch = 0; ch < c; ++ch)
    {
        const float* m = mag.getReadPointer(ch);
        float* sp = m_smoothedPowers.getWritePointer(ch);
        float* old = past.getWritePointer(ch);
        float* rr = m_reverbEstimate.getWritePointer(ch);
        float* g = m_directFraction.getWritePointer(ch);
        float* previous = m_smoothedMagnitudes.getWritePointer(ch);
        float* out = mask.getWritePointer(ch);
        float* tail = m_tailEnvelope.getWritePointer(ch);
        float* shortGain = m_shortGains.getWritePointer(ch);
        const float* shortTail = m_shortTail.getReadPointer(ch);
        float* unit = m_unitReverb.getWritePointer(ch);
        for (int i = 0; i < k; ++i)
        {
            unit[i] = decay * (unit[i] + std::max(previous[i] * previous[i] - rr[i] * rr[i], 0.0f));
            const float power = decay * ((1.0f - share) * rr[i] * rr[i] + share * previous[i] * previous[i]);
            rr[i] = std::sqrt(power);
            // A bin that has fallen over the last span at least as fast as the room lets sound
            // die holds nothing new: all of it is reverberation.
            sp[i] = 0.5f * sp[i] + 0.5f * m[i] * m[i];
            // Once found, a tail stays one while the bin keeps under the decay from where it
            // was found: the span test alone lets a noisy tail go whenever it wavers up within
            // the span. Only the span test raises that level, so that a steady sound rising
            // slowly out of a tail is soon let through.
            tail[i] *= tailStep;
            const bool free = sp[i] <= margin * lagDecay * old[i];
            if (free)
            {
                tail[i] = std::max(tail[i], m[i]);
                m_freeTailPower += static_cast<double>(m[i]) * m[i];
                m_unitTailPower += unit[i];
            }
            if (free || (tail[i] > 0.0f && m[i] <= tailRiseAllowance * tail[i]))
                rr[i] = std::max(rr[i], m[i]);
            else
                tail[i] = 0.0f;
            old[i] = sp[i];
            shortGain[i] = 1.0f;
            if (findsGaps && rr[i] >= shortReverbShare * m[i] &&
                shortTail[(i * m_shortSize + m_frameSize / 2) / m_frameSize] > 0.0f)
                shortGain[i] = gapGain;
            // Reverberation and direct sound add in power: the direct part keeps what is left.
            const float ratio = rr[i] / (m[i] + 1e-12f);
            g[i] = std::sqrt(std::max(1.0f - ratio * ratio, 0.0f));
            previous[i] = m[i];
            // No bin holds more reverberation than it holds: a tail that dies faster than the
            // assumed reverb time does not carry on into the next sound.
            rr[i] = std::min(rr[i], m[i]);
            out[i] = 1.0f - std::clamp(g[i], 0.0f, 1.0f);
            total += static_cast<double>(m[i]) * m[i];
            direct += static_cast<double>(g[i] * m[i]) * (g[i] * m[i]);
        }
    }
    m_frameDirectShare = total > 0.0 ? static_cast<float>(direct / total) : 0.0f;
}

void Dereverberation::analyseShortTime(const Signal32& frame)
{
    const int c = frame.getNumChannels();
    const int s = m_shortSize;
    m_hasShortPowers = false;
    if (s < 8 || c != m_shortFrame.getNumChannels() || frame.getNumSamples() != m_frameSize)
        return;
    const int start = (m_frameSize - s) / 2;
    for (int ch = 0; ch < c; ++ch)
        vo::multiply(frame.getReadPointer(ch) + start, m_shortWindow.getReadPointer(0),
                     m_shortFrame.getWritePointer(ch), s);
    m_shortTransform.forwardReal(m_shortFrame, m_shortSpectrum);
    const int b = s / 2 + 1;
    const int spread = shortBinSpread;
    for (int ch = 0; ch < c; ++ch)
    {
        const std::complex<float>* x = m_shortSpectrum.getReadPointer(ch);
        float* p = m_shortPowers.getWritePointer(ch);
        for (int j = 0; j < b; ++j)
        {
            float sum = 0.0f;
            for (int q = std::max(0, j - spread); q <= std::min(b - 1, j + spread); ++q)
                sum += std::norm(x[q]);
            p[j] = sum;
        }
    }
    m_hasShortPowers = true;
}

void Dereverberation::measureShareScale(float decay)
{
    // A reverb time being estimated can be far off for a while, and so would the measure.
    if (isOn(estimateReverbTime) || !(m_unitTailPower > 0.0) || !(decay < 1.0f))
        return;
    const double share = m_freeTailPower / m_unitTailPower / (1.0 - decay);
    m_shareScale = std::clamp(static_cast<float>(share / distantTailShare), 1.0f, mostShareScale);
}

void Dereverberation::findShortTimeTails(float powerStep, bool lowDirectToReverb)
{
    m_shortTailShare = 1.0;
    if (!m_hasShortPowers)
        return;
    const int c = m_shortPowers.getNumChannels();
    const int b = m_shortPowers.getNumSamples();
    const int ring = static_cast<int>(m_shortPast.size());
    const double hopDb = -10.0 * std::log10(std::max(powerStep, 1e-30f));
    const int lag = lowDirectToReverb && hopDb > 0.0
                        ? std::clamp(static_cast<int>(std::lround(distantDecaySpanDb / hopDb)), 1, ring)
                        : ring;
    const auto lagDecay = static_cast<float>(std::pow(powerStep, lag));
    // The ring holds the powers of the last hops; the oldest is overwritten with this one.
    Signal32& past = m_shortPast[static_cast<size_t>(m_shortIndex)];
    const Signal32& compared = m_shortPast[static_cast<size_t>((m_shortIndex - lag + ring) % ring)];
    m_shortIndex = (m_shortIndex + 1) % ring;
    for (int ch = 0; ch < c; ++ch)
    {
        const float* p = m_shortPowers.getReadPointer(ch);
        const float* before = compared.getReadPointer(ch);
        float* old = past.getWritePointer(ch);
        float* tail = m_shortTail.getWritePointer(ch);
        for (int j = 0; j < b; ++j)
        {
            // As for the long frames, a tail found stays one while it keeps under its decay.
            tail[j] *= powerStep;
            if (p[j] <= shortDecayMargin * lagDecay * before[j])
                tail[j] = std::max(tail[j], p[j]);
            else if (!(tail[j] > 0.0f && p[j] <= tail[j]))
                tail[j] = 0.0f;
            old[j] = p[j];
        }
    }
    // Only a frame whose middle is mostly tail is a gap; elsewhere a bin that falls fast is more
    // likely a moving partial of the direct sound.
    double total = 0.0;
    double inTails = 0.0;
    for (int ch = 0; ch < c; ++ch)
    {
        const float* p = m_shortPowers.getReadPointer(ch);
        const float* tail = m_shortTail.getReadPointer(ch);
        for (int j = 0; j < b; ++j)
        {
            total += p[j];
            if (tail[j] > 0.0f)
                inTails += p[j];
        }
    }
    m_shortTailShare = total > 0.0 ? inTails / total : 1.0;
    m_shortGap = total > 0.0 && inTails >= (lowDirectToReverb ? distantGapShare : shortGapShare) * total;
}

void Dereverberation::voiceMasks(const Signal32& mag)
{
    const int c = mag.getNumChannels();
    const int k = mag.getNumSamples();
    Signal32 v(1, k, 0.0f);
    const float scale = static_cast<float>(m_frameSize) / (2.0f * c);
    for (int ch = 0; ch < c; ++ch)
        for (int i = 0; i < k; ++i)
            v.getWritePointer(0)[i] += mag.getReadPointer(ch)[i] * scale;
    const auto outputs = m_voiceModel->process(v);
    for (const auto& o : outputs)
    {
        Signal32 mask(c, k);
        for (int ch = 0; ch < c; ++ch)
            for (int i = 0; i < k; ++i)
            {
                const float direct = i < o.getNumSamples() ? o.getReadPointer(0)[i] : 0.0f;
                // A model is outside input: whatever it returns, the mask stays a fraction.
                mask.getWritePointer(ch)[i] = std::isfinite(direct) ? 1.0f - std::clamp(direct, 0.0f, 1.0f) : 0.0f;
            }
        m_maskQueue.push_back(mask);
    }
    if (!outputs.empty())
        m_reverbEstimate = m_maskQueue.back() * mag;
}

void Dereverberation::updateSmoothingFilter()
{
    const float s = value(spectralSmoothing);
    const int l = static_cast<int>(static_cast<int>(m_frameSize * s) / 4000);
    const int taps = l % 2 == 1 ? l : l + 1;
    std::vector<float> kernel = taps > 1 ? normalisedHann(taps) : std::vector<float>{1.0f};
    // Made before and freed after the hand-over, so that the processing never waits for either.
    std::lock_guard<std::mutex> lock(m_smoothingMutex);
    m_smoothingKernel.swap(kernel);
}

void Dereverberation::setParameterValue(int index, float value, void* sender, bool notify)
{
    BaseSpectralProcessor::setParameterValue(index, value, sender, notify);
    // The smoothing kernel and the emphasis gains are made here, on the caller's thread, rather
    // than by the processing, which then allocates nothing for a change.
    if (index == spectralSmoothing)
        updateSmoothingFilter();
    else if (index == erMode || index == erFilterGain || index == erLowCutFrequency || index == erHighCutFrequency)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // A filter switched on starts from silence, not from what it last heard.
        if (index == erMode && m_earlyReflectionFilter)
            m_earlyReflectionFilter->reset();
        if (static_cast<int>(std::nearbyint(this->value(erMode))) == static_cast<int>(ERCMode::enabled))
            updateErFilter();
    }
    else if (index >= enableEmphasisFilter && index <= highShelfSlope)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        updateEmphasisGains();
    }
}

void Dereverberation::updateEmphasisGains()
{
    const int c = std::max(1, channels());
    const int k = static_cast<int>(m_binFrequencies.size());
    if (!isOn(enableEmphasisFilter) || k == 0)
    {
        m_emphasisGains = Signal32(c, std::max(k, 1), 1.0f);
        return;
    }
    const auto& f = m_binFrequencies;
    Signal32 gains = Butterworth::evaluateLowShelfFilter(f, value(lowShelfGain), value(lowShelfFrequency),
                                                         value(lowShelfSlope) / 6.0f, 0.0f);
    gains = gains *
            Butterworth::evaluatePeakFilter(f, value(lowMidGain), value(lowMidFrequency), value(lowMidBandwidth), 2.0f);
    gains = gains * Butterworth::evaluatePeakFilter(f, value(highMidGain), value(highMidFrequency),
                                                    value(highMidBandwidth), 2.0f);
    gains = gains * Butterworth::evaluateHighShelfFilter(f, value(highShelfGain), value(highShelfFrequency),
                                                         value(highShelfSlope) / 6.0f, 0.0f);
    m_emphasisGains = gains.createMultichannelSignal(c);
}

Signal32 Dereverberation::getLastInputMagnitudes() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_lastInputMagnitudes.isEmpty() ? Signal32() : copyOf(m_lastInputMagnitudes);
}

Signal32 Dereverberation::getLastOutputMagnitudes() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_lastOutputMagnitudes.isEmpty() ? Signal32() : copyOf(m_lastOutputMagnitudes);
}

Signal32 Dereverberation::getReverbCurve() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_reverbEstimate.isEmpty() || m_emphasisGains.getNumSamples() < m_reverbEstimate.getNumSamples())
        return Signal32();
    Signal32 curve(m_reverbEstimate.getNumChannels(), m_reverbEstimate.getNumSamples());
    for (int c = 0; c < curve.getNumChannels(); ++c)
        for (int i = 0; i < curve.getNumSamples(); ++i)
            curve.getWritePointer(c)[i] =
                m_reverbEstimate.getReadPointer(c)[i] *
                m_emphasisGains.getReadPointer(std::min(c, m_emphasisGains.getNumChannels() - 1))[i];
    return curve;
}

void Dereverberation::estimateEarlyReflections(const Signal32& input)
{
    const int c = channels();
    const int m = m_estimationFrameSize;
    if (m < 8 || input.getNumChannels() != c)
        return;
    m_estimationQueue.add(input);
    // Every frame below goes into storage kept from call to call: learning allocates nothing
    // once running.
    const int k = m / 2 + 1;
    m_estimationSpectrum.ensureDimensions(c, k);
    while (m_estimationQueue.getNumSamples() >= m)
    {
        Signal32& frame = m_estimationFrame;
        frame.ensureDimensions(c, m);
        m_estimationQueue.peek(frame);
        m_estimationQueue.skip(m_estimationHop);
        for (int ch = 0; ch < c; ++ch)
            vo::multiply(frame.getReadPointer(ch), m_estimationWindow.getReadPointer(ch), frame.getWritePointer(ch), m);
        m_estimationTransform.forwardReal(frame, m_estimationSpectrum);
        Signal32& magnitudes = m_estimationMagnitudes;
        Signal32& phases = m_estimationPhases;
        magnitudes.ensureDimensions(c, k);
        phases.ensureDimensions(c, k);
        for (int ch = 0; ch < c; ++ch)
        {
            vo::calcMagnitudes(m_estimationSpectrum.getReadPointer(ch), magnitudes.getWritePointer(ch), k);
            vo::calcPhases(m_estimationSpectrum.getReadPointer(ch), phases.getWritePointer(ch), k);
        }
        const bool comparable =
            m_previousEstimationMagnitudes.getNumChannels() == c && m_previousEstimationMagnitudes.getNumSamples() == k;
        Signal32& change = m_estimationChange;
        change.ensureDimensions(c, k);
        for (int ch = 0; ch < c; ++ch)
        {
            const float* now = magnitudes.getReadPointer(ch);
            const float* before = comparable ? m_previousEstimationMagnitudes.getReadPointer(ch) : nullptr;
            float* d = change.getWritePointer(ch);
            for (int i = 0; i < k; ++i)
                d[i] = before != nullptr ? std::abs(now[i] - before[i]) : now[i];
        }
        copyInto(magnitudes, m_previousEstimationMagnitudes);
        const double w = change.getRmsLevel();
        if (!std::isfinite(w) || !(w > 0.0))
            continue;
        smoothedAcrossBins(change, m_fluxKernel, m_estimationSmoothed);
        fluxRatio(change, m_estimationSmoothed, m_estimationRatio);
        const Signal32& ratio = m_estimationRatio;
        if (m_earlyReflectionEstimate.isEmpty() || m_earlyReflectionEstimate.getNumChannels() != c ||
            m_earlyReflectionEstimate.getNumSamples() != ratio.getNumSamples())
        {
            // The first frame's ratios, peaks set to 1, into the estimate's own storage.
            m_earlyReflectionEstimate.ensureDimensions(c, ratio.getNumSamples());
            for (int ch = 0; ch < c; ++ch)
                std::fill_n(m_earlyReflectionEstimate.getWritePointer(ch), ratio.getNumSamples(), 1.0f);
            suppressSpectralPeaks(ratio, m_earlyReflectionEstimate, phases, m_estimationPeaks, m_peakPhases);
            copyInto(m_estimationPeaks, m_earlyReflectionEstimate);
            m_estimateWeight = w;
        }
        else
        {
            suppressSpectralPeaks(ratio, m_earlyReflectionEstimate, phases, m_estimationPeaks, m_peakPhases);
            const auto weight = static_cast<float>(m_estimateWeight);
            const auto added = static_cast<float>(w);
            const auto scale = static_cast<float>(1.0 / (m_estimateWeight + w));
            // The running mean is updated in place: its readers take copies of it.
            for (int ch = 0; ch < c; ++ch)
            {
                float* e = m_earlyReflectionEstimate.getWritePointer(ch);
                const float* q = m_estimationPeaks.getReadPointer(ch);
                for (int i = 0; i < ratio.getNumSamples(); ++i)
                    e[i] = (e[i] * weight + q[i] * added) * scale;
            }
            m_estimateWeight += w;
        }
        m_estimateRate = m_inputFormat.getSampleRate();
    }
}

Signal32 Dereverberation::fluxRatio(const Signal32& change, const Signal32& smoothed)
{
    Signal32 ratio;
    fluxRatio(change, smoothed, ratio);
    return ratio;
}

void Dereverberation::fluxRatio(const Signal32& change, const Signal32& smoothed, Signal32& ratio)
{
    ratio.ensureDimensions(change.getNumChannels(), change.getNumSamples());
    for (int c = 0; c < change.getNumChannels(); ++c)
        for (int k = 0; k < change.getNumSamples(); ++k)
        {
            const float d = change.getReadPointer(c)[k];
            const float s = smoothed.getReadPointer(c)[k];
            // No change at all (a silent channel) says nothing about colouring.
            const float r = d == 0.0f && s == 0.0f ? 1.0f : d / s;
            ratio.getWritePointer(c)[k] = std::isnan(r) ? 1.0f : std::clamp(r, ratioMinimum, ratioMaximum);
        }
}

Signal32 Dereverberation::suppressSpectralPeaks(const Signal32& values, const Signal32& reference,
                                                const Signal32& phases)
{
    Signal32 result;
    std::vector<float> scratch;
    suppressSpectralPeaks(values, reference, phases, result, scratch);
    return result;
}

void Dereverberation::suppressSpectralPeaks(const Signal32& values, const Signal32& reference, const Signal32& phases,
                                            Signal32& result, std::vector<float>& p)
{
    copyInto(values, result);
    const int n = values.getNumSamples();
    if (p.size() < static_cast<size_t>(n))
        p.resize(static_cast<size_t>(n));
    for (int c = 0; c < values.getNumChannels(); ++c)
    {
        const float* ph = phases.getReadPointer(c);
        for (int k = 0; k < n; ++k)
            p[static_cast<size_t>(k)] = n > 1 && k % 2 == 1 ? wrap(ph[k] - pi) : ph[k];
        if (n <= 2)
            continue;
        const float* ref = reference.getReadPointer(c);
        float* out = result.getWritePointer(c);
        for (int k = 0; k + 2 < n; ++k)
        {
            const float a = std::abs(wrap(p[static_cast<size_t>(k + 1)] - p[static_cast<size_t>(k)]));
            const float b = std::abs(wrap(p[static_cast<size_t>(k + 1)] - p[static_cast<size_t>(k + 2)]));
            if (a + b < 0.3f)
            {
                out[k] = ref[k];
                out[k + 1] = ref[k + 1];
                out[k + 2] = ref[k + 2];
            }
        }
    }
}

Signal32 Dereverberation::estimateAt(int channelCount, int binCount, double rate) const
{
    const Signal32& e = m_earlyReflectionEstimate;
    const int sourceBins = e.getNumSamples();
    const int sourceChannels = e.getNumChannels();
    // Hz per bin of the stored estimate and of the target grid.
    const double targetSpacing = rate / (2.0 * (binCount - 1));
    const double sourceSpacing = m_estimateRate > 0.0 ? m_estimateRate / (2.0 * (sourceBins - 1)) : targetSpacing;
    Signal32 mean(1, sourceBins, 0.0f);
    for (int c = 0; c < sourceChannels; ++c)
        for (int k = 0; k < sourceBins; ++k)
            mean.getWritePointer(0)[k] += e.getReadPointer(c)[k] / static_cast<float>(sourceChannels);
    const bool sameChannels = sourceChannels == channelCount;
    Signal32 out(channelCount, binCount);
    for (int c = 0; c < channelCount; ++c)
    {
        const float* in = sameChannels ? e.getReadPointer(c) : mean.getReadPointer(0);
        float* o = out.getWritePointer(c);
        for (int k = 0; k < binCount; ++k)
        {
            const double position = k * targetSpacing / sourceSpacing;
            const auto below = static_cast<int>(position);
            if (below >= sourceBins - 1)
            {
                // Beyond what was learnt: no colouring known.
                o[k] = below == sourceBins - 1 && position == below ? in[below] : 1.0f;
                continue;
            }
            const auto fraction = static_cast<float>(position - below);
            o[k] = in[below] + fraction * (in[below + 1] - in[below]);
        }
    }
    return out;
}

void Dereverberation::updateChannelFormat()
{
    const int c = channels();
    const double rate = m_inputFormat.getSampleRate();
    if (c < 1 || !(rate > 0.0) || m_earlyReflectionEstimate.isEmpty() || m_estimationFrameSize < 8)
        return;
    const int k = m_estimationFrameSize / 2 + 1;
    if (m_earlyReflectionEstimate.getNumChannels() == c && m_earlyReflectionEstimate.getNumSamples() == k &&
        (m_estimateRate == rate || m_estimateRate <= 0.0))
    {
        m_estimateRate = rate;
        return;
    }
    m_earlyReflectionEstimate = estimateAt(c, k, rate);
    m_estimateRate = rate;
}

bool Dereverberation::setEarlyReflectionEstimate(const Signal32& estimate, double rate, std::string& error)
{
    error.clear();
    if (estimate.getNumChannels() < 1 || estimate.getNumChannels() > maximumEstimateChannels)
        error = "The early reflections hold " + std::to_string(estimate.getNumChannels()) + " channels.";
    else if (estimate.getNumSamples() < 2 || estimate.getNumSamples() > maximumEstimateBins)
        error = "The early reflections hold " + std::to_string(estimate.getNumSamples()) + " bins.";
    else if (rate != 0.0 && !(rate >= 1000.0 && rate <= 768000.0))
        error = "The early reflections have an invalid sample rate.";
    else
        for (int c = 0; c < estimate.getNumChannels() && error.empty(); ++c)
            for (int k = 0; k < estimate.getNumSamples(); ++k)
            {
                const float v = estimate.getReadPointer(c)[k];
                if (!std::isfinite(v) || !(v > 0.0f))
                {
                    error = "The early reflections hold an invalid value.";
                    break;
                }
            }
    if (!error.empty())
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_earlyReflectionEstimate = Signal32::bound(estimate, ratioMinimum, ratioMaximum);
    m_estimateRate = rate;
    m_estimateWeight = 0.0;
    updateChannelFormat();
    updateErFilter();
    return true;
}

void Dereverberation::clearEarlyReflectionEstimate()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_earlyReflectionEstimate = Signal32();
    m_estimateRate = 0.0;
    m_estimateWeight = 0.0;
    updateErFilter();
}

Signal32 Dereverberation::getEarlyReflectionEstimate() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A copy of its own: learning updates the estimate in place. An empty one may keep storage.
    if (m_earlyReflectionEstimate.isEmpty())
        return Signal32();
    return copyOf(m_earlyReflectionEstimate);
}

double Dereverberation::getEarlyReflectionEstimateRate() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_estimateRate;
}

bool Dereverberation::hasEarlyReflectionFilter() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_earlyReflectionFilter != nullptr &&
           static_cast<int>(std::nearbyint(value(erMode))) == static_cast<int>(ERCMode::enabled);
}

Signal32 Dereverberation::getEarlyReflectionsFilter(const std::vector<float>& frequencies) const
{
    const float gain = fromDecibels(value(erFilterGain));
    const Signal32 hp = Butterworth::evaluateHighPassFilter(frequencies, value(erLowCutFrequency), 12.0f, 0.0f);
    const Signal32 lp = Butterworth::evaluateLowPassFilter(frequencies, value(erHighCutFrequency), 12.0f, 0.0f);
    return hp * lp * gain;
}

Signal32 Dereverberation::getImpulseResponseEstimate(bool applyBand) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int m = m_estimationFrameSize;
    const int k = m / 2 + 1;
    // Only an estimate on the current grid is combined with it; updateChannelFormat brings a
    // stored one there.
    if (m_earlyReflectionEstimate.isEmpty() || m < 2 || m_earlyReflectionEstimate.getNumSamples() != k)
        return Signal32();
    const int c = m_earlyReflectionEstimate.getNumChannels();
    Signal32 magnitudes(c, k);
    const Signal32 band = getEarlyReflectionsFilter(m_estimationBinFrequencies);
    for (int ch = 0; ch < c; ++ch)
        for (int i = 0; i < k; ++i)
        {
            float e = m_earlyReflectionEstimate.getReadPointer(ch)[i];
            e = std::isfinite(e) ? std::clamp(e, 0.15848932f, 6.3095737f) : 1.0f;
            const float b = band.getReadPointer(0)[i];
            magnitudes.getWritePointer(ch)[i] = applyBand ? b / e + (1.0f - b) : e;
        }
    PhaseDistributions phase;
    phase.iterations = 15;
    return phase.createImpulseResponse(PhaseDistributions::MinimumPhase, m / 2, 0, magnitudes);
}

void Dereverberation::updateErFilter()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Signal32 ir = getImpulseResponseEstimate(true);
    if (ir.isEmpty() || ir.getNumChannels() != channels())
    {
        m_earlyReflectionFilter.reset();
        return;
    }
    if (!m_earlyReflectionFilter)
        m_earlyReflectionFilter = std::make_unique<FirFilter>(ir);
    else
        m_earlyReflectionFilter->setImpulseResponse(ir);
    // Its output's storage too, so that switching the filter on allocates nothing while processing.
    m_filteredInput.resize(1);
    m_filteredInput.front().ensureDimensions(
        ir.getNumChannels(), std::max(getEstimatedBlockSize(), m_earlyReflectionFilter->getMaximumBlockSize()));
}
} // namespace velmor::audio

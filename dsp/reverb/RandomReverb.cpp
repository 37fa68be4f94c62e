/*
 * Makes a late reverb by giving random noise the changing spectrum of the input. process queues
 * the input, cuts it into overlapping frames and transforms them; synthesiseFrame follows each
 * bin's level with an envelope and multiplies a noise spectrum by it, and process overlap-adds the
 * result into the output queue. updateParameters refreshes the filters and the decay and EQ curves
 * now and then, while rebuild and the prepare methods can make curves outside process. m_mutex
 * guards this state, and a successful setFormat has to precede any sound. getEarlyReflectionsIRs
 * separately shapes impulse responses for the start of the tail.
 */
#include "dsp/reverb/RandomReverb.h"

#include "dsp/blocks/Butterworth.h"
#include "dsp/signal/SpeakerDescription.h"
#include "dsp/signal/WriteZeros.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

namespace velmor::audio
{
namespace
{
// Sampled at half steps, so that no value within the length is zero and the window is symmetrical.
// setFormat relies on this when it divides by such a window.
double hann(int n, int length)
{
    return 0.5 - 0.5 * std::cos(2.0 * M_PI * (n + 0.5) / length);
}

constexpr unsigned noiseSeed = 0x5eed;

// With the default rounding mode, halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int roundHalfEven(double x)
{
    return static_cast<int>(std::nearbyint(x));
}

/** A copy of block with exactly `channels` channels (missing ones silent). */
Signal32 withChannels(const Signal32& block, int channels)
{
    if (block.getNumChannels() == channels)
        return block;
    Signal32 fitted(channels, block.getNumSamples(), 0.0f);
    for (int c = 0; c < std::min(channels, block.getNumChannels()); ++c)
        std::copy(block.getReadPointer(c), block.getReadPointer(c) + block.getNumSamples(), fitted.getWritePointer(c));
    return fitted;
}
} // namespace

RandomReverb::RandomReverb()
    // The base only keeps the parameters' addresses; they are constructed after it.
    : BaseLateReverb(
          [](std::array<TypedProcessorParameter<float>, 9>* own)
          {
              const int ids[] = {swirl,
                                 bloom,
                                 spread,
                                 reverbLeftRightPan,
                                 reverbBackFrontPan,
                                 reverbBottomTopPan,
                                 reverbLeftRightDivergence,
                                 reverbBackFrontDivergence,
                                 reverbBottomTopDivergence};
              std::vector<std::pair<int, ProcessorParameter*>> parameters;
              for (size_t i = 0; i < own->size(); ++i)
                  parameters.emplace_back(ids[i], &(*own)[i]);
              return parameters;
          }(&m_own)),
      m_smoothing(1, 1.0f), m_sharpening(1, 1.0f)
{
    // The longest smoothing kernel has 2 * 8 + 1 taps: a new swirl allocates nothing.
    m_smoothing.reserve(32);
    m_sharpening.reserve(32);
    struct Row
    {
        const char* name;
        float minimum, maximum, defaultValue;
    };
    // Row i sets up m_own[i], which the list above ties to ids[i], so the two orders have to
    // match.
    const Row rows[] = {{"Swirl", -100, 100, 0},
                        {"Bloom", 25, 200, 100},
                        {"Spread", 0, 150, 100},
                        {"Reverb Left/Right Pan", -100, 100, 0},
                        {"Reverb Back/Front Pan", -100, 100, 0},
                        {"Reverb Bottom/Top Pan", -100, 100, 0},
                        {"Reverb Left/Right Divergence", 0, 100, 100},
                        {"Reverb Back/Front Divergence", 0, 100, 100},
                        {"Reverb Bottom/Top Divergence", 0, 100, 100}};
    for (size_t i = 0; i < std::size(rows); ++i)
        m_own[i].initialize(rows[i].name, "%", rows[i].minimum, rows[i].maximum, rows[i].defaultValue, 1);
}

RandomReverb::~RandomReverb() = default;

bool RandomReverb::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // The mutex is recursive because reset, called further down, takes it again.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    const double fs = input.getSampleRate();
    // Input and output share one hop and one transform size, so their rates have to be equal.
    if (fs != output.getSampleRate() || !isUsableSampleRate(fs) || input.getNumChannels() == 0 ||
        output.getNumChannels() == 0)
        return false;
    const int inputs = input.getNumChannels();
    const int outputs = output.getNumChannels();

    // A hop is 50 ms and a frame four hops, padded to a power of two for the transform. At 48 kHz
    // that is a hop of 2400, a frame of 9600, a transform of 16384 with 8193 bins, and 2397 points
    // on the logarithmic scale.
    m_hop = roundHalfEven(fs * 0.05);
    m_frame = 4 * m_hop;
    m_fftSize = 1;
    while (m_fftSize < m_frame)
        m_fftSize *= 2;
    m_bins = m_fftSize / 2 + 1;
    m_logPoints = roundHalfEven(512.0 * std::log10(fs));

    m_accumulator = Signal32(outputs, m_frame, 0.0f);
    m_binFrequencies.resize(static_cast<size_t>(m_bins));
    for (int i = 0; i < m_bins; ++i)
        m_binFrequencies[static_cast<size_t>(i)] = static_cast<float>(i * fs / m_fftSize);

    // Both maps work on axes running from 0 to 1, and the two functions are inverses that keep 0
    // and 1 in place. With h = 24000, y = 0.5 gives (154.9 - 1) / 23999, about 0.0064, so half of
    // the logarithmic axis covers roughly the lowest 154 Hz.
    const double h = fs / 2.0;
    const double logH = std::log10(h);
    m_linearToLog.createInterpolationMap(m_bins, m_logPoints,
                                         [=](double y) { return (std::pow(10.0, y * logH) - 1.0) / (h - 1.0); });
    m_logToLinear.createInterpolationMap(m_logPoints, m_bins,
                                         [=](double x) { return std::log10(1.0 + x * (h - 1.0)) / logH; });
    // Empty curves mark that none exist for this format yet; process sees this and has
    // updateParameters design them, unless one of the prepare methods or rebuild got there first.
    m_decayLinear = Signal32();
    m_decayLog = Signal32();
    m_eqResponse = Signal32();
    // Storage for either scale (written below), left empty: an empty envelope starts from the
    // first frame.

    const int half = m_frame / 2;
    // The division takes the noise window back out, and the Hann shape over two hops fades
    // neighbouring frames into each other: at a distance of one hop its two halves add up to 1.
    // The second half of the frame stays zero, so an output sample is the sum of two frames.
    m_synthesisWindow.assign(static_cast<size_t>(m_frame), 0.0f);
    for (int n = 0; n < half; ++n)
        m_synthesisWindow[static_cast<size_t>(n)] =
            static_cast<float>(hann(n, half) / std::sqrt(hann(n, m_fftSize)) / m_frame);
    m_noiseWindow.resize(static_cast<size_t>(m_fftSize));
    for (int n = 0; n < m_fftSize; ++n)
        m_noiseWindow[static_cast<size_t>(n)] = static_cast<float>(std::sqrt(hann(n, m_fftSize)));
    m_analysisWindow.resize(static_cast<size_t>(m_frame));
    for (int n = 0; n < m_frame; ++n)
        m_analysisWindow[static_cast<size_t>(n)] = static_cast<float>(std::sqrt(hann(n, m_frame)));

    // process writes just the first m_frame samples, so the zeros after them stay as the padding
    // of each transform.
    m_paddedFrame = Signal32(inputs, m_fftSize, 0.0f);
    m_inputSpectrum = ComplexSignal32(inputs, m_bins);
    m_inverse = Signal32(outputs, m_fftSize, 0.0f);
    // Room for a hop plus a frame of history and a long block.
    m_inputQueue.reserve(inputs, m_hop + m_frame + 8192);
    m_outputQueue.reserve(outputs, m_hop + m_frame + 8192);
    m_noiseQueue.reserve(outputs, 2 * m_fftSize);
    m_inputFrame = Signal32(inputs, m_frame);
    m_noiseBlock = Signal32(outputs, m_fftSize);
    m_noiseFrame = Signal32(outputs, m_fftSize);
    m_hopBlock = Signal32(outputs, m_hop);
    m_magnitude = Signal32(1, m_bins);
    m_firstMagnitude = Signal32(1, m_bins);
    m_secondMagnitude = Signal32(1, m_bins);
    m_outputSpectrum = ComplexSignal32(outputs, m_bins);
    m_side.assign(static_cast<size_t>(m_bins), {});
    for (auto& spectrum : m_noiseSpectra)
        spectrum = ComplexSignal32(outputs, m_bins);
    m_transform.allocate(m_fftSize);
    // The rings go round and every working block is used once frames run: all written here, so
    // that no page first comes in on the processing thread (the first frames, or a switch to this
    // reverb long after the format).
    {
        const int room = m_hop + m_frame + 8192;
        // One silent block per side serves queues of different length. At 48 kHz the room is 20192
        // samples, while the noise queue needs 2 * 16384 = 32768.
        const Signal32 silentIn(inputs, std::max(room, 2 * m_fftSize), 0.0f);
        const Signal32 silentOut(outputs, std::max(room, 2 * m_fftSize), 0.0f);
        for (auto* queue : {&m_inputQueue, &m_outputQueue, &m_noiseQueue})
        {
            queue->add(queue == &m_inputQueue ? silentIn : silentOut, 0, queue == &m_noiseQueue ? 2 * m_fftSize : room);
            queue->clear();
        }
    }
    for (auto* s : {&m_envelope, &m_secondEnvelope, &m_logMagnitude, &m_scratch})
    {
        // The envelopes move between m_bins and m_logPoints values when swirl turns positive or
        // back, so the storage is made for the larger of the two.
        s->ensureDimensions(1, std::max(m_bins, m_logPoints));
        writeZeros(*s);
        s->ensureDimensions(1, 0);
    }
    for (auto* s : {&m_inputFrame, &m_noiseBlock, &m_noiseFrame, &m_hopBlock, &m_magnitude, &m_firstMagnitude,
                    &m_secondMagnitude})
        writeZeros(*s);
    for (auto* s : {&m_outputSpectrum, &m_inputSpectrum, &m_noiseSpectra[0], &m_noiseSpectra[1], &m_noiseSpectra[2],
                    &m_noiseSpectra[3]})
        writeZeros(*s);
    // The transform's own buffers, both ways.
    m_transform.forwardReal(m_paddedFrame, m_inputSpectrum);
    m_transform.inverseReal(m_outputSpectrum, m_inverse);
    // Set before the call to reset, which returns at once while this is false, and after the
    // buffers that reset touches exist.
    m_ready = true;

    // The noise a reset starts from: the first two spectra only ever scale the frames of the
    // silent start, so the reset keeps the stream as it stands before the third.
    m_noise.initializeGaussian(outputs, std::sqrt(1.0f / static_cast<float>(m_frame)), 0.0f, noiseSeed);
    m_noiseQueue.clear();
    m_numNoiseSpectra = 0;
    // Each round tops the queue up to m_fftSize and then drops a hop. At 48 kHz 16384 - 2400 =
    // 13984 samples remain, and the third spectrum starts from those.
    for (int i = 0; i < 2; ++i)
    {
        computeNoiseSpectrum();
        popNoiseSpectrum();
    }
    // The generator and the samples it has already queued belong together: restoring one without
    // the other would break the noise stream at the join.
    m_freshNoise = m_noise;
    m_freshNoiseQueue = Signal32(outputs, m_noiseQueue.getNumSamples());
    m_noiseQueue.peek(m_noiseQueue.getNumSamples(), m_freshNoiseQueue);

    reset();
    // updateParameters rebuilds these filters just when swirl reports a change, so they are
    // brought in line with the present value here.
    rebuildSwirlFilters();
    {
        // Panning and tail format have their own mutex, so getEarlyReflectionsIRs need not wait
        // for work done under m_mutex.
        std::lock_guard<std::mutex> panningLock(m_panningMutex);
        m_panning.setFormat(output);
        m_earlyTail = {input, m_hop, m_frame};
    }
    return true;
}

void RandomReverb::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_ready)
        return;
    // Silenced in place: a reset on switching to this reverb allocates nothing.
    const auto zero = [](Signal32& s)
    {
        for (int c = 0; c < s.getNumChannels(); ++c)
            std::fill(s.getWritePointer(c), s.getWritePointer(c) + s.getNumSamples(), 0.0f);
    };
    for (auto* s : {&m_envelope, &m_secondEnvelope})
        if (s->getNumSamples() > 0)
            zero(*s);
    m_accumulator.ensureDimensions(m_outputFormat.getNumChannels(), m_frame);
    zero(m_accumulator);
    m_inputQueue.clear();
    m_outputQueue.clear();
    m_noiseQueue.clear();
    // The noise starts again from one seed: every instance (preview, export) given the same
    // settings and input gives the same samples.
    m_noise = m_freshNoise;
    // The saved samples are the ones drawn just before the generator state restored above, so they
    // have to go in before anything new is generated.
    m_noiseQueue.add(m_freshNoiseQueue);
    m_firstNoiseSpectrum = 0;
    m_numNoiseSpectra = 0;
    // The input starts with a hop and a frame of silence. Its first two frames hold nothing else:
    // their output, two hops of silence, is queued at once and the input keeps only what the
    // third frame reads of it. The spectra the frames need come a block at a time.
    if (m_silentStart.getNumChannels() != m_inputFormat.getNumChannels() ||
        m_silentStart.getNumSamples() != m_frame - m_hop)
        m_silentStart = Signal32(m_inputFormat.getNumChannels(), m_frame - m_hop, 0.0f);
    if (m_silentOutput.getNumChannels() != m_outputFormat.getNumChannels() ||
        m_silentOutput.getNumSamples() != 2 * m_hop)
        m_silentOutput = Signal32(m_outputFormat.getNumChannels(), 2 * m_hop, 0.0f);
    m_inputQueue.add(m_silentStart);
    m_outputQueue.add(m_silentOutput);
    // The envelopes are left to the next process call, because their size depends on
    // m_swirlActive, which updateParameters may still change before that.
    m_silentFramesPending = true;
    m_sinceUpdate.restart();
}

void RandomReverb::rebuildSwirlFilters()
{
    const float sigma = value(swirl);
    if (sigma > 0.0f)
    {
        const float a = sigma / 100.0f;
        // The kernel widens with the square of swirl. At 50, c is 7 * 0.25 + 1 = 2.75 and half is
        // 2, giving five taps of about 0.17, 0.71, 1, 0.71 and 0.17 before scaling; at 100, c is 8
        // and there are 17 taps, the outer ones zero.
        const float c = 7.0f * a * a + 1.0f;
        const int half = static_cast<int>(c);
        m_smoothing.assign(static_cast<size_t>(2 * half + 1), 0.0f);
        float sum = 0.0f;
        for (int i = -half; i <= half; ++i)
        {
            const float tap =
                i == 0 ? 1.0f : 0.5f * std::cos(static_cast<float>(std::abs(i)) * static_cast<float>(M_PI) / c) + 0.5f;
            m_smoothing[static_cast<size_t>(i + half)] = tap;
            sum += tap;
        }
        // Taps that add up to 1 leave a flat envelope at its level. Without this, smoothing in
        // every frame would make the tail grow.
        for (auto& tap : m_smoothing)
            tap /= sum;
        m_smoothingIsIdentity = false;
        m_sharpeningIsIdentity = true;
    }
    else
    {
        // These three taps also add up to 1. A swirl of -50 gives -0.5, 2, -0.5, which raises
        // peaks against their neighbours, and a swirl of 0 gives 0, 1, 0, which changes nothing.
        m_sharpening.assign({sigma / 100.0f, 1.0f - sigma / 50.0f, sigma / 100.0f});
        m_smoothingIsIdentity = true;
        m_sharpeningIsIdentity = sigma == 0.0f;
    }
}

void RandomReverb::computeNoiseSpectrum()
{
    const int outputs = m_outputFormat.getNumChannels();
    const auto queued = m_noiseQueue.getNumSamples();
    // Just the shortfall is generated: a whole transform length when the queue is empty, and one
    // hop once it is running.
    if (queued < m_fftSize)
    {
        m_noise.generate(m_fftSize - static_cast<int>(queued), m_noiseBlock);
        m_noiseQueue.add(m_noiseBlock);
    }
    Signal32& frame = m_noiseFrame;
    m_noiseQueue.peek(m_fftSize, frame);
    // Dropping a single hop makes the next noise frame overlap this one, in step with the frames
    // of the output. Overlap-adding them therefore fades between stretches of the same noise
    // rather than unrelated ones.
    m_noiseQueue.skip(m_hop);
    for (int c = 0; c < outputs; ++c)
    {
        float* p = frame.getWritePointer(c);
        for (int n = 0; n < m_fftSize; ++n)
            p[n] *= m_noiseWindow[static_cast<size_t>(n)];
    }
    // The ring never holds more than three; a full one drops its oldest.
    if (m_numNoiseSpectra == static_cast<int>(m_noiseSpectra.size()))
        popNoiseSpectrum();
    // The new spectrum goes behind the newest one, wrapping round the ring: in a ring of four,
    // first 3 and count 2 give slot 5 % 4 = 1.
    const int slot = (m_firstNoiseSpectrum + m_numNoiseSpectra) % static_cast<int>(m_noiseSpectra.size());
    m_transform.forwardReal(frame, m_noiseSpectra[static_cast<size_t>(slot)]);
    ++m_numNoiseSpectra;
}

void RandomReverb::popNoiseSpectrum()
{
    // There is no check for an empty ring; callers make sure that at least one spectrum is held.
    m_firstNoiseSpectrum = (m_firstNoiseSpectrum + 1) % static_cast<int>(m_noiseSpectra.size());
    --m_numNoiseSpectra;
}

void RandomReverb::updateParameters()
{
    // The curves may be swapped in from the owner's updater.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    bool changed[numParameters] = {};
    for (int i = 0; i < std::min(getNumOfParameters(), static_cast<int>(numParameters)); ++i)
        if (auto* p = parameterAt(i))
            changed[i] = p->fetchChanged();

    if (changed[swirl])
        rebuildSwirlFilters();
    const bool active = value(swirl) > 0.0f;
    // The running envelope is carried over to the other frequency scale, so that the tail sounds
    // on when swirl becomes positive or stops being so.
    if (active != m_swirlActive)
    {
        m_swirlActive = active;
        if (m_envelope.getNumSamples() > 0)
        {
            (active ? m_linearToLog : m_logToLinear).apply(m_envelope, m_scratch);
            std::swap(m_envelope, m_scratch);
        }
    }
    const bool decayChanged =
        changed[reverbTime] || std::any_of(changed + decayEq, changed + decayEq + eqSize, [](bool c) { return c; });
    // An owner that rebuilds designs changed curves off this thread; the first ones are made here.
    const bool designHere = !isRebuiltElsewhere();
    // Curves made ahead are as the first block would make them while the parameters still match.
    const bool stale = takeStaleAheadCurves();
    if (m_decayLinear.getNumSamples() == 0 || stale || (decayChanged && designHere))
    {
        m_decayLinear = designDecay(m_binFrequencies, m_hop, m_inputFormat.getSampleRate());
        // The logarithmic curve is derived from the linear one, so the two are replaced together.
        m_decayLog = m_linearToLog.apply(m_decayLinear);
    }
    // One range spans both EQ groups, which depends on inputEq coming after outputEq in the
    // parameter numbering.
    const bool eqChanged = std::any_of(changed + outputEq, changed + inputEq + eqSize, [](bool c) { return c; });
    if (m_eqResponse.getNumSamples() == 0 || stale || (eqChanged && designHere))
        m_eqResponse = getEqFrequencyResponse(m_binFrequencies);
    m_sinceUpdate.restart();
}

// Makes the full set of curves and notes the parameter values alongside, for takeStaleAheadCurves
// to compare later. Both callers hold m_mutex.
void RandomReverb::designCurves()
{
    m_decayLinear = designDecay(m_binFrequencies, m_hop, m_inputFormat.getSampleRate());
    m_decayLog = m_linearToLog.apply(m_decayLinear);
    m_eqResponse = getEqFrequencyResponse(m_binFrequencies);
    const int count = std::min(getNumOfParameters(), static_cast<int>(numParameters));
    for (int i = 0; i < count; ++i)
        m_curvesFor[static_cast<size_t>(i)] = value(i);
}

// Answers once for each set made ahead: the mark is cleared whatever the outcome, and later calls
// return false until prepareFirstCurves sets it again. A difference in any compared parameter
// counts, including those that do not shape the curves.
bool RandomReverb::takeStaleAheadCurves()
{
    if (!m_curvesAhead)
        return false;
    m_curvesAhead = false;
    const int count = std::min(getNumOfParameters(), static_cast<int>(numParameters));
    for (int i = 0; i < count; ++i)
        if (m_curvesFor[static_cast<size_t>(i)] != value(i))
            return true;
    return false;
}

void RandomReverb::prepareIdle(int blockSize)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_ready || blockSize <= 0)
        return;
    // Curves made ahead for other settings are all made again. If they still match, the mark is
    // gone and they stand, and the steps below fill in just what is missing.
    if (takeStaleAheadCurves())
    {
        designCurves();
        return;
    }
    if (m_decayLinear.getNumSamples() == 0)
    {
        m_decayLinear = designDecay(m_binFrequencies, m_hop, m_inputFormat.getSampleRate());
        m_decayLog = m_linearToLog.apply(m_decayLinear);
    }
    if (m_eqResponse.getNumSamples() == 0)
        m_eqResponse = getEqFrequencyResponse(m_binFrequencies);
}

void RandomReverb::prepareFirstCurves()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Works just from a clean start: if either curve exists, rebuild, process or prepareIdle has
    // been here already, and its result is kept.
    if (!m_ready || m_decayLinear.getNumSamples() > 0 || m_eqResponse.getNumSamples() > 0)
        return;
    designCurves();
    // Makes the next process call run updateParameters, which checks the curves against the
    // settings of that moment.
    m_curvesAhead = true;
}

Signal32 RandomReverb::designDecay(const std::vector<float>& frequencies, int hop, double rate) const
{
    const float rt = value(reverbTime);
    const int bins = static_cast<int>(frequencies.size());
    Signal32 times(1, bins, rt);
    // Bands act on the decay time, not on the level: a response of 0.5 at some frequency halves
    // the reverb time there. Enabled bands multiply, so their order makes no difference beyond
    // rounding.
    const auto multiply = [&](const Signal32& band)
    {
        for (int i = 0; i < bins; ++i)
            times.getWritePointer(0)[i] *= band.getReadPointer(0)[i];
    };
    // A slope in percent becomes a filter order through decibels: 50 gives -6.02 / -6, about 1,
    // and 75 gives about 2. For the gain, 100 percent is 0 dB and 200 percent about 6 dB.
    const auto order = [&](int offset) { return 20.0f * std::log10(1.0f - value(decayEq + offset) / 100.0f) / -6.0f; };
    const auto gain = [&](int offset) { return 20.0f * std::log10(value(decayEq + offset) / 100.0f); };
    const auto& f = frequencies;
    if (isOn(decayEq + lowCutEnable))
        multiply(Butterworth::evaluateHighPassFilter(f, value(decayEq + lowCutFrequency), order(lowCutSlope), 0.0f));
    if (isOn(decayEq + lowShelfEnable))
        multiply(Butterworth::evaluateLowShelfFilter(f, gain(lowShelfGain), value(decayEq + lowShelfFrequency),
                                                     order(lowShelfSlope), 0.0f));
    if (isOn(decayEq + peakEnable))
        multiply(Butterworth::evaluatePeakFilter(f, gain(peakGain), value(decayEq + peakFrequency),
                                                 value(decayEq + peakBandWidth), order(peakSlope)));
    if (isOn(decayEq + highShelfEnable))
        multiply(Butterworth::evaluateHighShelfFilter(f, gain(highShelfGain), value(decayEq + highShelfFrequency),
                                                      order(highShelfSlope), 0.0f));
    if (isOn(decayEq + highCutEnable))
        multiply(Butterworth::evaluateLowPassFilter(f, value(decayEq + highCutFrequency), order(highCutSlope), 0.0f));
    const float d = static_cast<float>(hop / rate);
    // A tail falls to a thousandth, or by 60 dB, in its reverb time, and rho is the part of that
    // fall made in one hop. The curve holds each bin's fall relative to rho, because
    // synthesiseFrame applies rho itself. With rt 2 s, d 0.05 s and a bin time of 1 s that is
    // 0.708 / 0.841 = 0.841; a bin left at rt gets 1.
    const float rho = std::pow(1000.0f, -d / rt);
    Signal32 decay(1, bins);
    for (int i = 0; i < bins; ++i)
    {
        const float t = times.getReadPointer(0)[i];
        // A time of zero would divide by zero; such a bin is silenced within one hop instead.
        decay.getWritePointer(0)[i] = t > 0.0f ? std::pow(1000.0f, -d / t) / rho : 0.0f;
    }
    return decay;
}

// Works in three steps: copy what the design needs under the lock, design without it, then swap
// the result in under the lock. The processing thread is thus held up for the copy and the swap,
// not for the design.
void RandomReverb::rebuild()
{
    std::vector<float> frequencies;
    int hop = 0;
    double rate = 0.0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!m_ready)
            return;
        frequencies = m_binFrequencies;
        hop = m_hop;
        rate = m_inputFormat.getSampleRate();
    }
    Signal32 decay = designDecay(frequencies, hop, rate);
    Signal32 eq = getEqFrequencyResponse(frequencies);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // A format changed meanwhile: its own curves stand.
        if (!m_ready || m_hop != hop || m_inputFormat.getSampleRate() != rate ||
            static_cast<int>(frequencies.size()) != m_bins)
            return;
        // The map belongs to the format and setFormat rewrites it, so this step waits until the
        // lock is held and the format is known to match.
        Signal32 decayLog = m_linearToLog.apply(decay);
        std::swap(m_decayLinear, decay);
        std::swap(m_decayLog, decayLog);
        std::swap(m_eqResponse, eq);
    }
    // The replaced curves are released here, off the processing thread.
}

Signal32 RandomReverb::process(const Signal32& input, bool)
{
    Signal32 output;
    process(input, output);
    return output;
}

void RandomReverb::process(const Signal32& input, Signal32& output)
{
    const int n = input.getNumSamples();
    // Without a usable format the output layout is not known, so the silence takes the input's
    // channel count.
    if (!m_ready)
    {
        silence(output, input.getNumChannels(), n);
        return;
    }
    const int inputs = m_inputFormat.getNumChannels();
    const int outputs = m_outputFormat.getNumChannels();

    // Runs before the check for an empty block, so that even a call with no samples can get the
    // curves made. Missing curves, or ones made ahead, do not wait for the interval of 0.1 s.
    if (m_sinceUpdate.hasPassed(0.1, m_inputFormat.getSampleRate()) || m_decayLinear.getNumSamples() == 0 ||
        m_eqResponse.getNumSamples() == 0 || m_curvesAhead)
        updateParameters();
    if (n == 0)
    {
        silence(output, outputs, 0);
        return;
    }
    m_sinceUpdate.advance(n);
    if (m_silentFramesPending)
    {
        // Where the frames of the silent start would have left the envelopes: silent, on the
        // bins this block's frames use.
        m_silentFramesPending = false;
        const int size = m_swirlActive ? m_logPoints : m_bins;
        for (auto* envelope : {&m_envelope, &m_secondEnvelope})
        {
            envelope->ensureDimensions(1, size);
            std::fill(envelope->getWritePointer(0), envelope->getWritePointer(0) + size, 0.0f);
        }
    }
    m_inputQueue.add(withChannels(input, inputs));
    // This block completes no frame, so a noise transform is done now and spared in a later block
    // that does. At most two spectra wait this way.
    if (m_inputQueue.getNumSamples() < m_frame && m_numNoiseSpectra <= 1)
        computeNoiseSpectrum();

    // A long block can complete several frames. Each one moves on by a hop and leaves the other
    // three hops queued, so after the loop fewer than m_frame samples remain.
    while (m_inputQueue.getNumSamples() >= m_frame)
    {
        const Signal32& frame = m_inputFrame;
        m_inputQueue.peek(m_frame, m_inputFrame);
        m_inputQueue.skip(m_hop);
        for (int c = 0; c < inputs; ++c)
        {
            const float* in = frame.getReadPointer(c);
            float* out = m_paddedFrame.getWritePointer(c);
            for (int t = 0; t < m_frame; ++t)
                out[t] = in[t] * m_analysisWindow[static_cast<size_t>(t)];
        }
        m_transform.forwardReal(m_paddedFrame, m_inputSpectrum);
        // Reached when frames follow each other with no idle block between them to prepare a
        // spectrum.
        if (m_numNoiseSpectra == 0)
            computeNoiseSpectrum();
        synthesiseFrame();
        popNoiseSpectrum();

        for (int c = 0; c < outputs; ++c)
        {
            float* acc = m_accumulator.getWritePointer(c);
            // The sum moves down by a hop before the new frame is added. The first hop is then
            // finished, as later frames land behind it, and it goes to the output queue below.
            std::copy(acc + m_hop, acc + m_frame, acc);
            std::fill(acc + m_frame - m_hop, acc + m_frame, 0.0f);
            const float* y = m_inverse.getReadPointer(c);
            for (int t = 0; t < m_frame; ++t)
                acc[t] += y[t] * m_synthesisWindow[static_cast<size_t>(t)];
        }
        Signal32& block = m_hopBlock;
        for (int c = 0; c < outputs; ++c)
        {
            float* b = block.getWritePointer(c);
            // LFE outputs stay silent here, although synthesiseFrame computes them like the
            // others.
            if (m_outputFormat.getSpeakerDescription(c).isLowFrequencyOnly())
                std::fill(b, b + m_hop, 0.0f);
            else
                std::copy(m_accumulator.getReadPointer(c), m_accumulator.getReadPointer(c) + m_hop, b);
        }
        m_outputQueue.add(block);
    }
    m_outputQueue.get(n, output);
    if (output.getNumSamples() < n)
    {
        // Never expected (every frame out is a hop ahead): what is missing is silence.
        const int have = output.getNumSamples();
        // The samples at hand are kept aside because silence overwrites output. They go to the end
        // of the block: with n 512 and 400 available, 112 zeros come first.
        Signal32 held = output;
        silence(output, outputs, n);
        for (int c = 0; c < outputs; ++c)
            std::copy(held.getReadPointer(c), held.getReadPointer(c) + have, output.getWritePointer(c) + n - have);
    }
}

void RandomReverb::synthesiseFrame()
{
    const int inputs = m_inputFormat.getNumChannels();
    const int outputs = m_outputFormat.getNumChannels();
    Signal32& magnitude = m_magnitude;
    float* a = magnitude.getWritePointer(0);
    std::fill(a, a + m_bins, 0.0f);
    for (int c = 0; c < inputs; ++c)
    {
        if (m_inputFormat.getSpeakerDescription(c).isLowFrequencyOnly())
            continue;
        const auto* x = m_inputSpectrum.getReadPointer(c);
        for (int i = 0; i < m_bins; ++i)
            a[i] += std::norm(x[i]);
    }
    // Root mean square over the input channels, so the reverb does not grow with their number. The
    // divisor counts every input, just as the level in getEarlyReflectionsIRs does.
    for (int i = 0; i < m_bins; ++i)
        a[i] = std::sqrt(a[i] / static_cast<float>(inputs));

    Signal32& m1 = m_firstMagnitude;
    Signal32& m2 = m_secondMagnitude;
    // Read once for the whole frame: if spread crossed 100 halfway through, the widening at the
    // end could use an m2 that this frame never filled.
    const float spreadValue = value(spread);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const float rt = value(reverbTime);
        const float d = static_cast<float>(m_hop / m_inputFormat.getSampleRate());
        const float rho = std::pow(1000.0f, -d / rt);
        const float rb = value(roomSize) / 100.0f * value(bloom) / 100.0f;
        // beta is the part of a rise still missing after one hop, with 0.8 * rb seconds for the
        // gap to shrink to a thousandth. For rb 0.5 and a hop of 0.05 s it is 1000 to the power
        // -0.125, about 0.42, so 58 percent of the gap closes per hop. An rb of 0 jumps to the new
        // level at once.
        const float beta = rb > 0.0f ? std::pow(1000.0f, d / (rb * -0.8f)) : 0.0f;
        if (m_swirlActive)
            m_linearToLog.apply(magnitude, m_logMagnitude);
        const Signal32& current = m_swirlActive ? m_logMagnitude : magnitude;
        const int size = current.getNumSamples();
        // An envelope of another size starts from this frame, in the storage it keeps.
        for (auto* envelope : {&m_envelope, &m_secondEnvelope})
            if (envelope->getNumChannels() != 1 || envelope->getNumSamples() != size)
            {
                envelope->ensureDimensions(1, size);
                std::copy(current.getReadPointer(0), current.getReadPointer(0) + size, envelope->getWritePointer(0));
            }
        const float* cur = current.getReadPointer(0);
        const Signal32& decayCurve = this->decayCurve();
        // A curve of another size cannot be applied bin by bin; without one the envelope just
        // falls at the common rate.
        const float* decay = decayCurve.getNumSamples() == size ? decayCurve.getReadPointer(0) : nullptr;
        // While frozen the envelopes neither rise, fall nor spread, so new input is not taken in.
        // The noise still changes from frame to frame, and the held spectrum sounds on.
        if (!isOn(freeze))
        {
            if (m_swirlActive && !m_smoothingIsIdentity)
            {
                // Smoothing is applied to the envelope itself, so it adds up from hop to hop and
                // the spectrum blurs further as the tail ages. The swap hands the result over
                // without copying.
                FirFilter::applyKernelDirectly(m_smoothing, m_envelope, m_scratch, true);
                std::swap(m_envelope, m_scratch);
            }
            const auto follow = [&](Signal32& env, float fall)
            {
                float* e = env.getWritePointer(0);
                for (int i = 0; i < size; ++i)
                {
                    const float diff = cur[i] - e[i];
                    // Rises and falls approach the current level at different speeds, and one of
                    // the two terms is zero. From 1 towards 0 with a fall of 0.841 the envelope
                    // goes to 0.841; from 0 towards 1 with beta 0.42 it goes to 0.58.
                    e[i] += std::max(diff, 0.0f) * (1.0f - beta) + std::min(diff, 0.0f) * (1.0f - fall);
                    if (decay)
                        e[i] *= decay[i];
                }
            };
            if (spreadValue <= 100.0f)
            {
                follow(m_envelope, rho);
            }
            else
            {
                // Above 100, spread splits the tail into a shorter and a longer one. At 150, k is
                // 1.1, so a reverb time of 2 s becomes about 1.82 s for the first envelope and 2.2
                // s for the second; at 100, k would be 1 and both equal.
                const float k = std::pow(1.1f, std::max((spreadValue - 100.0f) / 50.0f, 0.0f));
                const float rhoShort = std::pow(1000.0f, -d * k / rt);
                const float rhoLong = std::pow(1000.0f, -d / (rt * k));
                if (m_swirlActive && !m_smoothingIsIdentity)
                {
                    FirFilter::applyKernelDirectly(m_smoothing, m_secondEnvelope, m_scratch, true);
                    std::swap(m_secondEnvelope, m_scratch);
                }
                follow(m_envelope, rhoShort);
                follow(m_secondEnvelope, rhoLong);
            }
        }
        // The fall over four hops, which is one frame: about 0.5 for a reverb time of 2 s. It
        // scales the output magnitude and is not fed back into the envelope.
        const float rho4 = rho * rho * rho * rho;
        const auto toMagnitude = [&](const Signal32& env, Signal32& m)
        {
            // The noise spectra are laid out in linear bins, so a logarithmic envelope is
            // converted back first. EQ is applied to this copy, since in the envelope it would
            // build up from frame to frame.
            if (m_swirlActive)
            {
                m_logToLinear.apply(env, m);
            }
            else
            {
                m.ensureDimensions(1, env.getNumSamples());
                std::copy(env.getReadPointer(0), env.getReadPointer(0) + env.getNumSamples(), m.getWritePointer(0));
            }
            float* p = m.getWritePointer(0);
            const float* eq = m_eqResponse.getReadPointer(0);
            for (int i = 0; i < m_bins; ++i)
                p[i] *= rho4 * eq[i];
        };
        toMagnitude(m_envelope, m1);
        if (value(swirl) < 0.0f && !m_sharpeningIsIdentity)
        {
            // Sharpening works on the output magnitude and leaves the envelope alone, so it does
            // not accumulate. With taps -0.5, 2, -0.5 a bin of 0 between two of 1 comes out as -1;
            // such values are raised to 0, as a negative magnitude would invert the noise.
            FirFilter::applyKernelDirectly(m_sharpening, m1, m_scratch, true);
            float* p = m_scratch.getWritePointer(0);
            for (int i = 0; i < m_scratch.getNumSamples(); ++i)
                p[i] = std::max(p[i], 0.0f);
            std::swap(m1, m_scratch);
        }
        if (spreadValue > 100.0f)
            toMagnitude(m_secondEnvelope, m2);
    }

    const ComplexSignal32& noise = m_noiseSpectra[static_cast<size_t>(m_firstNoiseSpectrum)];
    ComplexSignal32& y = m_outputSpectrum;
    const float* g1 = m1.getReadPointer(0);
    for (int k = 0; k < outputs; ++k)
    {
        const auto* nk = noise.getReadPointer(k);
        auto* yk = y.getWritePointer(k);
        // The outputs share one magnitude but have their own noise channels, so the tail has the
        // same colour in each speaker without being a copy.
        for (int i = 0; i < m_bins; ++i)
            yk[i] = nk[i] * g1[i];
    }
    if (spreadValue > 100.0f)
    {
        float total = 0.0f;
        for (int k = 0; k < outputs; ++k)
            total += std::fabs(m_outputFormat.getSpeakerDescription(k).x);
        // When all speakers sit at x 0 there is no side part to widen, and the division by total
        // would fail.
        if (total > 0.0f)
        {
            auto& side = m_side;
            std::fill(side.begin(), side.end(), std::complex<float>());
            for (int k = 0; k < outputs; ++k)
            {
                const float x = m_outputFormat.getSpeakerDescription(k).x;
                const auto* nk = noise.getReadPointer(k);
                for (int i = 0; i < m_bins; ++i)
                    side[static_cast<size_t>(i)] += x * nk[i];
            }
            const float* g2 = m2.getReadPointer(0);
            for (int k = 0; k < outputs; ++k)
            {
                const float x = m_outputFormat.getSpeakerDescription(k).x;
                auto* yk = y.getWritePointer(k);
                // The weighted sum of the noise goes back to each speaker in proportion to its x.
                // For two speakers at -1 and 1 the additions are opposite: the sum of the pair
                // keeps g1 while the difference gets 2 * g2 - g1. As g2 dies away more slowly, the
                // sides outlast the middle.
                for (int i = 0; i < m_bins; ++i)
                    yk[i] += x * (g2[i] - g1[i]) * side[static_cast<size_t>(i)] * (2.0f / total);
            }
        }
    }
    m_transform.inverseReal(y, m_inverse);
}

// Turns each given response, one per output speaker with a channel per input, into a faded and
// decaying stretch that ends within a hop and a frame. The channels stay apart, one for each
// input.
std::vector<Signal32> RandomReverb::getEarlyReflectionsIRs(const std::vector<Signal32>& irs)
{
    std::vector<Signal32> result;
    if (irs.empty())
        return result;
    std::vector<float> gains;
    AudioFormat output;
    EarlyTailFormat tail;
    {
        // Gains, layout and tail sizes are copied under one lock so that they belong to the same
        // format; the longer work below runs without it.
        std::lock_guard<std::mutex> lock(m_panningMutex);
        gains = m_panning.getChannelGains(1.0f, value(reverbLeftRightPan), value(reverbBackFrontPan),
                                          value(reverbBottomTopPan), value(reverbLeftRightDivergence),
                                          value(reverbBackFrontDivergence), value(reverbBottomTopDivergence));
        output = m_panning.getFormat();
        tail = m_earlyTail;
    }
    // A hop of zero means that no format has been set, so there is nothing to size the responses
    // by.
    if (tail.hop == 0)
        return result;
    const AudioFormat& input = tail.input;
    const double fs = input.getSampleRate();
    const int inputs = input.getNumChannels();
    // The first response sets the length for all, so the others must be at least as long.
    const int length = irs.front().getNumSamples();
    const int hop = tail.hop;
    const int frame = tail.frame;
    const int end = std::min(hop + frame, length);
    const float d = static_cast<float>(hop / fs);
    const float rt = value(reverbTime);
    const float rb = value(roomSize) / 100.0f * value(bloom) / 100.0f;
    const float beta = rb > 0.0f ? std::pow(1000.0f, d / (rb * -0.8f)) : 0.0f;
    // Runs from 1 at room size 0 to 5 at 100, and is divided by 5 where it is used, so the
    // smallest room keeps a fifth of the full times.
    const float scale = value(roomSize) / 100.0f * 4.0f + 1.0f;
    // The fall per sample: after rt * fs steps the product has reached a thousandth.
    const double zeta = std::pow(1000.0, (-1.0 / fs) / rt);
    const int fadeIn = roundHalfEven(hop * scale / 5.0);

    for (size_t j = 0; j < irs.size(); ++j)
    {
        Signal32 response(inputs, length, 0.0f);
        const bool lfe = static_cast<int>(j) < output.getNumChannels() &&
                         output.getSpeakerDescription(static_cast<int>(j)).isLowFrequencyOnly();
        const float g = j < gains.size() ? gains[j] : 0.0f;
        if (!lfe && static_cast<int>(j) < output.getNumChannels())
        {
            const SpeakerDescription to = output.getSpeakerDescription(static_cast<int>(j));
            // The root carries the same scaling by frame length and input count that the running
            // reverb has in its noise and its mean over the channels. The factor 1 - beta is the
            // share of a rise that the envelope takes in one hop.
            const float level = std::sqrt(1.0f / (static_cast<float>(frame) * inputs)) * 2.0f * g * (1.0f - beta);
            for (int i = 0; i < std::min(inputs, irs[j].getNumChannels()); ++i)
            {
                const SpeakerDescription from = input.getSpeakerDescription(i);
                if (from.isLowFrequencyOnly())
                    continue;
                const double distance = std::sqrt(std::pow(to.x - from.x, 2.0) + std::pow(to.y - from.y, 2.0) +
                                                  std::pow(to.z - from.z, 2.0));
                // Speakers further apart start later. At 48 kHz with a distance of 2 and room size
                // 100 this is 2 * 0.015 * 48000 + 0.2 * 9600 = 3360 samples, or 70 ms; with room
                // size 0 it is 672.
                const int start = roundHalfEven((distance * 0.015 * fs + 0.2 * frame) * scale / 5.0);
                const float* noise = irs[j].getReadPointer(i);
                float* out = response.getWritePointer(i);
                double factor = level;
                // The decay counts from start, so the first sample has the full level whatever the
                // distance. A start at or beyond end leaves the channel silent.
                for (int q = start; q < end; ++q, factor *= zeta)
                    out[q] = noise[q] * static_cast<float>(factor);
                // The second half of a Hann window over the frame, going from 1 down to 0: from
                // sample 7200 to 12000 at 48 kHz, unless the response ends sooner.
                for (int q = hop + frame / 2; q < end; ++q)
                    out[q] *= static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * (q - hop) / frame));
                // The square root of a raised cosine from 0 to 1 softens the onset. The test of
                // fadeIn also keeps the division inside the loop from being by zero.
                for (int q = start; fadeIn > 0 && q < std::min(start + fadeIn, end); ++q)
                    out[q] *= static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(M_PI * (q - start) / fadeIn)));
            }
        }
        // Added even when silent, as for an LFE speaker, so that the result keeps the order and
        // number of the given responses.
        result.push_back(response);
    }
    return result;
}
} // namespace velmor::audio

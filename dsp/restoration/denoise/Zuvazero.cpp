/*
 * Carries the denoiser's control flow: it prepares tables for a format, reacts to parameters,
 * follows the noise floor and routes each frame to the gain stage in duvirurBlock. Sample blocks
 * enter process, which queues the raw input for bypass and hands the block to
 * BaseSpectralProcessor; each spectrum is then handled by processInPlace, which picks up parameter
 * changes first, derives thresholds by profile mode and has the gains applied. setFormat has to
 * succeed before any frame runs, because it sizes the maps, histories and work signals. The state
 * is shared between control calls and processing under the recursive m_mutex, which processInPlace
 * does not take itself.
 */
#include "dsp/restoration/denoise/Zuvazero.h"

#include "core/localization/Translator.h"
#include "core/streams/InputStream.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "dsp/restoration/BinSmoothing.h"
#include "dsp/restoration/MidSide.h"
#include "dsp/restoration/denoise/ZuvazeroKernels.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::audio
{
using namespace zuvazero;

// Sorts the map's output bins into narrow ones, kept as parallel index and weight tables, and wide
// ones, kept only by index. The end of an entry is exclusive: first 5 and end 7 gives the pair 5
// and 6, while first 5 and end 8 makes the bin wide. Bins are visited in rising order, so wide
// comes out sorted, which the binary searches below rely on.
void Zuvazero::FlatMap::build(const MapScale& map)
{
    const auto& entries = map.getEntries();
    const size_t bins = entries.size();
    first.assign(bins, 0);
    second.assign(bins, 0);
    firstWeights.assign(bins, 0.0f);
    secondWeights.assign(bins, 0.0f);
    wide.clear();
    for (size_t k = 0; k < bins; ++k)
    {
        const auto& entry = entries[k];
        const int n = entry.end - entry.first;
        if (n > 2)
        {
            // A wide bin keeps indices and weights of 0 in the tables, so a pass over the tables
            // alone gives it 0; its value has to come from the map's own entries.
            wide.push_back(static_cast<int>(k));
            continue;
        }
        // A missing second bin is the first with no weight, as is a missing first.
        first[k] = second[k] = std::clamp(entry.first, 0, std::max(map.getInputSize() - 1, 0));
        // An entry without any input bins keeps both weights at 0, and its clamped index still
        // points at a bin that can be read.
        if (n >= 1)
            firstWeights[k] = entry.weights[0];
        if (n == 2)
        {
            second[k] = entry.first + 1;
            secondWeights[k] = entry.weights[1];
        }
    }
    // Pairs (3, 4), (3, 4), (4, 5) give runs 0, 2, 3: a run starts where the pair changes, and the
    // closing entry lets a reader take the end of each run from the next element. Neighbouring
    // wide bins share the pair (0, 0) and so fall into one run.
    runs.clear();
    for (size_t k = 0; k < bins; ++k)
        if (k == 0 || first[k] != first[k - 1] || second[k] != second[k - 1])
            runs.push_back(static_cast<int>(k));
    runs.push_back(static_cast<int>(bins));

    const int inputs = map.getInputSize();
    // Only whole blocks get a base. With 1025 output bins there are 128 blocks, and bin 1024 is
    // left over with lanes of 0, so it needs handling outside the blocks.
    const size_t blocks = bins / 8;
    blockBase.assign(blocks, -1);
    firstLane.assign(bins, 0);
    secondLane.assign(bins, 0);
    for (size_t b = 0; b < blocks; ++b)
    {
        int low = std::numeric_limits<int>::max();
        int high = -1;
        for (size_t k = 8 * b; k < 8 * b + 8; ++k)
            if (!std::binary_search(wide.begin(), wide.end(), static_cast<int>(k)))
            {
                low = std::min(low, first[k]);
                high = std::max(high, second[k]);
            }
        // All eight bins are wide, so no pair limits the window and it may start at 0.
        if (high < 0)
            low = high = 0;
        // The window is pulled back so that reading eight inputs never runs past the end: with 128
        // inputs and pairs from 125 to 127 the base is 120 and the lanes are 5 to 7. Fewer than
        // eight inputs make the base negative, and pairs from 10 to 18 need a lane of 8; both
        // leave the block at -1.
        const int base = std::min(low, inputs - 8);
        if (base < 0 || high - base > 7)
            continue;
        blockBase[b] = base;
        for (size_t k = 8 * b; k < 8 * b + 8; ++k)
            if (!std::binary_search(wide.begin(), wide.end(), static_cast<int>(k)))
            {
                firstLane[k] = first[k] - base;
                secondLane[k] = second[k] - base;
            }
    }
}
void Zuvazero::applyFlatMap(const MapScale& map, const FlatMap& flat, const Signal32& input, Signal32& output)
{
    applyMap(map, flat, input, output);
}

// The offsets by one keep every weight strictly between 0 and 1. For keep = 3 the weights are
// about 0.146, 0.5 and 0.854, rising towards the newest frame, which addHistory adds with a weight
// of 1.
float Zuvazero::historyWeight(int i, int keep)
{
    return static_cast<float>(
        0.5 - 0.5 * std::cos(static_cast<double>(i + 1) * 3.141592653589793 / (static_cast<double>(keep) + 1.0)));
}

void Zuvazero::addHistory(const float* newest, const float* const* rows, const float* weights, int count, float* gain,
                          int bins)
{
    addHistoryGains(newest, rows, weights, count, gain, bins);
}

namespace
{
// The list owns the parameter and the caller gets a plain pointer. That pointer stays valid when
// the list grows, because only the unique_ptr moves and not the object it holds.
template <typename T>
T* makeFloat(std::vector<std::unique_ptr<ProcessorParameter>>& owned, const std::string& name, const std::string& unit,
             float minimum, float maximum, float defaultValue, int decimals, int scale = 0)
{
    auto parameter = std::make_unique<T>();
    parameter->initialize(name, unit, minimum, maximum, defaultValue, decimals, scale);
    owned.push_back(std::move(parameter));
    return static_cast<T*>(owned.back().get());
}
} // namespace

// Values are looked up by ParameterId, so the order in which parameters are added here has to
// match that enumeration exactly. A new parameter needs its place in both.
Zuvazero::Zuvazero()
{
    // Stereo frames cost half the transforms; what each channel picks up of the other's rounding
    // lies far below any threshold.
    m_pairChannels = true;
    m_readsFrame = false;
    using Float = TypedProcessorParameter<float>;
    auto addFloat = [this](const std::string& name, const std::string& unit, float minimum, float maximum,
                           float defaultValue, int decimals, int scale = 0)
    { addParameter(makeFloat<Float>(m_ownedParameters, name, unit, minimum, maximum, defaultValue, decimals, scale)); };
    auto addBool = [this](const std::string& name)
    {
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

    // These settings agree with the default values of the parameters above, so the estimator is
    // right even before a first change is fetched. Changing a default there means changing it
    // here.
    m_noiseEstimator.analysisMode = NoiseEstimator::AdaptiveBroadband;
    m_noiseEstimator.adaptationTime = 1.0f;
    // The adaptive floor is a statistic of a second of smoothed frames, whose smoothing spans about
    // ten frames: every fourth frame tells it as much, at a quarter of the cost of counting and of
    // capping the floor.
    m_noiseEstimator.countStride = 4;
    // Music that starts at once gives the floor no pause of noise alone to settle on, and its quiet
    // held parts stand as still as noise: only bins that move as noise does settle.
    m_noiseEstimator.requireFluctuation = true;
}

Zuvazero::~Zuvazero() = default;

// The parameter is read back as a float, so it is rounded to the nearest mode rather than cut off,
// which would turn 1.9999 into 1.
Zuvazero::NoiseProfileMode Zuvazero::profileMode() const
{
    return static_cast<NoiseProfileMode>(static_cast<int>(std::nearbyint(value(noiseProfileMode))));
}

// The frame is the power of two nearest to 40 ms: 48000 / 25 = 1920 gives 2048, with a hop of 512.
// Setting the same format again only resets the running state and keeps the tables and work
// signals.
bool Zuvazero::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const double rate = input.getSampleRate();
    if (input.getNumChannels() < 1 || input.getNumChannels() != output.getNumChannels() ||
        rate != output.getSampleRate() || !(rate > 0.0))
        return false;
    const int frameSize = nearestPowerOfTwo(static_cast<int>(rate / 25.0));
    // The hop is a quarter of the frame, so a frame shorter than 4 would give a hop of 0.
    if (frameSize < 4)
        return false;
    const bool changed = !(input == m_inputFormat) || !(output == m_outputFormat) || m_frameSize != frameSize;
    BaseAudioProcessor::setFormat(input, output);
    if (!changed)
    {
        reset();
        return true;
    }
    // This comes before the estimator's settings and prepareGainStage, since both read m_frameSize
    // and m_hopSize.
    configureFrames(frameSize, frameSize / 4);
    m_noiseEstimator.speakers = input.getSpeakers();
    m_noiseEstimator.sampleRate = rate;
    m_noiseEstimator.frameSize = m_frameSize;
    m_noiseEstimator.hopSize = m_hopSize;
    m_noiseEstimator.checkHistrogramFormat();
    prepareGainStage();
    reset();
    // Made for the format and left empty, so that a change of profile mode while processing
    // finds the storage of every mode ready.
    const int channels = input.getNumChannels();
    const int bins = m_frameSize / 2 + 1;
    for (Signal32* s : {&m_currentNoiseThresholds, &m_previousMagnitudes, &m_previousThresholds, &m_olderThresholds,
                        &m_thresholds, &m_previousOutput})
        emptyWithStorage(*s, channels, bins);
    emptyWithStorage(m_previousSpectrum, channels, bins);
    emptyWithStorage(m_heldSpectrum, channels, bins);
    m_noiseEstimator.reserveWindow(getParameterDescription(adaptationTime).maximum);
    m_scaledCurrent = false;
    m_dryLength = 0;
    return true;
}

// Rebuilds everything in the gain stage that depends on rate, frame size or channel count. Called
// from setFormat once the frames are configured; it allocates, so it does not belong in
// processing.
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
    // Both maps work on positions from 0 to 1: the first function takes a share of the Bark range
    // to the matching share of the range up to Nyquist, and the second goes the other way. The
    // flat tables below are taken from these maps and have to be rebuilt whenever the maps are.
    m_binsToBark.createInterpolationMap(bins, 128, [&](double x) { return bark.inverse(x * zMax) / nyquist; });
    m_barkToBins.createInterpolationMap(128, bins, [&](double x) { return bark.forward(x * nyquist) / zMax; });
    m_binsToBarkFlat.build(m_binsToBark);
    m_barkToBinsFlat.build(m_barkToBins);
    // Narrow: a wide kernel spreads the open gain of a partial or a formant over the noise
    // beside it, and under white and pink noise the residual of the narrow one is no spikier.
    m_barkSmoothingKernel = normalisedHann(3);
    m_emphasisGains = getEmphasisGains(m_binFrequencies).createMultichannelSignal(m_inputFormat.getNumChannels());
    m_pendingEmphasisGains = Signal32();
    m_emphasisGainsPending = false;
    // The envelope falls by 96 dB per second. At 48000 Hz with a hop of 512 that is 1.024 dB per
    // frame, a factor of about 0.889.
    m_envelopeFall = std::pow(10.0f, static_cast<float>(-m_hopSize * 96.0 / rate) / 20.0f);

    // Room for the history of the longest reaction time, and one more for the newest frame.
    float longest = 0.0f;
    float ignored = 0.0f;
    getParameterRange(reactionTime, ignored, longest);
    const double frames = static_cast<double>(longest) * rate / (static_cast<double>(m_hopSize) * 1000.0);
    const int channels = m_inputFormat.getNumChannels();
    // For 500 ms at 48000 Hz and a hop of 512 the time spans 46.875 frames, which rounds up to 47
    // and makes 49 slots.
    m_gainHistory.assign(static_cast<size_t>(std::ceil(frames)) + 2, Signal32());
    for (auto& gains : m_gainHistory)
        gains = Signal32(channels, bins, 0.0f);
    const size_t capacity = m_gainHistory.size();
    m_historyWeights.clear();
    // The kept count stays below the number of slots, so a count equal to the capacity has no
    // weights here. With 49 slots the table holds 49 * 48 / 2 = 1176 weights, and those for keep =
    // 3 start at index 3.
    for (int keep = 0; keep < static_cast<int>(capacity); ++keep)
        for (int i = 0; i < keep; ++i)
            m_historyWeights.push_back(historyWeight(i, keep));
    m_historyRows.resize(m_gainHistory.size());
    m_gainHistoryStart = 0;
    m_gainHistoryCount = 0;
    for (Signal32* work : {&m_magnitudes, &m_thresholds, &m_scaledThresholds, &m_rawGains, &m_tonalMask,
                           &m_tonalReference, &m_smoothedGains, &m_gains})
        work->ensureDimensions(channels, bins);
    m_bands.ensureDimensions(channels, static_cast<int>(m_binsToBark.getEntries().size()));
    m_magnitudeSums.resize(static_cast<size_t>(channels));
    prepareFloorCap(bins);
    prepareRegions(bins);
    preparePrediction(bins);
    m_smoothingRow.resize(m_binsToBark.getEntries().size());
}

ProcessingInfo Zuvazero::getProcessingInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto info = BaseSpectralProcessor::getProcessingInfo();
    // The dynamic mode sends each frame out one frame late, which costs one hop; the other modes
    // hold nothing back. The reported latency therefore changes with the profile mode.
    info.latency = profileMode() == NoiseProfileMode::Dynamic ? m_hopSize : 0;
    return info;
}

void Zuvazero::setParameterValue(int index, float newValue, void* sender, bool notify)
{
    // This has to come before the base class stores the new value: profileMode still answers with
    // the old mode here, and afterwards the step from adaptive to static could no longer be
    // recognised. Without any thresholds yet, the estimator is left as it is.
    if (index == noiseProfileMode && std::nearbyint(newValue) == 1.0f && profileMode() == NoiseProfileMode::Adaptive)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!m_currentNoiseThresholds.isEmpty())
            m_noiseEstimator.setFromNoiseMagnitudes(m_currentNoiseThresholds, m_inputFormat.getSampleRate());
    }
    BaseSpectralProcessor::setParameterValue(index, newValue, sender, notify);
    // Relies on the shelf and mid parameters standing together in ParameterId. Before a format is
    // set there are no bin frequencies to design for, and prepareGainStage makes the curve later.
    if (index >= lowShelfFrequency && index <= highShelfSlope)
    {
        // Designed here, so that the processing thread only swaps the new gains in; the gains it
        // gives back are released here at the next change.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!m_binFrequencies.empty() && m_inputFormat.getNumChannels() > 0)
        {
            m_pendingEmphasisGains =
                getEmphasisGains(m_binFrequencies).createMultichannelSignal(m_inputFormat.getNumChannels());
            m_emphasisGainsPending = true;
        }
    }
}

void Zuvazero::flush()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseSpectralProcessor::flush();
    // The read position may stay where it is, because keepDry puts it back to 0 whenever the queue
    // is empty.
    m_dryLength = 0;
}

// Clears what was gathered from the stream but keeps buffers and tables. flush takes the same lock
// again, which works because the mutex is recursive.
void Zuvazero::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    flush();
    m_gainHistoryStart = 0;
    m_gainHistoryCount = 0;
    // Emptied, its storage kept: a reset on a change of mode allocates nothing when processing resumes.
    if (m_inputEnvelope.hasStorage())
        m_inputEnvelope.ensureDimensions(m_inputEnvelope.getNumChannels(), 0);
    m_frameCounter = 0;
    m_previousFrameSum = 0.0f;
    m_previousAboveSum = 0.0f;
    m_signalPower = 0.0;
    m_signalFrames = 0;
    m_floorPower = 0.0;
    m_floorDepth = 1.0f;
    m_floorDrop = 0.0f;
    m_floorTilt = 0.0f;
    m_havePreviousOutput = false;
    m_haveLastFrame = false;
    m_scaledCurrent = false;
    std::fill(m_phaseStep.begin(), m_phaseStep.end(), 0.0f);
    std::fill(m_phaseStepSize.begin(), m_phaseStepSize.end(), 0.0f);
    std::fill(m_partialEnergy.begin(), m_partialEnergy.end(), 0.0f);
    std::fill(m_partialEnergyBefore.begin(), m_partialEnergyBefore.end(), 0.0f);
    // The beat fit reads the previous outputs from the first frame on.
    std::fill(m_outputRing.begin(), m_outputRing.end(), 0.0f);
    std::fill(m_beatSums.begin(), m_beatSums.end(), 0.0f);
    std::fill(m_beatHalves.begin(), m_beatHalves.end(), 0);
    std::fill(m_steadyStep.begin(), m_steadyStep.end(), 0.0f);
    std::fill(m_steadySize.begin(), m_steadySize.end(), 0.0f);
    std::fill(m_steadyOpen.begin(), m_steadyOpen.end(), 0.0f);
    std::fill(m_binPower.begin(), m_binPower.end(), 0.0f);
    // In the static mode the estimator holds a learned, frozen or loaded profile that has to
    // outlive a reset, so only the modes that gather their profile from the stream start over.
    const auto mode = profileMode();
    if (mode == NoiseProfileMode::Adaptive || mode == NoiseProfileMode::Learn)
        m_noiseEstimator.reset();
}

// The raw input is queued before any mid/side conversion, so bypass can return it untouched. As
// many dry samples are taken as the base class puts out, bypassed or not: if 512 samples go in and
// none come out, those 512 stay queued. This gives the dry signal the same delay and keeps it
// aligned when bypass is switched.
Signal32 Zuvazero::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    keepDry(input);
    const bool midSideMode =
        value(msMode) >= 0.5f && m_inputFormat.getNumChannels() == 2 && input.getNumChannels() == 2;
    if (midSideMode)
        midSide(input, m_midSideInput);
    else if (input.getNumChannels() == 2)
        prepareMidSide(input.getNumSamples(), m_midSideInput, m_midSideOutput);
    Signal32 output = BaseSpectralProcessor::process(midSideMode ? m_midSideInput : input, bypass);
    const int length = output.getNumSamples();
    if (bypass)
    {
        takeDry(length, true);
        return m_bypassed;
    }
    takeDry(length, false);
    if (!midSideMode || output.getNumChannels() != 2)
        return output;
    midSide(output, m_midSideOutput);
    return m_midSideOutput;
}

void Zuvazero::keepDry(const Signal32& input)
{
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    if (channels < 1 || n < 1)
        return;
    // A block of another channel count starts the queue afresh.
    if (channels != m_dry.getNumChannels())
        m_dryLength = 0;
    if (m_dryLength == 0)
        m_dryStart = 0;
    // Growing reserves twice the present need or four frames, whichever is more: for a first block
    // of 512 samples and frames of 2048 that is 8192 samples. The queued part is copied to the
    // front of the new buffer.
    if (!m_dry.hasStorage() || m_dry.getNumChannels() != channels || m_dry.getNumSamples() < m_dryLength + n)
    {
        Signal32 grown(channels, std::max(2 * (m_dryLength + n), 4 * m_frameSize));
        for (int c = 0; c < channels && m_dryLength > 0; ++c)
            vo::copy(m_dry.getReadPointer(c) + m_dryStart, grown.getWritePointer(c), m_dryLength);
        m_dry = grown;
        m_dryStart = 0;
    }
    else if (m_dryStart + m_dryLength + n > m_dry.getNumSamples())
    {
        // What is queued moves to the front only when the end is reached, not with every block.
        for (int c = 0; c < channels; ++c)
        {
            float* row = m_dry.getWritePointer(c);
            // The ranges may overlap. Copying forwards is right here because the target lies
            // before the source: the queue and the new block fit the buffer, so reaching the end
            // means m_dryStart is above 0.
            std::copy(row + m_dryStart, row + m_dryStart + m_dryLength, row);
        }
        m_dryStart = 0;
    }
    for (int c = 0; c < channels; ++c)
        vo::copy(input.getReadPointer(c), m_dry.getWritePointer(c) + m_dryStart + m_dryLength, n);
    m_dryLength += n;
}

// When fewer than n samples are queued, the rest of the output is silence: with n = 512 and 300
// queued, 300 are copied and 212 zeros follow. Without into the samples are only dropped, to stay
// in step with the processed output.
void Zuvazero::takeDry(int n, bool into)
{
    const int channels = std::max(m_dry.getNumChannels(), 1);
    const int taken = std::min(n, m_dryLength);
    if (into)
    {
        m_bypassed.ensureDimensions(channels, n);
        for (int c = 0; c < channels; ++c)
        {
            float* out = m_bypassed.getWritePointer(c);
            if (taken > 0)
                vo::copy(m_dry.getReadPointer(c) + m_dryStart, out, taken);
            vo::setToZero(out + taken, n - taken);
        }
    }
    if (taken <= 0)
        return;
    m_dryStart += taken;
    m_dryLength -= taken;
}

// Runs at the start of each frame, so a change takes effect between frames and never within one.
// The flags are fetched once into an array because several conditions below test them.
void Zuvazero::applyParameterChanges()
{
    const auto& parameters = getParameters();
    constexpr size_t count = highShelfSlope + 1;
    bool changed[count] = {};
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const bool flag = parameters[i] != nullptr && parameters[i]->fetchChanged();
        if (i < count)
            changed[i] = flag;
    }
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
            m_noiseEstimator.analysisMode =
                value(estimationMode) >= 0.5f ? NoiseEstimator::AdaptiveCombined : NoiseEstimator::AdaptiveBroadband;
            break;
        // The estimator is left untouched, so the profile that learning, loading or
        // setParameterValue put there stays in force.
        case NoiseProfileMode::Static:
            break;
        }
    }
    if (std::any_of(changed + lowShelfFrequency, changed + count, [](bool b) { return b; }))
    {
        // Swapping hands over the curve without allocating. If no pending curve of the right shape
        // is there, for example because a frame runs before setParameterValue has finished its
        // design, the curve is made on the spot.
        if (m_emphasisGainsPending && sameShape(m_pendingEmphasisGains, m_emphasisGains))
            std::swap(m_emphasisGains, m_pendingEmphasisGains);
        else
            m_emphasisGains =
                getEmphasisGains(m_binFrequencies).createMultichannelSignal(m_inputFormat.getNumChannels());
        m_emphasisGainsPending = false;
    }
}

// Works on a copy and returns one spectrum per call. In the dynamic mode that is the frame held
// back by the call before.
std::vector<ComplexSignal32> Zuvazero::process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    ComplexSignal32 output;
    copyInto(spectrum, output);
    processInPlace(output, frame, bypass);
    return {output};
}

// Analyses the frame, settles the thresholds and applies the gains in place. The estimator is fed
// even when bypassed, so the floor is up to date when bypass ends. In the learn mode the spectrum
// passes unchanged.
bool Zuvazero::processInPlace(ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    applyParameterChanges();
    m_magnitudes.ensureDimensions(spectrum.getNumChannels(), spectrum.getNumSamples());
    if (m_magnitudeSums.size() != static_cast<size_t>(spectrum.getNumChannels()))
        m_magnitudeSums.resize(static_cast<size_t>(spectrum.getNumChannels()));
    for (int c = 0; c < spectrum.getNumChannels(); ++c)
        m_magnitudeSums[static_cast<size_t>(c)] =
            magnitudesOf(reinterpret_cast<const float*>(spectrum.getReadPointer(c)), m_magnitudes.getWritePointer(c),
                         spectrum.getNumSamples());
    const Signal32& x = m_magnitudes;
    const auto mode = profileMode();
    // The first m_frameSize / m_hopSize frames after a reset, 2048 / 512 = 4, are not counted into
    // the profile. In the adaptive mode those frames get their thresholds from
    // getThresholdMagnitudes instead of the held floor.
    const bool analyse = (mode == NoiseProfileMode::Learn || mode == NoiseProfileMode::Adaptive) &&
                         m_frameCounter >= m_frameSize / m_hopSize;
    // The adaptive floor comes out of the same pass over the histogram that counts the frame in.
    const bool held = analyse && mode == NoiseProfileMode::Adaptive;
    // Between counted frames the floor stands, and with it its lift and cap.
    bool floorMoved = true;
    if (held)
        floorMoved = m_noiseEstimator.analyzeAndHold(x, m_currentNoiseThresholds);
    else if (analyse)
        m_noiseEstimator.analyze(x);

    if (mode != NoiseProfileMode::Dynamic)
    {
        if (held)
        {
            // These steps edit the thresholds in place, so they may run only once on each fresh
            // floor; a second pass would start from values already lifted and capped.
            // followFloorDepth runs on every frame, because the input's level changes while the
            // floor stands.
            if (floorMoved)
            {
                liftAdaptiveFloor(m_currentNoiseThresholds);
                capBusyFloor(m_currentNoiseThresholds);
                // The depth goes by the floor's shape before the layer is held down.
                measureHeldFloor();
                capFloorUnderTop(m_currentNoiseThresholds);
            }
            followFloorDepth(x);
        }
        else
            getThresholdMagnitudes(x, m_currentNoiseThresholds);
        m_floorStill = held && !floorMoved;
        // The scaled thresholds can be reused only while the floor they were made from has not
        // moved. Any other frame clears the flag, so the gain stage has to scale again.
        m_scaledCurrent = m_scaledCurrent && m_floorStill;
        if (mode != NoiseProfileMode::Learn && !bypass && !m_currentNoiseThresholds.isEmpty())
            duvirurBlock(spectrum, x, m_currentNoiseThresholds);
    }
    else
    {
        // The first frame stands in for its own predecessor, so the first output is that frame
        // itself, and it goes out again with the next call.
        if (m_previousMagnitudes.isEmpty())
        {
            copyInto(x, m_previousMagnitudes);
            copyInto(spectrum, m_previousSpectrum);
        }
        getThresholdMagnitudes(x, m_thresholds);
        const Signal32& t = m_thresholds;
        if (m_previousThresholds.isEmpty())
            copyInto(t, m_previousThresholds);
        if (m_olderThresholds.isEmpty())
            copyInto(m_previousThresholds, m_olderThresholds);
        m_floorStill = false;
        m_scaledCurrent = false;
        if (sameShape(t, m_previousThresholds) && sameShape(t, m_olderThresholds))
        {
            m_currentNoiseThresholds.ensureDimensions(t.getNumChannels(), t.getNumSamples());
            for (int c = 0; c < t.getNumChannels(); ++c)
            {
                // The frame going out is the previous one, so its threshold is the largest of its
                // own and those of the frames on either side. Thresholds of 2, 5 and 3 in a bin
                // give 5. A rise in the noise is thus met one frame early and held one frame
                // longer.
                float* current = m_currentNoiseThresholds.getWritePointer(c);
                vo::max(m_previousThresholds.getReadPointer(c), t.getReadPointer(c), current, t.getNumSamples());
                vo::max(current, m_olderThresholds.getReadPointer(c), current, t.getNumSamples());
            }
        }
        // After the swap the older thresholds are those of the previous frame, and the other
        // signal is free to be overwritten with the current ones. Both keep their storage.
        std::swap(m_olderThresholds, m_previousThresholds);
        copyInto(t, m_previousThresholds);
        // The held-back frame goes out; this one is held back in its place.
        copyInto(spectrum, m_heldSpectrum);
        copyInto(m_previousSpectrum, spectrum);
        if (!bypass)
            duvirurBlock(spectrum, m_previousMagnitudes, m_currentNoiseThresholds);
        // The incoming spectrum had to wait in m_heldSpectrum, because spectrum is input and
        // output at once and the gain stage still needed the previous frame. Only now may it
        // become the previous one, together with its magnitudes below.
        std::swap(m_previousSpectrum, m_heldSpectrum);
        copyInto(x, m_previousMagnitudes);
    }

    // reset leaves the envelope without samples, so the first frame afterwards starts it at the
    // input's own magnitudes rather than at a stale level.
    if (!sameShape(m_inputEnvelope, x))
        copyInto(x, m_inputEnvelope);
    else
        for (int ch = 0; ch < x.getNumChannels(); ++ch)
            followEnvelope(x.getReadPointer(ch), m_inputEnvelope.getWritePointer(ch), x.getNumSamples(),
                           1.0f - m_envelopeFall);
    ++m_frameCounter;
    return true;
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
    // The thresholds are refreshed at once, so they match the new profile before the next frame.
    // Scaled thresholds made from the old ones must not be reused.
    m_currentNoiseThresholds = m_noiseEstimator.getNoiseMagnitudes();
    m_scaledCurrent = false;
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
        // A histogram goes to the estimator as it is, while plain magnitudes have to match
        // exactly: a frame of 2048 needs 1025 bins. The test on m_frameSize covers the time before
        // a format is set, when 0 / 2 + 1 = 1 would accept a single bin.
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
        // A mismatch thrown above ends here just like an error from reading. Only
        // NoiseProfileError is turned into a message and a false result; other exceptions reach
        // the caller.
        m_profileError = error.what();
        return false;
    }
    // Reached only after the profile was accepted, so the thresholds in use are replaced on
    // success alone.
    m_profileError.clear();
    m_currentNoiseThresholds = m_noiseEstimator.getNoiseMagnitudes();
    m_scaledCurrent = false;
    return true;
}
} // namespace velmor::audio

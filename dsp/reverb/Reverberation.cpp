#include "dsp/reverb/Reverberation.h"

#include "core/tasks/FloatingPointMode.h"
#include "dsp/blocks/SignalGenerator.h"
#include "dsp/signal/SpeakerDescription.h"
#include "dsp/signal/VectorOperations.h"
#include "dsp/signal/WriteZeros.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace velmor::audio
{
namespace
{
constexpr float silenceThreshold = 2.5e-6f;
constexpr int poolLatencies[] = {512, 1024, 2048, 4096, 8192};
// Pieces the updater runs a new early-reflection filter over; no larger than the filter's
// default maximum block size.
constexpr int primingPiece = 4096;
// Working blocks that only a change brings into use are sized for blocks up to this long.
constexpr int preparedBlock = 8192;
constexpr float maximumPreDelaySeconds = 0.5f;
// Full modulation depth at the slowest rate: 3 ms / 0.1 Hz.
constexpr float maximumModulationDepth = 0.03f;
// How often the updater looks whether its offered filter was taken, from first to slowest.
constexpr std::chrono::microseconds firstOfferPause{250};
constexpr std::chrono::microseconds longestOfferPause{8000};

using Row = BaseLateReverb::ParameterRow;

std::vector<Row> coreRows()
{
    std::vector<Row> rows{{Reverberation::dryLevel, "Dry Level", false, "dB", -48, 18, 0, 1, 0},
                          {Reverberation::dryMute, "Dry Mute", true, "", 0, 1, 1, 0, 0},
                          {Reverberation::reverbLevel, "Reverb Level", false, "dB", -48, 18, 0, 1, 0},
                          {Reverberation::reverbMute, "Reverb Mute", true, "", 0, 1, 0, 0, 0},
                          {Reverberation::erBoost, "ER Boost", false, "dB", -48, 18, 0, 1, 0},
                          {Reverberation::erMute, "ER Mute", true, "", 0, 1, 0, 0, 0},
                          {Reverberation::reverbTime, "Reverb Time", false, "s", 0.1f, 32, 2, 1, 0},
                          {Reverberation::freeze, "Freeze", true, "", 0, 1, 0, 0, 0},
                          {Reverberation::roomSize, "Room Size", false, "%", 0, 100, 40, 1, 0},
                          {Reverberation::preDelay, "Pre-Delay", false, "ms", 0, 500, 0, 1, 0},
                          {Reverberation::stereoSpread, "Stereo Spread", false, "%", 0, 150, 100, 1, 0},
                          {Reverberation::dispersion, "Dispersion", false, "%", 0, 100, 0, 1, 0},
                          {Reverberation::swirl, "Swirl", false, "%", -100, 100, 0, 1, 0},
                          {Reverberation::bloom, "Bloom", false, "%", 25, 200, 100, 1, 0},
                          {Reverberation::modulationRate, "Modulation Rate", false, "Hz", 0.1f, 5, 1, 1, 0},
                          {Reverberation::modulationDepth, "Modulation Depth", false, "%", 0, 100, 0, 1, 0}};
    for (const auto& r : BaseLateReverb::equaliserRows(Reverberation::decayEq, "Decay ", true, false))
        rows.push_back(r);
    for (const auto& r : BaseLateReverb::equaliserRows(Reverberation::outputEq, "EQ ", false, false))
        rows.push_back(r);
    return rows;
}

bool isFullRange(const AudioFormat& format, int channel)
{
    return !format.getSpeakerDescription(channel).isLowFrequencyOnly();
}

bool contains(const std::vector<SpeakerId>& speakers, SpeakerId id)
{
    return std::find(speakers.begin(), speakers.end(), id) != speakers.end();
}
} // namespace

Reverberation::Reverberation()
    : m_earlyReflectionsUpdater(std::make_unique<Updater>()), m_settingsUpdater(std::make_unique<Updater>())
{
    initialiseParameters();
    // Their designs are made on the settings updater.
    m_randomReverb.setRebuiltElsewhere(true);
    m_fdnReverb.setRebuiltElsewhere(true);
    m_lateReverb.store(&m_randomReverb);
    auto early = std::make_shared<EarlyReflections>();
    early->m_lateReverb = &m_randomReverb;
    m_earlyReflections = early;
}

Reverberation::~Reverberation()
{
    clearProcessingQueue();
    // A rebuild may be running on the updater: it reads the late reverbs and the parameters,
    // so it must end before any member goes; a rebuild waiting for its filter to be taken
    // gives up on m_closing.
    m_closing.store(true);
    m_earlyReflectionsUpdater.reset();
    m_settingsUpdater.reset();
    if (m_poolThread.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(m_pieceMutex);
            m_poolStop = true;
        }
        m_pieceQueued.notify_all();
        m_poolThread.join();
    }
}

void Reverberation::initialiseParameters()
{
    std::vector<ProcessorParameter*> slots(numParameters, nullptr);
    BaseLateReverb::initialiseRows(coreRows(), m_floats, m_switches, slots);
    m_algorithm.initialize("Algorithm", "", {"Vivid Hall", "Legacy Hall"}, ReverbAlgorithm::vividHall);
    slots[algorithm] = &m_algorithm;
    m_type.initialize("EarlyReflectionsType", "", EarlyReflections::getTypeLabels(), EarlyReflectionsType::wideMedium);
    slots[earlyReflectionsType] = &m_type;
    for (auto* p : slots)
        addParameter(p);

    const char* paths[] = {"Dry", "Reverb", "ER"};
    const char* axes[] = {"Left/Right", "Back/Front", "Bottom/Top"};
    for (int path = 0; path < 3; ++path)
        for (int axis = 0; axis < 3; ++axis)
        {
            const std::string prefix = std::string(paths[path]) + " " + axes[axis];
            m_placement[static_cast<size_t>(path * 6 + axis)].initialize(prefix + " Pan", "%", -100.0f, 100.0f, 0.0f,
                                                                         1);
            m_placement[static_cast<size_t>(path * 6 + 3 + axis)].initialize(prefix + " Divergence", "%", 0.0f, 100.0f,
                                                                             100.0f, 1);
        }
}

bool Reverberation::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> queueLock(m_queueMutex);
    clearProcessingQueue();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    if (input.getSampleRate() != output.getSampleRate() || input.getNumChannels() == 0 ||
        output.getNumChannels() == 0 || !BaseLateReverb::isUsableSampleRate(input.getSampleRate()))
        return false;
    m_inputFormat.updateSpeakerDescriptions();
    m_outputFormat.updateSpeakerDescriptions();
    m_modulationDelay.setFormat(input.getNumChannels(), static_cast<float>(input.getSampleRate()));
    // Sized once for the deepest swing (full depth at the slowest rate), so that a later change
    // of depth or rate allocates nothing.
    m_modulationDelay.setDelay(0.0f, ModulationGenerator::Random, maximumModulationDepth, 0.1f, 0.0f, 0.0f);
    {
        const int longest = static_cast<int>(std::ceil(maximumPreDelaySeconds * input.getSampleRate()));
        m_lateReverbPreDelay.setFormat(output.getNumChannels(), longest, preparedBlock);
        m_earlyReflectionsPreDelay.setFormat(output.getNumChannels(), longest, preparedBlock);
    }
    {
        // A stage offered for the old format never takes over; it and a replaced one go here.
        ++m_settingsGeneration;
        std::unique_ptr<Dispersion::Stage> dropped;
        m_dispersionFilter.offer(dropped);
        dropped.reset();
        dropped = m_dispersionFilter.takeRetired();
    }
    {
        // No rebuild may read the late reverbs while they change.
        std::lock_guard<std::mutex> rebuildLock(m_rebuildMutex);
        // Counted before any value is read: a value set from here on is built again.
        m_setsAtFormat = m_parameterSets.load();
        // The algorithm chosen before the format hears the stream from its first sample.
        followAlgorithm(false);
        m_randomReverb.setFormat(input, output);
        m_fdnReverb.setFormat(input, output);
        getEarlyReflections()->setFormat(input, output);
        m_rebuildInput = m_inputFormat;
        m_rebuildOutput = m_outputFormat;
    }
    // The longest response plus room for the updater to fall behind; staging covers a second of
    // blocks written while it copies.
    const double rate = input.getSampleRate();
    m_inputHistory.setFormat(input.getNumChannels(),
                             static_cast<int>((EarlyReflections::maximumResponseSeconds + 1.0) * rate),
                             static_cast<int>(rate));
    m_panning.setFormat(m_outputFormat);
    // The glide after a level change, the spread's mix and a new early-reflection filter's first
    // block first run after a change: sized here for blocks up to the longest usual one, and
    // written, so that a change neither allocates nor brings in a page.
    const int longestBlock = std::max(getEstimatedBlockSize(), preparedBlock);
    for (auto [block, channels] :
         {std::pair<Signal32*, int>{&m_ramp, 1}, {&m_mix, 1}, {&m_freshEarly, output.getNumChannels()}})
    {
        block->ensureDimensions(channels, longestBlock);
        writeZeros(*block);
    }
    m_ready = true;
    preparePool();
    reset();
    return true;
}

ProcessingInfo Reverberation::getProcessingInfo() const
{
    ProcessingInfo info = BaseAudioProcessor::getProcessingInfo();
    info.processingDelay = m_poolBlockSize.load();
    info.latency = 0;
    info.lengthRatio = 1.0;
    return info;
}

void Reverberation::setParameterValue(int index, float value, void* sender, bool notify)
{
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
    if (auto early = getEarlyReflections(); early != nullptr && early->hasParameter(index))
        early->setParameterValue(index, value, this, false);
    if (auto* late = m_lateReverb.load(); late != nullptr && late->hasParameter(index))
        late->setParameterValue(index, value, this, false);
    // Counted once stored: a count setFormat saw is of values it read.
    ++m_parameterSets;
}

std::shared_ptr<EarlyReflections> Reverberation::getEarlyReflections() const
{
    std::lock_guard<std::mutex> lock(m_earlyPointerMutex);
    return m_earlyReflections;
}

void Reverberation::reset()
{
    std::lock_guard<std::recursive_mutex> queueLock(m_queueMutex);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_poolInput.clear();
    resetState();
}

void Reverberation::resetState()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_ready)
        return;
    // Counted before the dispersion is designed from the values below.
    m_setsAtReset = m_parameterSets.load();
    updateModulation();
    // The idle paths made ready here for the usual block size, as the first block would, so that
    // no later block (after a change of algorithm or modulation) has to.
    updateDispersionFilter();
    m_dispersionFilter.setResponse(m_pendingDispersionIR, m_outputFormat.getNumChannels(),
                                   std::max(getEstimatedBlockSize(), m_lastBlockSize.load()));
    m_pendingDispersionIR = Signal32();
    // Its shape too starts again: a reset leaves the state of a new instance.
    m_modulationDelay.restart();
    m_lateReverbPreDelay.reset();
    m_earlyReflectionsPreDelay.reset();
    m_earlyReflections->reset();
    followAlgorithm(false);
    m_lateReverb.load()->reset();
    prepareIdlePaths(getEstimatedBlockSize());
    computeDryGains();
    computeReverbGains();
    computeEarlyReflectionsGains();
    m_dryGainsCurrent = m_dryGainsTarget;
    m_reverbGainsCurrent = m_reverbGainsTarget;
    m_erGainsCurrent = m_erGainsTarget;
    m_silenceSeconds = 0.0f;
    m_sinceUpdate.restart();
    m_inputHistory.clear();
    m_wasBypassed = false;
}

void Reverberation::gainsFor(float level, int firstPlacement, std::vector<float>& gains) const
{
    const auto p = [&](int i) { return m_placement[static_cast<size_t>(firstPlacement + i)].getValue(); };
    m_panning.getChannelGains(gains, level, p(0), p(1), p(2), p(3), p(4), p(5));
}

void Reverberation::computeDryGains()
{
    gainsFor(isOn(dryMute) ? 0.0f : std::pow(10.0f, value(dryLevel) / 20.0f), 0, m_dryGainsTarget);
}

void Reverberation::computeReverbGains()
{
    gainsFor(isOn(reverbMute) ? 0.0f : std::pow(10.0f, value(reverbLevel) / 20.0f), 6, m_reverbGainsTarget);
}

void Reverberation::computeEarlyReflectionsGains()
{
    const bool silent = isOn(erMute) || isOn(freeze);
    gainsFor(silent ? 0.0f : std::pow(10.0f, value(reverbLevel) / 20.0f), 6, m_erGainsTarget);
}

void Reverberation::updateModulation()
{
    const float rate = value(modulationRate);
    const float depth = value(modulationDepth) / 100.0f * (3.0f / rate) / 1000.0f;
    m_modulationDelay.setDelay(0.0f, ModulationGenerator::Random, depth, rate, 0.0f, 0.0f);
}

bool Reverberation::isModulating() const
{
    return m_algorithm.getValue() == ReverbAlgorithm::legacyHall && value(modulationDepth) > 0.0f;
}

void Reverberation::primeModulationDelay(int blockSize)
{
    if (blockSize == m_modulationPreparedFor)
        return;
    // Unheard now: run once at this block size, so that switching it on allocates nothing. The
    // modulation then starts again from its seed, whatever size the priming ran at.
    m_modulationPreparedFor = blockSize;
    BaseLateReverb::silence(m_silentInput, m_inputFormat.getNumChannels(), blockSize);
    m_modulationDelay.process(m_silentInput, m_modulated);
    updateModulation();
    m_modulationDelay.restart();
}

void Reverberation::prepareIdlePaths(int blockSize)
{
    if (blockSize <= 0)
        return;
    m_fdnReverb.reserveIdle(blockSize);
    (m_lateReverb.load() == &m_randomReverb ? static_cast<BaseLateReverb&>(m_fdnReverb) : m_randomReverb)
        .prepareIdle(blockSize);
    if (m_lateReverb.load() == &m_randomReverb)
        m_randomReverb.prepareFirstCurves();
    if (!isModulating())
        primeModulationDelay(blockSize);
}

void Reverberation::setEstimatedBlockSize(int samples)
{
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_ready)
        prepareIdlePaths(getEstimatedBlockSize());
}

void Reverberation::updateDispersionFilter()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const double rate = m_inputFormat.getSampleRate();
    // Planned once per rate (from the format), so a change while processing plans nothing.
    if (m_dispersionTransformSize != Dispersion::designSize(rate))
    {
        m_dispersionTransformSize = Dispersion::designSize(rate);
        m_dispersionTransform.allocate(m_dispersionTransformSize);
    }
    m_pendingDispersionIR = Dispersion::design(value(dispersion), rate, m_dispersionTransform);
}

std::vector<float> Reverberation::getDryGains() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_dryGainsTarget;
}

std::vector<float> Reverberation::getReverbGains() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_reverbGainsTarget;
}

std::vector<float> Reverberation::getEarlyReflectionsGains() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_erGainsTarget;
}

int Reverberation::getPreDelaySamples() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_lateReverbPreDelay.getDelay();
}

void Reverberation::setProcessingLatency(int samples)
{
    const bool listed =
        std::find(std::begin(poolLatencies), std::end(poolLatencies), samples) != std::end(poolLatencies);
    std::lock_guard<std::recursive_mutex> queueLock(m_queueMutex);
    clearProcessingQueue();
    if (listed && !m_poolThread.joinable())
        m_poolThread = std::thread([this] { runPool(); });
    m_poolBlockSize.store(listed ? samples : 0);
    preparePool();
}

void Reverberation::preparePool()
{
    std::lock_guard<std::recursive_mutex> queueLock(m_queueMutex);
    const int h = m_poolBlockSize.load() / 2;
    m_poolInput.clear();
    m_poolOutput.clear();
    if (h <= 0 || m_inputFormat.getNumChannels() == 0)
        return;
    const int inputs = m_inputFormat.getNumChannels();
    const int outputs = m_outputFormat.getNumChannels();
    // A call brings at most a long block and leaves one piece behind.
    const int most = preparedBlock + 2 * h;
    m_poolInput.reserve(inputs, most);
    m_poolOutput.reserve(outputs, most);
    for (auto& piece : m_pieces)
    {
        piece.input.ensureDimensions(inputs, h);
        piece.output.ensureDimensions(outputs, h);
    }
    for (auto& result : m_poolResults)
    {
        result.ensureDimensions(outputs, most);
        result.ensureDimensions(outputs, 0);
    }
}

void Reverberation::runPool()
{
    // The pieces are DSP code, as on the audio thread.
    enableFlushToZero();
    for (;;)
    {
        long next = 0;
        {
            std::unique_lock<std::mutex> lock(m_pieceMutex);
            m_pieceQueued.wait(lock, [this] { return m_poolStop || m_piecesDone < m_piecesQueued; });
            if (m_poolStop)
                return;
            next = m_piecesDone;
        }
        PoolPiece& piece = m_pieces[static_cast<size_t>(next % static_cast<long>(m_pieces.size()))];
        try
        {
            processBlock(piece.input, piece.bypass, piece.output);
        }
        catch (...)
        {
            piece.error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(m_pieceMutex);
            ++m_piecesDone;
        }
        m_pieceDone.notify_all();
    }
}

void Reverberation::collectOldestPiece(bool keep)
{
    {
        std::unique_lock<std::mutex> lock(m_pieceMutex);
        m_pieceDone.wait(lock, [this] { return m_piecesDone > m_piecesCollected; });
    }
    PoolPiece& piece = m_pieces[static_cast<size_t>(m_piecesCollected % static_cast<long>(m_pieces.size()))];
    ++m_piecesCollected;
    if (piece.error != nullptr)
    {
        // A piece that threw rethrows here, once.
        const std::exception_ptr error = piece.error;
        piece.error = nullptr;
        if (keep)
            std::rethrow_exception(error);
        return;
    }
    if (keep)
        m_poolOutput.add(piece.output);
}

int Reverberation::getPoolBlockSize() const
{
    return m_poolBlockSize.load();
}

void Reverberation::addOutputTap(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_outputTaps.push_back(writer);
}

void Reverberation::removeOutputTap(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_outputTaps.erase(std::remove(m_outputTaps.begin(), m_outputTaps.end(), writer), m_outputTaps.end());
}

Signal32 Reverberation::tap(const Signal32& block)
{
    for (auto* writer : m_outputTaps)
        writer->write(block);
    return block;
}

void Reverberation::clearProcessingQueue()
{
    std::lock_guard<std::recursive_mutex> queueLock(m_queueMutex);
    // Waits for every piece and drops its result.
    while (m_piecesCollected < m_piecesQueued)
        collectOldestPiece(false);
    m_rebuildGeneration.fetch_add(1);
    if (m_earlyReflectionsUpdater != nullptr)
        m_earlyReflectionsUpdater->discard();
}

Signal32 Reverberation::process(const Signal32& input, bool bypass)
{
    if (m_poolBlockSize.load() == 0)
        return processBlock(input, bypass);

    std::lock_guard<std::recursive_mutex> queueLock(m_queueMutex);
    const int h = m_poolBlockSize.load() / 2;
    if (h <= 0 || !m_poolThread.joinable())
        return processBlock(input, bypass);
    m_poolInput.add(input);
    const long slots = static_cast<long>(m_pieces.size());
    while (m_poolInput.getNumSamples() >= h)
    {
        // Every slot in use: the oldest piece is collected first, as it would be below.
        if (m_piecesQueued - m_piecesCollected == slots)
            collectOldestPiece(true);
        PoolPiece& piece = m_pieces[static_cast<size_t>(m_piecesQueued % slots)];
        m_poolInput.get(h, piece.input);
        piece.bypass = bypass;
        {
            std::lock_guard<std::mutex> lock(m_pieceMutex);
            ++m_piecesQueued;
        }
        m_pieceQueued.notify_one();
    }
    while (m_piecesQueued - m_piecesCollected > 1)
        collectOldestPiece(true);
    const int collected = m_poolOutput.getNumSamples();
    if (collected == 0)
        return Signal32();
    // The caller normally still holds the previous result: writing the other one keeps both.
    m_lastPoolResult = 1 - m_lastPoolResult;
    Signal32& result = m_poolResults[static_cast<size_t>(m_lastPoolResult)];
    m_poolOutput.get(collected, result);
    return result;
}

void Reverberation::postRebuild()
{
    // The job captures only this, so handing it in allocates nothing; it reads what it needs on
    // the updater.
    m_earlyReflectionsUpdater->add([this] { return rebuildEarlyReflections(); });
}

void Reverberation::postSettings()
{
    // Captures only this, so handing it in allocates nothing.
    m_settingsUpdater->add([this] { return rebuildSettings(); });
}

bool Reverberation::rebuildSettings()
{
    if (m_lateRebuildRequested.exchange(false))
    {
        // The late reverb takes its designs over under its own lock.
        std::lock_guard<std::mutex> rebuildLock(m_rebuildMutex);
        m_lateReverb.load()->rebuild();
    }
    if (!m_dispersionRequested.exchange(false))
        return true;
    float percent = 0.0f;
    double rate = 0.0;
    int channels = 0;
    int block = 0;
    std::uint64_t generation = 0;
    std::unique_ptr<Dispersion::Stage> released;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!m_ready)
            return false;
        percent = value(dispersion);
        rate = m_outputFormat.getSampleRate();
        channels = m_outputFormat.getNumChannels();
        block = std::max(m_lastBlockSize.load(), 1);
        generation = m_settingsGeneration;
        released = m_dispersionFilter.takeRetired();
    }
    released.reset();
    auto stage = Dispersion::prepare(Dispersion::design(percent, rate), channels, block);
    {
        // At a block boundary: the audio thread holds the state mutex for a whole block.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (generation != m_settingsGeneration || m_closing.load())
            return false;
        m_dispersionFilter.offer(stage);
    }
    // A stage offered before and never taken over is released here, off the audio thread.
    stage.reset();
    return true;
}

bool Reverberation::isAbandoned(std::uint64_t generation) const
{
    return m_closing.load() || m_rebuildGeneration.load() != generation;
}

bool Reverberation::rebuildEarlyReflections()
{
    const std::uint64_t generation = m_rebuildGeneration.load();
    auto early = std::make_shared<EarlyReflections>();
    {
        std::lock_guard<std::mutex> rebuildLock(m_rebuildMutex);
        early->m_lateReverb = m_lateReverb.load();
        for (int id = 0; id < numParameters; ++id)
            if (early->hasParameter(id))
                early->setParameterValue(id, getParameterValue(id), this, false);
        if (!early->setFormat(m_rebuildInput, m_rebuildOutput))
            return false;
    }
    Signal32 chunk;
    std::int64_t primed = -1;
    while (!isAbandoned(generation))
    {
        primed = catchUp(*early, primed, generation, chunk);
        {
            std::lock_guard<std::mutex> lock(m_offerMutex);
            m_offer.filter = early;
            m_offer.position = primed;
            m_offer.generation = generation;
            m_offer.stale = false;
            m_offer.rejected = false;
        }
        // The audio thread never signals (that could wait); the offer is looked at instead.
        for (auto pause = firstOfferPause;; pause = std::min(pause * 2, longestOfferPause))
        {
            std::this_thread::sleep_for(pause);
            // Declared before the lock, so that the swapped-out filter is freed after unlocking.
            std::shared_ptr<EarlyReflections> retired;
            std::lock_guard<std::mutex> lock(m_offerMutex);
            if (m_offer.filter == nullptr)
            {
                retired = std::move(m_offer.retired);
                return true;
            }
            if (m_offer.rejected || isAbandoned(generation))
            {
                m_offer.filter.reset();
                m_offer.rejected = false;
                return false;
            }
            if (m_offer.stale)
            {
                m_offer.filter.reset();
                break;
            }
        }
    }
    return false;
}

std::int64_t Reverberation::catchUp(EarlyReflections& filter, std::int64_t primed, std::uint64_t generation,
                                    Signal32& chunk)
{
    while (!isAbandoned(generation))
    {
        const auto [first, end] = m_inputHistory.getHeldRange();
        if (primed < first || primed > end)
        {
            // The filter's state no longer continues the held input: start from silence, one
            // response length back (or at the last clear).
            filter.reset();
            primed = std::max(first, end - filter.getResponseLength());
        }
        if (primed == end)
            break;
        // The last blocks go in at the stream's block size, so that the filter meets the audio
        // thread already set up (and warm) for it.
        const int block = std::clamp(m_lastBlockSize.load(), 1, primingPiece);
        // Large pieces stop short of the last four blocks, which always go in at the block size.
        const std::int64_t to =
            end - primed > 4 * block ? std::min(end - 4 * block, primed + primingPiece) : std::min(end, primed + block);
        if (!m_inputHistory.read(primed, to, chunk))
            continue;
        filter.process(chunk, false);
        primed = to;
    }
    return primed;
}

void Reverberation::followAlgorithm(bool updatePass)
{
    BaseLateReverb* late = m_algorithm.getValue() == ReverbAlgorithm::legacyHall
                               ? static_cast<BaseLateReverb*>(&m_fdnReverb)
                               : static_cast<BaseLateReverb*>(&m_randomReverb);
    const bool switching = late != m_lateReverb.load();
    if (!switching && !updatePass)
        return;
    // The reverb already in use keeps its tail: a mark can be set without a switch (a new
    // default, a restored state that chose it). Outside the update pass the caller resets.
    if (switching && updatePass)
        late->reset();
    for (int id = 0; id < numParameters; ++id)
        if (late->hasParameter(id))
            late->setParameterValue(id, getParameterValue(id), this, false);
    m_lateReverb.store(late);
    m_earlyReflections->m_lateReverb = late;
}

void Reverberation::updateState()
{
    if (m_earlyReflectionsUpdater->hasWaitingJob() || !m_sinceUpdate.hasPassed(0.1, m_inputFormat.getSampleRate()))
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The first pass after setFormat finds the marks of the values it was built with: what it
    // built stands unless a value was set since.
    const long sets = m_parameterSets.load();
    const bool builtBySetFormat = m_setsAtFormat == sets;
    // The dispersion the last reset designed stands in the same way: designing it again on the
    // updater would hand it over at a block that depends on that thread's timing. So does the
    // modulation it set: setting it again would start its shape afresh here, in a new instance
    // and not in one reset after use.
    const bool builtByReset = m_setsAtReset == sets;
    m_setsAtFormat = -1;
    m_setsAtReset = -1;
    // Each mark is tested and cleared in one exchange, so a value stored meanwhile is kept for
    // the next pass.
    bool changed[numParameters] = {};
    for (int i = 0; i < numParameters; ++i)
        changed[i] = parameterAt(i)->fetchChanged();
    const auto any = [&](int from, int to)
    { return std::any_of(changed + from, changed + to + 1, [](bool c) { return c; }); };

    if (changed[algorithm])
        followAlgorithm(true);
    if (changed[reverbTime] || changed[roomSize] || changed[bloom] || changed[erBoost] ||
        changed[earlyReflectionsType] || changed[algorithm] || any(outputEq, numParameters - 1))
    {
        if (!builtBySetFormat)
            postRebuild();
    }
    if (changed[preDelay])
    {
        const int samples = static_cast<int>(value(preDelay) * m_inputFormat.getSampleRate() / 1000.0);
        m_lateReverbPreDelay.setDelay(samples);
        m_earlyReflectionsPreDelay.setDelay(samples);
    }
    if ((changed[modulationDepth] || changed[modulationRate]) && !builtByReset)
        updateModulation();
    if (changed[dispersion] && !builtByReset)
    {
        m_dispersionRequested.store(true);
        postSettings();
    }
    if (changed[algorithm] || changed[reverbTime] || changed[freeze] || changed[roomSize] ||
        any(decayEq, numParameters - 1))
    {
        if (!builtBySetFormat)
        {
            m_lateRebuildRequested.store(true);
            postSettings();
        }
    }
    if (changed[dryMute] || changed[dryLevel])
        computeDryGains();
    if (changed[reverbMute] || changed[reverbLevel])
        computeReverbGains();
    if (changed[erMute] || changed[freeze] || changed[reverbLevel])
        computeEarlyReflectionsGains();
    m_sinceUpdate.restart();
}

Signal32 Reverberation::processBlock(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The caller normally still holds the previous result: writing the other block keeps both.
    m_lastReturned = 1 - m_lastReturned;
    Signal32& output = m_returned[static_cast<size_t>(m_lastReturned)];
    processBlock(input, bypass, output);
    return output;
}

void Reverberation::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    if (inputs.empty())
    {
        outputs.clear();
        return;
    }
    outputs.resize(1);
    if (m_poolBlockSize.load() == 0)
    {
        processBlock(inputs.front(), bypass, outputs.front());
        return;
    }
    // Copied into the caller's storage, so that the kept results are never shared with it.
    const Signal32 result = process(inputs.front(), bypass);
    Signal32& output = outputs.front();
    output.ensureDimensions(result.getNumChannels(), result.getNumSamples());
    for (int c = 0; c < result.getNumChannels(); ++c)
        std::copy(result.getReadPointer(c), result.getReadPointer(c) + result.getNumSamples(),
                  output.getWritePointer(c));
}

void Reverberation::processBlock(const Signal32& input, bool bypass, Signal32& output)
{
    // Held for the whole block: reset and setFormat from other threads also restart the update
    // clock and change the formats that every step reads.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int n = input.getNumSamples();
    if (!m_ready)
    {
        BaseLateReverb::silence(output, input.getNumChannels(), n);
        return;
    }
    if (n == 0)
    {
        output.ensureDimensions(m_outputFormat.getNumChannels(), 0);
        return;
    }
    updateState();
    m_sinceUpdate.advance(n);
    m_lastBlockSize.store(n);

    const double fs = m_inputFormat.getSampleRate();
    if (bypass && m_wasBypassed)
    {
        output = convertChannelFormat(input, m_converted);
        tap(output);
        return;
    }

    if (isOn(freeze))
    {
        m_silenceSeconds = 0.0f;
    }
    else
    {
        float peak = 0.0f;
        for (int c = 0; c < input.getNumChannels(); ++c)
            peak = std::max(peak, vo::calcMaxAbs(input.getReadPointer(c), n));
        if (peak > silenceThreshold)
            m_silenceSeconds = 0.0f;
        else
            m_silenceSeconds += static_cast<float>(n / fs);
    }
    if (m_silenceSeconds > value(preDelay) / 1000.0f + 4.0f * value(reverbTime) + 1.0f)
    {
        BaseLateReverb::silence(output, m_outputFormat.getNumChannels(), n);
        tap(output);
        return;
    }

    BaseLateReverb* late = m_lateReverb.load();
    // The other reverb is made ready for this block size, so that switching to it allocates
    // nothing.
    (late == &m_randomReverb ? static_cast<BaseLateReverb&>(m_fdnReverb) : m_randomReverb).prepareIdle(n);
    const bool modulate = isModulating();
    if (modulate)
        m_modulationDelay.process(input, m_modulated);
    else
        primeModulationDelay(n);
    late->process(modulate ? m_modulated : input, m_lateOut);

    // Only this thread, holding the state mutex, replaces the pointer.
    m_earlyReflections->process(input, m_earlyOut);
    swapInEarlyReflections(m_inputHistory.getWritePosition(), input, m_earlyOut);
    m_inputHistory.write(input);

    m_lateReverbPreDelay.process(m_lateOut);
    m_earlyReflectionsPreDelay.process(m_earlyOut);
    if (value(stereoSpread) < 100.0f)
    {
        const float s = std::clamp(value(stereoSpread) / 100.0f, 0.0f, 1.0f);
        applyStereoSpreadInPlace(m_earlyOut, s);
        applyStereoSpreadInPlace(m_lateOut, s);
    }
    output.ensureDimensions(m_earlyOut.getNumChannels(), n);
    applySmoothScaling(m_erGainsTarget, m_erGainsCurrent, m_earlyOut, output, false, m_ramp);
    applySmoothScaling(m_reverbGainsTarget, m_reverbGainsCurrent, m_lateOut, output, true, m_ramp);
    if (value(dispersion) <= 0.0f)
        m_dispersionFilter.prepareIdle(n);
    else
    {
        m_dispersionFilter.processInPlace(output, m_pendingDispersionIR, !isLoading());
        if (m_pendingDispersionIR.getNumSamples() > 0)
            m_pendingDispersionIR = Signal32();
    }
    applySmoothScaling(m_dryGainsTarget, m_dryGainsCurrent, convertChannelFormat(input, m_converted), output, true,
                       m_ramp);

    if (bypass)
        resetState();
    m_dryGainsCurrent = m_dryGainsTarget;
    m_reverbGainsCurrent = m_reverbGainsTarget;
    m_erGainsCurrent = m_erGainsTarget;
    m_wasBypassed = bypass;
    tap(output);
}

void Reverberation::swapInEarlyReflections(std::int64_t blockStart, const Signal32& input, Signal32& early)
{
    std::unique_lock<std::mutex> offerLock(m_offerMutex, std::try_to_lock);
    if (!offerLock.owns_lock() || m_offer.filter == nullptr || m_offer.stale || m_offer.rejected)
        return;
    auto& next = m_offer.filter;
    if (m_offer.generation != m_rebuildGeneration.load() || next->getInputFormat() != m_inputFormat ||
        next->getOutputFormat() != m_outputFormat)
    {
        m_offer.rejected = true;
        return;
    }
    if (m_offer.position != blockStart)
    {
        m_offer.stale = true;
        return;
    }
    std::unique_lock<std::mutex> pointerLock(m_earlyPointerMutex, std::try_to_lock);
    if (!pointerLock.owns_lock())
        return;
    next->m_lateReverb = m_lateReverb.load();
    // The new filter has run over everything before this block, so this block is all it needs.
    next->process(input, m_freshEarly);
    const Signal32& fresh = m_freshEarly;
    const int n = input.getNumSamples();
    const bool crossfade = !isLoading();
    for (int c = 0; c < std::min(early.getNumChannels(), fresh.getNumChannels()); ++c)
    {
        const float* x = fresh.getReadPointer(c);
        float* y = early.getWritePointer(c);
        for (int t = 0; t < n; ++t)
        {
            const float up = crossfade ? 0.5f - 0.5f * std::cos(3.14159265f * static_cast<float>(t) / n) : 1.0f;
            y[t] = up * x[t] + (1.0f - up) * y[t];
        }
    }
    m_offer.retired = std::move(m_earlyReflections);
    m_earlyReflections = std::move(next);
}

Signal32 Reverberation::convertChannelFormat(const Signal32& input) const
{
    Signal32 converted;
    return convertChannelFormat(input, converted);
}

const Signal32& Reverberation::convertChannelFormat(const Signal32& input, Signal32& result) const
{
    const int n = input.getNumSamples();
    const auto& in = m_inputFormat.getSpeakers();
    const auto& out = m_outputFormat.getSpeakers();
    if (m_inputFormat.getSampleRate() == m_outputFormat.getSampleRate() && in == out)
        return input;
    const int outputs = m_outputFormat.getNumChannels();
    BaseLateReverb::silence(result, outputs, n);
    const int inputs = std::min(input.getNumChannels(), m_inputFormat.getNumChannels());
    if (in.size() == 1)
    {
        for (int j = 0; j < outputs; ++j)
            if (isFullRange(m_outputFormat, j))
                std::copy(input.getReadPointer(0), input.getReadPointer(0) + n, result.getWritePointer(j));
        return result;
    }
    const bool pair = in.size() == 2 && contains(in, SpeakerId::left) && contains(in, SpeakerId::right);
    const bool triple = in.size() == 3 && contains(in, SpeakerId::left) && contains(in, SpeakerId::right) &&
                        contains(in, SpeakerId::center);
    if (pair || triple)
    {
        const float width = pair ? 2.0f : 1.0f;
        for (int j = 0; j < outputs; ++j)
        {
            if (!isFullRange(m_outputFormat, j))
                continue;
            float* y = result.getWritePointer(j);
            const float xj = m_outputFormat.getSpeakerDescription(j).x;
            for (int i = 0; i < inputs; ++i)
            {
                const float w = 1.0f - std::fabs(xj - m_inputFormat.getSpeakerDescription(i).x) / width;
                if (w <= 0.0f)
                    continue;
                const float* x = input.getReadPointer(i);
                for (int t = 0; t < n; ++t)
                    y[t] += w * x[t];
            }
        }
        return result;
    }
    for (int i = 0; i < inputs; ++i)
        for (int j = 0; j < outputs; ++j)
            if (in[static_cast<size_t>(i)] == out[static_cast<size_t>(j)])
                std::copy(input.getReadPointer(i), input.getReadPointer(i) + n, result.getWritePointer(j));
    return result;
}

Signal32 Reverberation::applyStereoSpread(const Signal32& signal, float spread) const
{
    const int c = signal.getNumChannels();
    const int n = signal.getNumSamples();
    if (c == 0)
        return signal;
    std::vector<float> mix(signal.getReadPointer(0), signal.getReadPointer(0) + n);
    for (int i = 1; i < c; ++i)
        if (isFullRange(m_outputFormat, i))
            for (int t = 0; t < n; ++t)
                mix[static_cast<size_t>(t)] += signal.getReadPointer(i)[t];
    const float scale = std::sqrt(1.0f / static_cast<float>(c));
    for (auto& m : mix)
        m *= scale;
    Signal32 result(c, n);
    for (int i = 0; i < c; ++i)
    {
        const float* x = signal.getReadPointer(i);
        float* y = result.getWritePointer(i);
        if (!isFullRange(m_outputFormat, i))
            std::copy(x, x + n, y);
        else
            for (int t = 0; t < n; ++t)
                y[t] = (1.0f - spread) * mix[static_cast<size_t>(t)] + spread * x[t];
    }
    return result;
}

void Reverberation::applyStereoSpreadInPlace(Signal32& signal, float spread)
{
    const int c = signal.getNumChannels();
    const int n = signal.getNumSamples();
    if (c == 0)
        return;
    m_mix.ensureDimensions(1, n);
    float* mix = m_mix.getWritePointer(0);
    std::copy(signal.getReadPointer(0), signal.getReadPointer(0) + n, mix);
    for (int i = 1; i < c; ++i)
        if (isFullRange(m_outputFormat, i))
            for (int t = 0; t < n; ++t)
                mix[t] += signal.getReadPointer(i)[t];
    const float scale = std::sqrt(1.0f / static_cast<float>(c));
    for (int t = 0; t < n; ++t)
        mix[t] *= scale;
    for (int i = 0; i < c; ++i)
    {
        if (!isFullRange(m_outputFormat, i))
            continue;
        float* y = signal.getWritePointer(i);
        for (int t = 0; t < n; ++t)
            y[t] = (1.0f - spread) * mix[t] + spread * y[t];
    }
}

Signal32 Reverberation::applySmoothScaling(const std::vector<float>& target, const std::vector<float>& current,
                                           const Signal32& signal)
{
    Signal32 result(signal.getNumChannels(), signal.getNumSamples());
    Signal32 ramp;
    applySmoothScaling(target, current, signal, result, false, ramp);
    return result;
}

void Reverberation::applySmoothScaling(const std::vector<float>& target, const std::vector<float>& current,
                                       const Signal32& signal, Signal32& output, bool accumulate, Signal32& ramp)
{
    const int c = signal.getNumChannels();
    const int n = signal.getNumSamples();
    bool equal = target.size() == current.size();
    for (size_t i = 0; equal && i < target.size(); ++i)
        equal = target[i] == current[i];
    const bool constant = equal || static_cast<size_t>(c) != target.size() || target.size() != current.size();
    if (!constant)
        ramp.ensureDimensions(1, n);
    for (int i = 0; i < c; ++i)
    {
        const float* x = signal.getReadPointer(i);
        float* y = output.getWritePointer(i);
        if (constant)
        {
            const float g = target[static_cast<size_t>(i)];
            if (accumulate)
                for (int t = 0; t < n; ++t)
                    y[t] += g * x[t];
            else
                for (int t = 0; t < n; ++t)
                    y[t] = g * x[t];
            continue;
        }
        // A raised-cosine glide from the current to the target gain over the block.
        const float start = current[static_cast<size_t>(i)];
        const float halfSpan = (target[static_cast<size_t>(i)] - start) * 0.5f;
        float* r = ramp.getWritePointer(0);
        if (n < 2)
        {
            std::fill(r, r + n, start);
        }
        else
        {
            vo::generateSinusoidal(std::abs(halfSpan), static_cast<float>(0.5 / n), 3.14159265f, r, n);
            const float level = halfSpan + start;
            for (int t = 0; t < n; ++t)
                r[t] = halfSpan > 0.0f ? level + r[t] : level - r[t];
        }
        if (accumulate)
            for (int t = 0; t < n; ++t)
                y[t] += r[t] * x[t];
        else
            for (int t = 0; t < n; ++t)
                y[t] = r[t] * x[t];
    }
}
} // namespace velmor::audio

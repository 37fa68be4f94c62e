/*
 * Splits audio into five stems with one neural model per stem and mixes them back with adjustable
 * gains. Samples are queued, cut into overlapping windowed frames and kept as magnitude and phase
 * in a ring; batches go to one worker thread per stem, whose outputs become masks that reshape the
 * spectrum before overlap-add fills the output queue. Frames carry running numbers with m_consumed
 * <= m_submitted <= m_written, and m_stemDone, guarded by m_readyMutex, tells how far each stem
 * has got. Without a source the stream returns its input after a fixed delay; with one, a pool
 * task seeks and fills ahead. Code that touches the stream first waits for that task, and for the
 * workers before it replaces what they use.
 */
#include "neural/separation/SourceSeparation.h"

#include "core/localization/Translator.h"
#include "dsp/processor/WindowFunctions.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velmor::audio
{
namespace
{
// The order is that of the models given to setModels and of every per-stem array, so index 2 is
// bass in the gains, masks and workers alike.
const char* const stemNames[SourceSeparation::stemCount] = {"vocals", "piano", "bass", "drums", "other"};

bool isPowerOfTwo(int n)
{
    // n & (n - 1) clears the lowest set bit: 16 & 15 is 0, while 12 & 11 leaves 8. The lower bound
    // keeps out 0, 1 and negative numbers.
    return n >= 2 && (n & (n - 1)) == 0;
}

std::string replaced(std::string text, const std::string& name, const std::string& value)
{
    // Only the first occurrence is replaced, and a text without the placeholder comes back
    // unchanged, so a translation that lacks it still gives a message.
    const auto at = text.find(name);
    if (at != std::string::npos)
        text.replace(at, name.size(), value);
    return text;
}

std::string translated(const char* text, const std::string& name = {}, const std::string& value = {})
{
    // The text is translated while it still holds its placeholder, so the lookup does not depend
    // on the number or name filled in afterwards.
    return replaced(localization::translate(text), name, value);
}

/** Why a model cannot take part, translated, or empty. */
std::string checkModel(const neural::NeuralModel& model, const neural::NeuralModel& first)
{
    // A model that did not load says why itself; its header fields are all 0.
    if (!model.isLoaded() && !model.getLoadError().empty())
        return model.getLoadFailureReason().empty() ? model.getLoadError()
                                                    : model.getLoadError() + " (" + model.getLoadFailureReason() + ")";
    // A NaN rate would pass the comparison with 0, hence the separate test for a finite value.
    if (!std::isfinite(model.m_sampleRate) || model.m_sampleRate <= 0.0)
        return translated("its sample rate is not positive");
    if (model.m_baseHopSize < 1)
        return translated("its hop size is #HOP#", "#HOP#", std::to_string(model.m_baseHopSize));
    if (!isPowerOfTwo(model.m_baseFrameSize))
        return translated("its frame size #FRAME# is not a power of two", "#FRAME#",
                          std::to_string(model.m_baseFrameSize));
    // The centred half-frame synthesis window adds up to one only at four hops a frame.
    if (model.m_baseHopSize * 4 != model.m_baseFrameSize)
        return translated("its hop size is not a quarter of its frame size");
    // A real transform of N samples has N / 2 + 1 distinct bins, for example 2049 for a frame of
    // 4096.
    if (model.m_binCount < 1 || model.m_binCount > model.m_baseFrameSize / 2 + 1)
        return translated("its bin count is out of range");
    if (model.m_inputChannels != 1)
        return translated("it does not take one channel");
    if (model.m_latency < 0)
        return translated("its latency is negative");
    // The frames are built once, from the first model's header, and handed to all the models, so
    // these fields have to match exactly. The first model is compared with itself and passes.
    if (model.m_sampleRate != first.m_sampleRate || model.m_baseFrameSize != first.m_baseFrameSize ||
        model.m_baseHopSize != first.m_baseHopSize || model.m_binCount != first.m_binCount ||
        model.m_latency != first.m_latency)
        return translated("its rate, frame, hop, bins or latency differ from the first model's");
    return {};
}
} // namespace

// The parameters are registered as all gains, then all switches, then all sensitivities, by
// address, so the arrays must stay where they are. The workers start last, when every member they
// reach through this has been built.
SourceSeparation::SourceSeparation(int threadCount) : m_pool(std::make_shared<ThreadPool>(std::max(2, threadCount)))
{
    for (int k = 0; k < stemCount; ++k)
        m_stemGains[k].initialize("Stem gain " + std::to_string(k + 1), "dB", -24.0f, 24.0f, 0.0f, 1);
    for (int k = 0; k < stemCount; ++k)
        m_stemSwitches[k].initialize("Enable stem " + std::to_string(k + 1), "", true);
    for (int k = 0; k < stemCount; ++k)
        m_stemSensitivities[k].initialize("Stem sensitivity " + std::to_string(k + 1), "%", -100.0f, 100.0f, 0.0f, 1);
    for (auto& p : m_stemGains)
        addParameter(&p);
    for (auto& p : m_stemSwitches)
        addParameter(&p);
    for (auto& p : m_stemSensitivities)
        addParameter(&p);
    for (int k = 0; k < stemCount; ++k)
        m_stemWorkers[static_cast<size_t>(k)].thread = std::thread([this, k] { stemWorkerLoop(k); });
}

SourceSeparation::~SourceSeparation()
{
    // The fill task goes first because it can still queue work for the stems. wait() is used and
    // not get(), so a failure kept in the future does not leave the destructor.
    if (m_fillTask.valid())
        m_fillTask.wait();
    waitForStemTasks();
    for (auto& worker : m_stemWorkers)
    {
        {
            // The flag is set under the worker's mutex, so it cannot change between the worker's
            // test and its going to sleep, which would lose the wake-up.
            std::lock_guard<std::mutex> lock(worker.mutex);
            worker.stopping = true;
        }
        worker.wake.notify_all();
        worker.thread.join();
    }
    m_pool->stop();
}

std::string SourceSeparation::getName() const
{
    return "Source Separation";
}

// Takes all the models or none: on a wrong count or the first model that fails its check, m_models
// stays empty and the reason is kept for getModelError. Both waits come before the clear because
// running tasks hold references into m_models.
bool SourceSeparation::setModels(std::vector<neural::NeuralModel> models)
{
    waitForFillTask();
    waitForStemTasks();
    m_models.clear();
    m_modelError.clear();

    if (models.empty())
    {
        // Nothing else is kept as the error: getModelError says the models are not installed.
        updateFormatState();
        return false;
    }
    std::string reason;
    if (models.size() != static_cast<size_t>(stemCount))
        reason = replaced(translated("#COUNT# models are needed, not #GIVEN#", "#COUNT#", std::to_string(stemCount)),
                          "#GIVEN#", std::to_string(models.size()));
    for (size_t k = 0; reason.empty() && k < models.size(); ++k)
    {
        const std::string why = checkModel(models[k], models.front());
        if (!why.empty())
            reason = replaced(translated("the #STEM# model: #REASON#", "#STEM#", localization::translate(stemNames[k])),
                              "#REASON#", why);
    }
    if (reason.empty())
        m_models = std::move(models);
    else
        m_modelError = localization::translate("The separation models cannot be used.") + " (" + reason + ")";
    // Needed after a refusal too: with no models it leaves m_frameLength at 0, and process then
    // hands its input back unchanged.
    updateFormatState();
    return reason.empty();
}

std::string SourceSeparation::getModelError() const
{
    // Two states are told apart: no models and no stored reason means none were given, while a
    // stored reason means those given were refused.
    if (m_models.empty() && m_modelError.empty())
        return localization::translate("The separation models are not installed.");
    return m_modelError;
}

// Rebuilds everything that depends on the formats or the models. m_frameLength is 0 until windows,
// resamplers and transforms are ready, and a 0 makes the other methods do nothing or pass audio
// through. The steps build on each other: the resamplers come before computeStreamDelay, which
// asks them for their delays, and the delay before the dry queue's size.
void SourceSeparation::updateFormatState()
{
    waitForFillTask();
    waitForStemTasks();
    m_frameLength = 0;
    const int channels = m_inputFormat.getNumChannels();
    const double inputRate = m_inputFormat.getSampleRate();
    // Written as a negation so that a NaN rate is turned away as well.
    if (m_models.empty() || channels < 1 || !(inputRate > 0.0))
    {
        m_written = m_submitted = m_consumed = 0;
        m_inputQueue.clear();
        m_outputQueue.clear();
        m_dryQueue.clear();
        return;
    }
    const auto& model = m_models.front();
    // Above the models' rate, rate, frame and hop all double, which keeps the bin spacing: with
    // models at 44100 and frames of 4096, input at 48000 is processed at 88200 in frames of 8192,
    // and both give about 10.77 Hz a bin. The upper half of the bins then lies above the models'
    // own range.
    m_rateFactor = inputRate > model.m_sampleRate ? 2 : 1;
    const int n = m_rateFactor * model.m_baseFrameSize;
    m_hop = m_rateFactor * model.m_baseHopSize;
    // checkModel lets only a quarter-frame hop through, so this is 4.
    m_overlapCount = model.m_baseFrameSize / model.m_baseHopSize;

    m_analysisWindow = WindowFunctions::generateHannWindow(channels, n);
    m_synthesisWindow = Signal32(channels, n, 0.0f);
    const int half = n / 2;
    const Signal32 hann = WindowFunctions::generateHannWindow(1, half);
    for (int c = 0; c < channels; ++c)
    {
        float* out = m_synthesisWindow.getWritePointer(c);
        const float* analysis = m_analysisWindow.getReadPointer(c);
        // The half-length window sits in the middle of the frame and the quarters beside it stay
        // 0: for n = 8 it fills places 2 to 5. Dividing by the analysis window afterwards takes
        // that window out again, so overlapping frames add up by the half-length window alone.
        for (int i = 0; i < half; ++i)
            out[(n - half) / 2 + i] = hann.getReadPointer(0)[i];
        for (int i = 0; i < n; ++i)
            out[i] /= static_cast<float>(n) * analysis[i];
    }
    m_accumulator = Signal32(m_outputFormat.getNumChannels(), n, 0.0f);

    m_processingFormat = m_inputFormat;
    m_processingFormat.setSampleRate(m_rateFactor * model.m_sampleRate);
    // The input is resampled only when its rate is neither the models' rate nor, above it, exactly
    // twice that: with models at 44100, input at 44100 or 88200 goes straight through and 48000
    // does not.
    m_resampleInput = m_processingFormat.getSampleRate() != inputRate;
    m_resampleOutput = m_processingFormat.getSampleRate() != m_outputFormat.getSampleRate();
    m_inputResampler.setQuality(SampleRateConversion::Quality::high);
    m_inputResampler.setFormat(m_inputFormat, m_processingFormat);
    m_outputResampler = std::make_unique<SampleRateConversion>();
    m_outputResampler->setQuality(SampleRateConversion::Quality::high);
    m_outputResampler->setFormat(m_processingFormat, m_outputFormat);

    m_fft.allocate(n);
    // Twice the frame length, for the saturation step in mixFrame that works at double time
    // resolution.
    m_doubleFft.allocate(2 * n);
    // Bins below this keep the recorded phase in mixFrame. With n = 4096 and input at 44100 it is
    // 92.9, rounded to 93, which is about 1000 Hz when the input is not resampled.
    m_phaseKeepBins = std::min(n / 2, static_cast<int>(std::nearbyint(1000.0 * n / inputRate)));
    m_frameLength = n;
    // Room for the frames waiting for a batch, a batch with the models, the frames the models
    // hold back and those a block brings; a larger block has the ring emptied on the way.
    allocateFrames(channels, n / 2 + 1,
                   static_cast<size_t>(4 * batchFrames + std::max(0, model.m_latency) + m_overlapCount));
    m_leadScratch = Signal32(channels, n, 0.0f);
    computeStreamDelay();
    // Room in the queues for all the ring's frames finished at once beside a block, so that a
    // batch the models deliver late does not grow them while processing; only blocks larger
    // than the margin still do, once.
    constexpr int blockMargin = 16384;
    // A hop counted at the output rate: 2048 samples processed at 88200 become about 1114.6 at
    // 48000. It stays a fraction until multiplied by the frame count, so the rounding happens
    // once.
    const double outputPerHop = m_hop * m_outputFormat.getSampleRate() / m_processingFormat.getSampleRate();
    m_outputQueue.reserve(m_outputFormat.getNumChannels(),
                          static_cast<int>(std::ceil(outputPerHop * static_cast<double>(m_frames.size()))) +
                              blockMargin);
    m_dryQueue.reserve(channels, m_streamDelay + blockMargin);

    // Failures of the old stream's tasks mean nothing for the new format.
    m_taskFailure = nullptr;
    // internalReset collects what the workers left behind and may throw it even though
    // m_taskFailure was just cleared. It throws as its last step, so the stream is already reset
    // when the exception is dropped here.
    try
    {
        internalReset();
    }
    catch (const std::exception&)
    {
    }
    if (m_source != nullptr)
        queueFill(m_processingPosition, model.m_latency + m_overlapCount + batchFrames);
}

// Sizes the ring, the two input sets and the masks ahead of time, so that ordinary processing
// finds them ready. The old frames are lost, which is why the counters return to 0; no worker may
// be running.
void SourceSeparation::allocateFrames(int channels, int bins, size_t capacity)
{
    m_frames.assign(capacity, SeparationFrame());
    for (auto& frame : m_frames)
    {
        frame.magnitude = Signal32(channels, bins);
        frame.phase = Signal32(channels, bins);
    }
    for (auto& set : m_batchInputs)
    {
        set.assign(static_cast<size_t>(batchFrames), Signal32());
        for (auto& input : set)
            input = Signal32(1, bins);
    }
    for (auto& mask : m_mixMasks)
        mask = Signal32(1, bins);
    m_written = m_submitted = m_consumed = 0;
}

// Called when the ring is full. The workers must be idle, both because they write into the slots
// that may move and because finished stems let more frames be mixed and freed. If that frees
// nothing, the ring doubles.
void SourceSeparation::makeRoom()
{
    waitForStemTasks();
    // A source's frames are mixed only as its output is asked for, which keeps them few.
    if (m_source == nullptr)
        mixToOutputQueue(-1, m_mixBypass);
    if (m_written - m_consumed < static_cast<int64_t>(m_frames.size()))
        return;
    std::vector<SeparationFrame> grown(2 * m_frames.size());
    // A frame keeps its running number and only its slot changes: in a ring of 300, frame 310 sits
    // in slot 10, and after growing to 600 in slot 310. The new slots without a frame have no
    // buffers yet; addSeparationFrame gives them some on first use.
    for (int64_t i = m_consumed; i < m_written; ++i)
        grown[static_cast<size_t>(i) % grown.size()] = std::move(frameAt(i));
    m_frames.swap(grown);
}

void SourceSeparation::computeStreamDelay()
{
    // The latest frame waits for up to 63 more before its batch starts, the model holds back
    // its latency, and a frame's first hop leaves once the whole frame has arrived.
    const auto& model = m_models.front();
    // With frames of 4096, a hop of 1024, batches of 64 and no model latency this is 4096 + 63 *
    // 1024 = 68608 samples.
    const double processingLag = m_frameLength + (batchFrames - 1 + model.m_latency) * static_cast<double>(m_hop);
    if (!m_resampleInput && !m_resampleOutput)
    {
        m_streamDelay = static_cast<int>(processingLag);
        return;
    }
    // The delay is counted at the input rate, so the parts measured at the processing rate are
    // divided by this ratio, while the input resampler's share already is in input samples.
    const double ratio = m_processingFormat.getSampleRate() / m_inputFormat.getSampleRate();
    const int inputHeld = m_resampleInput ? m_inputResampler.getProcessingInfo().processingDelay : 0;
    const int outputHeld = m_resampleOutput ? m_outputResampler->getProcessingInfo().processingDelay : 0;
    // Each resampler holds back what its kernel looks ahead; resampled block lengths round
    // either way, which two samples cover.
    m_streamDelay = static_cast<int>(std::ceil(inputHeld + (processingLag + outputHeld) / ratio + 2.0));
}

bool SourceSeparation::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    if (input.getNumChannels() != output.getNumChannels() || input.getSampleRate() != output.getSampleRate())
        return false;
    // An unchanged format must not reach updateFormatState, which would throw away the frames and
    // queues of the running stream.
    if (input == m_inputFormat && output == m_outputFormat)
        return BaseAudioProcessor::setFormat(input, output);
    // Running tasks read the formats, so they have to end before the base class replaces them.
    waitForFillTask();
    waitForStemTasks();
    if (!BaseAudioProcessor::setFormat(input, output))
        return false;
    updateFormatState();
    return true;
}

ProcessingInfo SourceSeparation::getProcessingInfo() const
{
    ProcessingInfo info;
    // A delay is reported only for a stream pushed in from outside. With a source, the fill task
    // reads ahead and the output belongs to the position asked for.
    if (m_frameLength >= 1 && m_source == nullptr)
        info.processingDelay = m_streamDelay;
    return info;
}

// Does nothing while a source is set; there the stream restarts through setProcessingPosition or
// setSource. Otherwise it may throw, since internalReset passes on a failure kept from an earlier
// task.
void SourceSeparation::reset()
{
    if (m_source != nullptr)
        return;
    waitForFillTask();
    internalReset();
}

void SourceSeparation::setProcessingPosition(int64_t position)
{
    // A running fill or seek task moves the position, so it is compared after that task.
    waitForFillTask();
    if (position == m_processingPosition)
        return;
    const int lead = m_models.empty() ? 0 : m_models.front().m_latency + m_overlapCount;
    // Rounded up to whole batches, because a part batch would stay unsubmitted: a latency of 20
    // and an overlap of 4 make 24, which becomes 64 hops, and 70 would become 128.
    const int hops = lead > 0 ? (lead + batchFrames - 1) / batchFrames * batchFrames : 0;
    queueFill(position, hops);
}

void SourceSeparation::setSource(std::shared_ptr<BaseAudioReader> reader)
{
    // The fill task reads m_source, so it has to end before the base class swaps the reader.
    waitForFillTask();
    RandomAccessAudioProcessor::setSource(std::move(reader));
    if (m_source == nullptr)
    {
        internalReset();
        return;
    }
    const int lead = m_models.empty() ? 0 : m_models.front().m_latency + m_overlapCount + batchFrames;
    queueFill(m_processingPosition, lead);
}

// Restarts the stream at a position on a pool thread and feeds it the given number of hops.
// Callers collect the previous fill task first, since its future is overwritten here. From then
// until waitForFillTask the stream's state belongs to the task, and an exception in it stays in
// the future until collect takes it.
void SourceSeparation::queueFill(int64_t position, int hops)
{
    m_fillTask = m_pool->add(
        [this, position, hops]
        {
            m_processingPosition = position;
            internalReset();
            if (m_source == nullptr)
                return;
            m_source->setPosition(position);
            // Batches of 64, each waited for, so the models catch up before output is asked for.
            for (int done = 0; done < hops; done += batchFrames)
            {
                // Reads 64 hops at most per turn, and fewer in the last one: 88 hops are read as
                // 64 and 24.
                addFramesFromReader(std::min(batchFrames, hops - done));
                waitForStemTasks();
            }
        });
}

// Has two modes. Without a source, input goes in and the same audio comes out later, with blocks
// that are empty until the delay has passed. With a source, the input only sets the length asked
// for, and fewer samples are returned when fewer are ready.
Signal32 SourceSeparation::process(const Signal32& input, bool bypass)
{
    if (m_paused)
        return Signal32(input.getNumChannels(), input.getNumSamples(), 0.0f);
    // From here on no fill task runs, so the counters and queues can be used without a lock.
    waitForFillTask();
    const int channels = m_inputFormat.getNumChannels();
    if (m_frameLength < 1 || input.getNumChannels() != channels)
        return input;
    const int n = input.getNumSamples();

    if (m_source == nullptr)
    {
        // The output is aligned with the input and held back by exactly the reported delay,
        // waiting for the models when they have not caught up.
        m_mixBypass = bypass;
        m_streamConsumed += n;
        // The total that should have left by now, less what has left. With a delay of 68608 and
        // blocks of 512, the first 134 blocks give 0 and the 135th gives 512. A shortfall stays
        // owed, because m_streamReturned grows only by what was really returned.
        const int64_t wanted = std::max<int64_t>(0, m_streamConsumed - m_streamDelay - m_streamReturned);
        m_dryQueue.add(input);
        addToInputQueue(input);
        mixToOutputQueue(-1, bypass);
        // The wait for the workers happens only when the queue falls short; the second mix then
        // picks up the frames they finished meanwhile.
        if (m_outputQueue.getNumSamples() < wanted)
        {
            waitForStemTasks();
            mixToOutputQueue(-1, bypass);
        }
        const int count = static_cast<int>(std::min(wanted, m_outputQueue.getNumSamples()));
        m_streamReturned += count;
        if (count <= 0)
            return Signal32(channels, 0);
        // Both queues give up the same count whichever is returned, so dry and processed audio
        // stay aligned when bypass is switched during the stream.
        takeFromQueue(m_dryQueue, count, m_dryBlock);
        takeFromQueue(m_outputQueue, count, m_wetBlock);
        return bypass ? m_dryBlock : m_wetBlock;
    }

    // Reads ahead only when no worker is busy, so a batch that becomes full here is queued without
    // waiting in collectStem.
    if (stemTasksIdle())
    {
        size_t shortest = 0;
        {
            std::lock_guard<std::mutex> lock(m_readyMutex);
            // The slowest stem decides how many frames are ready to mix. The mixer never goes past
            // that stem, so the difference cannot be negative.
            shortest = static_cast<size_t>(*std::min_element(m_stemDone.begin(), m_stemDone.end()) - m_consumed);
        }
        if (shortest <= static_cast<size_t>(batchFrames))
            addFramesFromReader(2);
    }
    mixToOutputQueue(n, bypass);
    const int64_t held = m_outputQueue.getNumSamples();
    // A block length of 0 or less, or one larger than the queue holds, yields everything held.
    const int count = static_cast<int>(n > 0 && n <= held ? n : held);
    if (count <= 0)
        return Signal32(channels, 0);
    takeFromQueue(m_outputQueue, count, m_wetBlock);
    // Bypass needs no dry block here: it was already applied in mixFrame as a mask of ones.
    return m_wetBlock;
}

void SourceSeparation::takeFromQueue(SignalQueue<Signal32>& queue, int count, Signal32& block)
{
    // The block is reused while it has the size asked for and nobody else holds it.
    const int channels = std::max(queue.getNumChannels(), 0);
    // The count reaches the queue only as the length of the block, so the block must have exactly
    // that size before the call.
    if (block.getNumChannels() != channels || block.getNumSamples() != count)
        block = Signal32(channels, count);
    queue.get(block);
}

void SourceSeparation::addFramesFromReader(int count)
{
    if (m_source == nullptr || m_frameLength < 1)
        return;
    const int channels = m_inputFormat.getNumChannels();
    for (int i = 0; i < count; ++i)
    {
        Signal32 block(channels, m_hop, 0.0f);
        // A negative result from the reader counts as nothing read, so the whole block is then
        // filled with silence.
        const int got = std::max(0, m_source->read(block));
        // Past the end of the source the stream goes on in silence, which lets the last frames out.
        for (int c = 0; c < channels && got < m_hop; ++c)
            std::fill(block.getWritePointer(c) + got, block.getWritePointer(c) + m_hop, 0.0f);
        addToInputQueue(block);
    }
}

// Cuts the stream into frames of n samples that start one hop apart. Each is peeked, and only a
// hop is then dropped: of 4096 queued samples with a hop of 1024, 3072 stay for the next frame.
void SourceSeparation::addToInputQueue(const Signal32& signal)
{
    m_inputQueue.add(m_resampleInput ? m_inputResampler.process(signal, false) : signal);
    const int n = m_frameLength;
    const int channels = m_inputFormat.getNumChannels();
    while (m_inputQueue.getNumSamples() >= n)
    {
        if (m_frameScratch.getNumChannels() != m_inputQueue.getNumChannels() || m_frameScratch.getNumSamples() != n)
            m_frameScratch = Signal32(m_inputQueue.getNumChannels(), n);
        m_inputQueue.peek(m_frameScratch);
        const Signal32& frame = m_frameScratch;
        m_inputQueue.skip(m_hop);
        if (m_firstFrame)
        {
            // Frames that would start before the stream, so that its first hop gets full overlap.
            for (int i = 1; i < m_overlapCount; ++i)
            {
                Signal32& lead = m_leadScratch;
                for (int c = 0; c < channels; ++c)
                    std::fill_n(lead.getWritePointer(c), n, 0.0f);
                const int filled = i * m_hop;
                for (int c = 0; c < channels; ++c)
                    std::copy_n(frame.getReadPointer(c), filled, lead.getWritePointer(c) + n - filled);
                addSeparationFrame(lead, true);
            }
            m_firstFrame = false;
        }
        addSeparationFrame(frame, false);
    }
}

// Turns one frame into a ring record: windowed, transformed, split into magnitude and phase, with
// the gain the models need. It then counts the record and starts a batch once enough are waiting.
void SourceSeparation::addSeparationFrame(const Signal32& frame, bool leadIn)
{
    const int n = m_frameLength;
    const int bins = n / 2 + 1;
    const int channels = frame.getNumChannels();
    if (m_analysisWindow.getNumChannels() == channels && m_analysisWindow.getNumSamples() == n)
    {
        if (m_windowedScratch.getNumChannels() != channels || m_windowedScratch.getNumSamples() != n)
            m_windowedScratch = Signal32(channels, n);
        for (int c = 0; c < channels; ++c)
            vo::multiply(frame.getReadPointer(c), m_analysisWindow.getReadPointer(c),
                         m_windowedScratch.getWritePointer(c), n);
    }
    else
    {
        m_windowedScratch = frame * m_analysisWindow;
    }
    if (m_spectrumScratch.getNumChannels() != channels || m_spectrumScratch.getNumSamples() != bins)
        m_spectrumScratch = ComplexSignal32(Signal<std::complex<float>>(channels, bins));
    const ComplexSignal32& spectrum = m_spectrumScratch;
    m_fft.forwardReal(m_windowedScratch, m_spectrumScratch);

    // This has to come before the reference below is taken: makeRoom may move the ring, and
    // without a free slot the record would overwrite a frame not yet mixed.
    if (m_written - m_consumed >= static_cast<int64_t>(m_frames.size()))
        makeRoom();
    SeparationFrame& record = frameAt(m_written);
    if (record.magnitude.getNumChannels() != channels || record.magnitude.getNumSamples() != bins)
    {
        record.magnitude = Signal32(channels, bins);
        record.phase = Signal32(channels, bins);
    }
    for (int c = 0; c < channels; ++c)
    {
        vo::calcMagnitudes(spectrum.getReadPointer(c), record.magnitude.getWritePointer(c), bins);
        vo::calcPhases(spectrum.getReadPointer(c), record.phase.getWritePointer(c), bins);
    }
    record.leadIn = leadIn;

    double squares = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        // Each channel's RMS is turned back into a sum of squares so that the channels combine by
        // power: levels of 3 and 4 give the root of 12.5, about 3.54.
        const double rms = vo::calcRms(record.magnitude.getReadPointer(c), bins);
        squares += rms * rms * bins;
    }
    const float r = static_cast<float>(std::sqrt(squares / (static_cast<double>(bins) * channels)));

    const auto& model = m_models.front();
    const double timeConstant = model.m_levelTimeConstant;
    // A time constant of 0 or less follows the level at once.
    const double a = timeConstant > 0.0 ? std::pow(0.1, m_hop / (timeConstant * m_inputFormat.getSampleRate())) : 0.0;
    // The level jumps up at once and falls slowly, so a sudden loud frame is not over-amplified.
    // In silence it drops to a tenth within the time constant: for 1 second, a hop of 1024 and
    // 44100 without resampling, a is about 0.948 per frame.
    if (r > m_level)
        m_level = r;
    else
        m_level = static_cast<float>(a * m_level + (1.0 - a) * r);
    // The gain is the inverse of the level, and the small addend keeps it finite in silence. It is
    // only stored here: the record's magnitudes stay unscaled for mixing, and processInputBlocks
    // applies it to the models' copy.
    record.inputGain = std::pow(10.0f, model.m_inputGain / 20.0f) * ss_settings::modelInputGain /
                       (m_level * std::sqrt(static_cast<float>(n)) + 0.0001f);

    // Counted only when the record is complete, because a batch takes every frame below m_written.
    ++m_written;
    if (m_written - m_submitted >= batchFrames)
        processInputBlocks();
}

// Writes the waiting frames as one-channel model inputs and hands them to every stem. Two input
// sets alternate, so this one can be filled while the workers still read the other.
void SourceSeparation::processInputBlocks()
{
    // The batch before the last has finished every stem (each stem's task is collected before
    // the next is queued), so its input set is free for this batch.
    const size_t set = static_cast<size_t>(m_batchCount++ % 2);
    auto& inputs = m_batchInputs[set];
    const int64_t count = m_written - m_submitted;
    inputs.resize(static_cast<size_t>(count));
    for (int64_t f = 0; f < count; ++f)
    {
        const auto& frame = frameAt(m_submitted + f);
        auto& input = inputs[static_cast<size_t>(f)];
        const int bins = frame.magnitude.getNumSamples();
        const int channels = frame.magnitude.getNumChannels();
        if (input.getNumChannels() != 1 || input.getNumSamples() != bins)
            input = Signal32(1, bins);
        float* row = input.getWritePointer(0);
        // As sumChannels and a scaling would: the channels summed in order, then scaled.
        vo::copy(frame.magnitude.getReadPointer(0), row, bins);
        for (int c = 1; c < channels; ++c)
            vo::add(row, frame.magnitude.getReadPointer(c), row, bins);
        // Dividing by the channel count makes the sum a mean, so the input level does not depend
        // on how many channels there are.
        vo::constantMultiply(row, frame.inputGain / static_cast<float>(channels), row, bins);
    }
    m_submitted = m_written;
    // The number after the batch's last frame, which bounds where a stem may store its outputs.
    const int64_t limit = m_submitted;
    const int bins = m_frameLength / 2 + 1;
    for (int k = 0; k < stemCount; ++k)
    {
        submitStemTask(k, set, limit, bins);
    }
}

// Runs on the stem's own worker. Each stem writes only its own output in a frame, so the frames
// need no lock. A model may return fewer frames than it was given; the next batch goes on where
// this one stopped, so if 54 of 64 came back, the next output belongs to frame 54.
void SourceSeparation::runStemTask(int stem, size_t inputSet, int64_t limit, int bins)
{
    auto& model = m_models[static_cast<size_t>(stem)];
    // The models agree in their header, so each builds the same tensor from the batch.
    model.m_inputLayer->push(model.signalsToTensor(m_batchInputs[inputSet]), nullptr);
    const auto results = model.m_outputLayer->getResults();
    const auto outputs = model.tensorToSignals(results, bins);
    size_t surplus = 0;
    int64_t next = 0;
    {
        std::lock_guard<std::mutex> lock(m_readyMutex);
        next = m_stemDone[static_cast<size_t>(stem)];
    }
    for (const auto& output : outputs)
    {
        if (next >= limit)
        {
            ++surplus;
            continue;
        }
        // The output is stored before the counter moves under the mutex. The mixer reads the
        // counter under the same mutex, so a frame it sees as done has its output in place.
        frameAt(next).stemOutputs[static_cast<size_t>(stem)] = output;
        ++next;
        std::lock_guard<std::mutex> lock(m_readyMutex);
        m_stemDone[static_cast<size_t>(stem)] = next;
    }
    // Thrown after the outputs that fit have been stored. The worker loop catches it, and it comes
    // out of a later internalReset.
    if (surplus > 0)
        throw std::runtime_error("The " + std::string(stemNames[stem]) + " model returned " + std::to_string(surplus) +
                                 " more frames than it was given");
}

std::array<Signal32, SourceSeparation::stemCount>
SourceSeparation::computeMasks(const std::array<Signal32, stemCount>& outputs,
                               const std::array<float, stemCount>& sensitivities)
{
    std::array<Signal32, stemCount> masks;
    computeMasks(outputs, sensitivities, masks);
    return masks;
}

// For each bin, a softmax over the five stems, with the sensitivity added to the exponent, so the
// masks sum to about 1. A sensitivity of 50 multiplies a stem's weight by e: with equal outputs
// that stem gets about 0.405 and the others about 0.149 each.
void SourceSeparation::computeMasks(const std::array<Signal32, stemCount>& outputs,
                                    const std::array<float, stemCount>& sensitivities,
                                    std::array<Signal32, stemCount>& masks)
{
    const int bins = outputs[0].getNumSamples();
    std::array<const float*, stemCount> z{};
    std::array<float*, stemCount> m{};
    for (int k = 0; k < stemCount; ++k)
    {
        if (masks[k].getNumChannels() != 1 || masks[k].getNumSamples() != bins)
            masks[k] = Signal32(1, bins);
        z[k] = outputs[k].getReadPointer(0);
        m[k] = masks[k].getWritePointer(0);
    }
    for (int i = 0; i < bins; ++i)
    {
        // The mean cancels out in the division and only keeps the exponents small. The factor and
        // the five terms are written out for five stems and must change with stemCount.
        const float mean = 0.2f * ((((z[0][i] + z[1][i]) + z[2][i]) + z[3][i]) + z[4][i]);
        float total = 0.0f;
        for (int k = 0; k < stemCount; ++k)
        {
            m[k][i] = std::exp(z[k][i] - mean + sensitivities[k] / 50.0f);
            total += m[k][i];
        }
        total += 1e-10f;
        // Outputs of 200, 0, 0, 0 and 0 have a mean of 40, and exp(160) is too large for a float.
        // Measured against the largest, the weights are 1 and practically 0 instead.
        if (!std::isfinite(total))
        {
            // A model output that is not finite, or so far from the others that the exponent
            // overflows: the same shares taken against the largest, so that no mask is NaN.
            constexpr float none = -std::numeric_limits<float>::infinity();
            float top = none;
            for (int k = 0; k < stemCount; ++k)
                if (!std::isnan(z[k][i]))
                    top = std::max(top, z[k][i] + sensitivities[k] / 50.0f);
            total = 0.0f;
            for (int k = 0; k < stemCount; ++k)
            {
                const float v = z[k][i] + sensitivities[k] / 50.0f;
                // With nothing to go by, every stem takes an equal share.
                if (top == none)
                    m[k][i] = 1.0f;
                else if (std::isnan(v))
                    m[k][i] = 0.0f;
                else if (std::isinf(top))
                    m[k][i] = v == top ? 1.0f : 0.0f;
                else
                    m[k][i] = std::exp(v - top);
                total += m[k][i];
            }
        }
        for (int k = 0; k < stemCount; ++k)
            m[k][i] /= total;
    }
}

// Mixes frames that all stems have finished, in order, until the queue should hold count samples;
// a negative count means every finished frame. It never waits, so callers that need more wait for
// the workers and call again.
void SourceSeparation::mixToOutputQueue(int count, bool bypass)
{
    if (m_frameLength < 1)
        return;
    const int n = m_frameLength;
    const int bins = n / 2 + 1;
    const int64_t held = m_outputQueue.getNumSamples();
    // Rounded up, so that a request for less than a hop more than the queue holds is still
    // answered instead of waiting for a larger one.
    const int64_t budget = count < 0 ? INT_MAX : ((count - held) * m_rateFactor + m_hop - 1) / m_hop;
    if (budget <= 0)
        return;

    int64_t done = 0;
    {
        std::lock_guard<std::mutex> lock(m_readyMutex);
        // A frame can be mixed only when all its outputs exist, so the slowest stem sets the
        // limit.
        done = *std::min_element(m_stemDone.begin(), m_stemDone.end());
    }
    const int channels = m_analysisWindow.getNumChannels();
    if (m_remix.getNumSamples() != bins)
        m_remix = Signal32(1, bins);
    if (m_doubled.getNumChannels() != channels || m_doubled.getNumSamples() != n + 1)
    {
        m_doubled = ComplexSignal32(Signal<std::complex<float>>(channels, n + 1));
        m_resaturated = ComplexSignal32(Signal<std::complex<float>>(channels, n + 1));
        m_saturated = Signal32(channels, 2 * n);
        m_synthesised = Signal32(channels, n);
        m_mixSpectrum = ComplexSignal32(Signal<std::complex<float>>(channels, bins));
    }
    // Lead-in frames emit nothing, so they do not count against the budget.
    int64_t emitted = 0;
    std::array<float, stemCount> sensitivities{};
    // m_consumed moves on only after the frame is mixed, since that frees its slot for reuse. The
    // parameters are read again for every frame, so a change takes effect at the next frame mixed,
    // with no new model run.
    for (; m_consumed < done && emitted < budget; ++m_consumed)
    {
        const SeparationFrame& frame = frameAt(m_consumed);
        if (!frame.leadIn)
            ++emitted;
        for (int k = 0; k < stemCount; ++k)
            sensitivities[k] = m_stemSensitivities[k].getValue();
        computeMasks(frame.stemOutputs, sensitivities, m_mixMasks);
        mixFrame(frame, bypass);
    }
}

// Builds one mask from the stems, estimates a phase for the bins it weakens, resynthesises the
// frame and overlap-adds it. The steps share the scratch buffers that mixToOutputQueue has sized.
// Frames must come in order, because the accumulator shifts by one hop each time.
void SourceSeparation::mixFrame(const SeparationFrame& frame, bool bypass)
{
    const int n = m_frameLength;
    const int bins = n / 2 + 1;
    const int channels = m_analysisWindow.getNumChannels();
    Signal32& remix = m_remix;
    ComplexSignal32& doubled = m_doubled;
    Signal32& saturated = m_saturated;
    ComplexSignal32& resaturated = m_resaturated;
    Signal32& y = m_synthesised;
    {
        const auto& stemMasks = m_mixMasks;
        float* mask = remix.getWritePointer(0);
        if (bypass)
        {
            std::fill(mask, mask + bins, 1.0f);
        }
        else
        {
            // The mask sums the shares of the enabled stems, each times its linear gain. With
            // every stem on at 0 dB it is about 1 and the mix comes back; shares of 0.5 at 6 dB
            // and 0.5 at 0 dB give about 1.5.
            std::fill(mask, mask + bins, 0.0f);
            for (int k = 0; k < stemCount; ++k)
            {
                if (!m_stemSwitches[k].getValue())
                    continue;
                const float gain = std::pow(10.0f, m_stemGains[k].getValue() / 20.0f);
                const float* stem = stemMasks[k].getReadPointer(0);
                for (int i = 0; i < bins; ++i)
                    mask[i] += stem[i] * gain;
            }
        }

        // The mask applied twice with the frame's phase, soft-saturated at twice the time
        // resolution, gives a phase for bins that the mask mostly removed.
        for (int c = 0; c < channels; ++c)
        {
            const float* magnitude = frame.magnitude.getReadPointer(c);
            const float* phase = frame.phase.getReadPointer(c);
            auto* z = doubled.getWritePointer(c);
            for (int i = 0; i < bins; ++i)
                z[i] = std::polar(mask[i] * (magnitude[i] * mask[i]), phase[i]);
            // The bins above the frame's own range are zero in the double-length spectrum, which
            // doubles the time resolution and leaves room for the harmonics that the saturation
            // adds.
            std::fill(z + bins, z + n + 1, std::complex<float>());
        }
        m_doubleFft.inverseReal(doubled, saturated);
        double squares = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const float* t = saturated.getReadPointer(c);
            for (int i = 0; i < 2 * n; ++i)
                squares += static_cast<double>(t[i]) * t[i];
        }
        // One RMS over all channels keeps their balance. Because atan is not linear, bringing each
        // frame to the same level first makes quiet and loud frames saturate alike; the small
        // addend keeps a silent frame from dividing by zero.
        const float rms = static_cast<float>(std::sqrt(squares / (2.0 * n * channels)));
        const float scale = 1.1885022f / (rms + 1e-12f);
        for (int c = 0; c < channels; ++c)
        {
            float* t = saturated.getWritePointer(c);
            for (int i = 0; i < 2 * n; ++i)
                t[i] = std::atan(t[i] * scale);
        }
        m_doubleFft.forwardReal(saturated, resaturated);

        ComplexSignal32& spectrum = m_mixSpectrum;
        for (int c = 0; c < channels; ++c)
        {
            const float* magnitude = frame.magnitude.getReadPointer(c);
            const float* phase = frame.phase.getReadPointer(c);
            const auto* s2 = resaturated.getReadPointer(c);
            auto* out = spectrum.getWritePointer(c);
            for (int i = 0; i < bins; ++i)
            {
                // A bin with mask 1 keeps its recorded phase and one with mask 0 takes the
                // saturated phase entirely. Only the phase of the saturated signal is used; the
                // magnitude stays the recorded one times the mask. In bypass w is 1 everywhere, so
                // the recorded spectrum returns.
                const float w = i < m_phaseKeepBins ? 1.0f : mask[i];
                const float phi = (1.0f - w) * std::arg(s2[i]) + w * phase[i];
                out[i] = std::polar(magnitude[i] * mask[i], phi);
            }
        }
        m_fft.inverseReal(spectrum, y);

        for (int c = 0; c < m_accumulator.getNumChannels(); ++c)
        {
            float* acc = m_accumulator.getWritePointer(c);
            // The hop returned last time is shifted out and the new end cleared before the frame
            // is added. The synthesis window is 0 in its first and last quarter, so after the
            // addition the first hop is final: the two frames before this one have made it up.
            std::copy(acc + m_hop, acc + n, acc);
            std::fill(acc + n - m_hop, acc + n, 0.0f);
            // An output channel beyond the analysed ones repeats the last of them.
            const float* in = y.getReadPointer(std::min(c, channels - 1));
            const float* window = m_synthesisWindow.getReadPointer(std::min(c, channels - 1));
            for (int i = 0; i < n; ++i)
                acc[i] += in[i] * window[i];
        }
        // Lead-in blocks lie before the stream: they are neither returned nor counted, and they
        // stay out of the resampler, whose output would otherwise start before the stream.
        if (frame.leadIn)
            return;
        if (m_hopBlock.getNumChannels() != m_accumulator.getNumChannels() || m_hopBlock.getNumSamples() != m_hop)
            m_hopBlock = Signal32(m_accumulator.getNumChannels(), m_hop);
        for (int c = 0; c < m_accumulator.getNumChannels(); ++c)
            std::copy_n(m_accumulator.getReadPointer(c), m_hop, m_hopBlock.getWritePointer(c));
        const Signal32 block = m_resampleOutput ? m_outputResampler->process(m_hopBlock, false) : m_hopBlock;
        // Counted after resampling, so the position is in samples at the output rate; a resampled
        // block need not have the same length every time.
        m_processingPosition += block.getNumSamples();
        m_outputQueue.add(block);
    }
}

// Brings the stream back to its start while keeping formats, buffers and models. The workers are
// collected first, because a running one would still write m_stemDone and use the model about to
// be reset.
void SourceSeparation::internalReset()
{
    m_level = ss_settings::startRMS;
    m_firstFrame = true;
    for (int k = 0; k < stemCount; ++k)
        collectStem(k);
    {
        std::lock_guard<std::mutex> lock(m_readyMutex);
        m_stemDone.fill(0);
    }
    m_written = m_submitted = m_consumed = 0;
    m_batchCount = 0;
    // The models carry state from batch to batch, as do the resamplers below, and the old stream
    // must not leak into the new one.
    for (auto& model : m_models)
        model.reset();
    m_inputQueue.clear();
    m_outputQueue.clear();
    m_dryQueue.clear();
    m_inputResampler.reset();
    if (m_outputResampler != nullptr)
        m_outputResampler->reset();
    if (m_accumulator.hasStorage())
        for (int c = 0; c < m_accumulator.getNumChannels(); ++c)
            std::fill_n(m_accumulator.getWritePointer(c), m_accumulator.getNumSamples(), 0.0f);
    m_streamConsumed = 0;
    m_streamReturned = 0;
    // A failure kept from an earlier task is thrown only here, after everything above has been
    // reset, and is taken out of the member first.
    if (m_taskFailure != nullptr)
    {
        const auto failure = m_taskFailure;
        m_taskFailure = nullptr;
        std::rethrow_exception(failure);
    }
}

// Never throws: a task's exception is kept for internalReset, and the first one wins. get() leaves
// the future invalid, so collecting the same task twice does nothing.
void SourceSeparation::collect(std::future<void>& task)
{
    if (!task.valid())
        return;
    try
    {
        task.get();
    }
    catch (...)
    {
        if (m_taskFailure == nullptr)
            m_taskFailure = std::current_exception();
    }
}

void SourceSeparation::waitForFillTask()
{
    collect(m_fillTask);
}

// Waits only until the workers are idle. A failure stays with its worker until collectStem picks
// it up.
void SourceSeparation::waitForStemTasks()
{
    for (auto& worker : m_stemWorkers)
    {
        std::unique_lock<std::mutex> lock(worker.mutex);
        worker.wake.wait(lock, [&worker] { return !worker.queued; });
    }
}

// Asks without waiting for a task to end: the mutex is held only briefly, since the worker
// releases it while its model runs.
bool SourceSeparation::stemTasksIdle() const
{
    for (auto& worker : m_stemWorkers)
    {
        std::lock_guard<std::mutex> lock(worker.mutex);
        if (worker.queued)
            return false;
    }
    return true;
}

// Waits for one stem and moves its failure to m_taskFailure, where an earlier failure has
// precedence. Clearing the worker's own copy lets it record a new one.
void SourceSeparation::collectStem(int stem)
{
    auto& worker = m_stemWorkers[static_cast<size_t>(stem)];
    std::unique_lock<std::mutex> lock(worker.mutex);
    worker.wake.wait(lock, [&worker] { return !worker.queued; });
    if (worker.failure != nullptr)
    {
        if (m_taskFailure == nullptr)
            m_taskFailure = worker.failure;
        worker.failure = nullptr;
    }
}

void SourceSeparation::submitStemTask(int stem, size_t inputSet, int64_t limit, int bins)
{
    // The worker has a single job slot, so the previous job must be finished before its fields are
    // overwritten. A stem that falls behind therefore holds up the caller here.
    collectStem(stem);
    auto& worker = m_stemWorkers[static_cast<size_t>(stem)];
    {
        std::lock_guard<std::mutex> lock(worker.mutex);
        worker.inputSet = inputSet;
        worker.limit = limit;
        worker.bins = bins;
        worker.queued = true;
    }
    // The worker and the threads waiting for it share one condition variable, so all are woken and
    // each tests its own condition.
    worker.wake.notify_all();
}

// The mutex is held except while the model runs. queued stays true during the run and is cleared
// only afterwards, so those who wait for it wait for the result and not just for the start.
void SourceSeparation::stemWorkerLoop(int stem)
{
    auto& worker = m_stemWorkers[static_cast<size_t>(stem)];
    std::unique_lock<std::mutex> lock(worker.mutex);
    for (;;)
    {
        worker.wake.wait(lock, [&worker] { return worker.queued || worker.stopping; });
        if (worker.stopping)
            return;
        // The job is copied out under the lock, since the fields are not to be read once it is
        // released.
        const size_t inputSet = worker.inputSet;
        const int64_t limit = worker.limit;
        const int bins = worker.bins;
        lock.unlock();
        std::exception_ptr failure;
        try
        {
            runStemTask(stem, inputSet, limit, bins);
        }
        catch (...)
        {
            // An exception that left the thread function would end the program, so it is kept for
            // collectStem.
            failure = std::current_exception();
        }
        lock.lock();
        if (failure != nullptr && worker.failure == nullptr)
            worker.failure = failure;
        worker.queued = false;
        worker.wake.notify_all();
    }
}
} // namespace velmor::audio

/*
 * Mixes dry audio with its convolution against impulse responses, each kept per slot both as
 * decoded and as converted to the stream's format. A load runs in three steps, decode and convert,
 * install into slots, build a filter from copies of the responses, and apply() then swaps the
 * result in. The slots, the installed filter and its gain are guarded by one recursive mutex,
 * which process() holds for a whole block, so slow work is done before taking it, except after a
 * format change. A generation counter decides which of several overlapping builds may be applied.
 */
#include "dsp/effects/Convolution.h"

#include "core/localization/Translator.h"
#include "dsp/dynamics/LookAheadSmoothing.h"
#include "dsp/signal/AudioFormatConversion.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace velmor::audio
{
namespace
{
// Lower bound for the divisor of the normalization gain. An all-zero response has no energy, and
// without this bound the gain would be a division by zero.
constexpr double gainFloor = 2.5118843116622713e-10;

bool sameFormat(const AudioFormat& a, const AudioFormat& b)
{
    return a.getSampleRate() == b.getSampleRate() && a.getSpeakers() == b.getSpeakers();
}

Signal32 channelOf(const Signal32& s, int channel)
{
    Signal32 result(1, s.getNumSamples());
    std::copy_n(s.getReadPointer(channel), s.getNumSamples(), result.getWritePointer(0));
    return result;
}

// Squaring the RMS gives a mean energy, which can be added across responses and multiplied by a
// length, as build() does; RMS values themselves cannot be summed that way.
double meanSquare(const Signal32& s)
{
    const double rms = s.getRmsLevel();
    return rms * rms;
}
} // namespace

Convolution::Convolution()
{
    m_dryLevel.initialize("Dry level", "dB", -48.0f, 12.0f, 0.0f, 2);
    m_reverbLevel.initialize("Reverb level", "dB", -48.0f, 12.0f, -12.0f, 2);
    m_topology.initialize("Topology", "", {"Mono input", "Parallel channels", "Matrix processing (true stereo)"},
                          Topology::monoInput);
    m_preDelayParameter.initialize("Pre-delay", "ms", 0.0f, 1000.0f, 0.0f, 1);
    // The order has to match ParameterIndex, since process() walks the parameters by index up to
    // numParameters.
    for (ProcessorParameter* parameter :
         std::initializer_list<ProcessorParameter*>{&m_dryLevel, &m_reverbLevel, &m_topology, &m_preDelayParameter})
        addParameter(parameter);
}

Convolution::~Convolution()
{
    // A running build takes the processing lock: let it finish first.
    m_updater.reset();
}

std::string Convolution::getName() const
{
    return "Convolve";
}

void Convolution::setDecoder(Decoder decoder)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_decoder = std::move(decoder);
}

// Differing rates are refused before any response, the filter or the pre-delay is touched.
// Otherwise the conversion and the build both run under the lock, so a concurrent process() waits
// until the filter fits the new format.
bool Convolution::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    if (input.getSampleRate() != output.getSampleRate())
        return false;
    // Responses follow the new rate and layout: they are converted again from what was decoded.
    for (Slot& slot : m_slots)
        if (slot.decoded.getNumSamples() > 0)
            slot.converted = convert(slot.decoded, slot.decodedFormat, input);
    // Has to come before reset(), which carries this length over into a fresh delay line.
    updatePreDelayLength();
    updateFilter();
    reset();
    return true;
}

// Turns milliseconds into whole samples: 20 ms at 48000 Hz gives 20 * 48000 / 1000 = 960.
void Convolution::updatePreDelayLength()
{
    m_preDelay.delay = roundHalfEven(m_preDelayParameter.getValue() * m_inputFormat.getSampleRate() / 1000.0);
}

void Convolution::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_filter)
        m_filter->reset();
    // After a seek the line must not replay audio from before it.
    const int length = m_preDelay.delay;
    // Assigning a new line drops the stored audio and also the delay setting, which is why the
    // length is saved first and put back after.
    m_preDelay = Delay<float>();
    m_preDelay.delay = length;
}

// Extends only, never truncates. The zeros go behind the response, so its onset stays where it
// was.
Signal32 Convolution::ensureLength(const Signal32& response, int length)
{
    if (response.getNumSamples() >= length)
        return response;
    Signal32 padded(response.getNumChannels(), length, 0.0f);
    for (int c = 0; c < response.getNumChannels(); ++c)
        std::copy_n(response.getReadPointer(c), response.getNumSamples(), padded.getWritePointer(c));
    return padded;
}

// Gives back the samples untouched when rate and speakers already match, and an empty signal when
// the conversion is not supported; callers read an empty result as a slot without a response.
Signal32 Convolution::convert(const Signal32& samples, const AudioFormat& from, const AudioFormat& to)
{
    if (sameFormat(from, to) || samples.getNumSamples() == 0)
        return samples;
    AudioFormatConversion conversion;
    if (!conversion.setFormat(from, to))
        return Signal32();
    // Output samples per input sample. One second at 44100 Hz going to 48000 Hz has a ratio of
    // about 1.088, so 48000 samples are wanted.
    const double ratio = to.getSampleRate() / from.getSampleRate();
    const int delay = conversion.getProcessingInfo().processingDelay;
    // The delay is divided by the ratio because the padding is counted in input samples. With a
    // delay of 100 at a ratio of 1.088 this is ceil(102 / 1.088) + 64 = 158.
    const int wanted = static_cast<int>(std::lround(samples.getNumSamples() * ratio));
    // Enough silence behind the response to push its tail out through the resampler.
    const int tail = static_cast<int>(std::ceil((delay + 2) / ratio)) + 64;
    // At equal rates only the channel layout changes, so there is no tail to push out and no
    // padding is added.
    const Signal32 padded = ensureLength(samples, samples.getNumSamples() + (ratio == 1.0 ? 0 : tail));
    // The resampler keeps the output aligned with the input; the padding pushes the tail out.
    const Signal32 out = conversion.process(padded, false);
    // Cuts off what the padding produced beyond the wanted length, and copes with a resampler that
    // returned fewer samples than that.
    const int count = std::max(0, std::min(wanted, out.getNumSamples()));
    Signal32 result(out.getNumChannels(), count);
    for (int c = 0; c < out.getNumChannels(); ++c)
        std::copy_n(out.getReadPointer(c), count, result.getWritePointer(c));
    return result;
}

// Each failure ends with empty samples, so callers can test the sample count alone. The decoder is
// passed in by the caller, which is what allows this to run without the object's lock.
Convolution::DecodedResponse Convolution::importFile(const Decoder& decoder, const files::File& file)
{
    DecodedResponse decoded;
    if (!decoder)
    {
        const std::string& path = file.getPath();
        decoded.error = localization::translate("Unable to parse the file #FILE#");
        const size_t at = decoded.error.find("#FILE#");
        // A translation may lack the placeholder, and then its text is kept as it is. Only the
        // file name is inserted: "/a/b/hall.wav" gives "hall.wav". Without a slash, npos + 1 wraps
        // to 0 and the whole path is used.
        if (at != std::string::npos)
            decoded.error.replace(at, 6, path.substr(path.find_last_of('/') + 1));
        return decoded;
    }
    decoded = decoder(file, maximumResponseSeconds);
    const double rate = decoded.format.getSampleRate();
    if (!decoded.error.empty() || decoded.samples.getNumSamples() == 0)
    {
        decoded.samples = Signal32();
        return decoded;
    }
    // Written as a negation so that a NaN rate is refused too. One sample of slack allows for
    // rounding: at 48000 Hz the cap is 2880000 samples, 2880001 still passes and 2880002 does not.
    if (!(rate > 0.0) || decoded.samples.getNumChannels() != decoded.format.getNumChannels() ||
        decoded.samples.getNumSamples() > maximumResponseSeconds * rate + 1.0)
    {
        // A decoder that ignored the cap or returned an inconsistent format.
        decoded.error = localization::translate("The impulse response is too long.");
        decoded.samples = Signal32();
    }
    return decoded;
}

Convolution::PreparedFiles Convolution::prepareFiles(const std::vector<files::File>& files)
{
    PreparedFiles prepared;
    Decoder decoder;
    {
        // Format and decoder are copied together and the lock is released before any decoding, so
        // audio keeps running meanwhile. The format copied here travels with the result, and
        // install() compares it with the one then in force.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        prepared.convertedFor = m_inputFormat;
        decoder = m_decoder;
    }
    const AudioFormat& format = prepared.convertedFor;
    prepared.slots.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i)
    {
        Slot& slot = prepared.slots[i];
        slot.file = files[i];
        DecodedResponse decoded = importFile(decoder, files[i]);
        slot.error = decoded.error;
        slot.decoded = std::move(decoded.samples);
        slot.decodedFormat = decoded.format;
        // Without a sample rate there is nothing to convert to. The decoded samples are kept all
        // the same, and setFormat() converts them once a format arrives.
        if (slot.decoded.getNumSamples() > 0 && format.getSampleRate() > 0.0)
            slot.converted = convert(slot.decoded, slot.decodedFormat, format);
        prepared.errors.push_back(slot.error);
    }
    return prepared;
}

// The error texts were collected separately from the slots, so they are still there to return
// after the slots have been moved away.
std::vector<std::string> Convolution::decodeIntoSlots(const std::vector<files::File>& files, int firstSlot)
{
    PreparedFiles prepared = prepareFiles(files);
    install(std::move(prepared.slots), firstSlot, prepared.convertedFor);
    // The filter is built on this thread, without the processing lock.
    rebuild();
    return prepared.errors;
}

// Grows the slot list but never shrinks it, and leaves slots outside the given range alone. One
// file at firstSlot 2 in an empty list gives three slots, the first two blank. The filter in use
// is not changed here.
void Convolution::install(std::vector<Slot>&& slots, int firstSlot, const AudioFormat& convertedFor)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Has to be checked under the same lock that covers the storing, or the format could change
    // again between the two.
    const bool stale = !sameFormat(convertedFor, m_inputFormat);
    if (m_slots.size() < static_cast<size_t>(firstSlot) + slots.size())
        m_slots.resize(static_cast<size_t>(firstSlot) + slots.size());
    for (size_t i = 0; i < slots.size(); ++i)
    {
        Slot& slot = slots[i];
        // The format changed while decoding: convert again for the one now set.
        if (stale && slot.decoded.getNumSamples() > 0)
            slot.converted = convert(slot.decoded, slot.decodedFormat, m_inputFormat);
        m_slots[static_cast<size_t>(firstSlot) + i] = std::move(slot);
    }
}

bool Convolution::installPrepared(PreparedFiles&& prepared, int firstSlot)
{
    if (firstSlot < 0 || prepared.slots.empty())
        return false;
    install(std::move(prepared.slots), firstSlot, prepared.convertedFor);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Looks at the converted samples, so a file that decoded but could not be converted to the
    // current format also counts as not loaded.
    return m_slots[static_cast<size_t>(firstSlot)].converted.getNumSamples() > 0;
}

void Convolution::buildFilter()
{
    rebuild();
}

bool Convolution::loadFile(int slot, const files::File& file, std::string& error)
{
    if (slot < 0)
    {
        error = "Invalid slot";
        return false;
    }
    // One file in gives exactly one error text out, so front() is there. A slot number past the
    // end is fine, as install() grows the list.
    error = decodeIntoSlots({file}, slot).front();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_slots[static_cast<size_t>(slot)].converted.getNumSamples() > 0;
}

std::vector<std::string> Convolution::setFiles(const std::vector<files::File>& files)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Drops the slots beyond the new list, which install() would leave standing. The remaining
        // ones keep their old contents until the new files are decoded.
        m_slots.resize(files.size());
    }
    return decodeIntoSlots(files, 0);
}

std::vector<std::string> Convolution::reloadFiles()
{
    // getFiles() returns a copy, so resizing the slots inside setFiles() does not disturb the list
    // being read.
    return setFiles(getFiles());
}

std::vector<files::File> Convolution::getFiles()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<files::File> files;
    for (const Slot& slot : m_slots)
        files.push_back(slot.file);
    return files;
}

std::vector<Signal32> Convolution::getResponses()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<Signal32> responses;
    for (const Slot& slot : m_slots)
        responses.push_back(slot.converted);
    return responses;
}

std::vector<std::string> Convolution::getErrors()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<std::string> errors;
    for (const Slot& slot : m_slots)
        errors.push_back(slot.error);
    return errors;
}

bool Convolution::isFilterReady()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_filterReady;
}

float Convolution::getNormalizationGain()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_normalizationGain;
}

int Convolution::getMaxResponseLength()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_maxResponseLength;
}

// Builds with the lock held, unlike rebuild(), so setFormat() never leaves a filter for the old
// format in use. Raising the generation makes a rebuild() still at work on the old responses
// discard its result.
void Convolution::updateFilter()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ++m_buildGeneration;
    std::vector<Signal32> responses;
    for (const Slot& slot : m_slots)
        responses.push_back(slot.converted);
    Built built = build(responses, m_topology.getValue(), m_inputFormat.getNumChannels(), m_estimatedBlockSize);
    apply(built);
}

// Everything build() needs is copied in one locked section, so responses, topology and channel
// count belong together even when another thread changes them during the build.
void Convolution::rebuild()
{
    std::vector<Signal32> responses;
    Topology topology = Topology::monoInput;
    int channels = 0;
    int blockSize = 0;
    unsigned generation = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (const Slot& slot : m_slots)
            responses.push_back(slot.converted);
        topology = m_topology.getValue();
        channels = m_inputFormat.getNumChannels();
        blockSize = m_estimatedBlockSize;
        // Each build takes its own number. If builds 5 and 6 overlap and 5 ends last, it finds the
        // counter at 6 and is dropped, so older responses cannot replace newer ones.
        generation = ++m_buildGeneration;
    }
    Built built = build(responses, topology, channels, blockSize);
    // Locals are destroyed in reverse order, so this lock has to stay declared after built; the
    // other way round, the old filter would be freed while process() waits.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (generation == m_buildGeneration)
        apply(built);
    // built now holds the filter replaced (or the one not taken); it goes after the lock.
}

// The caller must hold the lock, since process() reads these members as one set. A build that was
// not ready is applied as well: it removes the old filter, and process() then passes its input
// through.
void Convolution::apply(Built& built)
{
    std::swap(m_filter, built.filter);
    m_normalizationGain = built.normalizationGain;
    m_maxResponseLength = built.maxResponseLength;
    m_filterReady = built.ready;
    m_filterTopology = built.topology;
}

// Polls until the finished count reaches the requested one. The caller must not hold m_mutex,
// which the rebuild needs to finish. Builds started by loading files are not counted.
void Convolution::waitForRebuilds() const
{
    while (m_rebuildsDone.load() < m_rebuildsRequested.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Works from its arguments alone, so it needs no lock. When the responses do not suit the topology
// it returns early with ready still false and no filter.
Convolution::Built Convolution::build(const std::vector<Signal32>& slots, Topology topology, int n, int blockSize)
{
    Built built;
    // Set before the early returns, so that a failed build still records its topology. Otherwise
    // process() would see a mismatch and request the same build again on each block.
    built.topology = topology;
    for (const Signal32& response : slots)
        built.maxResponseLength = std::max(built.maxResponseLength, response.getNumSamples());
    if (n == 0 || slots.empty())
        return built;
    const Signal32& r0 = slots[0];
    double energy = 0.0;
    std::vector<Signal32> responses;
    switch (topology)
    {
    case Topology::monoInput:
    case Topology::parallelChannels:
        // Both of these topologies use slot 0 only. It may have more channels than the stream, the
        // extra ones being left out of the filter, but not fewer.
        if (r0.getNumSamples() == 0 || r0.getNumChannels() < n)
            return built;
        if (topology == Topology::monoInput)
            for (int c = 0; c < n; ++c)
                responses.push_back(channelOf(r0, c));
        else if (r0.getNumChannels() == n)
            responses.push_back(r0);
        else
        {
            Signal32 firstChannels(n, r0.getNumSamples());
            for (int c = 0; c < n; ++c)
                std::copy_n(r0.getReadPointer(c), r0.getNumSamples(), firstChannels.getWritePointer(c));
            responses.push_back(firstChannels);
        }
        energy = meanSquare(r0);
        break;
    case Topology::matrixProcessing:
        // One slot per stream channel, each with at least as many channels: a stereo stream needs
        // two files of two or more channels. Further slots are not convolved.
        if (static_cast<int>(slots.size()) < n)
            return built;
        for (int b = 0; b < n; ++b)
        {
            const Signal32& response = slots[static_cast<size_t>(b)];
            if (response.getNumSamples() == 0 || response.getNumChannels() < n)
                return built;
            // Padded to a common length so that the filter gets responses of equal size.
            responses.push_back(ensureLength(response, built.maxResponseLength));
            energy += meanSquare(response);
        }
        break;
    }
    built.filter = std::make_unique<FirFilter>(responses.front());
    built.filter->setMultipleIRs(responses);
    // A first block sets the filter up for the stream's block size here rather than in process.
    const Signal32 silence(n, blockSize > 0 ? blockSize : 512, 0.0f);
    // This has to be the same call, with the same channel count, that process() will make for the
    // topology; the mono case feeds a single channel.
    if (topology == Topology::parallelChannels)
        built.filter->processMultiple(silence);
    else
        built.filter->processSummed(topology == Topology::monoInput ? Signal32(1, silence.getNumSamples(), 0.0f)
                                                                    : silence);
    built.filter->reset();
    // Mean energy times length is the sum of squares, and its root divides the wet level. A mean
    // square of 0.01 over 10000 samples gives sqrt(100) = 10, so a gain of 0.1.
    built.normalizationGain =
        static_cast<float>(1.0 / std::max(std::sqrt(energy * built.maxResponseLength), gainFloor));
    built.ready = true;
    return built;
}

void Convolution::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    if (inputs.empty())
    {
        outputs.clear();
        return;
    }
    outputs.assign(1, process(inputs[0], bypass));
}

Signal32 Convolution::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (bypass)
        return input;
    if (m_preDelayParameter.fetchChanged())
        updatePreDelayLength();
    // A build for another topology than the installed filter's, unless one is on its way.
    m_topology.fetchChanged();
    // Compares values rather than relying on the change flag, so a topology changed again during a
    // build is noticed by a later block. Equal counts mean that no build is pending, which keeps
    // it to one request at a time.
    if (m_topology.getValue() != m_filterTopology && m_rebuildsDone.load() == m_rebuildsRequested.load())
    {
        // Counted before the task is handed over, so that following blocks see a pending build and
        // do not queue another.
        ++m_rebuildsRequested;
        m_updater->add(
            [this]
            {
                // Read before building, so that only requests made up to this point are reported
                // as done.
                const long requested = m_rebuildsRequested.load();
                try
                {
                    rebuild();
                }
                catch (...)
                {
                    // Counted as done on failure too. Otherwise waitForRebuilds() would never
                    // return and no later block could request a build.
                    m_rebuildsDone.store(requested);
                    throw;
                }
                m_rebuildsDone.store(requested);
                return true;
            });
    }
    for (int index = 0; index < numParameters; ++index)
        parameterAt(index)->fetchChanged();
    const int n = input.getNumChannels();
    // The input goes through without dry level or wet signal when no filter is ready or the block
    // does not have the channel count the filter was built for.
    if (!m_filterReady || n != m_inputFormat.getNumChannels() || input.getNumSamples() == 0)
        return input;

    // The delayed block is a member too, so that the pre-delay reuses its storage.
    const bool delayed = m_preDelayParameter.getValue() > 0.0f;
    if (delayed)
        m_preDelay.process(input, m_delayed);
    // Only the wet path reads x. The dry mix below takes input directly, so the pre-delay moves
    // the reverb against the dry sound.
    const Signal32& x = delayed ? m_delayed : input;
    // The working blocks are members, reused from block to block: the steady state allocates nothing.
    const Signal32* wet = &m_wet;
    // Follows the installed filter, not the parameter: after a topology change the old filter runs
    // on until its replacement is in, and it needs the matching call.
    switch (m_filterTopology)
    {
    case Topology::monoInput:
    {
        m_sum.ensureDimensions(1, x.getNumSamples());
        float* sum = m_sum.getWritePointer(0);
        // The storage is reused, so the previous block's sum has to be cleared. Channels are added
        // without scaling: 0.5 and 0.5 give 1.0.
        std::fill(sum, sum + x.getNumSamples(), 0.0f);
        for (int c = 0; c < n; ++c)
        {
            const float* in = x.getReadPointer(c);
            for (int i = 0; i < x.getNumSamples(); ++i)
                sum[i] += in[i];
        }
        m_filter->processSummed(m_sum, m_wet);
        break;
    }
    case Topology::parallelChannels:
        m_filter->processMultiple(x, m_wetMultiple);
        // This topology installs a single multichannel response, so the first result is the
        // complete wet block.
        wet = &m_wetMultiple.front();
        break;
    case Topology::matrixProcessing:
        m_filter->processSummed(x, m_wet);
        break;
    }
    // Decibels to linear gain: 0 dB gives 1 and -12 dB about 0.25. The lowest setting, -48 dB, is
    // about 0.004 and not silence.
    const float dry = std::pow(10.0f, m_dryLevel.getValue() / 20.0f);
    const float level = std::pow(10.0f, m_reverbLevel.getValue() / 20.0f) * m_normalizationGain;
    m_output.ensureDimensions(n, input.getNumSamples());
    for (int c = 0; c < n; ++c)
    {
        const float* in = input.getReadPointer(c);
        const float* w = wet->getReadPointer(c);
        float* o = m_output.getWritePointer(c);
        for (int i = 0; i < input.getNumSamples(); ++i)
            o[i] = in[i] * dry + w[i] * level;
    }
    return m_output;
}
} // namespace velmor::audio

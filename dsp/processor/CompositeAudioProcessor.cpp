/*
 * Runs a list of child processors one after another and presents them as a single processor.
 * process feeds each child the result of the one before it, while parameter calls go through
 * findOwner, which maps one running index onto the children's own. m_processors and m_bypassFlags
 * are parallel lists, so an insertion or removal in one must be made in the other, and a negative
 * m_soloIndex means no solo. loadState needs a processor factory; it builds a complete new chain
 * through readChain and swaps it in under m_lock, so a failed load leaves the old chain in place.
 */
#include "dsp/processor/CompositeAudioProcessor.h"

#include "core/ubf/UbfReader.h"
#include "core/ubf/UbfWriter.h"
#include "dsp/processor/BaseCustomData.h"

#include <cstdint>
#include <stdexcept>

namespace velmor::audio
{
namespace
{
// Chain states nest one inside the other; a hostile file must not exhaust the stack.
constexpr int maximumNesting = 32;
// Counted per thread, so loads running at the same time on different threads do not use up each
// other's levels.
thread_local int loadNesting = 0;

// Holds one level of loadNesting while it lives, so the count drops again however readChain is
// left, by return or by exception. Copying is ruled out because a copy's destructor would lower
// the count a second time.
class NestingScope
{
public:
    NestingScope() { ++loadNesting; }
    ~NestingScope() { --loadNesting; }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;
};

bool hasFormat(const AudioFormat& format)
{
    return format.getNumChannels() > 0 && format.getSampleRate() > 0.0;
}

// Takes the value's bytes as they lie in memory, so the stream must hold the width and byte order
// that writeValue produced. Anything but a full read counts as failure.
template <typename T> bool readValue(files::InputStream& stream, T& value)
{
    return stream.read(&value, sizeof(T)) == static_cast<int>(sizeof(T));
}

// The type decides how many bytes are written: saveState names int32_t explicitly so that four go
// out, the width readChain reads back.
template <typename T> bool writeValue(files::OutputStream& stream, T value)
{
    return stream.write(&value, sizeof(T)) == static_cast<int>(sizeof(T));
}

/** A name and data of the optional custom-data entries of a chain state. */
ProcessorDataElement readDataElementEntry(files::InputStream& stream)
{
    const std::string name = stream.readString();
    int32_t length = 0;
    if (!readValue(stream, length))
        throw std::length_error("missing data length");
    // Checked before the buffer is allocated, so a damaged length cannot ask for a huge one: 100
    // with 40 bytes left in the entry throws here. A length of 0 passes and gives an element
    // without data.
    if (length < 0 || length > stream.getLength() - stream.getPosition())
        throw std::length_error("data length " + std::to_string(length) + " does not fit the entry");
    std::vector<char> bytes(static_cast<size_t>(length));
    if (length > 0 && stream.read(bytes.data(), length) != length)
        throw std::length_error("short data element");
    return ProcessorDataElement(name, bytes.data(), length);
}
} // namespace

// Collects what readChain restores, apart from the live chain, until the whole state has been
// read. After the swap in loadState it holds the previous children instead and releases them.
struct CompositeAudioProcessor::LoadedChain
{
    std::vector<std::shared_ptr<BaseAudioProcessor>> processors;
    // Each flag sits behind a pointer because an atomic can be neither copied nor moved, which a
    // vector needs in order to insert, erase and grow.
    std::vector<std::unique_ptr<std::atomic<bool>>> bypassFlags;
    // Stays false when the state has no solo entry; loadState then leaves the current solo index
    // alone.
    bool hasSoloIndex = false;
    int soloIndex = -1;
};

CompositeAudioProcessor::CompositeAudioProcessor()
{
    m_estimatedBlockSize = 2048;
    // The chain listens to its own properties, so that a change made on it arrives in
    // propertyChanged and is passed on to the children.
    PropertyContainer::addListener(this);
}

CompositeAudioProcessor::~CompositeAudioProcessor()
{
    PropertyContainer::removeListener(this);
}

// Every child is offered the same pair of formats. The first one to refuse ends the call with
// false, before the later children are asked and before the reset.
bool CompositeAudioProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // reset takes this mutex again further down, which works only because it is recursive.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    BaseAudioProcessor::setFormat(input, output);
    for (const auto& processor : m_processors)
        if (!processor->setFormat(input, output))
            return false;
    reset();
    return true;
}

void CompositeAudioProcessor::setEstimatedBlockSize(int samples)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (samples == m_estimatedBlockSize)
        return;
    for (const auto& processor : m_processors)
        processor->setEstimatedBlockSize(samples);
    m_estimatedBlockSize = samples;
}

// The position must be valid, as it is not checked here. With solo at 2, only child 2 can be
// active, and its own bypass flag still switches it off.
bool CompositeAudioProcessor::isActive(int position) const
{
    const int solo = m_soloIndex.load();
    return !m_bypassFlags[static_cast<size_t>(position)]->load() && (solo < 0 || solo == position);
}

ProcessingInfo CompositeAudioProcessor::getProcessingInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ProcessingInfo info;
    for (size_t i = 0; i < m_processors.size(); ++i)
    {
        const ProcessingInfo child = m_processors[i]->getProcessingInfo();
        // Delay and latency count for bypassed children too, because process still runs the audio
        // through them. The length ratio counts only for active ones.
        info.processingDelay += child.processingDelay;
        info.latency += child.latency;
        if (isActive(static_cast<int>(i)))
            info.lengthRatio *= child.lengthRatio;
    }
    return info;
}

// Parameter indices run through the children in chain order. With children of 3 and 2 parameters,
// index 4 skips the first (base becomes 3) and gives local index 1 of the second. An index outside
// the total matches no child, and callers test the processor for null. Adding or removing a child
// shifts the indices of those behind it.
CompositeAudioProcessor::Owner CompositeAudioProcessor::findOwner(int index) const
{
    int base = 0;
    for (const auto& processor : m_processors)
    {
        const int count = processor->getNumOfParameters();
        if (index >= base && index < base + count)
            return {processor.get(), index - base};
        base += count;
    }
    return {};
}

// For an index without an owner, minimum and maximum keep the values the caller put in.
void CompositeAudioProcessor::getParameterRange(int index, float& minimum, float& maximum) const
{
    const Owner owner = findOwner(index);
    if (owner.processor != nullptr)
        owner.processor->getParameterRange(owner.localIndex, minimum, maximum);
}

bool CompositeAudioProcessor::hasParameter(int index) const
{
    const Owner owner = findOwner(index);
    return owner.processor != nullptr && owner.processor->hasParameter(owner.localIndex);
}

float CompositeAudioProcessor::getParameterValue(int index) const
{
    const Owner owner = findOwner(index);
    return owner.processor != nullptr ? owner.processor->getParameterValue(owner.localIndex) : 0.0f;
}

void CompositeAudioProcessor::setParameterValue(int index, float value, void* sender, bool notify)
{
    const Owner owner = findOwner(index);
    if (owner.processor != nullptr)
        owner.processor->setParameterValue(owner.localIndex, value, sender, notify);
}

void CompositeAudioProcessor::resetParameterValue(int index)
{
    const Owner owner = findOwner(index);
    if (owner.processor != nullptr)
        owner.processor->resetParameterValue(owner.localIndex);
}

ParameterDescription CompositeAudioProcessor::getParameterDescription(int index) const
{
    const Owner owner = findOwner(index);
    if (owner.processor == nullptr)
        return {};
    ParameterDescription description = owner.processor->getParameterDescription(owner.localIndex);
    // The prefix tells apart equal names in different children: "Gain" in a child named "EQ"
    // becomes "EQ-Gain". A nested chain adds its own name in front once more.
    description.name = owner.processor->getName() + "-" + description.name;
    return description;
}

std::string CompositeAudioProcessor::formatParameterValue(int index, float value) const
{
    const Owner owner = findOwner(index);
    return owner.processor != nullptr ? owner.processor->formatParameterValue(owner.localIndex, value) : std::string();
}

int CompositeAudioProcessor::getNumOfParameters() const
{
    int count = 0;
    for (const auto& processor : m_processors)
        count += processor->getNumOfParameters();
    return count;
}

void CompositeAudioProcessor::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const auto& processor : m_processors)
        processor->reset();
}

void CompositeAudioProcessor::flush()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const auto& processor : m_processors)
        processor->flush();
}

// Bypassing the whole chain returns the input at once, without calling a child. Bypassing one
// child still calls it with the flag set, so it sees the stream and can keep its delay.
Signal32 CompositeAudioProcessor::process(const Signal32& input, bool bypass)
{
    Signal32 result = input;
    if (bypass)
        return result;

    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Read once per block, so that all children are judged by the same solo index even if it
    // changes meanwhile.
    const int solo = m_soloIndex.load();
    for (size_t i = 0; i < m_processors.size(); ++i)
    {
        const bool childBypass = m_bypassFlags[i]->load() || (solo >= 0 && static_cast<int>(i) != solo);
        result = m_processors[i]->process(result, childBypass);
        // A child that is still collecting input may return no samples; the children behind it are
        // then not called for this block.
        if (result.getNumSamples() == 0)
            return result;
    }
    return result;
}

bool CompositeAudioProcessor::saveState(std::shared_ptr<files::OutputStream> stream)
{
    files::UbfWriter writer(stream);
    bool written = true;

    writer.enterObjectList(composite::processorListUuid);
    for (size_t i = 0; i < m_processors.size(); ++i)
    {
        writer.enterObjectList(composite::processorEntryUuid);

        auto description = writer.enterSingleObject(composite::processorDescriptionUuid);
        const auto type = m_processors[i]->getUniqueIdentifier().toBytes();
        // The write stands to the left of the && so that it is still carried out after an earlier
        // failure; written only remembers that something failed.
        written =
            description->write(type.data(), static_cast<int>(type.size())) == static_cast<int>(type.size()) && written;
        written = writeValue<int32_t>(*description, m_bypassFlags[i]->load() ? 1 : 0) && written;
        writer.exitSingleObject();

        auto state = writer.enterSingleObject(composite::processorStateUuid);
        written = m_processors[i]->saveState(state) && written;
        writer.exitSingleObject();

        writer.exitObjectList();
    }
    writer.exitObjectList();

    auto solo = writer.enterSingleObject(composite::processorSoloIndexEntryUuid);
    written = writeValue<int32_t>(*solo, m_soloIndex.load()) && written;
    writer.exitSingleObject();
    return written;
}

// Fills loaded from the stream without touching the live chain. Every return of false sets
// m_loadError first, and the objects must be entered in the order they are stored.
bool CompositeAudioProcessor::readChain(std::shared_ptr<files::InputStream> stream, LoadedChain& loaded)
{
    files::UbfReader reader(std::move(stream));
    if (!reader.isValid())
    {
        m_loadError = "The processor chain state is not a UBF stream.";
        return false;
    }

    const int count = reader.enterObjectList(composite::processorListUuid, true);
    for (int i = 0; i < count; ++i)
    {
        const std::string entry = "Processor chain entry " + std::to_string(i + 1) + ": ";
        if (reader.enterObjectList(composite::processorEntryUuid, false) == 0)
        {
            m_loadError = entry + "missing (the state holds fewer entries than it counts).";
            return false;
        }

        auto description = reader.enterSingleObject(composite::processorDescriptionUuid, true);
        UUID::Bytes typeBytes{};
        int32_t bypass = 0;
        if (description == nullptr ||
            description->read(typeBytes.data(), static_cast<int>(typeBytes.size())) !=
                static_cast<int>(typeBytes.size()) ||
            !readValue(*description, bypass))
        {
            m_loadError = entry + "no processor description.";
            return false;
        }
        reader.exitSingleObject();

        const UUID type = UUID::fromBytes(typeBytes);
        std::shared_ptr<BaseAudioProcessor> processor = m_factory->createProcessor(type);
        if (processor == nullptr)
        {
            m_loadError = entry + "unknown processor type " + type.toString() + ".";
            return false;
        }
        // A nested chain without a factory borrows this one. This has to come before its
        // loadState, which refuses to work without a factory.
        auto* childChain = dynamic_cast<CompositeAudioProcessor*>(processor.get());
        if (childChain != nullptr && childChain->getProcessorFactory() == nullptr)
            childChain->setProcessorFactory(m_factory);

        const std::string name = entry + "\"" + processor->getName() + "\" ";
        // Without a state object the child simply stays as the factory made it.
        if (auto state = reader.enterSingleObject(composite::processorStateUuid, true))
        {
            bool restored = false;
            try
            {
                restored = processor->loadState(state);
            }
            catch (const std::exception& error)
            {
                m_loadError = name + "has a damaged state: " + error.what();
                return false;
            }
            if (!restored)
            {
                m_loadError = name + "could not restore its state";
                // A nested chain's own message is appended, so the text leads down to the child
                // that failed.
                m_loadError += childChain != nullptr ? ": " + childChain->getLoadError() : std::string(".");
                return false;
            }
            reader.exitSingleObject();
        }

        // Skipped while this chain has no usable format; setFormat reaches the children later.
        if (hasFormat(m_inputFormat) && hasFormat(m_outputFormat))
            processor->setFormat(m_inputFormat, m_outputFormat);
        processor->setEstimatedBlockSize(m_estimatedBlockSize);

        if (auto* custom = dynamic_cast<BaseCustomData*>(processor.get()))
        {
            std::vector<ProcessorDataElement> elements;
            const int elementCount = reader.enterObjectList(composite::processorCustomDataListUuid, true);
            try
            {
                for (int j = 0; j < elementCount; ++j)
                {
                    auto element = reader.enterSingleObject(composite::processorCustomDataEntryUuid, false);
                    if (element == nullptr)
                        throw std::length_error("fewer data elements than counted");
                    elements.push_back(readDataElementEntry(*element));
                    reader.exitSingleObject();
                }
            }
            catch (const std::exception& error)
            {
                m_loadError = name + "has damaged custom data: " + error.what();
                return false;
            }
            reader.exitObjectList();
            // Handed over only once all elements have been read, and after the child has its
            // state, format and block size.
            custom->setCustomDataElements(elements);
        }

        loaded.processors.push_back(std::move(processor));
        loaded.bypassFlags.push_back(std::make_unique<std::atomic<bool>>(bypass != 0));
        reader.exitObjectList();
    }
    reader.exitObjectList();

    if (auto solo = reader.enterSingleObject(composite::processorSoloIndexEntryUuid, false))
    {
        int32_t soloIndex = -1;
        if (!readValue(*solo, soloIndex))
        {
            m_loadError = "The processor chain state has a damaged solo entry.";
            return false;
        }
        loaded.hasSoloIndex = true;
        loaded.soloIndex = soloIndex;
    }

    // Asked last, so that damage met anywhere during the reading rejects the whole chain, even
    // when each step seemed to succeed.
    if (reader.isCorrupt())
    {
        m_loadError = "The processor chain state is damaged: an object does not fit where it is stored.";
        return false;
    }
    return true;
}

bool CompositeAudioProcessor::loadState(std::shared_ptr<files::InputStream> stream)
{
    m_loadError.clear();
    if (m_factory == nullptr)
    {
        // Without the magic nothing is loaded either; say which of the two it was.
        char magic[4] = {};
        const long long start = stream->getPosition();
        const bool isUbf = stream->read(magic, 4) == 4 && std::string(magic, 4) == "UBRF";
        // Puts the position back, so that looking for the magic leaves the stream where the caller
        // had it.
        stream->setPosition(start);
        m_loadError = isUbf ? "The processor chain has no processor factory to create its processors."
                            : "The processor chain state is not a UBF stream.";
        return false;
    }
    // The outermost load arrives with a count of 0 and the 32nd level with 31; a 33rd finds 32 and
    // is refused.
    if (loadNesting >= maximumNesting)
    {
        m_loadError =
            "The processor chain state nests chains more than " + std::to_string(maximumNesting) + " levels deep.";
        return false;
    }

    LoadedChain loaded;
    {
        NestingScope nesting;
        if (!readChain(stream, loaded))
            return false;
    }

    // Taken only now, so that process, which needs the same lock, is not held up while children
    // are created and restored. It is released before loaded is destroyed, so the old children are
    // let go outside it.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_processors.swap(loaded.processors);
    m_bypassFlags.swap(loaded.bypassFlags);
    if (loaded.hasSoloIndex)
        m_soloIndex.store(loaded.soloIndex);
    return true;
}

std::string CompositeAudioProcessor::getName() const
{
    return "Processor Chain";
}

UUID CompositeAudioProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

void CompositeAudioProcessor::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    for (const auto& processor : m_processors)
        processor->setPaused(paused);
}

void CompositeAudioProcessor::addProcessor(int position, std::shared_ptr<BaseAudioProcessor> processor)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Brings the newcomer up to the chain's current properties; later changes reach it through
    // propertyChanged.
    for (const int id : getPropertyIds())
        processor->setProperty(id, getVariant(id), true);

    const int count = static_cast<int>(m_processors.size());
    if (position >= 0 && position < count)
    {
        m_processors.insert(m_processors.begin() + position, std::move(processor));
        m_bypassFlags.insert(m_bypassFlags.begin() + position, std::make_unique<std::atomic<bool>>(false));
        // Keeps the solo on the same child: with solo at 2, inserting at 1 or at 2 moves that
        // child to 3. Appending needs no such step.
        if (m_soloIndex.load() >= position)
            m_soloIndex.store(m_soloIndex.load() + 1);
    }
    else
    {
        m_processors.push_back(std::move(processor));
        m_bypassFlags.push_back(std::make_unique<std::atomic<bool>>(false));
    }
}

void CompositeAudioProcessor::removeProcessor(int position)
{
    // Declared outside the locked block, so that if this is the last reference the child is
    // destroyed after the lock is released.
    std::shared_ptr<BaseAudioProcessor> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (position < 0 || position >= static_cast<int>(m_processors.size()))
            return;
        removed = std::move(m_processors[static_cast<size_t>(position)]);
        m_processors.erase(m_processors.begin() + position);
        m_bypassFlags.erase(m_bypassFlags.begin() + position);
        const int solo = m_soloIndex.load();
        // A solo behind the gap moves down with its child, from 3 to 2 when 1 is removed. Removing
        // the soloed child itself ends the solo.
        if (solo > position)
            m_soloIndex.store(solo - 1);
        else if (solo == position)
            m_soloIndex.store(-1);
    }
}

std::vector<std::shared_ptr<BaseAudioProcessor>> CompositeAudioProcessor::getProcessors() const
{
    // The caller gets its own list of shared references, which keeps the children alive even if
    // they are removed from the chain.
    return m_processors;
}

bool CompositeAudioProcessor::getBypass(int position) const
{
    if (position < 0 || position >= static_cast<int>(m_bypassFlags.size()))
        return false;
    return m_bypassFlags[static_cast<size_t>(position)]->load();
}

void CompositeAudioProcessor::setBypass(int position, bool bypass)
{
    if (position >= 0 && position < static_cast<int>(m_bypassFlags.size()))
        m_bypassFlags[static_cast<size_t>(position)]->store(bypass);
}

void CompositeAudioProcessor::propertyChanged(int id, const Variant& value)
{
    for (const auto& processor : m_processors)
        processor->setProperty(id, value, true);
}
} // namespace velmor::audio

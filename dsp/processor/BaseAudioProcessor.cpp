/*
 * Gives concrete processors their default behaviour and holds what they share: the parameter list,
 * the listener calls and the saved-state layout. Value changes go through setParameterValue, which
 * drops those too small to matter before it tells the listeners. saveState writes a count, index
 * and value records and, for a processor that is also a BaseCustomData, a tagged section of named
 * elements. loadState reads that layout into memory through StateParser and applies it only after
 * parsing succeeded, with m_loading raised meanwhile.
 */
#include "dsp/processor/BaseAudioProcessor.h"

#include "dsp/processor/BaseCustomData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velmor::audio
{
namespace
{
constexpr const char* parameterIndexMessage = "Parameter index";

// Only sample rate and speakers count, so setFormat treats formats that agree in both as unchanged
// and tells nobody.
bool sameFormat(const AudioFormat& a, const AudioFormat& b)
{
    return a.getSampleRate() == b.getSampleRate() && a.getSpeakers() == b.getSpeakers();
}

// Writes the value's bytes as they lie in memory; false on a short write. Callers spell out T,
// because it fixes the width on the stream that StateParser expects.
template <typename T> bool writeValue(files::OutputStream& stream, T value)
{
    return stream.write(&value, sizeof(T)) == static_cast<int>(sizeof(T));
}

/** Reads a processor state completely before anything is applied, checking every count and
    length against the bytes left, so that a damaged state cannot half-apply. */
class StateParser
{
public:
    explicit StateParser(files::InputStream& stream) : m_stream(stream) {}

    // One stored parameter: 4 bytes of index and 4 of value, the 8 bytes per record that
    // readRecords counts with.
    struct Record
    {
        int32_t index;
        float value;
    };

    std::vector<Record> readRecords()
    {
        const int32_t count = readInt32("parameter count");
        if (count < 0)
            fail("negative parameter count " + std::to_string(count));
        // Widened before multiplying: a count of 300,000,000 needs 2,400,000,000 bytes, which
        // would overflow a 32-bit int and could slip past the check below.
        const long long needed = static_cast<long long>(count) * 8;
        if (needed > bytesLeft())
            fail(std::to_string(count) + " parameter records need " + std::to_string(needed) + " bytes, " +
                 std::to_string(bytesLeft()) + " are left");

        // Allocated only after the count was checked against the stream, so a damaged count cannot
        // ask for more records than the bytes could hold.
        std::vector<Record> records(static_cast<size_t>(count));
        for (auto& record : records)
        {
            record.index = readInt32("parameter index");
            record.value = readFloat();
        }
        return records;
    }

    /** True and the elements when a custom-data section follows; otherwise the position is
        where it was. */
    bool readCustomData(std::vector<ProcessorDataElement>& elements)
    {
        // A state that ends after its parameter records is valid, so this is a plain false and not
        // a failure.
        if (bytesLeft() <= 0)
            return false;
        const long long start = m_stream.getPosition();
        uint64_t tag = 0;
        if (m_stream.read(&tag, sizeof(tag)) != static_cast<int>(sizeof(tag)) ||
            tag != BaseAudioProcessor::customDataTag)
        {
            // The tag read has already moved the stream. Going back leaves bytes that belong to
            // something else for whoever reads next.
            m_stream.setPosition(start);
            return false;
        }

        const int32_t count = readInt32("data element count");
        // An empty section still counts as present, so loadState calls setCustomDataElements with
        // an empty list. A negative count is treated the same way here, while readRecords throws
        // for one.
        if (count <= 0)
            return true;
        // Every element holds at least its two lengths.
        if (static_cast<long long>(count) * 8 > bytesLeft())
            fail(std::to_string(count) + " data elements do not fit in the " + std::to_string(bytesLeft()) +
                 " bytes left");

        elements.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
        {
            const std::vector<char> name = readBlock("data element name");
            const std::vector<char> data = readBlock("data element");
            // The name is built from a range, so zero bytes inside it survive. The size fits an
            // int because readBlock took it from an int32_t.
            elements.emplace_back(std::string(name.begin(), name.end()), data.data(), static_cast<int>(data.size()));
        }
        return true;
    }

private:
    // Clamped at zero, so a position past the end reads as nothing left.
    long long bytesLeft() { return std::max(0LL, m_stream.getLength() - m_stream.getPosition()); }

    [[noreturn]] static void fail(const std::string& what) { throw std::length_error("Processor state: " + what); }

    int32_t readInt32(const char* what)
    {
        int32_t value = 0;
        if (m_stream.read(&value, sizeof(value)) != static_cast<int>(sizeof(value)))
            fail(std::string("missing ") + what);
        return value;
    }

    float readFloat()
    {
        float value = 0.0f;
        if (m_stream.read(&value, sizeof(value)) != static_cast<int>(sizeof(value)))
            fail("missing parameter value");
        return value;
    }

    // Reads a 4-byte length and then that many bytes. The length is checked before the buffer is
    // allocated: a stored length of 10 with 6 bytes left throws. Length 0 gives an empty block
    // without touching the stream again.
    std::vector<char> readBlock(const char* what)
    {
        const int32_t length = readInt32(what);
        if (length < 0)
            fail(std::string("negative length of ") + what);
        if (length > bytesLeft())
            fail(std::string(what) + " of " + std::to_string(length) + " bytes, " + std::to_string(bytesLeft()) +
                 " are left");
        std::vector<char> bytes(static_cast<size_t>(length));
        if (length > 0 && m_stream.read(bytes.data(), length) != length)
            fail(std::string("short ") + what);
        return bytes;
    }

    // Borrowed: the stream must outlive the parser, which loadState ensures by holding its
    // shared_ptr throughout.
    files::InputStream& m_stream;
};

/** Sets the loading flag for a scope, also when it is left by an exception. */
class LoadingScope
{
public:
    explicit LoadingScope(bool& flag) : m_flag(flag) { m_flag = true; }
    // Goes to false rather than back to the earlier value, so a flag raised through setLoading is
    // down after the scope.
    ~LoadingScope() { m_flag = false; }
    // A copy would clear the flag when it died, while the original scope was still running.
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    bool& m_flag;
};
} // namespace

BaseAudioProcessor::~BaseAudioProcessor()
{
    // Drops the pointers only. The parameter objects belong to the derived processor, whose
    // members are already destroyed at this point, so they must not be dereferenced here.
    m_parameters.clear();
    m_listeners.clear();
}

bool BaseAudioProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    if (sameFormat(m_inputFormat, input) && sameFormat(m_outputFormat, output))
        return true;
    if (&m_inputFormat != &input)
        m_inputFormat = input;
    if (&m_outputFormat != &output)
        m_outputFormat = output;
    // Sent after both members are updated, so a listener that asks the processor for its formats
    // sees the new pair.
    m_listeners.call([&](Listener& listener) { listener.formatChanged(m_inputFormat, m_outputFormat); });
    return true;
}

void BaseAudioProcessor::setEstimatedBlockSize(int samples)
{
    m_estimatedBlockSize = samples;
}

ProcessingInfo BaseAudioProcessor::getProcessingInfo() const
{
    return {};
}

int BaseAudioProcessor::getNumOfInputs() const
{
    return 1;
}

int BaseAudioProcessor::getNumOfOutputs() const
{
    return 1;
}

bool BaseAudioProcessor::allowChannelCountChange() const
{
    return false;
}

// Keeps two cases apart: an index outside the list throws, an emptied entry returns null. Callers
// therefore still have to test the pointer.
ProcessorParameter* BaseAudioProcessor::parameterAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_parameters.size()))
        throw std::out_of_range(parameterIndexMessage);
    return m_parameters[static_cast<size_t>(index)];
}

void BaseAudioProcessor::getParameterRange(int index, float& minimum, float& maximum) const
{
    if (auto* parameter = parameterAt(index))
    {
        parameter->getFloatParameterRange(minimum, maximum);
        return;
    }
    minimum = 0.0f;
    maximum = 0.0f;
}

bool BaseAudioProcessor::hasParameter(int index) const
{
    return index >= 0 && index < static_cast<int>(m_parameters.size()) &&
           m_parameters[static_cast<size_t>(index)] != nullptr;
}

float BaseAudioProcessor::getParameterValue(int index) const
{
    auto* parameter = parameterAt(index);
    return parameter != nullptr ? parameter->getAsFloatValue() : 0.0f;
}

void BaseAudioProcessor::setParameterValue(int index, float value, void* sender, bool notify)
{
    auto* parameter = parameterAt(index);
    // Without the finite check a NaN would get through, since its comparison with the threshold
    // below is false.
    if (parameter == nullptr || !std::isfinite(value))
        return;

    const double difference = std::fabs(static_cast<double>(parameter->getAsFloatValue()) - value);
    // With 2 decimal places the step is 0.01 and the threshold 0.005: from 1.00, a request for
    // 1.004 is dropped and one for 1.01 is applied. With 0 places the threshold is 0.5.
    const double step = std::pow(10.0, -parameter->getNumOfDecimalPlaces());
    if (difference <= 0.5 * step)
        return;

    parameter->setFromFloatValue(value);
    if (notify)
        m_listeners.call([&](Listener& listener) { listener.parameterChanged(index, value, sender); });
}

// The start and end calls go out even when setParameterValue drops the change. The parameter's
// m_gestureActive is left alone; only setParameterGesture below works with it.
void BaseAudioProcessor::setParameterValueAndNotifyAsGesture(int index, float value)
{
    m_listeners.call([&](Listener& listener) { listener.parameterStartGesture(index); });
    setParameterValue(index, value, nullptr, true);
    m_listeners.call([&](Listener& listener) { listener.parameterEndGesture(index); });
}

bool BaseAudioProcessor::setParameterGesture(int index, bool active)
{
    auto* parameter = hasParameter(index) ? m_parameters[static_cast<size_t>(index)] : nullptr;
    if (parameter == nullptr || parameter->m_gestureActive == active)
        return false;
    // Set before the listeners are told, so one that calls back with the same state gets false
    // instead of a second round of calls.
    parameter->m_gestureActive = active;
    m_listeners.call([&](Listener& listener)
                     { active ? listener.parameterStartGesture(index) : listener.parameterEndGesture(index); });
    return true;
}

void BaseAudioProcessor::resetParameterValue(int index)
{
    if (auto* parameter = parameterAt(index))
        setParameterValueAndNotifyAsGesture(index, parameter->getDefaultValueAsFloat());
}

ParameterDescription BaseAudioProcessor::getParameterDescription(int index) const
{
    return hasParameter(index) ? m_parameters[static_cast<size_t>(index)]->getDescription() : ParameterDescription();
}

std::string BaseAudioProcessor::formatParameterValue(int index, float value) const
{
    return hasParameter(index) ? m_parameters[static_cast<size_t>(index)]->formatFloatValue(value) : std::string();
}

int BaseAudioProcessor::getNumOfParameters() const
{
    return static_cast<int>(m_parameters.size());
}

void BaseAudioProcessor::reset() {}

void BaseAudioProcessor::flush() {}

void BaseAudioProcessor::setProcessingPosition(int64_t position) {}

// Wraps the block and calls the virtual many-input form, so a processor that overrides only that
// form is served here too. No output at all becomes an empty Signal32.
Signal32 BaseAudioProcessor::process(const Signal32& input, bool bypass)
{
    const std::vector<Signal32> inputs{input};
    std::vector<Signal32> outputs;
    process(inputs, outputs, bypass);
    return outputs.empty() ? Signal32() : outputs.front();
}

void BaseAudioProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    // bypass makes no difference, as the base passes the input through either way.
    outputs = inputs;
}

bool BaseAudioProcessor::analyze(const Signal32& input, bool last)
{
    return false;
}

bool BaseAudioProcessor::saveState(std::shared_ptr<files::OutputStream> stream)
{
    bool written = writeValue<int32_t>(*stream, getNumOfParameters());
    for (int i = 0; i < getNumOfParameters(); ++i)
    {
        // The write stands before the && so that it is attempted even after an earlier failure,
        // while one failure keeps the result false.
        written = writeValue<int32_t>(*stream, i) && written;
        // An empty entry is stored as 0 to keep the count and the records in step. Three entries
        // take 4 + 3 * 8 = 28 bytes.
        written = writeValue<float>(*stream, hasParameter(i) ? getParameterValue(i) : 0.0f) && written;
    }

    // A cast across to a second base class; null for a processor without custom data, whose state
    // then ends after the records.
    if (auto* custom = dynamic_cast<BaseCustomData*>(this))
    {
        std::vector<ProcessorDataElement> elements;
        custom->getCustomDataElements(elements);
        written = writeValue<uint64_t>(*stream, customDataTag) && written;
        written = writeValue<int32_t>(*stream, static_cast<int32_t>(elements.size())) && written;
        for (const auto& element : elements)
        {
            const std::string& name = element.getName();
            auto& data = *element.getData();
            const long long length = data.getLength();
            // Lengths are stored as int32_t; a larger one would not survive the cast below. The
            // parameters and any earlier elements are already on the stream when this throws.
            if (length > INT32_MAX || name.size() > INT32_MAX)
                throw std::length_error("Processor state: data element too large to store");

            written = writeValue<int32_t>(*stream, static_cast<int32_t>(name.size())) && written;
            written =
                stream->write(name.data(), static_cast<int>(name.size())) == static_cast<int>(name.size()) && written;
            written = writeValue<int32_t>(*stream, static_cast<int32_t>(length)) && written;

            // The whole content, whatever the element's position; the position is kept.
            const long long position = data.getPosition();
            // Starts zeroed and is written at full length even after a short read, so the stored
            // length still matches the bytes that follow; the result then reports the failure.
            std::vector<char> bytes(static_cast<size_t>(length));
            data.setPosition(0);
            const int got = length > 0 ? data.read(bytes.data(), static_cast<int>(length)) : 0;
            data.setPosition(position);
            written = got == static_cast<int>(length) && written;
            written = stream->write(bytes.data(), static_cast<int>(length)) == static_cast<int>(length) && written;
        }
    }
    return written;
}

bool BaseAudioProcessor::loadState(std::shared_ptr<files::InputStream> stream)
{
    auto* custom = dynamic_cast<BaseCustomData*>(this);

    StateParser parser(*stream);
    const auto records = parser.readRecords();
    std::vector<ProcessorDataElement> elements;
    // Without custom data support the section is not even looked for, and the stream stays just
    // after the records.
    const bool hasCustomData = custom != nullptr && parser.readCustomData(elements);

    {
        LoadingScope loading(m_loading);
        try
        {
            for (const auto& record : records)
                if (hasParameter(record.index))
                    setParameterValue(record.index, record.value, nullptr, false);
        }
        catch (const std::out_of_range&)
        {
            // Leaves before the custom data is applied and before listeners are told; the scope
            // object lowers the loading flag on the way out.
            return false;
        }
        if (hasCustomData)
            custom->setCustomDataElements(elements);
    }

    // Outside the scope on purpose of order: m_loading is already false when listeners react to
    // the restored settings.
    notifySettingsChanged();
    return true;
}

void BaseAudioProcessor::notifySettingsChanged()
{
    m_listeners.call([&](Listener& listener) { listener.settingsChanged(); });
}

std::string BaseAudioProcessor::getName() const
{
    return {};
}

UUID BaseAudioProcessor::getUniqueIdentifier() const
{
    return stock_uuids::emptyUUID;
}

bool BaseAudioProcessor::hasUserInterface() const
{
    return false;
}

std::shared_ptr<ProcessorUI> BaseAudioProcessor::createUserInterface()
{
    return nullptr;
}

void BaseAudioProcessor::setPaused(bool paused)
{
    // Only stored; the base process does not consult it.
    m_paused = paused;
}

bool BaseAudioProcessor::getPaused() const
{
    return m_paused;
}

void BaseAudioProcessor::addListener(Listener* listener)
{
    m_listeners.add(listener);
}

void BaseAudioProcessor::removeListener(Listener* listener)
{
    m_listeners.remove(listener);
}

void BaseAudioProcessor::addParameter(ProcessorParameter* parameter)
{
    m_parameters.push_back(parameter);
}

void BaseAudioProcessor::makeParameterAbsent(int index)
{
    // Called for its range check alone; the result is not needed.
    parameterAt(index);
    // Nulled rather than erased, so later indices do not shift: emptying entry 1 of 3 leaves the
    // last at 2, and saved records still match.
    m_parameters[static_cast<size_t>(index)] = nullptr;
}
} // namespace velmor::audio

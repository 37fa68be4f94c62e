/*
 * Carries the source and target filters of the deconvolution to and from stored data elements and
 * filter files, checking counts, length and values before a filter is set. Both formats share
 * readCoefficients and checkValues but differ in order: an element has counts, coefficients and
 * then the rate, while a file has id, version, rate, counts and then coefficients. Loading a file
 * also moves the parameter that goes with the filter, and saving builds the whole file in memory
 * before an atomic write.
 */
#include "processors/restoration/TonemendProcessor.h"

#include "core/files/File.h"
#include "core/files/SystemFolders.h"
#include "core/localization/Translator.h"
#include "core/streams/AtomicFileWriter.h"
#include "core/streams/FileStream.h"
#include "dsp/processor/SingleInputProcessing.h"
#include "processors/restoration/TonemendUI.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace velmor::audio
{
using localization::translate;

namespace
{
/** Little-endian values off a byte range; every read says whether the bytes were there. */
class ByteReader
{
public:
    // The reader keeps a pointer into the caller's bytes and copies nothing, so those bytes must
    // outlive it.
    ByteReader(const void* bytes, std::size_t size) : m_bytes(static_cast<const uint8_t*>(bytes)), m_left(size) {}

    template <typename T> bool read(T& value)
    {
        // A failed read changes neither the value nor the position, which lets callers chain reads
        // with || and stop at the first one that falls short.
        if (m_left < sizeof(T))
            return false;
        // Copied bytewise because a field can start at any offset, where reading through a cast
        // pointer could be misaligned.
        std::memcpy(&value, m_bytes, sizeof(T));
        m_bytes += sizeof(T);
        m_left -= sizeof(T);
        return true;
    }
    std::size_t left() const { return m_left; }
    const uint8_t* position() const { return m_bytes; }
    // Does no check of its own: the caller must have compared n with left(), since m_left is
    // unsigned and would wrap to a huge value.
    void skip(std::size_t n) { m_bytes += n, m_left -= n; }

private:
    const uint8_t* m_bytes;
    std::size_t m_left;
};

/** The counts checked against the limits and the bytes left before anything is allocated, then
    the coefficients channel by channel; false with the reason in error. */
bool readCoefficients(ByteReader& reader, int32_t channels, int32_t samples, Signal32& coefficients, std::string& error)
{
    // The signed counts are tested before they are cast. A count of -1 turned into size_t would
    // become enormous and spoil the byte computation below.
    if (channels < 1 || channels > Deconvolution::maximumFilterChannels)
    {
        error = translate("The filter holds an impossible number of channels.");
        return false;
    }
    if (samples < 1 || samples > Deconvolution::maximumFilterCoefficients)
    {
        error = translate("The filter holds an impossible number of coefficients.");
        return false;
    }
    // For example, 2 channels of 4096 coefficients need 2 * 4096 * 4 = 32768 bytes.
    const std::size_t bytes = static_cast<std::size_t>(channels) * static_cast<std::size_t>(samples) * sizeof(float);
    // Only too few bytes are refused here. Extra ones are left to the callers, because in an
    // element the rate still follows the coefficients.
    if (reader.left() < bytes)
    {
        error = translate("The filter ends before its coefficients do.");
        return false;
    }
    coefficients = Signal32(channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        std::memcpy(coefficients.getWritePointer(c), reader.position(), static_cast<std::size_t>(samples) * 4);
        reader.skip(static_cast<std::size_t>(samples) * 4);
    }
    return true;
}

/** The filter's values and rate as the deconvolution takes them. */
bool checkValues(const TonemendProcessor::Filter& filter, std::string& error)
{
    // An empty reason means the filter is accepted; any other is translated here, so callers can
    // show it as it is.
    const auto reason = Deconvolution::checkFilterCoefficients(filter.coefficients, filter.rate, false);
    if (reason.empty())
        return true;
    error = translate(reason);
    return false;
}

/** An element's layout: the counts, the coefficients, then the rate, and nothing after. */
bool readElement(const ProcessorDataElement& element, TonemendProcessor::Filter& filter)
{
    auto& data = *element.getData();
    const auto length = data.getLength();
    // The upper bound of 1 GiB caps the allocation below and keeps the casts of length to int in
    // range.
    if (length <= 0 || length > (1ll << 30))
        return false;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    data.setPosition(0);
    const bool whole = data.read(bytes.data(), static_cast<int>(length)) == static_cast<int>(length);
    // Rewound before the result is looked at, so the element is left at its start whether or not
    // the read succeeded.
    data.setPosition(0);
    if (!whole)
        return false;
    ByteReader reader(bytes.data(), bytes.size());
    int32_t channels = 0;
    int32_t samples = 0;
    // Needed only for the calls; the reason is dropped, since the caller just skips an element it
    // can't use.
    std::string error;
    // The order of these tests is the element's layout, and || stops at the first failure. On
    // false the filter may be partly filled and must not be used.
    if (!reader.read(channels) || !reader.read(samples) ||
        !readCoefficients(reader, channels, samples, filter.coefficients, error) || !reader.read(filter.rate) ||
        reader.left() != 0)
        return false;
    return checkValues(filter, error);
}

ProcessorDataElement makeElement(const char* name, const Signal32& coefficients, double rate)
{
    ProcessorDataElement element(name, coefficients);
    auto& data = *element.getData();
    // The rate is appended after the signal the constructor stored, wherever that left the
    // position. readElement depends on finding it last.
    data.setPosition(data.getLength());
    data.write(&rate, sizeof(rate));
    data.setPosition(0);
    return element;
}

std::string fileNameOf(const files::File& file)
{
    const auto slash = file.getPath().find_last_of('/');
    return slash == std::string::npos ? file.getPath() : file.getPath().substr(slash + 1);
}

// Writes a value's bytes exactly as they lie in memory, so it suits plain numbers only. Fields are
// put one by one, which keeps struct padding out of the file.
template <typename T> void put(std::vector<uint8_t>& bytes, const T& value)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), b, b + sizeof(T));
}
} // namespace

TonemendProcessor::TonemendProcessor()
{
    initializePresetHandling(this);
}
TonemendProcessor::~TonemendProcessor() = default;

std::shared_ptr<ProcessorUI> TonemendProcessor::createUserInterface()
{
    return std::make_shared<TonemendUI>(this);
}

void TonemendProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

void TonemendProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    double rate = 0.0;
    const Signal32 source = getSourceFilter(rate);
    // The source filter is stored only while the estimation is on hold; in another mode it is left
    // out even if one exists. The parameter is rounded first, so a value slightly off the whole
    // number still matches.
    if (!source.isEmpty() && source.getNumSamples() > 0 &&
        std::nearbyint(getParameterValue(estimationMode)) == static_cast<float>(EstimationMode::hold))
        elements.push_back(makeElement(sourceFilterElement, source, rate));
    // In the same way, a target filter that is loaded but not selected as the model is not stored.
    if (std::nearbyint(getParameterValue(targetModel)) == static_cast<float>(TargetModel::custom))
    {
        const Signal32 target = getTargetFilter(rate);
        if (!target.isEmpty() && target.getNumSamples() > 0)
            elements.push_back(makeElement(targetFilterElement, target, rate));
    }
}

void TonemendProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    for (const auto& element : elements)
    {
        const bool source = element.getName() == sourceFilterElement;
        if (!source && element.getName() != targetFilterElement)
            continue;
        // A fresh filter for each element, so nothing of a damaged one carries over. A damaged
        // element is skipped and those after it are still applied.
        Filter filter;
        if (!readElement(element, filter))
            continue;
        std::string error;
        if (source)
            setSourceFilter(filter.coefficients, filter.rate, error);
        else
            setTargetFilter(filter.coefficients, filter.rate, error);
    }
}

bool TonemendProcessor::readFilterFile(const void* bytes, std::size_t size, Filter& filter, std::string& error)
{
    error.clear();
    ByteReader reader(bytes, size);
    uint64_t id = 0;
    int32_t version = 0;
    int32_t channels = 0;
    int32_t samples = 0;
    // The version is read only once the id has matched, and either mismatch gives the same
    // message.
    if (!reader.read(id) || id != filterFileId || !reader.read(version) || version != filterFileVersion)
    {
        error = translate("It is not a filter file of this program's version.");
        return false;
    }
    if (!reader.read(filter.rate) || !reader.read(channels) || !reader.read(samples))
    {
        error = translate("The filter ends before its coefficients do.");
        return false;
    }
    // Both counts must be zero to mean "no filter". With 0 channels and 100 coefficients the code
    // goes on to readCoefficients, which refuses the channel count as impossible.
    if (channels == 0 && samples == 0)
    {
        // What a save without a learned filter writes.
        error = translate("It holds no filter.");
        return false;
    }
    if (!readCoefficients(reader, channels, samples, filter.coefficients, error))
        return false;
    // The coefficients are the last part of a file, so any byte left over contradicts the counts.
    if (reader.left() != 0)
    {
        error = translate("It is longer than its counts say.");
        return false;
    }
    return checkValues(filter, error);
}

std::vector<uint8_t> TonemendProcessor::writeFilterFile(const Filter& filter)
{
    std::vector<uint8_t> bytes;
    const auto& c = filter.coefficients;
    // An empty signal gives two zero counts and no coefficients, the form readFilterFile reports
    // as holding no filter.
    const int32_t channels = c.isEmpty() ? 0 : c.getNumChannels();
    const int32_t samples = c.isEmpty() ? 0 : c.getNumSamples();
    bytes.reserve(filterFileHeaderSize + static_cast<std::size_t>(channels) * static_cast<std::size_t>(samples) * 4);
    // The order and widths must match readFilterFile, which takes 8 bytes for the id and 4 for the
    // version. put writes as many bytes as the constant's type has, so changing the type of either
    // constant changes the format.
    put(bytes, filterFileId);
    put(bytes, filterFileVersion);
    put(bytes, filter.rate);
    put(bytes, channels);
    put(bytes, samples);
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* b = reinterpret_cast<const uint8_t*>(c.getReadPointer(ch));
        bytes.insert(bytes.end(), b, b + static_cast<std::size_t>(samples) * sizeof(float));
    }
    return bytes;
}

bool TonemendProcessor::loadFilterFile(const files::File& file, bool source, std::string& error)
{
    error.clear();
    const std::string name = fileNameOf(file);
    files::FileStream stream;
    if (!stream.open(file, files::FileStream::FileAccess::Read, files::FileStream::FileOpenMode::OpenExisting))
    {
        error = translate("Unable to open the file ") + name + ".";
        return false;
    }
    // A file longer than the largest filter is refused unread.
    const long long largest = static_cast<long long>(filterFileHeaderSize) +
                              4ll * maximumFilterChannels * static_cast<long long>(maximumFilterCoefficients);
    const long long length = stream.getLength();
    Filter filter;
    std::string reason;
    // The length is judged before the buffer is allocated, so neither a failed length query nor a
    // huge file leads to an allocation.
    if (length < 0 || length > largest)
        reason = translate("It is longer than any filter.");
    else
    {
        std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
        // An empty file skips the read and reaches readFilterFile with no bytes, where it fails at
        // the id.
        if (length > 0 && stream.read(bytes.data(), static_cast<int>(length)) != static_cast<int>(length))
            reason = translate("It cannot be read.");
        else
            readFilterFile(bytes.data(), bytes.size(), filter, reason);
    }
    // An empty reason stands for success: readFilterFile clears it at the start and fills it when
    // it refuses, which is why its return value isn't used above.
    if (!reason.empty())
    {
        error = translate("The file ") + name + translate(" does not seem to be a valid filter file.") + " " + reason;
        return false;
    }
    // Checked whole: from here on neither call can refuse. The estimation stops first, so that
    // learning cannot blend into the filter just loaded.
    std::string refused;
    if (source)
    {
        // The parameter is written only when it differs, so loading another filter while already
        // on hold makes no extra gesture.
        if (std::nearbyint(getParameterValue(estimationMode)) != static_cast<float>(EstimationMode::hold))
            setParameterValueAndNotifyAsGesture(estimationMode, static_cast<float>(EstimationMode::hold));
        setSourceFilter(filter.coefficients, filter.rate, refused);
    }
    else
    {
        // Here the filter goes in before the switch, so that the custom model already has the new
        // filter when it is selected.
        setTargetFilter(filter.coefficients, filter.rate, refused);
        if (std::nearbyint(getParameterValue(targetModel)) != static_cast<float>(TargetModel::custom))
            setParameterValueAndNotifyAsGesture(targetModel, static_cast<float>(TargetModel::custom));
    }
    return true;
}

bool TonemendProcessor::saveSourceFilterFile(const files::File& file, std::string& error) const
{
    error.clear();
    Filter filter;
    filter.coefficients = getSourceFilter(filter.rate);
    // Nothing tests for an empty filter: saving without one writes just the header fields, and
    // loadFilterFile later refuses that file.
    const auto bytes = writeFilterFile(filter);
    const auto failed = [&](const std::string& why)
    {
        error = translate("Unable to create the file ") + fileNameOf(file) + "." + (why.empty() ? "" : " " + why);
        return false;
    };
    try
    {
        files::AtomicFileWriter writer(file);
        // The header fields are written in any case, so the buffer is never empty and a count that
        // differs always means a failed write.
        if (writer.getStream()->write(bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
            return failed({});
        // The target is replaced only by this commit, so a short write that returns above leaves
        // an existing file as it was.
        if (!writer.commit())
            return failed(writer.getError());
    }
    catch (const std::exception& failure)
    {
        return failed(failure.what());
    }
    return true;
}

files::File TonemendProcessor::getDefaultFilterFolder()
{
    const std::string folder = files::SystemFolders::getConfigFolder() + "/Tonemend/Filters";
    // A folder that cannot be made leaves the dialog to start elsewhere.
    files::SystemFolders::createFolder(folder);
    return files::File(folder);
}

// Tells whether a target filter exists, not whether the custom model is selected. The rate is
// fetched only because getTargetFilter asks for a place to put it.
bool TonemendProcessor::hasTargetFilter() const
{
    double rate = 0.0;
    const Signal32 target = getTargetFilter(rate);
    return !target.isEmpty() && target.getNumSamples() > 0;
}
} // namespace velmor::audio

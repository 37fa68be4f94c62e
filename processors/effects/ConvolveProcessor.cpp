/*
 * Puts the convolution core into the processor chain by turning its impulse-response file list
 * into bytes and back, and by screening files before they are decoded. The constructor installs a
 * decoder that asks checkFile first and passes accepted files on to the registry decoder. The
 * stored form is a two-byte count, then for each file a four-byte length and the path bytes
 * without terminator, low byte first. Restoring parses into a local list, loads it, builds the
 * report and then tells the listeners, in that order.
 */
#include "processors/effects/ConvolveProcessor.h"

#include "core/localization/Translator.h"
#include "files/codec/ImpulseResponseDecoder.h"
#include "processors/effects/ConvolveUI.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace velmor::audio
{
namespace
{
// The error_code overload turns a failed lookup into false instead of an exception. A folder
// counts as existing here; checkFile is what insists on a regular file.
bool pathExists(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::exists(std::filesystem::path(path), error);
}

/** Reads count bytes from the stream; false when it holds fewer. */
bool readExactly(files::MemoryStream& stream, void* buffer, int count)
{
    return count == 0 || stream.read(buffer, count) == count;
}
} // namespace

ConvolveProcessor::ConvolveProcessor()
{
    Decoder registryDecoder = files::makeImpulseResponseDecoder();
    // The registry decoder is captured by value because the lambda outlives this constructor. A
    // refusal comes back as a response carrying the error text, and the registry decoder is not
    // called.
    setDecoder(
        [registryDecoder](const files::File& file, double maximumSeconds)
        {
            const std::string refusal = checkFile(file);
            if (!refusal.empty())
            {
                DecodedResponse refused;
                refused.error = refusal;
                return refused;
            }
            return registryDecoder(file, maximumSeconds);
        });
    initializePresetHandling(this);
}

ConvolveProcessor::~ConvolveProcessor() = default;

std::shared_ptr<ProcessorUI> ConvolveProcessor::createUserInterface()
{
    return std::make_shared<ConvolveUI>(this);
}

std::string ConvolveProcessor::fileNameOf(const std::string& path)
{
    // Both separators are searched on every platform, so "C:\IR\hall.wav" gives "hall.wav" even
    // where std::filesystem would not split at a backslash.
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string ConvolveProcessor::checkFile(const files::File& file)
{
    const std::string name = fileNameOf(file.getPath());
    std::error_code error;
    // Follows links: what counts is what would be read.
    const std::filesystem::file_status status = std::filesystem::status(file.getPath(), error);
    if (file.getPath().empty() || error || !std::filesystem::exists(status))
        return localization::translate("The file ") + name + localization::translate(" does not exist.");
    // Folders and devices are turned away before the size is asked for, since file_size is only
    // meaningful for regular files.
    if (!std::filesystem::is_regular_file(status))
        return name + localization::translate(" is not a regular file and was not read.");
    const std::uintmax_t size = std::filesystem::file_size(file.getPath(), error);
    // The limit is inclusive: 268435456 bytes still pass, one more is refused. A size that cannot
    // be determined is refused as well.
    if (error || size > static_cast<std::uintmax_t>(maximumFileBytes))
        return name + localization::translate(" is too large for an impulse response and was not read.");
    return {};
}

void ConvolveProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    ProcessorDataElement element(elementName);
    files::MemoryStream& stream = *element.getData();
    const std::vector<files::File> files = getFiles();
    const uint16_t count = static_cast<uint16_t>(files.size());
    const uint8_t countBytes[2] = {static_cast<uint8_t>(count & 0xff), static_cast<uint8_t>(count >> 8)};
    stream.write(countBytes, 2);
    // Runs to the stored count rather than to files.size(), so the number of entries matches the
    // header just written.
    for (size_t i = 0; i < count; ++i)
    {
        const std::string& path = files[i].getPath();
        const uint32_t length = static_cast<uint32_t>(path.size());
        const uint8_t lengthBytes[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
        stream.write(lengthBytes, 4);
        stream.write(path.data(), static_cast<int>(path.size()));
    }
    // Rewound because setCustomDataElements reads from the stream's current position and expects
    // the count there.
    stream.setPosition(0);
    elements.push_back(element);
}

void ConvolveProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    bool matched = false;
    std::vector<files::File> files;
    for (const ProcessorDataElement& element : elements)
    {
        if (element.getName() != elementName || !element.getData())
            continue;
        matched = true;
        // If several elements carry the name, the last one replaces what the earlier ones gave.
        files.clear();
        files::MemoryStream& stream = *element.getData();
        uint8_t countBytes[2] = {};
        if (!readExactly(stream, countBytes, 2))
            continue;
        const int count = countBytes[0] | (countBytes[1] << 8);
        for (int i = 0; i < count; ++i)
        {
            uint8_t lengthBytes[4] = {};
            if (!readExactly(stream, lengthBytes, 4))
            {
                files.clear();
                break;
            }
            // Widened before shifting, since a top byte of 128 or more shifted by 24 would not fit
            // a signed int.
            const uint32_t length =
                static_cast<uint32_t>(lengthBytes[0]) | (static_cast<uint32_t>(lengthBytes[1]) << 8) |
                (static_cast<uint32_t>(lengthBytes[2]) << 16) | (static_cast<uint32_t>(lengthBytes[3]) << 24);
            // The length is checked against the limit and the remaining bytes before the string is
            // allocated, so a damaged length cannot cause a huge allocation and the read below has
            // enough data.
            const long long left = stream.getLength() - stream.getPosition();
            if (length > static_cast<uint32_t>(maximumPathBytes) || static_cast<long long>(length) > left)
            {
                files.clear();
                break;
            }
            std::string path(length, '\0');
            readExactly(stream, path.data(), static_cast<int>(length));
            if (!pathExists(path))
            {
                // Responses kept beside a preset are found there once the preset's folder is current.
                std::error_code error;
                // A stored "/old/hall.wav" is tried as "hall.wav" in the current folder. If that
                // is missing too, the stored path stays in the list and fails with its own error.
                const std::filesystem::path moved = std::filesystem::current_path(error) / fileNameOf(path);
                if (!error && pathExists(moved.string()))
                    path = moved.string();
            }
            files.emplace_back(path);
        }
    }
    // Without a matching element the present list is loaded again; a matching but damaged one sets
    // an empty list.
    const std::vector<std::string> errors = matched ? setFiles(files) : reloadFiles();
    m_loadReport.clear();
    const std::vector<files::File> loaded = getFiles();
    for (size_t i = 0; i < errors.size(); ++i)
    {
        if (errors[i].empty())
            continue;
        const std::string name = i < loaded.size() ? fileNameOf(loaded[i].getPath()) : std::string();
        m_loadReport += (m_loadReport.empty() ? "" : "\n") + name + ": " + errors[i];
    }
    // Told last, so that a listener reading getLoadReport gets the text of this restore.
    for (auto* listener : getListeners())
        listener->settingsChanged();
}
} // namespace velmor::audio

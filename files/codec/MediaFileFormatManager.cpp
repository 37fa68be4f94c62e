/*
 * Turns a path into an opened decoder using a list of registered formats. The extension picks the
 * first decoder to try; when that one refuses the content and the refusal is not final, the
 * platform decoder and the other formats are tried in turn. Registration order therefore decides
 * both which format wins a shared extension and who is asked first afterwards. Error texts are put
 * together from translated templates with placeholders.
 */
#include "files/codec/MediaFileFormatManager.h"

#include "core/localization/Translator.h"
#include "files/aiff/AiffFileFormat.h"
#include "files/codec/BaseAudioDecoder.h"
#include "files/codec/BaseMediaFileFormat.h"
#include "files/ffmpeg/AacFileFormat.h"
#include "files/ffmpeg/FfmpegDecoder.h"
#include "files/flac/FlacFileFormat.h"
#include "files/mp3/Mp3FileFormat.h"
#include "files/ogg/OggFileFormat.h"
#include "files/opus/OpusFileFormat.h"
#include "files/wav/WaveFileFormat.h"
#include "files/wave64/Wave64FileFormat.h"

#include <sys/stat.h>

namespace velmor::files
{
namespace
{
// The search resumes behind the inserted value, so a value that contains the placeholder, such as
// a file named "#FILE#.wav", is not replaced again and cannot cause an endless loop.
std::string replaceAll(std::string text, const std::string& placeholder, const std::string& value)
{
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// Folds only A to Z, independent of the locale; other bytes must match exactly.
bool equalIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}
} // namespace

std::shared_ptr<BaseAudioDecoder> MediaFileFormatManager::createPlatformDecoder() const
{
    return std::make_shared<FfmpegDecoder>();
}

void MediaFileFormatManager::registerDefaultFileFormats()
{
    // Order matters here: an earlier format takes precedence where two list the same extension,
    // and it is also tried earlier on unrecognised content.
    registerFileFormat(std::make_shared<WaveFileFormat>());
    registerFileFormat(std::make_shared<OpusFileFormat>());
    registerFileFormat(std::make_shared<OggFileFormat>());
    registerFileFormat(std::make_shared<AacFileFormat>());
    registerFileFormat(std::make_shared<Mp3FileFormat>());
    registerFileFormat(std::make_shared<FlacFileFormat>());
    registerFileFormat(std::make_shared<AiffFileFormat>());
    registerFileFormat(std::make_shared<Wave64FileFormat>());
}

void MediaFileFormatManager::registerFileFormat(std::shared_ptr<BaseMediaFileFormat> format)
{
    m_formats.push_back(std::move(format));
}

std::shared_ptr<BaseAudioDecoder>
MediaFileFormatManager::createAudioDecoderFromFile(const File& file, std::string& error,
                                                   std::shared_ptr<AnchorSupport> anchors) const
{
    const std::string& path = file.getPath();
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    // Checked ahead of the decoders so that a missing file gets its own message and not a parse
    // error.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
    {
        error = replaceAll(localization::translate("The file #FILE# does not exist."), "#FILE#", name);
        return nullptr;
    }

    const auto dot = path.find_last_of('.');
    // The part behind the last dot counts: "take.one.WAV" gives "WAV", which matches "wav" below.
    const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);

    std::shared_ptr<BaseMediaFileFormat> chosen;
    for (const auto& format : m_formats)
    {
        const FileFilter filter = format->getFileFilter();
        for (const auto& candidate : filter.getExtensions())
        {
            if (equalIgnoringCase(candidate, extension))
            {
                chosen = format;
                break;
            }
        }
        // The inner break leaves only the extension loop; this one stops later formats from
        // replacing the first match.
        if (chosen)
            break;
    }

    // A matching format that cannot read returns null, which ends the search with an error; the
    // platform decoder does not step in for it.
    std::shared_ptr<BaseAudioDecoder> decoder = chosen ? chosen->createAudioDecoder() : createPlatformDecoder();
    if (!decoder)
    {
        // Names the format if one matched, otherwise the extension, or the file when it has no
        // extension.
        const std::string formatName = chosen ? chosen->getName() : extension.empty() ? name : extension;
        error = replaceAll(localization::translate("Unable to create #FORMAT# decoder"), "#FORMAT#", formatName);
        return nullptr;
    }
    // Set before openFile, so that the decoder already has the anchors while it opens the file.
    if (anchors)
        decoder->setAnchorSupport(anchors);
    if (decoder->openFile(file))
        return decoder;
    // A final refusal means the decoder knew the content and others would misread it.
    std::string reason = decoder->getError();
    if (!decoder->isRefusalFinal())
    {
        // The content may be another format's: the fallback and then every other registered
        // decoder may claim it.
        std::vector<std::shared_ptr<BaseAudioDecoder>> others;
        // Without a matching format the platform decoder has just failed, so it is not tried
        // twice.
        if (chosen)
            others.push_back(createPlatformDecoder());
        // MP3 has no header to check: its decoder finds frames in any noise, so only the
        // fallback's probing may take MP3 data under another name.
        for (const auto& format : m_formats)
            if (format != chosen && !dynamic_cast<const Mp3FileFormat*>(format.get()))
                others.push_back(format->createAudioDecoder());
        for (auto& other : others)
        {
            // Formats without a decoder put null in the list.
            if (!other)
                continue;
            if (anchors)
                other->setAnchorSupport(anchors);
            if (other->openFile(file))
                return other;
            // The first reason given is kept, so the decoder chosen by extension has precedence in
            // the message. The text goes into error only after the last attempt fails.
            if (reason.empty())
                reason = other->getError();
        }
    }
    if (reason.empty())
        reason = localization::translate("Its content is not audio in a format that can be read.");
    error = replaceAll(localization::translate("Unable to parse the file #FILE#"), "#FILE#", name) + ". " + reason;
    return nullptr;
}
} // namespace velmor::files

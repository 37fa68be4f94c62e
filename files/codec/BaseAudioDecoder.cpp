/*
 * Shared opening, rate checking and damage notes for the audio decoders. openFile clears the old
 * notes, passes a file stream to the format's openStream and only then checks the sample rate,
 * which is known once the header is parsed. Warnings gather without repeats, so a format may
 * report the same damage on several reads.
 */
#include "files/codec/BaseAudioDecoder.h"

#include "core/localization/Translator.h"
#include "core/streams/FileStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace velmor::files
{
void BaseAudioDecoder::addWarning(const std::string& warning)
{
    if (std::find(m_warnings.begin(), m_warnings.end(), warning) == m_warnings.end())
        m_warnings.push_back(warning);
}

void BaseAudioDecoder::warnEndedEarly(int64_t frame, int64_t stated)
{
    const double rate = getFormat().getSampleRate();
    // Cut to whole milliseconds, not rounded: frame 100000 at 44100 Hz is 2267.57 ms, shown as
    // 0:00:02.267. Without a positive rate the time is shown as zero.
    const auto milliseconds = rate > 0.0 ? static_cast<long long>(static_cast<double>(frame) * 1000.0 / rate) : 0LL;
    char time[48];
    std::snprintf(time, sizeof(time), "%lld:%02lld:%02lld.%03lld", milliseconds / 3600000, milliseconds / 60000 % 60,
                  milliseconds / 1000 % 60, milliseconds % 1000);
    std::string text =
        stated >= 0 ? localization::translate("The file is damaged: its audio ends at #TIME# (sample #SAMPLE# of "
                                              "#LENGTH#). The audio before that point was read.")
                    : localization::translate("The file is damaged: it was cut off, and its audio ends at #TIME# "
                                              "(sample #SAMPLE#). The audio before that point was read.");
    const std::pair<const char*, std::string> values[] = {
        {"#TIME#", time}, {"#SAMPLE#", std::to_string(frame)}, {"#LENGTH#", std::to_string(stated)}};
    // Placeholders are looked up by name, so a translation may reorder them or leave one out, as
    // the text without a stated length does with #LENGTH#.
    for (const auto& [placeholder, value] : values)
        if (const auto at = text.find(placeholder); at != std::string::npos)
            text.replace(at, std::string(placeholder).size(), value);
    addWarning(text);
}

bool BaseAudioDecoder::isSupportedSampleRate(double rate)
{
    // NaN fails both comparisons and is refused too.
    return rate >= lowestSampleRate && rate <= highestSampleRate;
}

std::string BaseAudioDecoder::unsupportedSampleRateMessage(double rate)
{
    char stated[32];
    // Absurd or non-finite rates switch to the short form, such as 1e+15, so the text stays short
    // enough for the buffer.
    std::snprintf(stated, sizeof(stated), std::isfinite(rate) && std::abs(rate) < 1e12 ? "%.0f" : "%.3g", rate);
    std::string text = localization::translate(
        "The file's sample rate of #RATE# Hz is not supported: rates from 1000 to 768000 Hz can be read.");
    if (const auto at = text.find("#RATE#"); at != std::string::npos)
        text.replace(at, 6, stated);
    return text;
}

bool BaseAudioDecoder::openFile(const File& file)
{
    clearNotes();
    m_file = file.getPath();
    auto stream = std::make_shared<FileStream>();
    if (!stream->open(file, FileStream::FileAccess::Read, FileStream::FileOpenMode::OpenExisting))
        return false;
    if (!openStream(stream))
    {
        stream->close();
        return false;
    }
    // A header may state any rate; beyond these the clip's storage and the processors fail.
    const double rate = getFormat().getSampleRate();
    if (!isSupportedSampleRate(rate))
    {
        close();
        setError(unsupportedSampleRateMessage(rate), true);
        return false;
    }
    return true;
}

bool BaseAudioDecoder::openStream(std::shared_ptr<InputStream>)
{
    return false;
}
} // namespace velmor::files

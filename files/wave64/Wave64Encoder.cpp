/*
 * Writes a Wave64 file front to back, going back only to fill in chunk sizes. createStreamEncoder
 * leaves the file chunk and the data chunk inside it open on m_chunkStack, write appends samples
 * while both are open, and completeFile ends the data, adds markers and texts and closes the file
 * chunk last. A non-empty stack also means that a file is in progress. A failed write is
 * remembered in m_failed until the next file is started, so completeFile reports it even when
 * later writes succeed.
 */
#include "files/wave64/Wave64Encoder.h"

#include "core/localization/Translator.h"
#include "core/streams/OutputStream.h"
#include "dsp/signal/NumberFormat.h"
#include "files/metadata/MetadataIds.h"
#include "files/metadata/StringConversion.h"
#include "files/wav/RiffFormatTags.h"
#include "model/content/AnchorSupport.h"

#include <algorithm>
#include <cmath>

namespace velmor::files
{
namespace guids = riff::wave64_guids;

namespace
{
using namespace riff_tags;
} // namespace

Wave64Encoder::Wave64Encoder() = default;

Wave64Encoder::~Wave64Encoder()
{
    finishOnDestruction(!m_chunkStack.empty());
}

// The stream takes an int count, so large data goes out in pieces of at most 1 GiB. A short write
// counts as a failure and the rest is dropped.
void Wave64Encoder::put(const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0)
    {
        const int chunk = static_cast<int>(std::min<size_t>(size, 1u << 30));
        if (m_stream->write(bytes, chunk) != chunk)
        {
            m_failed = true;
            return;
        }
        bytes += chunk;
        size -= static_cast<size_t>(chunk);
    }
}

void Wave64Encoder::putU32(uint32_t value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    put(bytes, 4);
}

void Wave64Encoder::putU64(uint64_t value)
{
    putU32(static_cast<uint32_t>(value));
    putU32(static_cast<uint32_t>(value >> 32));
}

void Wave64Encoder::enterChunk(const guids::Guid& id)
{
    put(id.data(), id.size());
    putU64(0);
    // This is the position of the body, so the size field to be filled in later lies 8 bytes
    // before it.
    m_chunkStack.push_back(m_stream->getPosition());
}

void Wave64Encoder::exitChunk()
{
    exitChunk(true);
}

void Wave64Encoder::exitChunk(bool countPadding)
{
    if (m_chunkStack.empty())
        return;
    const long long body = m_chunkStack.back();
    m_chunkStack.pop_back();
    const long long end = m_stream->getPosition();
    // Alignment follows the stream position, which amounts to aligning the chunk as long as the
    // file begins at a multiple of 8.
    if ((end & 7) != 0)
    {
        const unsigned char zeros[8] = {};
        put(zeros, static_cast<size_t>(8 - (end & 7)));
    }
    const long long after = m_stream->getPosition();
    if (!m_stream->setPosition(body - 8))
    {
        m_failed = true;
        return;
    }
    // With 10 data bytes starting at 112, the end is 122 and the padding runs to 128. The data
    // size becomes 34, where counting the padding would give 40. The decoder's findNextChunk
    // rounds 34 up to 40 and so reaches 128 either way.
    putU64(static_cast<uint64_t>((countPadding ? after : end) - body) + guids::headerSize);
    if (!m_stream->setPosition(after))
        m_failed = true;
}

bool Wave64Encoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    // Sizes are filled in afterwards, so the stream must be able to seek. An encoder with a file
    // in progress refuses a second one.
    if (!stream || !m_chunkStack.empty() || !stream->canSeek())
        return false;

    audio::NumberFormat numberFormat = getNumberFormatSetting();
    const int formatIndex = static_cast<int>(numberFormat);
    if (formatIndex < 0 || formatIndex > 6 || numberFormat == audio::NumberFormat::signed8)
        return false;

    const int channels = format.getNumChannels();
    m_bytesPerSample = audio::numberFormatBytesPerSample[formatIndex];
    const double rate = std::round(format.getSampleRate());
    // The block align field has 16 bits: 8191 channels of float64 take 65528 bytes and fit, 8192
    // do not. The negated range test also refuses a NaN rate.
    if (channels < 1 || channels * m_bytesPerSample > 0xFFFF || !(rate >= 1.0 && rate <= 4294967295.0))
        return false;

    m_stream = std::move(stream);
    m_format = format;
    m_failed = false;
    m_channels = channels;
    m_blockAlign = channels * m_bytesPerSample;
    m_isFloat = numberFormat == audio::NumberFormat::float32 || numberFormat == audio::NumberFormat::float64;
    m_conversion.setFormat(numberFormat, false);
    const bool extensible = channels > 2;
    const uint16_t tag = extensible ? tagExtensible : m_isFloat ? tagIeeeFloat : tagPcm;
    const auto sampleRate = static_cast<uint32_t>(rate);

    enterChunk(guids::Riff);
    put(guids::Wave.data(), 16);
    enterChunk(guids::Fmt);
    const uint16_t bits = static_cast<uint16_t>(m_bytesPerSample * 8);
    const unsigned char head[16] = {static_cast<unsigned char>(tag),
                                    static_cast<unsigned char>(tag >> 8),
                                    static_cast<unsigned char>(channels),
                                    static_cast<unsigned char>(channels >> 8),
                                    static_cast<unsigned char>(sampleRate),
                                    static_cast<unsigned char>(sampleRate >> 8),
                                    static_cast<unsigned char>(sampleRate >> 16),
                                    static_cast<unsigned char>(sampleRate >> 24),
                                    0,
                                    0,
                                    0,
                                    0,
                                    static_cast<unsigned char>(m_blockAlign),
                                    static_cast<unsigned char>(m_blockAlign >> 8),
                                    static_cast<unsigned char>(bits),
                                    static_cast<unsigned char>(bits >> 8)};
    put(head, 8);
    putU32(static_cast<uint32_t>(static_cast<uint64_t>(sampleRate) * static_cast<uint64_t>(m_blockAlign)));
    put(head + 12, 4);
    if (!extensible)
    {
        const unsigned char none[2] = {};
        put(none, 2);
    }
    else
    {
        // The leading speakers in the usual order; readers guess the layout without a mask.
        const uint32_t mask = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1u;
        // 22 is the number of bytes that follow this field: 2 for the valid bits, 4 for the mask
        // and 16 for the sub-format.
        const unsigned char extension[6] = {
            22, 0, static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8), 0, 0};
        put(extension, 4);
        // Six channels give 0x3F. From 32 channels on the mask is a constant, because shifting a
        // 32-bit value by 32 is undefined.
        putU32(mask);
        put(m_isFloat ? subtypeIeeeFloat : subtypePcm, 16);
    }
    exitChunk();
    enterChunk(guids::Data);
    if (m_failed)
    {
        resetEncoder();
        return false;
    }
    return true;
}

int Wave64Encoder::write(const audio::Signal32& block)
{
    if (m_chunkStack.size() != 2 || block.getNumChannels() != m_channels || block.getNumSamples() <= 0)
        return 0;
    if (!m_isFloat)
        detectClipping(block);
    const int frames = block.getNumSamples();
    const size_t bytes = interleave(block, m_conversion, m_buffer);
    // The flag is cleared so that the return value tells of this block alone, then joined with the
    // old value so that an earlier failure is not forgotten.
    const bool failedBefore = m_failed;
    m_failed = false;
    put(m_buffer.data(), bytes);
    const bool failed = m_failed;
    m_failed = failedBefore || failed;
    return failed ? 0 : frames;
}

bool Wave64Encoder::closeEncoder()
{
    return closeWith(
        !m_chunkStack.empty(), [this] { return completeFile(); }, [this] { resetEncoder(); });
}

void Wave64Encoder::abandon()
{
    resetEncoder();
    BaseAudioEncoder::abandon();
}

// m_failed is left as it is; createStreamEncoder clears it for the next file.
void Wave64Encoder::resetEncoder()
{
    m_stream.reset();
    m_chunkStack.clear();
    m_buffer.clear();
    m_buffer.shrink_to_fit();
}

bool Wave64Encoder::completeFile()
{
    // Has to come first: the data chunk is on top of the stack, and anything written before it is
    // closed would count as samples.
    exitChunk(false);
    if (m_anchors)
        writeMarkers();
    if (hasPropertyIn(metadata::title, metadata::lastText))
        writeInfo();
    // The file chunk is what remains; for a file that starts at position 0 its size comes out as
    // the whole length.
    while (!m_chunkStack.empty())
        exitChunk();
    m_stream->flush();
    return !m_failed;
}

void Wave64Encoder::writeMarkers()
{
    const auto marked = m_anchors->getAnchorList({AnchorType::label, AnchorType::regionMarker});
    if (marked.empty())
        return;
    enterChunk(guids::Marker);
    putU32(static_cast<uint32_t>(marked.size()));
    uint64_t id = 1;
    for (const auto& anchor : marked)
    {
        const std::u16string name =
            StringConversion::convertToUTF16(anchor->getProperty<std::string>(Anchor::nameProperty, std::string()));
        // Four 64-bit fields, id, position, length and name size, make up the 32 bytes that the
        // decoder's readMarkers takes at once.
        putU64(id++);
        putU64(static_cast<uint64_t>(anchor->m_position));
        putU64(static_cast<uint64_t>(anchor->m_length));
        // Counts bytes and includes the terminator: "Take" gives (4 + 1) * 2 = 10, an empty name
        // gives 2.
        putU64((name.size() + 1) * 2);
        for (const char16_t unit : name)
        {
            const unsigned char bytes[2] = {static_cast<unsigned char>(unit), static_cast<unsigned char>(unit >> 8)};
            put(bytes, 2);
        }
        const unsigned char zero[2] = {};
        put(zero, 2);
    }
    exitChunk();
}

void Wave64Encoder::writeInfo()
{
    enterChunk(guids::List);
    put("INFO", 4);
    for (const auto& entry : infoEntries)
    {
        if (!hasProperty(entry.property))
            continue;
        const std::string text = getProperty<std::string>(entry.property, std::string());
        put(entry.id, 4);
        // The terminating zero is counted and the next entry follows directly, as the decoder's
        // readInfo expects: "Song" is stored with size 5 and its entry takes 13 bytes.
        putU32(static_cast<uint32_t>(text.size() + 1));
        put(text.c_str(), text.size() + 1);
    }
    exitChunk();
}

void Wave64Encoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    addUnstoredMetadataWarnings(warnings, true);
}
} // namespace velmor::files

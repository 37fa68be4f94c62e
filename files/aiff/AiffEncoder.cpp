/*
 * Writes an AIFF file front to back and goes back only to fill in numbers that are known late.
 * m_chunkStack holds the data position of each open chunk: enterChunk pushes it behind a zero
 * size, and exitChunk pops it and writes the real size. createStreamEncoder leaves FORM and SSND
 * open, write appends samples to SSND, and completeFile closes it, adds markers and texts and
 * patches the frame count. A non-empty stack is what marks a file as open. Write errors gather in
 * m_failed, which decides the result of completeFile.
 */
#include "files/aiff/AiffEncoder.h"

#include "core/localization/Translator.h"
#include "core/streams/OutputStream.h"
#include "files/metadata/MetadataIds.h"
#include "model/content/AnchorSupport.h"

#include <algorithm>
#include <cmath>

namespace velmor::files
{
namespace
{
struct WrittenText
{
    aiff::ChunkSpecifier id;
    int property;
};

const WrittenText writtenTextChunks[] = {
    {"NAME", metadata::title}, {"AUTH", metadata::artist}, {"(c) ", metadata::copyright}, {"ANNO", metadata::comment}};

// AIFF has no standard text chunks for these, so they are nested inside our application chunk.
const WrittenText writtenApplicationTexts[] = {{"GENR", metadata::genre},
                                               {"ALBM", metadata::album},
                                               {"DATE", metadata::date},
                                               {"ISRC", metadata::isrc},
                                               {"TRCK", metadata::trackNumber}};
} // namespace

AiffEncoder::AiffEncoder() = default;

AiffEncoder::~AiffEncoder()
{
    // Has to run here and not in the base destructor: by then the chunk stack and the stream are
    // gone.
    finishOnDestruction(!m_chunkStack.empty());
}

// Builds a big-endian 80-bit float: sign and exponent in two bytes, then the mantissa with its
// explicit leading one. For 44100 the highest set bit is 15, so the exponent bytes are 40 0E, and
// 44100 << 16 gives the mantissa bytes AC 44 00 00.
void AiffEncoder::encodeSampleRate(double rate, unsigned char bytes[10])
{
    std::fill(bytes, bytes + 10, 0);
    // The negated test sends NaN here too; the bytes encode 1.0. It also keeps zero out of the
    // loop below, which needs a set bit to stop.
    if (!(rate > 1.0))
    {
        bytes[0] = 0x3F;
        bytes[1] = 0xFF;
        bytes[2] = 0x80;
        return;
    }
    const auto whole = static_cast<uint32_t>(rate);
    int highest = 31;
    while ((whole >> highest) == 0)
        --highest;
    const uint32_t mantissa = whole << (31 - highest);
    bytes[0] = 0x40;
    bytes[1] = static_cast<unsigned char>(highest - 1);
    for (int i = 0; i < 4; ++i)
        bytes[2 + i] = static_cast<unsigned char>(mantissa >> (24 - 8 * i));
}

void AiffEncoder::put(const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0)
    {
        // The count is passed as an int, so a large block goes out in pieces of at most 2^30
        // bytes.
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

void AiffEncoder::putU16(uint16_t value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    put(bytes, 2);
}

void AiffEncoder::putU32(uint32_t value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    put(bytes, 4);
}

void AiffEncoder::enterChunk(const aiff::ChunkSpecifier& id)
{
    put(id.chars, 4);
    putU32(0);
    // The position just after the size field, so exitChunk finds that field four bytes before it.
    m_chunkStack.push_back(m_stream->getPosition());
}

void AiffEncoder::exitChunk()
{
    if (m_chunkStack.empty())
        return;
    const long long body = m_chunkStack.back();
    m_chunkStack.pop_back();
    const long long end = m_stream->getPosition();
    // Chunks are padded to an even length. The text "ab" with its zero byte makes 3 bytes: the
    // size field says 3, one pad byte follows, and the enclosing chunk's size includes that pad.
    if (((end - body) & 1) != 0)
    {
        const unsigned char pad = 0;
        put(&pad, 1);
    }
    const long long after = m_stream->getPosition();
    if (!m_stream->setPosition(body - 4))
    {
        m_failed = true;
        return;
    }
    putU32(static_cast<uint32_t>(std::min<long long>(end - body, 0xFFFFFFFFLL)));
    // Back to the end, or the next chunk would overwrite this one's data.
    if (!m_stream->setPosition(after))
        m_failed = true;
}

bool AiffEncoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    // Seeking is required because sizes and the frame count are filled in afterwards. A second
    // call while a file is open is refused.
    if (!stream || !m_chunkStack.empty() || !stream->canSeek())
        return false;
    audio::NumberFormat numberFormat = getNumberFormatSetting();
    const int formatIndex = static_cast<int>(numberFormat);
    const int channels = format.getNumChannels();
    const double rate = format.getSampleRate();
    // The index must be in range before it is used in the sample size table below, and the negated
    // rate test refuses NaN too.
    if (formatIndex < 0 || formatIndex > 6 || channels < 1 || channels > 0x7FFF || !(rate < 1073741824.0))
        return false;
    // AIFF stores 8-bit samples signed.
    if (numberFormat == audio::NumberFormat::unsigned8)
        numberFormat = audio::NumberFormat::signed8;

    m_stream = std::move(stream);
    m_format = format;
    m_failed = false;
    m_framesWritten = 0;
    m_channels = channels;
    m_conversion.setFormat(numberFormat, true);
    const int bytesPerSample = audio::numberFormatBytesPerSample[static_cast<int>(numberFormat)];
    m_blockSize = channels * bytesPerSample;
    m_isFloat = numberFormat == audio::NumberFormat::float32 || numberFormat == audio::NumberFormat::float64;

    enterChunk("FORM");
    put(m_isFloat ? "AIFC" : "AIFF", 4);
    if (m_isFloat)
    {
        // AIFF-C readers expect the version chunk first.
        enterChunk("FVER");
        putU32(0xA2805140u);
        exitChunk();
    }
    enterChunk("COMM");
    putU16(static_cast<uint16_t>(channels));
    // The frame count is unknown until the last block, so completeFile returns to this position.
    m_frameCountPosition = m_stream->getPosition();
    putU32(0);
    putU16(static_cast<uint16_t>(bytesPerSample * 8));
    unsigned char rateBytes[10];
    encodeSampleRate(rate, rateBytes);
    put(rateBytes, 10);
    if (m_isFloat)
    {
        put(numberFormat == audio::NumberFormat::float32 ? "fl32" : "fl64", 4);
        put("\0", 1); // an empty counted name, padded to an even length
        put("\0", 1);
    }
    exitChunk();
    enterChunk("SSND");
    // The offset and block size fields of SSND; both zero, so the samples follow directly.
    putU32(0);
    putU32(0);
    if (m_failed)
    {
        // Empties the chunk stack, so a failed header does not leave the encoder looking open.
        resetEncoder();
        return false;
    }
    return true;
}

int AiffEncoder::write(const audio::Signal32& block)
{
    // Two open chunks, FORM and SSND, mean that the header is written and samples may follow.
    if (m_chunkStack.size() != 2 || block.getNumChannels() != m_channels || block.getNumSamples() <= 0)
        return 0;
    // Only integer formats are checked, since float samples can hold values beyond full scale.
    if (!m_isFloat)
        detectClipping(block);
    const int frames = block.getNumSamples();
    const size_t bytes = interleave(block, m_conversion, m_buffer);
    // The flag is cleared so that the return value speaks of this block alone, then merged back so
    // that an earlier error still fails the close.
    const bool failedBefore = m_failed;
    m_failed = false;
    put(m_buffer.data(), bytes);
    const bool failed = m_failed;
    m_failed = failedBefore || failed;
    if (failed)
        return 0;
    m_framesWritten += static_cast<uint32_t>(frames);
    return frames;
}

void AiffEncoder::putTextChunk(const aiff::ChunkSpecifier& id, const std::string& text)
{
    enterChunk(id);
    // The terminating zero byte is part of the chunk's data and counts in its size.
    put(text.c_str(), text.size() + 1);
    exitChunk();
}

bool AiffEncoder::completeFile()
{
    exitChunk(); // SSND

    std::vector<std::shared_ptr<Anchor>> markers;
    if (m_anchors)
    {
        for (const auto& anchor :
             m_anchors->getAnchorList({AnchorType::label, AnchorType::regionMarker, AnchorType::samplerLoop}))
        {
            // The marker count and ids have 16 bits and positions 32, so an anchor that does not
            // fit is left out. An anchor's index in this list becomes its marker id, which the
            // region entries refer to later; the list must not be reordered in between.
            if (markers.size() < 0xFFFF && anchor->m_position >= 0 && anchor->m_position <= 0xFFFFFFFFLL)
                markers.push_back(anchor);
        }
    }
    if (!markers.empty())
    {
        enterChunk("MARK");
        putU16(static_cast<uint16_t>(markers.size()));
        for (size_t i = 0; i < markers.size(); ++i)
        {
            std::string name = markers[i]->getProperty<std::string>(Anchor::nameProperty, std::string());
            // The length is stored in a single byte.
            if (name.size() > 255)
                name.resize(255);
            putU16(static_cast<uint16_t>(i));
            putU32(static_cast<uint32_t>(markers[i]->m_position));
            const auto count = static_cast<unsigned char>(name.size());
            put(&count, 1);
            put(name.data(), name.size());
            // The count byte and the name together must have an even length: "Intro" takes 1 + 5
            // bytes and needs no pad, "Verb" takes 1 + 4 and gets one.
            if ((name.size() & 1) == 0)
                put("\0", 1);
        }
        exitChunk();
    }

    for (const auto& entry : writtenTextChunks)
    {
        if (hasProperty(entry.property))
            putTextChunk(entry.id, getProperty<std::string>(entry.property, std::string()));
    }

    bool hasRegions = false;
    for (const auto& marker : markers)
        hasRegions = hasRegions || marker->m_type == AnchorType::regionMarker;
    bool hasTexts = false;
    for (const auto& entry : writtenApplicationTexts)
        hasTexts = hasTexts || hasProperty(entry.property);
    // The application chunk is written only when it has something to hold.
    if (hasRegions || hasTexts)
    {
        enterChunk("APPL");
        put(aiff::applicationSignature.chars, 4);
        for (const auto& entry : writtenApplicationTexts)
        {
            if (hasProperty(entry.property))
                putTextChunk(entry.id, getProperty<std::string>(entry.property, std::string()));
        }
        if (hasRegions)
        {
            // A MARK entry has no length, so a region's length is kept here: a 32-bit count, then
            // a 16-bit marker id and a 32-bit length for each region. Two regions take 4 + 2 * 6 =
            // 16 bytes.
            enterChunk("REGN");
            uint32_t count = 0;
            for (const auto& marker : markers)
                count += marker->m_type == AnchorType::regionMarker ? 1 : 0;
            putU32(count);
            for (size_t i = 0; i < markers.size(); ++i)
            {
                if (markers[i]->m_type != AnchorType::regionMarker)
                    continue;
                putU16(static_cast<uint16_t>(i));
                putU32(static_cast<uint32_t>(std::clamp<long long>(markers[i]->m_length, 0, 0xFFFFFFFFLL)));
            }
            exitChunk();
        }
        exitChunk();
    }

    // Closes FORM last, so its size covers all the chunks above. exitChunk pops before it can
    // fail, so the loop ends even on a broken stream.
    while (!m_chunkStack.empty())
        exitChunk();
    const long long end = m_stream->getPosition();
    if (!m_stream->setPosition(m_frameCountPosition))
        m_failed = true;
    else
    {
        putU32(m_framesWritten);
        if (!m_stream->setPosition(end))
            m_failed = true;
    }
    m_stream->flush();
    return !m_failed;
}

bool AiffEncoder::closeEncoder()
{
    return closeWith(
        !m_chunkStack.empty(), [this] { return completeFile(); }, [this] { resetEncoder(); });
}

void AiffEncoder::abandon()
{
    // The stack is emptied first, so the destructor later finds no open file to finish.
    resetEncoder();
    BaseAudioEncoder::abandon();
}

void AiffEncoder::resetEncoder()
{
    m_stream.reset();
    m_chunkStack.clear();
    m_buffer.clear();
    m_buffer.shrink_to_fit();
}

void AiffEncoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    addUnstoredMetadataWarnings(warnings, false);
}
} // namespace velmor::files

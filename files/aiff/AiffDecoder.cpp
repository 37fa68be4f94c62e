/*
 * Opens AIFF and AIFC streams: it works out the sample layout, the playable length and the text
 * properties, and leaves the stream at the first sample. openStream drives everything, with
 * parseCommon first because a file without a usable format is refused before its metadata is read.
 * Chunks may come in any order, so each lookup seeks back to the first chunk and walks forward
 * with findNextChunk. Markers become anchors and are also kept by id in m_markers, through which
 * the application chunk later turns some of them into regions.
 */
#include "files/aiff/AiffDecoder.h"

#include "core/streams/InputStream.h"
#include "files/codec/ByteOrder.h"
#include "files/metadata/MetadataIds.h"
#include "model/content/AnchorSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmor::files
{
namespace
{
using bytes::be16;
using bytes::be32;

// The chunks follow the 12 bytes of "FORM", the form's size and its type.
constexpr long long firstChunk = 12;

// Takes the whole buffer when it holds no zero; the length bound keeps the scan inside it.
std::string textUpToZero(const std::vector<char>& bytes)
{
    return std::string(bytes.data(), strnlen(bytes.data(), bytes.size()));
}

struct TextChunk
{
    aiff::ChunkSpecifier id;
    int property;
};

const TextChunk textChunks[] = {
    {"NAME", metadata::title}, {"AUTH", metadata::artist}, {"(c) ", metadata::copyright}, {"ANNO", metadata::comment}};

// Entries inside the application chunk, not chunks of their own, so readApplicationChunk matches
// them in its loop and findNextChunk never looks for them.
const TextChunk applicationTexts[] = {{"GENR", metadata::genre},
                                      {"ALBM", metadata::album},
                                      {"DATE", metadata::date},
                                      {"ISRC", metadata::isrc},
                                      {"TRCK", metadata::trackNumber}};

/** The number format and byte order of a sample size under a compression type; false when
    the pair does not describe samples we can read. */
bool conversionFor(const unsigned char* type, int bits, audio::NumberFormat& format, bool& bigEndian)
{
    bigEndian = true;
    // Rounds the sample size up to whole bytes, so 12-bit samples are read as signed16 and 20-bit
    // ones as signed24. Sizes below 1 are refused by parseCommon before this is called.
    auto twosComplement = [&](bool big)
    {
        bigEndian = big;
        // Samples narrower than a byte are stored left-justified and signed, as 8-bit ones.
        if (bits >= 1 && bits <= 8)
            format = audio::NumberFormat::signed8;
        else if (bits <= 16)
            format = audio::NumberFormat::signed16;
        else if (bits <= 24)
            format = audio::NumberFormat::signed24;
        else if (bits <= 32)
            format = audio::NumberFormat::signed32;
        else
            return false;
        return true;
    };
    auto is = [type](const char* name) { return type != nullptr && std::memcmp(type, name, 4) == 0; };

    // A null type stands for a common chunk too short to name a compression, which means plain
    // big-endian samples.
    if (type == nullptr || is("NONE") || is("twos"))
        return twosComplement(true);
    if (is("sowt"))
        return twosComplement(false);
    if (is("raw "))
    {
        format = audio::NumberFormat::unsigned8;
        return bits >= 1 && bits <= 8;
    }
    if (is("in24") || is("IN24"))
    {
        format = audio::NumberFormat::signed24;
        return bits == 24;
    }
    if (is("in32") || is("IN32"))
    {
        format = audio::NumberFormat::signed32;
        return bits == 32;
    }
    if (is("fl32") || is("FL32"))
    {
        format = audio::NumberFormat::float32;
        return bits == 32;
    }
    if (is("fl64") || is("FL64"))
    {
        format = audio::NumberFormat::float64;
        return bits == 64;
    }
    return false;
}
} // namespace

AiffDecoder::AiffDecoder() = default;

AiffDecoder::~AiffDecoder() = default;

// Searches forward from the current position, which must be the start of a chunk header. On a
// match the stream stands at the chunk's body. A result of 0 means not found, but also a matching
// chunk that is empty, so callers treat both alike.
uint32_t AiffDecoder::findNextChunk(const aiff::ChunkSpecifier& id)
{
    for (;;)
    {
        unsigned char header[8];
        if (!readBytes(header, 8))
            return 0;
        const uint32_t size = be32(header + 4);
        if (id.matches(header))
            return size;
        // Chunks are padded to an even length that the size field leaves out: a size of 5 moves on
        // by 6 bytes.
        const long long next = m_stream->getPosition() + size + (size & 1);
        if (next > m_streamLength || !seek(next))
            return 0;
    }
}

bool AiffDecoder::readGlobalMetaData(const aiff::ChunkSpecifier& id, std::string& text)
{
    if (!seek(firstChunk))
        return false;
    const uint32_t size = findNextChunk(id);
    // The size comes from the file, so it is checked against the limit and the bytes left before
    // it decides an allocation.
    if (size == 0 || size > maximumTextSize || size > m_streamLength - m_stream->getPosition())
        return false;
    std::vector<char> bytes(size);
    if (!readBytes(bytes.data(), size))
        return false;
    text = textUpToZero(bytes);
    return true;
}

// Expects the stream just after an entry's id, at its size field. After a successful read it
// leaves the stream at the next entry, past the pad byte of an odd-sized text.
std::string AiffDecoder::readLocalMetaData()
{
    unsigned char sizeBytes[4];
    if (!readBytes(sizeBytes, 4))
        return {};
    const uint32_t size = be32(sizeBytes);
    if (size > maximumTextSize || size > m_streamLength - m_stream->getPosition())
        return {};
    std::vector<char> bytes(size);
    if (!readBytes(bytes.data(), size))
        return {};
    if ((size & 1) != 0)
        seek(m_stream->getPosition() + 1);
    return textUpToZero(bytes);
}

bool AiffDecoder::openStream(std::shared_ptr<InputStream> stream)
{
    clearNotes();
    if (!stream)
        return false;
    m_stream = std::move(stream);
    m_position = 0;
    m_length = 0;
    m_streamLength = m_stream->getLength();
    unsigned char header[12];
    if (m_streamLength < 16 || !seek(0) || !readBytes(header, 12) || std::memcmp(header, "FORM", 4) != 0 ||
        (std::memcmp(header + 8, "AIFF", 4) != 0 && std::memcmp(header + 8, "AIFC", 4) != 0))
        return false;
    // A failure here refuses the file, whereas missing or damaged texts, markers and application
    // data below only leave those details out.
    if (!parseCommon())
        return false;

    for (const auto& chunk : textChunks)
    {
        std::string text;
        if (readGlobalMetaData(chunk.id, text))
            setProperty(chunk.property, text, true);
    }
    if (m_anchors)
    {
        // Must run before readApplicationChunk, whose regions refer to markers by id.
        readMarkers();
        readApplicationChunk();
    }
    // The metadata lookups have moved the stream, so it is put back at the first sample for
    // decoding.
    return seek(m_dataOffset);
}

bool AiffDecoder::parseCommon()
{
    if (!seek(firstChunk))
        return false;
    const uint32_t commSize = findNextChunk("COMM");
    unsigned char comm[22] = {};
    // 18 bytes hold channels, frames, sample size and rate; four more hold the compression type
    // when the chunk has it.
    if (commSize < 18 || !readBytes(comm, commSize >= 22 ? 22 : 18))
        return false;
    m_channels = static_cast<int16_t>(be16(comm));
    const uint32_t frames = be32(comm + 2);
    const int bits = static_cast<int16_t>(be16(comm + 6));
    const unsigned char* rate = comm + 8;
    if (m_channels < 1 || bits < 1)
        return false;
    // The rate is an 80-bit float of any size; one too large to be played is refused as such
    // (opening the file refuses those too low to be).
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | rate[2 + i];
    const int exponent = ((rate[0] & 0x7f) << 8) | rate[1];
    // The mantissa has 63 bits below its leading one and the exponent is biased by 16383. A
    // negative rate becomes -1 so that it passes the upper limit check and is refused by the sign
    // and exponent test after it.
    const double stated =
        (rate[0] & 0x80) != 0 ? -1.0 : std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    if (stated > highestSampleRate)
    {
        setError(unsupportedSampleRateMessage(stated), true);
        return false;
    }
    // Accepts only positive rates of the exponent range from 2 Hz up, and keeps the shift below
    // between 2 and 30.
    if (rate[0] != 0x40 || rate[1] > 28)
        return false;
    // The top 32 mantissa bits are enough for a whole number of Hz, and any fraction is dropped.
    // For 44100 the exponent bytes are 40 0E and the mantissa starts AC440000; shifted right by 30
    // - 14 = 16 it gives AC44, which is 44100.
    const uint32_t sampleRate = be32(rate + 2) >> (30 - rate[1]);
    if (sampleRate < minimumSampleRate)
        return false;

    audio::NumberFormat format = audio::NumberFormat::signed16;
    bool bigEndian = true;
    if (!conversionFor(commSize >= 22 ? comm + 18 : nullptr, bits, format, bigEndian))
        return false;
    m_conversion.setFormat(format, bigEndian);
    setProperty(metadata::numberFormat, format, true);
    m_blockAlign = m_channels * audio::numberFormatBytesPerSample[static_cast<int>(format)];

    // Starts over from the first chunk, as the sound data may stand before the common chunk.
    if (!seek(firstChunk))
        return false;
    const uint32_t ssndSize = findNextChunk("SSND");
    unsigned char ssnd[8];
    if (ssndSize < 8 || !readBytes(ssnd, 8))
        return false;
    // Counted from the end of the chunk's 8-byte header fields, where the stream now stands.
    const uint32_t offset = be32(ssnd);
    m_dataOffset = m_stream->getPosition() + offset;
    // A truncated file or a wrong frame count must not send reading past the samples there.
    const long long inChunk = offset <= ssndSize - 8 ? static_cast<long long>(ssndSize - 8 - offset) : 0;
    const long long inFile = std::max(0LL, m_streamLength - m_dataOffset);
    // The smallest of the three limits wins, and an incomplete last frame is dropped. With 4-byte
    // frames, 4002 bytes in the chunk and 1200 frames stated, the length is 1000 and the early end
    // is reported below.
    m_length = std::min<int64_t>(frames, std::min(inChunk, inFile) / m_blockAlign);

    m_format = audio::AudioFormat();
    m_format.createDefaultChannelMapping(m_channels);
    m_format.setSampleRate(static_cast<double>(sampleRate));
    if (m_length < static_cast<int64_t>(frames))
        warnEndedEarly(m_length, frames);
    return true;
}

// Reads markers until the count is reached or one does not fit the chunk; those read before that
// stay in the anchor list.
void AiffDecoder::readMarkers()
{
    m_markers.clear();
    if (!seek(firstChunk))
        return;
    const uint32_t size = findNextChunk("MARK");
    const long long end = std::min<long long>(m_streamLength, m_stream->getPosition() + size);
    unsigned char countBytes[2];
    if (size < 2 || !readBytes(countBytes, 2))
        return;
    for (int i = 0, count = be16(countBytes); i < count; ++i)
    {
        unsigned char fields[7];
        if (m_stream->getPosition() + 7 > end || !readBytes(fields, 7))
            return;
        const uint8_t length = fields[6];
        // The length byte and the name together take an even number of bytes: a 4-letter name has
        // one pad byte after it, a 5-letter name none.
        const long long nameEnd = m_stream->getPosition() + length + ((length & 1) == 0 ? 1 : 0);
        if (nameEnd > end)
            return;
        std::vector<char> name(length);
        if (!readBytes(name.data(), length) || !seek(nameEnd))
            return;
        auto anchor = std::make_shared<Anchor>(AnchorType::label, static_cast<long long>(be32(fields + 2)), 0);
        anchor->setProperty(Anchor::nameProperty, std::string(name.begin(), name.end()), false);
        m_anchors->appendAnchor(anchor);
        // The same anchor as in the list, so a later change through this map shows there too. When
        // an id repeats, the last marker holds it.
        m_markers[be16(fields)] = anchor;
    }
}

void AiffDecoder::readApplicationChunk()
{
    if (!seek(firstChunk))
        return;
    const uint32_t size = findNextChunk("APPL");
    const long long end = std::min<long long>(m_streamLength, m_stream->getPosition() + size);
    unsigned char signature[4];
    if (size < 4 || !readBytes(signature, 4) || !aiff::applicationSignature.matches(signature))
        return;
    while (m_stream->getPosition() + 8 <= end)
    {
        // Only the id is read here, because readLocalMetaData reads the size field of a text entry
        // itself.
        unsigned char id[4];
        if (!readBytes(id, 4))
            return;
        bool known = false;
        for (const auto& entry : applicationTexts)
        {
            if (entry.id.matches(id))
            {
                setProperty(entry.property, readLocalMetaData(), true);
                known = true;
                break;
            }
        }
        if (known)
            continue;
        unsigned char sizeBytes[4];
        if (!readBytes(sizeBytes, 4))
            return;
        const uint32_t entrySize = be32(sizeBytes);
        // Worked out before the body is read, so unknown entries and the unread rest of a region
        // entry are skipped alike.
        const long long next = m_stream->getPosition() + entrySize + (entrySize & 1);
        if (aiff::ChunkSpecifier("REGN").matches(id) && entrySize >= 4)
        {
            unsigned char countBytes[4];
            if (!readBytes(countBytes, 4))
                return;
            // Each region takes 6 bytes after the 4-byte count, so an entry of 28 bytes holds at
            // most 4, whatever count it states.
            const uint32_t count = std::min<uint32_t>(be32(countBytes), (entrySize - 4) / 6);
            for (uint32_t i = 0; i < count; ++i)
            {
                unsigned char region[6];
                if (!readBytes(region, 6))
                    return;
                // A region has a marker id and a length but no position of its own; it starts
                // where its marker is. Regions with an unknown id are ignored.
                if (const auto marker = m_markers.find(be16(region)); marker != m_markers.end())
                {
                    marker->second->m_type = AnchorType::regionMarker;
                    marker->second->m_length = be32(region + 2);
                }
            }
        }
        if (next > end || !seek(next))
            return;
    }
}

} // namespace velmor::files

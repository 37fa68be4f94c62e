/*
 * Opens RIFF and RF64 WAVE streams and turns their chunks into a sample format, a frame count,
 * properties and anchors. openStream sets the order: parseFormat supplies the frame size that
 * locateData divides by, and locateData fills m_sizeTable, which the later readers need to step
 * over a data chunk with a 64-bit size. The parsing steps share one stream position, so each goes
 * back to offset 12, behind the file header, before it searches. A successful open leaves the
 * stream at the first sample byte.
 */
#include "files/wav/WaveDecoder.h"

#include "core/localization/Translator.h"
#include "core/streams/InputStream.h"
#include "files/codec/ByteOrder.h"
#include "files/metadata/ID3TagReader.h"
#include "files/metadata/MetadataIds.h"
#include "files/metadata/StringConversion.h"
#include "files/metadata/UnknownDataChunks.h"
#include "files/wav/RiffFormatTags.h"
#include "model/content/AnchorSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace velmor::files
{
namespace
{
using namespace riff_tags;
using bytes::u16;
using bytes::u32;
using bytes::u64;

// {00000001-0000-0010-8000-00AA00389B71} and {00000003-...} in file byte order.

/** The bytes up to the first zero; text that is not UTF-8 is taken as ISO-8859-1. */
std::string textOf(const std::vector<unsigned char>& bytes)
{
    // Without a zero byte the whole buffer is the text. An empty UTF-16 result for non-empty text
    // is taken as the sign of invalid UTF-8, which is why empty text is excluded first.
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    std::string text(bytes.begin(), end);
    if (!text.empty() && StringConversion::convertToUTF16(text).empty())
        return StringConversion::convertFromLatin1(text);
    return text;
}

// One-byte samples are unsigned and wider ones signed, as WAV defines them. For other widths
// format is left untouched.
bool integerFormatFor(int bytesPerSample, audio::NumberFormat& format)
{
    switch (bytesPerSample)
    {
    case 1:
        format = audio::NumberFormat::unsigned8;
        return true;
    case 2:
        format = audio::NumberFormat::signed16;
        return true;
    case 3:
        format = audio::NumberFormat::signed24;
        return true;
    case 4:
        format = audio::NumberFormat::signed32;
        return true;
    default:
        return false;
    }
}
} // namespace

WaveDecoder::WaveDecoder() = default;

WaveDecoder::~WaveDecoder() = default;

// Searches forward from the current position only. 0 stands for both a missing and an empty chunk;
// where the difference matters, scanForChunk must be used. After a hit the stream stands at the
// chunk's body.
uint64_t WaveDecoder::findChunk(const riff::RiffSpecifier& id)
{
    uint64_t size = 0;
    return scanForChunk(id, size) ? size : 0;
}

// The size of the chunk that was found is not compared with the stream's length, so callers must
// bound it before they allocate or seek by it.
bool WaveDecoder::scanForChunk(const riff::RiffSpecifier& id, uint64_t& size)
{
    for (;;)
    {
        unsigned char header[8];
        if (!readBytes(header, 8))
            return false;
        const auto chunkId = riff::RiffSpecifier::fromBytes(header);
        size = u32(header + 4);
        // RF64 keeps the real size of a large data chunk in "ds64", so an entry in the table
        // replaces the 32-bit field of the header.
        if (const auto entry = m_sizeTable.find(chunkId); entry != m_sizeTable.end())
            size = entry->second;
        if (chunkId == id)
            return true;
        // An empty chunk is a chunk like any other: the scan goes on behind its header.
        const long long body = m_stream->getPosition();
        // Tested before the addition below, so that a huge 64-bit size cannot overflow the
        // position.
        if (size > static_cast<uint64_t>(bytesLeftFrom(body)))
            return false;
        // Chunks start at even offsets: a body at 20 with 5 bytes is followed by a pad byte, and
        // the next header is at 26.
        const long long next = body + static_cast<long long>(size) + static_cast<long long>(size & 1);
        if (next > m_streamLength || !m_stream->setPosition(next))
            return false;
    }
}

// The position, length and size table of an earlier file are reset before parsing. A null stream
// returns before that, and a file refused later leaves the new stream in m_stream.
bool WaveDecoder::openStream(std::shared_ptr<InputStream> stream)
{
    clearNotes();
    if (!stream)
        return false;
    m_stream = std::move(stream);
    m_position = 0;
    m_length = 0;
    m_sizeTable.clear();
    m_streamLength = m_stream->getLength();
    if (m_streamLength < 16 || !seek(0))
        return false;

    unsigned char header[12];
    if (!readBytes(header, 12))
        return false;
    if ((std::memcmp(header, "RIFF", 4) != 0 && std::memcmp(header, "RF64", 4) != 0) ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return false;

    // Everything that can refuse the file is checked before any property or anchor is set.
    if (!parseFormat() || !locateData())
        return false;

    readMetadata();
    readAcid();
    // The unity note and pitch fraction of the "smpl" chunk are read on this path too, so without
    // an anchor container they are not set.
    if (m_anchors)
        readMarkers();

    m_conversion.setFormat(m_numberFormat, false);
    setProperty(metadata::numberFormat, m_numberFormat, true);
    return seek(m_dataOffset);
}

bool WaveDecoder::parseFormat()
{
    if (!seek(12))
        return false;
    // locateData has not yet filled the size table, so this search goes by the 32-bit sizes in the
    // headers.
    const uint64_t size = findChunk("fmt ") & 0xFFFFFFFFu;
    if (size < 16 || size > static_cast<uint64_t>(bytesLeftFrom(m_stream->getPosition())))
        return false;
    // Only the first 40 bytes mean anything to us; a longer body is not read into memory.
    m_fmt.assign(static_cast<size_t>(std::min<uint64_t>(size, 40)), 0);
    if (!readBytes(m_fmt.data(), static_cast<long long>(m_fmt.size())))
        return false;

    // Offsets within the body: tag 0, channels 2, sample rate 4, block size 12, bits per sample
    // 14. The byte rate at 8 is skipped, as nothing here depends on it.
    const uint16_t tag = u16(m_fmt.data());
    m_channels = u16(m_fmt.data() + 2);
    const uint32_t sampleRate = u32(m_fmt.data() + 4);
    m_blockAlign = u16(m_fmt.data() + 12);
    const int bits = u16(m_fmt.data() + 14);
    if (m_channels < 1 || sampleRate < minimumSampleRate || bits < 1)
        return false;

    // Rounds up to whole bytes: 12 bits take 2 bytes and are read as signed16, 20 bits take 3 and
    // are read as signed24.
    const int bytesPerSample = (bits + 7) / 8;
    if (tag == tagPcm)
    {
        if (!integerFormatFor(bytesPerSample, m_numberFormat))
            return false;
    }
    else if (tag == tagIeeeFloat)
    {
        if (bits == 32)
            m_numberFormat = audio::NumberFormat::float32;
        else if (bits == 64)
            m_numberFormat = audio::NumberFormat::float64;
        else
            return false;
    }
    else if (tag == tagExtensible)
    {
        // The sub-format GUID fills bytes 24 to 39, so a shorter body cannot hold it.
        if (m_fmt.size() < 40)
            return false;
        const unsigned char* subtype = m_fmt.data() + 24;
        if (std::memcmp(subtype, subtypePcm, 16) == 0)
        {
            // The container width at offset 14 decides here too; the count of valid bits at offset
            // 18 is not consulted.
            if (!integerFormatFor(bytesPerSample, m_numberFormat))
                return false;
        }
        else if (std::memcmp(subtype, subtypeIeeeFloat, 16) == 0 && bits == 32)
            m_numberFormat = audio::NumberFormat::float32;
        else if (std::memcmp(subtype, subtypeIeeeFloat, 16) == 0 && bits == 64)
            m_numberFormat = audio::NumberFormat::float64;
        else
            return false;
    }
    else
    {
        // Seven characters with the closing zero are enough, as a 16-bit tag has at most four hex
        // digits. Only this refusal sets an error text. Translations must keep the marker #TAG#,
        // because its position is needed for the replacement.
        char code[8];
        std::snprintf(code, sizeof(code), "0x%04X", static_cast<unsigned>(tag));
        std::string reason =
            localization::translate("The WAV file's audio is coded in a way that cannot be read (format tag #TAG#).");
        reason.replace(reason.find("#TAG#"), 5, code);
        setError(reason);
        return false;
    }

    // The frames must hold exactly the samples the header announces, or reading would run
    // past the buffer or misplace every channel.
    m_bytesPerSample = audio::numberFormatBytesPerSample[static_cast<int>(m_numberFormat)];
    // 16-bit stereo needs a block size of 2 * 2 = 4. 24-bit stereo stored in 4-byte slots
    // announces 8 instead of 2 * 3 = 6 and is refused.
    if (m_blockAlign != m_channels * m_bytesPerSample)
        return false;

    m_format = audio::AudioFormat();
    m_format.createDefaultChannelMapping(m_channels);
    m_format.setSampleRate(static_cast<double>(sampleRate));
    return true;
}

// Fails when there is no data chunk or its size is 0. A chunk that holds less than one frame is
// accepted, with a length of 0.
bool WaveDecoder::locateData()
{
    uint64_t sampleCount = 0;
    bool haveSampleCount = false;
    if (!seek(12))
        return false;
    // Other writers give the ds64 body its 28 bytes of fields; ours adds 4 zero bytes.
    const uint64_t ds64Size = findChunk("ds64");
    uint64_t dataSize = 0;
    // The fields used are the data size at 8 and the sample count at 16. The table of further
    // chunk sizes that may follow is not read, so "data" is the only id that gets an entry in
    // m_sizeTable.
    if (ds64Size >= 28 && ds64Size <= static_cast<uint64_t>(bytesLeftFrom(m_stream->getPosition())))
    {
        const long long body = m_stream->getPosition();
        unsigned char ds64[28];
        if (!readBytes(ds64, 28))
            return false;
        // A writer that left the field empty keeps the 32-bit size in force.
        if (u64(ds64 + 8) != 0)
            m_sizeTable[riff::RiffSpecifier("data")] = u64(ds64 + 8);
        sampleCount = u64(ds64 + 16);
        haveSampleCount = sampleCount > 0;
        // The search runs forward from the current position, so the rest of the "ds64" body and
        // its pad byte must be passed first.
        if (!seek(body + static_cast<long long>(ds64Size + (ds64Size & 1))))
            return false;
        dataSize = findChunk("data");
        if (dataSize == 0)
            return false;
    }
    else
    {
        // The search for "ds64" has moved the stream, possibly to its end, so the search for the
        // data starts over.
        if (!seek(12))
            return false;
        dataSize = findChunk("data") & 0xFFFFFFFFu;
        if (dataSize == 0)
            return false;
    }
    // findChunk stopped right behind the chunk header, which is where the samples begin.
    m_dataOffset = m_stream->getPosition();

    // A truncated file, or one whose writer never filled in the size, holds fewer bytes than
    // it claims: only the frames that are there count.
    const uint64_t present = std::min<uint64_t>(dataSize, static_cast<uint64_t>(bytesLeftFrom(m_dataOffset)));
    // The division drops an incomplete last frame: 1003 bytes at 4 bytes per frame give 250
    // frames.
    uint64_t frames = present / static_cast<uint64_t>(m_blockAlign);
    // The sample count can shorten the audio but never extend it beyond the bytes present.
    if (haveSampleCount)
        frames = std::min(frames, sampleCount);
    m_length = static_cast<int64_t>(frames);
    // A size field left at its largest value (a writer that could not come back) is no claim.
    if (present < dataSize && dataSize != 0xFFFFFFFFu && dataSize != 0xFFFFFFFFFFFFFFFFu)
        warnEndedEarly(m_length, static_cast<int64_t>(dataSize / static_cast<uint64_t>(m_blockAlign)));
    return true;
}

// Visits the chunks in one pass with its own loop, as it must look at each id and not search for
// one. The unknown chunks are stored as a property even when there are none.
void WaveDecoder::readMetadata()
{
    UnknownDataChunks unknown;
    if (seek(12))
    {
        for (;;)
        {
            unsigned char header[8];
            if (!readBytes(header, 8))
                break;
            const auto id = riff::RiffSpecifier::fromBytes(header);
            uint64_t size = u32(header + 4);
            if (const auto entry = m_sizeTable.find(id); entry != m_sizeTable.end())
                size = entry->second;
            const long long body = m_stream->getPosition();
            // A chunk that claims more than the stream holds is not read, and the walk ends with
            // it, since no later header can be located.
            const bool complete = size <= static_cast<uint64_t>(bytesLeftFrom(body));

            bool isUnknown = false;
            if (id == riff::RiffSpecifier("ID3 "))
            {
                if (complete)
                {
                    ID3TagReader tag;
                    tag.parseV2(m_stream, static_cast<long long>(size));
                    for (const int property : tag.getPropertyIds())
                    {
                        // ID3 values only fill gaps, while readInfoList sets its values
                        // unconditionally. For a title in both, the "INFO" text therefore wins
                        // whichever chunk comes first.
                        if (!hasProperty(property))
                            setProperty(property, tag.getVariant(property), true);
                    }
                }
            }
            else if (id == riff::RiffSpecifier("LIST"))
            {
                unsigned char type[4];
                if (complete && size >= 4 && readBytes(type, 4))
                {
                    const auto listType = riff::RiffSpecifier::fromBytes(type);
                    // "INFO" is read here and "adtl" is left to readMarkers; lists of other types
                    // are kept whole as unknown chunks.
                    if (listType == riff::RiffSpecifier("INFO"))
                        readInfoList(body, size);
                    else if (listType != riff::RiffSpecifier("adtl"))
                        isUnknown = true;
                }
            }
            else if (id != riff::RiffSpecifier("data") && id != riff::RiffSpecifier("ds64") &&
                     id != riff::RiffSpecifier("fmt ") && id != riff::RiffSpecifier("acid") &&
                     id != riff::RiffSpecifier("smpl") && id != riff::RiffSpecifier("cue ") &&
                     // Padding (ours among it, left where a ds64 could go) carries nothing to keep.
                     id != riff::RiffSpecifier("JUNK") && id != riff::RiffSpecifier("junk") &&
                     id != riff::RiffSpecifier("PAD "))
                isUnknown = true;

            if (isUnknown && complete && static_cast<long long>(size) <= maximumUnknownChunkSize)
            {
                const std::string key = id.toString();
                // Chunks are kept by id, so of several with the same id only the first is stored.
                if (unknown.chunks.count(key) == 0)
                {
                    std::vector<unsigned char> bytes(static_cast<size_t>(size));
                    // Seeks back to the body because for a "LIST" the four type bytes have already
                    // been consumed.
                    if (seek(body) && readBytes(bytes.data(), static_cast<long long>(size)))
                        unknown.chunks.emplace(key, std::move(bytes));
                }
            }

            if (!complete)
                break;
            // Computed from the body's start, so it does not matter how far the branches above
            // have moved the stream.
            const long long next = body + static_cast<long long>(size) + static_cast<long long>(size & 1);
            if (next > m_streamLength || !m_stream->setPosition(next))
                break;
        }
    }
    setProperty(metadata::unknownChunks, unknown, true);
}

void WaveDecoder::readInfoList(long long body, uint64_t size)
{
    if (size < 8)
        return;
    // size includes the four bytes of the list type, so the first entry is at offset 4. With a
    // single 5-byte text, size is 18 and the next offset is 4 + 8 + 5 + 1 = 18, which ends the
    // loop.
    uint64_t offset = 4;
    while (offset + 8 <= size)
    {
        unsigned char header[8];
        if (!seek(body + static_cast<long long>(offset)) || !readBytes(header, 8))
            return;
        const auto id = riff::RiffSpecifier::fromBytes(header);
        const uint64_t entrySize = u32(header + 4);
        // The loop condition ensures offset + 8 <= size, so the subtraction cannot wrap around.
        if (entrySize > size - offset - 8)
            return;
        for (const auto& entry : infoEntries)
        {
            // A text above the size limit is passed over, and the entries behind it are still
            // read.
            if (riff::RiffSpecifier(entry.id) == id && static_cast<long long>(entrySize) <= maximumTextSize)
            {
                std::vector<unsigned char> text(static_cast<size_t>(entrySize));
                if (!readBytes(text.data(), static_cast<long long>(entrySize)))
                    return;
                setProperty(entry.property, textOf(text), true);
                break;
            }
        }
        // Entries of odd size are followed by a pad byte, as every chunk.
        offset += 8 + entrySize + (entrySize & 1);
    }
}

void WaveDecoder::readAcid()
{
    if (!seek(12))
        return;
    const uint64_t size = findChunk("acid");
    unsigned char body[24];
    // A longer chunk is accepted, but only its first 24 bytes are used.
    if (size < 24 || !readBytes(body, 24))
        return;
    setProperty(metadata::acidFlags, static_cast<int>(u32(body)), true);
    setProperty(metadata::numberOfBeats, static_cast<int>(u32(body + 12)), true);
    // Goes through int16_t to keep the sign: 0xFFFF becomes -1, not 65535.
    setProperty(metadata::meterDenominator, static_cast<int>(static_cast<int16_t>(u16(body + 16))), true);
    setProperty(metadata::meterNumerator, static_cast<int>(static_cast<int16_t>(u16(body + 18))), true);
    float tempo;
    // Copies the bytes in file order, which gives the right value on a little-endian host.
    std::memcpy(&tempo, body + 20, 4);
    setProperty(metadata::tempo, tempo, true);
}

// Needs m_anchors to be set, which openStream checks. Each cue point becomes one anchor: a named
// label or region if a text refers to it, otherwise a label without a name.
void WaveDecoder::readMarkers()
{
    struct CuePoint
    {
        uint32_t id;
        uint32_t sampleOffset;
        bool used;
    };
    std::vector<CuePoint> points;
    // A file may use one cue id several times. Equal keys keep their insertion order, so the first
    // text for an id goes to the first such point, the second text to the next.
    std::multimap<uint32_t, size_t> pointsById;

    if (seek(12))
    {
        const uint64_t size = findChunk("cue ");
        const long long body = m_stream->getPosition();
        unsigned char countBytes[4];
        if (size >= 4 && size <= static_cast<uint64_t>(bytesLeftFrom(body)) && readBytes(countBytes, 4))
        {
            // The count is limited to the records that fit: a 52-byte chunk holds (52 - 4) / 24 =
            // 2 points, whatever the field says.
            const uint64_t count = std::min<uint64_t>(u32(countBytes), (size - 4) / 24);
            std::vector<unsigned char> table(static_cast<size_t>(count * 24));
            if (readBytes(table.data(), static_cast<long long>(table.size())))
            {
                for (size_t i = 0; i < count; ++i)
                {
                    const unsigned char* point = table.data() + i * 24;
                    points.push_back({u32(point), u32(point + 20), false});
                    pointsById.emplace(u32(point), i);
                }
            }

            // Labels and region texts: the first "adtl" list behind the cue chunk.
            const long long afterCue = body + static_cast<long long>(size + (size & 1));
            // Hands out each point once and returns null when the id is unknown or used up. The
            // pointers stay valid because points no longer grows at this stage.
            auto takePoint = [&](uint32_t cueId) -> CuePoint*
            {
                for (auto [it, end] = pointsById.equal_range(cueId); it != end; ++it)
                {
                    if (!points[it->second].used)
                    {
                        points[it->second].used = true;
                        return &points[it->second];
                    }
                }
                return nullptr;
            };
            if (seek(afterCue))
            {
                for (;;)
                {
                    uint64_t listSize = 0;
                    // scanForChunk is needed here because findChunk would report an empty "LIST"
                    // as not found and end the search too early.
                    if (!scanForChunk("LIST", listSize))
                        break;
                    const long long listBody = m_stream->getPosition();
                    unsigned char type[4];
                    if (listSize < 4)
                    {
                        // Too short for a list type, so it holds no labels.
                        if (!seek(listBody + static_cast<long long>(listSize + (listSize & 1))))
                            break;
                        continue;
                    }
                    if (!readBytes(type, 4))
                        break;
                    // Entries of an "INFO" list have the same header and padding as chunks, so the
                    // scan steps over them one by one and comes out behind the list.
                    if (riff::RiffSpecifier::fromBytes(type) != riff::RiffSpecifier("adtl"))
                        continue; // the scan goes on inside this list
                    // A list cut off by the end of the stream is shortened, so its complete
                    // entries are still read.
                    const long long listEnd =
                        listBody + static_cast<long long>(std::min<uint64_t>(listSize, bytesLeftFrom(listBody)));
                    long long entry = listBody + 4;
                    while (entry + 8 <= listEnd && seek(entry))
                    {
                        unsigned char header[8];
                        if (!readBytes(header, 8))
                            break;
                        const auto id = riff::RiffSpecifier::fromBytes(header);
                        const uint64_t entrySize = u32(header + 4);
                        const long long entryBody = entry + 8;
                        // The loop condition keeps entryBody at or before listEnd, so the
                        // difference is not negative when it is cast.
                        if (entrySize > static_cast<uint64_t>(listEnd - entryBody))
                            break;
                        const bool isLabel = id == riff::RiffSpecifier("labl");
                        const bool isRegion = id == riff::RiffSpecifier("ltxt");
                        // In "labl" the text follows the 4-byte cue id; in "ltxt" it follows 20
                        // bytes of fields, with the region's length at offset 4. For other ids the
                        // value is not used.
                        const uint64_t fixed = isLabel ? 4 : 20;
                        if ((isLabel || isRegion) && entrySize >= fixed &&
                            static_cast<long long>(entrySize - fixed) <= maximumTextSize)
                        {
                            std::vector<unsigned char> fields(static_cast<size_t>(fixed));
                            std::vector<unsigned char> text(static_cast<size_t>(entrySize - fixed));
                            if (!readBytes(fields.data(), static_cast<long long>(fixed)) ||
                                !readBytes(text.data(), static_cast<long long>(text.size())))
                                break;
                            // A text whose cue id has no free point left is dropped.
                            if (CuePoint* point = takePoint(u32(fields.data())))
                            {
                                auto anchor =
                                    isLabel ? std::make_shared<Anchor>(AnchorType::label, point->sampleOffset, 0)
                                            : std::make_shared<Anchor>(AnchorType::regionMarker, point->sampleOffset,
                                                                       u32(fields.data() + 4));
                                anchor->setProperty(Anchor::nameProperty, textOf(text), false);
                                m_anchors->appendAnchor(anchor);
                            }
                        }
                        // An entry at 100 with 7 bytes has its body at 108, and the next one
                        // starts at 108 + 8 = 116.
                        entry = entryBody + static_cast<long long>(entrySize + (entrySize & 1));
                    }
                    break;
                }
            }
        }
    }

    for (const auto& point : points)
    {
        if (!point.used)
            m_anchors->appendAnchor(std::make_shared<Anchor>(AnchorType::label, point.sampleOffset, 0));
    }
    // Outside the cue handling, so sampler loops are read even from a file without cue points.
    readSamplerLoops();
}

void WaveDecoder::readSamplerLoops()
{
    if (!seek(12))
        return;
    const uint64_t size = findChunk("smpl");
    const long long body = m_stream->getPosition();
    unsigned char header[36];
    if (size < 36 || size > static_cast<uint64_t>(bytesLeftFrom(body)) || !readBytes(header, 36))
        return;
    setProperty(metadata::midiUnityNote, static_cast<int>(u32(header + 12)), true);
    // The field is a fraction of a semitone in units of 1/2^32, turned into cents: 0x80000000
    // gives 50. The factor 100.0 makes the product a double, so it cannot overflow 32 bits.
    setProperty(metadata::pitchFraction, static_cast<float>(u32(header + 16) * 100.0 / 4294967296.0), true);

    // An 84-byte chunk has room for (84 - 36) / 24 = 2 loops, which limits a larger count in the
    // header.
    const uint64_t count = std::min<uint64_t>(u32(header + 28), (size - 36) / 24);
    std::vector<unsigned char> loops(static_cast<size_t>(count * 24));
    if (!readBytes(loops.data(), static_cast<long long>(loops.size())))
        return;
    for (size_t i = 0; i < count; ++i)
    {
        const unsigned char* loop = loops.data() + i * 24;
        const uint32_t start = u32(loop + 8);
        const uint32_t end = u32(loop + 12);
        // An end before the start gives length 0, where the unsigned subtraction would wrap to a
        // huge value.
        auto anchor = std::make_shared<Anchor>(AnchorType::samplerLoop, start, end >= start ? end - start : 0);
        anchor->setProperty(Anchor::nameProperty, localization::translate("Sampler loop ") + std::to_string(u32(loop)),
                            false);
        anchor->setProperty(Anchor::loopCountProperty, static_cast<int>(u32(loop + 20)), false);
        m_anchors->appendAnchor(anchor);
    }
}

} // namespace velmor::files

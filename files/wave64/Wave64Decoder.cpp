/*
 * Opens a Wave64 stream by checking its two leading GUIDs and then scanning from just behind them
 * once each for the format, the samples, the INFO texts and the markers, so these chunks may come
 * in any order. parseFormat has to succeed first, because the block align it stores turns the data
 * size into frames. Texts and markers are optional: damage in them ends their own reading but does
 * not fail openStream.
 */
#include "files/wave64/Wave64Decoder.h"

#include "core/streams/InputStream.h"
#include "files/codec/ByteOrder.h"
#include "files/metadata/MetadataIds.h"
#include "files/metadata/StringConversion.h"
#include "files/wav/RiffFormatTags.h"
#include "model/content/AnchorSupport.h"

#include <algorithm>
#include <cstring>

namespace velmor::files
{
namespace guids = riff::wave64_guids;

namespace
{
using namespace riff_tags;
using bytes::u16;
using bytes::u32;
using bytes::u64;

// 16 bytes of Riff GUID, 8 of file size and 16 of Wave GUID; the first chunk starts here.
constexpr long long afterWaveGuid = 40;

} // namespace

Wave64Decoder::Wave64Decoder() = default;

Wave64Decoder::~Wave64Decoder() = default;

// Compares each 24-byte header with the id and skips the bodies of other chunks. A chunk with an
// empty body gives 0 just like a missing one, so callers cannot tell the two apart.
uint64_t Wave64Decoder::findNextChunk(const guids::Guid& id)
{
    for (;;)
    {
        unsigned char header[24];
        if (!readBytes(header, 24))
            return 0;
        const uint64_t size = u64(header + 16);
        // A size that does not cover its own header would move the scan backwards for ever.
        if (size < guids::headerSize)
            return 0;
        if (std::memcmp(header, id.data(), 16) == 0)
            return size - guids::headerSize;
        const long long body = m_stream->getPosition();
        // A size counts the header but may leave out the padding, so the step is rounded up to 8:
        // 34 becomes 40, and with 24 bytes already read the stream moves on by 16. Near the 64-bit
        // maximum the rounding wraps, which the first test below catches.
        const uint64_t padded = (size + 7) & ~uint64_t(7);
        if (padded < size || padded - guids::headerSize > static_cast<uint64_t>(bytesLeftFrom(body)))
            return 0;
        if (!seek(body + static_cast<long long>(padded - guids::headerSize)))
            return 0;
    }
}

bool Wave64Decoder::openStream(std::shared_ptr<InputStream> stream)
{
    clearNotes();
    if (!stream)
        return false;
    m_stream = std::move(stream);
    m_position = 0;
    m_length = 0;
    m_streamLength = m_stream->getLength();
    if (m_streamLength < 16 || !seek(0))
        return false;

    unsigned char header[40];
    if (!readBytes(header, 40) || std::memcmp(header, guids::Riff.data(), 16) != 0 ||
        std::memcmp(header + 24, guids::Wave.data(), 16) != 0)
        return false;

    // parseFormat leaves the stream behind the format fields; going back lets the data chunk stand
    // before them.
    if (!parseFormat() || !seek(afterWaveGuid))
        return false;
    const uint64_t dataSize = findNextChunk(guids::Data);
    if (dataSize == 0)
        return false;
    m_dataOffset = m_stream->getPosition();
    // Only the frames that are there count: a truncated file claims more than it holds.
    const uint64_t present = std::min<uint64_t>(dataSize, static_cast<uint64_t>(bytesLeftFrom(m_dataOffset)));
    // Rounds down to whole frames: with a block align of 4, 3001 bytes present of 4000 claimed
    // give 750 frames of 1000. parseFormat has already refused a block align of 0.
    m_length = static_cast<int64_t>(present / static_cast<uint64_t>(m_blockAlign));
    if (present < dataSize)
        warnEndedEarly(m_length, static_cast<int64_t>(dataSize / static_cast<uint64_t>(m_blockAlign)));

    m_conversion.setFormat(m_numberFormat, false);
    setProperty(metadata::numberFormat, m_numberFormat, true);
    readInfo();
    if (m_anchors)
        readMarkers();
    // Reading the texts and markers moves the stream, so it has to return to the samples.
    return seek(m_dataOffset);
}

bool Wave64Decoder::parseFormat()
{
    if (!seek(afterWaveGuid))
        return false;
    const uint64_t size = findNextChunk(guids::Fmt);
    if (size < 16 || size > static_cast<uint64_t>(bytesLeftFrom(m_stream->getPosition())))
        return false;
    unsigned char fmt[40] = {};
    const long long wanted = static_cast<long long>(std::min<uint64_t>(size, 40));
    if (!readBytes(fmt, wanted))
        return false;

    uint16_t tag = u16(fmt);
    m_channels = u16(fmt + 2);
    const uint32_t sampleRate = u32(fmt + 4);
    m_blockAlign = u16(fmt + 12);
    const int bits = u16(fmt + 14);
    if (m_channels < 1 || sampleRate < minimumSampleRate || bits < 1 || m_blockAlign < 1)
        return false;
    if (tag == tagExtensible)
    {
        if (wanted < 40)
            return false;
        tag = u16(fmt + 24); // the first two bytes of the sub-format GUID are the format tag
    }

    // The container size decides, not the stated bit count: two channels with a block align of 8
    // are read as 32-bit even when the field says 24. A block align below the channel count gives
    // 0, which no branch accepts.
    const int bytesPerSample = m_blockAlign / m_channels;
    if (tag == tagPcm)
    {
        switch (bytesPerSample)
        {
        case 1:
            m_numberFormat = audio::NumberFormat::unsigned8;
            break;
        case 2:
            m_numberFormat = audio::NumberFormat::signed16;
            break;
        case 3:
            m_numberFormat = audio::NumberFormat::signed24;
            break;
        case 4:
            m_numberFormat = audio::NumberFormat::signed32;
            break;
        default:
            return false;
        }
    }
    else if (tag == tagIeeeFloat && bytesPerSample == 4)
        m_numberFormat = audio::NumberFormat::float32;
    else if (tag == tagIeeeFloat && bytesPerSample == 8)
        m_numberFormat = audio::NumberFormat::float64;
    else
        return false;

    m_bytesPerSample = audio::numberFormatBytesPerSample[static_cast<int>(m_numberFormat)];
    // The division above drops a remainder. Two channels with a block align of 5 pass as 16-bit
    // there, but 2 * 2 is not 5, so the file is refused here.
    if (m_blockAlign != m_channels * m_bytesPerSample)
        return false;
    m_format = audio::AudioFormat();
    m_format.createDefaultChannelMapping(m_channels);
    m_format.setSampleRate(static_cast<double>(sampleRate));
    return true;
}

void Wave64Decoder::readInfo()
{
    if (!seek(afterWaveGuid))
        return;
    for (;;)
    {
        const uint64_t size = findNextChunk(guids::List);
        unsigned char type[4];
        if (size == 0 || !readBytes(type, 4))
            return;
        if (std::memcmp(type, "INFO", 4) != 0)
            continue; // the scan goes on inside this list
        const long long body = m_stream->getPosition() - 4;
        // A list cut off by the end of the file is still read as far as it goes.
        const uint64_t listSize = std::min<uint64_t>(size, static_cast<uint64_t>(bytesLeftFrom(body)));
        uint64_t offset = 4;
        while (offset + 8 <= listSize)
        {
            unsigned char entry[8];
            if (!seek(body + static_cast<long long>(offset)) || !readBytes(entry, 8))
                return;
            const uint64_t entrySize = u32(entry + 4);
            // The loop condition keeps offset + 8 within the list, so this subtraction cannot wrap
            // below zero.
            if (entrySize > listSize - offset - 8)
                return;
            for (const auto& known : infoEntries)
            {
                if (std::memcmp(entry, known.id, 4) == 0 && static_cast<long long>(entrySize) <= maximumTextSize)
                {
                    std::vector<char> text(static_cast<size_t>(entrySize));
                    if (!readBytes(text.data(), static_cast<long long>(entrySize)))
                        return;
                    setProperty(known.property, std::string(text.data(), strnlen(text.data(), text.size())), true);
                    break;
                }
            }
            // Entries lie back to back: one of 5 bytes at offset 4 puts the next at 17. The seek
            // at the top of the loop passes over texts that were not read.
            offset += 8 + entrySize;
        }
        return;
    }
}

void Wave64Decoder::readMarkers()
{
    if (!seek(afterWaveGuid))
        return;
    const uint64_t size = findNextChunk(guids::Marker);
    const long long body = m_stream->getPosition();
    const long long end = body + static_cast<long long>(std::min<uint64_t>(size, bytesLeftFrom(body)));
    unsigned char countBytes[4];
    if (size < 4 || !readBytes(countBytes, 4))
        return;
    // A count with the top bit set turns negative and the loop does not run; one that is too large
    // stops at end.
    const auto count = static_cast<int32_t>(u32(countBytes));
    for (int32_t i = 0; i < count; ++i)
    {
        unsigned char fields[32];
        if (m_stream->getPosition() + 32 > end || !readBytes(fields, 32))
            return;
        const auto position = static_cast<int64_t>(u64(fields + 8));
        const auto length = static_cast<int64_t>(u64(fields + 16));
        const uint64_t nameSize = u64(fields + 24);
        // Tested before the buffer is allocated, so a size field cannot demand more memory than
        // maximumTextSize.
        if (nameSize > static_cast<uint64_t>(end - m_stream->getPosition()) ||
            static_cast<long long>(nameSize) > maximumTextSize)
            return;
        // An odd name size leaves a half character, which is dropped.
        std::vector<unsigned char> name(static_cast<size_t>(nameSize));
        if (!readBytes(name.data(), static_cast<long long>(nameSize)))
            return;
        // Tested only after the name is read, so that the stream stands at the next record when
        // this one is skipped.
        if (position < 0)
            continue;
        // A negative length counts as 0 and gives a label.
        auto anchor = std::make_shared<Anchor>(length > 0 ? AnchorType::regionMarker : AnchorType::label, position,
                                               std::max<int64_t>(length, 0));
        if (nameSize != 0)
        {
            std::u16string units(name.size() / 2, u'\0');
            for (size_t c = 0; c < units.size(); ++c)
                units[c] = static_cast<char16_t>(name[2 * c] | (name[2 * c + 1] << 8));
            units.resize(std::min(units.size(), units.find(u'\0')));
            anchor->setProperty(Anchor::nameProperty, StringConversion::convertFromUTF16(units), false);
        }
        m_anchors->appendAnchor(anchor);
    }
}

} // namespace velmor::files

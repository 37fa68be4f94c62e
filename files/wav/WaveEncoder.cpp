/*
 * Writes audio as a RIFF/WAVE file to a seekable stream and turns it into RF64 at the end if it
 * outgrew the 32-bit size fields. createStreamEncoder lays down the header and leaves the RIFF and
 * data chunks open, write appends interleaved samples, and completeFile closes the data chunk,
 * adds the metadata chunks and patches the sizes. Open chunks are kept as a stack of body
 * positions, so enterChunk and exitChunk must be paired and nested. Write errors collect in
 * m_failed, which decides the result of opening and of completing.
 */
#include "files/wav/WaveEncoder.h"

#include "core/localization/Translator.h"
#include "core/streams/OutputStream.h"
#include "dsp/signal/NumberFormat.h"
#include "files/metadata/ID3TagWriter.h"
#include "files/metadata/MetaPicture.h"
#include "files/metadata/MetadataIds.h"
#include "files/metadata/UnknownDataChunks.h"
#include "files/wav/RiffFormatTags.h"
#include "model/content/AnchorSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmor::files
{
namespace
{
using namespace riff_tags;
// Largest value a 32-bit size field can hold. In RF64 the same value in a size field tells the
// reader to take the real size from the ds64 chunk.
constexpr uint64_t max32 = 0xFFFFFFFFu;
// Must match the ds64 body that completeFile writes over the placeholder: three 64-bit and two
// 32-bit values, 3 * 8 + 2 * 4 = 32 bytes. With a smaller body those fields would run into the fmt
// chunk.
constexpr int junkBodySize = 32;

/** The channel-mask bit of a speaker, 0 for speakers the mask has no bit for. */
uint32_t maskBit(audio::SpeakerId speaker)
{
    using audio::SpeakerId;
    // The values are the speaker bits of the WAVEFORMATEXTENSIBLE channel mask. Mono and center
    // share 0x4, so a layout holding both ends the caller's mask at the second of them.
    switch (speaker)
    {
    case SpeakerId::mono:
        return 0x4;
    case SpeakerId::left:
        return 0x1;
    case SpeakerId::right:
        return 0x2;
    case SpeakerId::center:
        return 0x4;
    case SpeakerId::lowFrequencyEffects:
        return 0x8;
    case SpeakerId::leftSurround:
        return 0x10;
    case SpeakerId::rightSurround:
        return 0x20;
    case SpeakerId::leftOfCenter:
        return 0x40;
    case SpeakerId::rightOfCenter:
        return 0x80;
    case SpeakerId::sideLeft:
        return 0x200;
    case SpeakerId::sideRight:
        return 0x400;
    case SpeakerId::topMiddle:
        return 0x800;
    case SpeakerId::topFrontLeft:
        return 0x1000;
    case SpeakerId::topFrontCenter:
        return 0x2000;
    case SpeakerId::topFrontRight:
        return 0x4000;
    case SpeakerId::topRearLeft:
        return 0x8000;
    case SpeakerId::topRearCenter:
        return 0x10000;
    case SpeakerId::topRearRight:
        return 0x20000;
    default:
        return 0;
    }
}

// Chunks that give the file its structure, and chunks whose content is computed from the
// samples (frame count, peaks): a kept copy from the source file would contradict ours.
const riff::RiffSpecifier notCopiedIds[] = {"RIFF", "RF64", "WAVE", "fmt ", "data", "ds64", "fact", "PEAK", "levl"};

// Also accepts a property stored as float, dropping its fraction: 60.9 gives 60.
int intProperty(const PropertyContainer& container, int id, int fallback)
{
    if (container.getVariant(id).holds<float>())
        return static_cast<int>(container.getProperty<float>(id, 0.0f));
    return container.getProperty<int>(id, fallback);
}

// Also accepts a property stored as int or double, so that a tempo kept as the integer 120 is
// written as 120.0.
float floatProperty(const PropertyContainer& container, int id, float fallback)
{
    const Variant value = container.getVariant(id);
    if (value.holds<int>())
        return static_cast<float>(value.get<int>());
    if (value.holds<double>())
        return static_cast<float>(value.get<double>());
    return container.getProperty<float>(id, fallback);
}

// Tells whether a position or length can go into a 32-bit field: 4294967295 can, 4294967296 and
// negative values cannot. The sign is tested first because a negative value would turn into a huge
// one in the cast.
bool fits32(long long value)
{
    return value >= 0 && static_cast<uint64_t>(value) <= max32;
}
} // namespace

WaveEncoder::WaveEncoder() = default;

WaveEncoder::~WaveEncoder()
{
    finishOnDestruction(m_open);
}

// Writes in pieces of at most 1 GiB because the stream takes its count as an int. A short write
// sets m_failed and returns without telling the caller, so a sequence of puts runs on and the
// error surfaces when m_failed is next examined.
void WaveEncoder::put(const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0)
    {
        const int chunk = static_cast<int>(std::min<size_t>(size, 1u << 30));
        const int written = m_stream->write(bytes, chunk);
        if (written != chunk)
        {
            m_failed = true;
            return;
        }
        bytes += chunk;
        size -= static_cast<size_t>(chunk);
    }
}

// Shifts the bytes out low byte first, as RIFF requires, whatever the byte order of the host:
// 0x1234 becomes 34 12.
void WaveEncoder::putU16(uint16_t value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    put(bytes, 2);
}

void WaveEncoder::putU32(uint32_t value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    put(bytes, 4);
}

// Low half first, which keeps the whole value little-endian.
void WaveEncoder::putU64(uint64_t value)
{
    putU32(static_cast<uint32_t>(value));
    putU32(static_cast<uint32_t>(value >> 32));
}

void WaveEncoder::putId(const riff::RiffSpecifier& id)
{
    unsigned char bytes[4];
    id.toBytes(bytes);
    put(bytes, 4);
}

// Writes a size of 0 as a placeholder and remembers where the body starts. exitChunk finds the
// size field four bytes before that position.
void WaveEncoder::enterChunk(const riff::RiffSpecifier& id)
{
    putId(id);
    putU32(0);
    m_chunkStack.push_back(m_stream->getPosition());
}

// Closes the innermost open chunk: measures its body from the stream position, pads it, goes back
// to fill in the size and returns to the end. A 7-byte body gets the size 7 and is followed by one
// pad byte.
void WaveEncoder::exitChunk()
{
    if (m_chunkStack.empty())
        return;
    const long long body = m_chunkStack.back();
    m_chunkStack.pop_back();
    const long long end = m_stream->getPosition();
    const uint64_t size = static_cast<uint64_t>(end - body);
    // The pad byte keeps the next chunk at an even offset; the size does not count it, so a
    // reader never takes it for a sample or a character.
    if ((size & 1) != 0)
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
    // A larger size is capped rather than cut to its low 32 bits. For the RIFF chunk of an
    // overlong file this already leaves the value that RF64 expects there.
    putU32(static_cast<uint32_t>(std::min(size, max32)));
    if (!m_stream->setPosition(after))
        m_failed = true;
}

bool WaveEncoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    // Seeking is essential, since the chunk sizes are filled in after their bodies. A file that is
    // still open is not replaced.
    if (!stream || m_open || !stream->canSeek())
        return false;

    audio::NumberFormat numberFormat = getNumberFormatSetting();

    // The index is checked before it is used in the table of sample sizes. Signed 8-bit is refused
    // because 8-bit samples in a WAVE file are unsigned.
    const int formatIndex = static_cast<int>(numberFormat);
    if (formatIndex < 0 || formatIndex > 6 || numberFormat == audio::NumberFormat::signed8)
        return false;
    const int channels = format.getNumChannels();
    m_bytesPerSample = audio::numberFormatBytesPerSample[formatIndex];
    const double rate = std::round(format.getSampleRate());
    // The bytes of one frame must fit the 16-bit block align field, and the rounded rate its
    // 32-bit field. The negated comparison also refuses a rate that is not a number.
    if (channels < 1 || channels * m_bytesPerSample > 0xFFFF || !(rate >= 1.0 && rate <= 4294967295.0))
        return false;

    m_stream = std::move(stream);
    m_format = format;
    m_failed = false;
    m_dataBytes = 0;
    m_chunkStack.clear();
    m_conversion.setFormat(numberFormat, false);

    m_isFloat = numberFormat == audio::NumberFormat::float32 || numberFormat == audio::NumberFormat::float64;
    // Without the extensible form, readers guess the layout of more than two channels.
    const bool extensible = channels > 2;
    m_formatTag = extensible ? tagExtensible : m_isFloat ? tagIeeeFloat : tagPcm;
    m_channels = static_cast<uint16_t>(channels);
    m_sampleRate = static_cast<uint32_t>(rate);
    m_blockAlign = static_cast<uint16_t>(channels * m_bytesPerSample);
    m_bitsPerSample = static_cast<uint16_t>(m_bytesPerSample * 8);

    // RIFF goes to the bottom of the stack and stays there until completeFile. The data chunk
    // becomes the second entry, and completeFile relies on that order to find it.
    putId("RIFF");
    putU32(0);
    m_chunkStack.push_back(m_stream->getPosition());
    putId("WAVE");

    // Reserves room for a ds64 chunk directly behind the WAVE id, where RF64 wants it. Readers
    // skip a JUNK chunk, so a file that stays small remains ordinary RIFF.
    enterChunk("JUNK");
    m_junkBodyPosition = m_stream->getPosition();
    const unsigned char zeros[junkBodySize] = {};
    put(zeros, junkBodySize);
    exitChunk();

    enterChunk("fmt ");
    putU16(m_formatTag);
    putU16(m_channels);
    putU32(m_sampleRate);
    putU32(static_cast<uint32_t>(static_cast<uint64_t>(m_sampleRate) * m_blockAlign));
    putU16(m_blockAlign);
    putU16(m_bitsPerSample);
    if (!extensible)
        putU16(0);
    else
    {
        // The mask names the leading speakers it has bits for; the channels behind them stay
        // unassigned.
        uint32_t mask = 0;
        // Left, right, center and low frequency give 0x1 | 0x2 | 0x4 | 0x8 = 0xF. The loop stops
        // at the first speaker without a bit or with a bit already taken, even if later ones have
        // free bits.
        for (const auto speaker : format.getSpeakers())
        {
            const uint32_t bit = maskBit(speaker);
            if (bit == 0 || (mask & bit) != 0)
                break;
            mask |= bit;
        }
        // Size of the extension that follows: 2 bytes of valid bits, 4 of mask and 16 of subtype.
        // The subtype tells float from PCM, as the format tag now just says extensible.
        putU16(22);
        putU16(m_bitsPerSample);
        putU32(mask);
        put(m_isFloat ? subtypeIeeeFloat : subtypePcm, 16);
    }
    exitChunk();

    // Every format but plain PCM carries its frame count in a fact chunk.
    m_factBodyPosition = 0;
    // The count is unknown until the samples are written, so completeFile fills it in. A position
    // of 0 stands for no fact chunk, which is unambiguous because the RIFF header lies there.
    if (m_formatTag != tagPcm)
    {
        enterChunk("fact");
        m_factBodyPosition = m_stream->getPosition();
        putU32(0);
        exitChunk();
    }

    // Left open on purpose: write appends straight to its body. Nothing else may be written to the
    // stream before completeFile closes it.
    enterChunk("data");
    m_open = !m_failed;
    if (!m_open)
        resetEncoder();
    return m_open;
}

// Returns the number of whole frames written, 0 for a block that is refused. After a short write
// of 1002 bytes with 4-byte frames it returns 250.
int WaveEncoder::write(const audio::Signal32& block)
{
    if (!m_open || block.getNumChannels() != m_channels || block.getNumSamples() <= 0)
        return 0;
    // Checked on the float input, before the conversion to integers. Float files can hold values
    // beyond full scale, so nothing clips there.
    if (!m_isFloat)
        detectClipping(block);

    const size_t bytes = interleave(block, m_conversion, m_buffer);

    size_t written = 0;
    while (written < bytes)
    {
        const int chunk = static_cast<int>(std::min<size_t>(bytes - written, 1u << 30));
        const int n = m_stream->write(m_buffer.data() + written, chunk);
        if (n > 0)
            written += static_cast<size_t>(n);
        if (n != chunk)
        {
            m_failed = true;
            break;
        }
    }
    // Counts what was really written, including the part before a failure. The frame count and the
    // ds64 sizes are derived from it.
    m_dataBytes += written;
    return static_cast<int>(written / m_blockAlign);
}

// A non-empty stack means that a file has been begun and its sizes still need patching.
bool WaveEncoder::closeEncoder()
{
    return closeWith(
        !m_chunkStack.empty(), [this] { return completeFile(); }, [this] { resetEncoder(); });
}

// Drops the stream without completeFile, so the sizes of RIFF and data keep their placeholder 0.
void WaveEncoder::abandon()
{
    resetEncoder();
    BaseAudioEncoder::abandon();
}

void WaveEncoder::resetEncoder()
{
    m_stream.reset();
    m_open = false;
    m_chunkStack.clear();
    m_buffer.clear();
    m_buffer.shrink_to_fit();
}

bool WaveEncoder::completeFile()
{
    // Read before exitChunk pops the entry, because the RF64 branch needs the position to rewrite
    // the data size.
    const long long dataBody = m_chunkStack.size() >= 2 ? *std::next(m_chunkStack.begin()) : 0;
    exitChunk();

    // The metadata chunks come after the closed data chunk but inside the still open RIFF chunk,
    // so its size covers them.
    if (m_anchors)
        writeMarkers();
    if (hasPropertyIn(metadata::title, metadata::lastText))
        writeInfo();
    if (hasPropertyIn(metadata::firstPicture, metadata::lastPicture))
        writePictures();
    if (hasProperty(metadata::unknownChunks))
        writeUnknownChunks();
    // One property in the range is enough; writeAcid uses defaults for those that are not set.
    if (hasPropertyIn(metadata::meterDenominator, metadata::acidFlags))
        writeAcid();

    while (!m_chunkStack.empty())
        exitChunk();

    const long long end = m_stream->getPosition();
    // The RIFF size leaves out its own id and size field, 8 bytes. The file is taken to start at
    // stream position 0, as the RF64 patch below also assumes.
    const uint64_t riffSize = static_cast<uint64_t>(end - 8);
    if (riffSize > max32 || m_dataBytes > max32)
    {
        // Too long for RIFF: the placeholder becomes the ds64 chunk with the real sizes.
        m_stream->setPosition(0);
        putId("RF64");
        m_stream->setPosition(m_junkBodyPosition - 8);
        putId("ds64");
        m_stream->setPosition(m_junkBodyPosition);
        putU64(riffSize);
        putU64(m_dataBytes);
        putU64(m_dataBytes / m_blockAlign);
        // The first zero is the entry count of the size table, which stays empty; the second fills
        // the body up to the reserved 32 bytes.
        putU32(0);
        putU32(0);
        // Set even when the data size alone would fit, since the metadata may be what pushed the
        // file over the limit.
        m_stream->setPosition(dataBody - 4);
        putU32(static_cast<uint32_t>(max32));
        if (!m_stream->setPosition(end))
            m_failed = true;
    }
    if (m_factBodyPosition != 0)
    {
        // A count that does not fit leaves the reader to the ds64 chunk's count.
        m_stream->setPosition(m_factBodyPosition);
        putU32(static_cast<uint32_t>(std::min<uint64_t>(m_dataBytes / m_blockAlign, max32)));
        if (!m_stream->setPosition(end))
            m_failed = true;
    }
    m_stream->flush();
    return !m_failed;
}

// The index in saved serves as the cue id, and the labl and ltxt entries refer to their cue point
// by it. All three loops must therefore run over the same unchanged list.
void WaveEncoder::writeCuePoints(const std::vector<std::shared_ptr<Anchor>>& saved)
{
    enterChunk("cue ");
    putU32(static_cast<uint32_t>(saved.size()));
    for (size_t i = 0; i < saved.size(); ++i)
    {
        const auto position = static_cast<uint32_t>(saved[i]->m_position);
        putU32(static_cast<uint32_t>(i));
        putU32(position);
        putId("data");
        putU32(0);
        // Byte offset of the frame within the samples: frame 1000 with 4-byte frames gives 4000.
        putU32(static_cast<uint32_t>(static_cast<uint64_t>(position) * m_blockAlign));
        putU32(position);
    }
    exitChunk();

    enterChunk("LIST");
    putId("adtl");
    for (size_t i = 0; i < saved.size(); ++i)
    {
        if (saved[i]->m_type != AnchorType::label)
            continue;
        const std::string text = saved[i]->getProperty<std::string>(Anchor::nameProperty, std::string());
        enterChunk("labl");
        putU32(static_cast<uint32_t>(i));
        // The terminating zero is part of the text and counts in the size.
        put(text.c_str(), text.size() + 1);
        exitChunk();
    }
    for (size_t i = 0; i < saved.size(); ++i)
    {
        if (saved[i]->m_type != AnchorType::regionMarker)
            continue;
        const std::string text = saved[i]->getProperty<std::string>(Anchor::nameProperty, std::string());
        enterChunk("ltxt");
        putU32(static_cast<uint32_t>(i));
        // A cue point has no length, so a region's length is stored here along with its text.
        putU32(static_cast<uint32_t>(saved[i]->m_length));
        putId("rgn ");
        putU16(0);
        putU16(0);
        putU16(0);
        // Code page 65001 is UTF-8.
        putU16(65001);
        put(text.c_str(), text.size() + 1);
        exitChunk();
    }
    exitChunk();
}

void WaveEncoder::writeMarkers()
{
    const auto marked = m_anchors->getAnchorList({AnchorType::label, AnchorType::regionMarker});
    std::vector<std::shared_ptr<Anchor>> saved;
    for (const auto& anchor : marked)
    {
        if (fits32(anchor->m_position) && fits32(anchor->m_length))
            saved.push_back(anchor);
        else
            m_anchorsDropped = true;
    }

    // Without markers there is nothing to list: empty cue and adtl chunks only draw warnings.
    if (!saved.empty())
        writeCuePoints(saved);

    std::vector<std::shared_ptr<Anchor>> loops;
    for (const auto& anchor : m_anchors->getAnchorList({AnchorType::samplerLoop}))
    {
        // The end is tested as well because it is stored in 32 bits too. It is added up last, when
        // both parts are known to be small enough for the sum not to overflow.
        if (fits32(anchor->m_position) && fits32(anchor->m_length) && fits32(anchor->m_position + anchor->m_length))
            loops.push_back(anchor);
        else
            m_anchorsDropped = true;
    }
    // A root note or fine tuning is worth a smpl chunk even without loops.
    if (loops.empty() && !hasProperty(metadata::midiUnityNote) && !hasProperty(metadata::pitchFraction))
        return;

    // The property is in hundredths of a semitone, the field a fraction of 2^32: 50 becomes 0.5
    // and is stored as 0x80000000.
    double fraction = floatProperty(*this, metadata::pitchFraction, 0.0f) / 100.0;
    fraction = fraction < 0.0 ? 0.0 : std::min(fraction, 1.0);
    const auto pitch = static_cast<uint32_t>(static_cast<uint64_t>(fraction * 4294967296.0) & max32);

    enterChunk("smpl");
    putU32(0);
    putU32(0);
    // Sample period in nanoseconds, rounded: 22676 at 44100 Hz.
    putU32(static_cast<uint32_t>(std::llround(1e9 / m_sampleRate)));
    putU32(static_cast<uint32_t>(intProperty(*this, metadata::midiUnityNote, 0)));
    putU32(pitch);
    putU32(0);
    putU32(0);
    putU32(static_cast<uint32_t>(loops.size()));
    putU32(0);
    for (size_t i = 0; i < loops.size(); ++i)
    {
        // Loop ids continue after the cue ids, so the two cannot collide: with three markers the
        // first loop gets 3.
        putU32(static_cast<uint32_t>(saved.size() + i));
        putU32(0);
        putU32(static_cast<uint32_t>(loops[i]->m_position));
        putU32(static_cast<uint32_t>(loops[i]->m_position + loops[i]->m_length));
        putU32(0);
        // A play count of 0 means that the loop repeats endlessly, which is also the default.
        putU32(static_cast<uint32_t>(loops[i]->getProperty<int>(Anchor::loopCountProperty, 0)));
    }
    exitChunk();
}

void WaveEncoder::writeInfo()
{
    enterChunk("LIST");
    putId("INFO");
    for (const auto& entry : infoEntries)
    {
        if (!hasProperty(entry.property))
            continue;
        const std::string text = getProperty<std::string>(entry.property, std::string());
        enterChunk(entry.id);
        put(text.c_str(), text.size() + 1);
        exitChunk();
    }
    exitChunk();
}

void WaveEncoder::writePictures()
{
    ID3TagWriter tag;
    // Hands over all properties, not just the pictures, so the tag can carry the texts too.
    for (const int id : getPropertyIds())
        tag.setProperty(id, getVariant(id), false);
    enterChunk("ID3 ");
    // The tag goes to the stream without passing through put, so its failure has to be noted here.
    if (!tag.writeToStream(m_stream, 2))
        m_failed = true;
    exitChunk();
}

void WaveEncoder::writeUnknownChunks()
{
    const UnknownDataChunks unknown = getProperty<UnknownDataChunks>(metadata::unknownChunks);
    for (const auto& [key, body] : unknown.chunks)
    {
        const auto id = riff::RiffSpecifier::fromString(key);
        // Compared after conversion to an id, the form in which it would be written.
        if (std::find(std::begin(notCopiedIds), std::end(notCopiedIds), id) != std::end(notCopiedIds))
            continue;
        enterChunk(id);
        put(body.data(), body.size());
        exitChunk();
    }
}

void WaveEncoder::writeAcid()
{
    enterChunk("acid");
    putU32(static_cast<uint32_t>(intProperty(*this, metadata::acidFlags, 0)));
    const unsigned char zeros[8] = {};
    put(zeros, 8);
    putU32(static_cast<uint32_t>(intProperty(*this, metadata::numberOfBeats, 0)));
    putU16(static_cast<uint16_t>(intProperty(*this, metadata::meterDenominator, 4)));
    putU16(static_cast<uint16_t>(intProperty(*this, metadata::meterNumerator, 4)));
    const float tempo = floatProperty(*this, metadata::tempo, 120.0f);
    put(&tempo, 4);
    exitChunk();
}

void WaveEncoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    if (m_anchorsDropped)
        warnings.push_back(localization::translate(
            "Some anchors could not be saved due to the 4GB limit of the Wave file format. Please save as Wave64 to "
            "preserve the anchors."));
    // Cleared so that the same loss is reported once.
    m_anchorsDropped = false;
}
} // namespace velmor::files

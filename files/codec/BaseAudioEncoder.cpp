/*
 * Common ground for the audio encoders: creating the target file, finishing or abandoning it, and
 * collecting warnings. createFile writes through an AtomicFileWriter, and the target is replaced
 * only when finishFile commits. closeEncoder, abandon and closeWith all end in finishFile, which
 * also resets the encoder, so properties and anchors must be set again before the next file.
 */
#include "files/codec/BaseAudioEncoder.h"

#include "core/localization/Translator.h"
#include "core/streams/AtomicFileWriter.h"
#include "dsp/signal/NumberFormatConversion.h"
#include "dsp/signal/VectorOperations.h"
#include "files/metadata/MetadataIds.h"
#include "model/content/AnchorSupport.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velmor::files
{
BaseAudioEncoder::BaseAudioEncoder() = default;

size_t BaseAudioEncoder::interleave(const audio::Signal32& block, const audio::NumberFormatConversion& conversion,
                                    std::vector<unsigned char>& buffer)
{
    const int channels = block.getNumChannels();
    const int frames = block.getNumSamples();
    const size_t bytesPerSample = static_cast<size_t>(conversion.getBytesPerSample());
    const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(channels) * bytesPerSample;
    // The buffer grows but never shrinks, so the returned count, not its size, tells how much is
    // valid: 1024 stereo frames of 3-byte samples are 6144 bytes.
    if (buffer.size() < bytes)
        buffer.resize(bytes);
    conversion.writeInterleaved(block, buffer.data());
    return bytes;
}

BaseAudioEncoder::~BaseAudioEncoder() = default;

bool BaseAudioEncoder::createFile(const File& file, const audio::AudioFormat& format)
{
    m_fileFailure.clear();
    std::unique_ptr<AtomicFileWriter> writer;
    try
    {
        writer = std::make_unique<AtomicFileWriter>(file);
    }
    catch (const std::exception&)
    {
        return false;
    }
    auto stream = writer->getStream();
    m_fileWriter = std::move(writer);
    if (!createStreamEncoder(stream, format))
    {
        m_fileWriter.reset(); // removes the temporary file; the old file stays
        return false;
    }
    return true;
}

std::string BaseAudioEncoder::getFileFailure() const
{
    // While the writer exists its stream is asked directly; afterwards the text that finishFile
    // kept from a failed commit is returned, until the next createFile clears it.
    if (m_fileWriter != nullptr && m_fileWriter->getStream()->hasFailed())
        return std::strerror(m_fileWriter->getStream()->getFailureCode());
    return m_fileFailure;
}

bool BaseAudioEncoder::createStreamEncoder(std::shared_ptr<OutputStream>, const audio::AudioFormat&)
{
    return false;
}

bool BaseAudioEncoder::closeEncoder()
{
    return finishFile(true);
}

void BaseAudioEncoder::abandon()
{
    finishFile(false);
}

// Without a file writer there is nothing to commit, so the result depends on complete alone.
bool BaseAudioEncoder::finishFile(bool complete)
{
    bool saved = true;
    if (m_fileWriter)
    {
        if (complete)
        {
            saved = m_fileWriter->commit();
            // Copied now because the writer, which holds the text, is destroyed below.
            if (!saved)
                m_fileFailure = m_fileWriter->getError();
        }
        else
            saved = false;
        m_fileWriter.reset();
    }
    if (saved && complete)
    {
        // Must come before reset, which clears m_clipping. The separate list is needed because
        // getWarnings moves m_closedWarnings into the list it is given, and a list cannot be
        // spliced into itself.
        std::list<std::string> warnings;
        getWarnings(warnings);
        m_closedWarnings = std::move(warnings);
    }
    else
    {
        m_closedWarnings.clear();
    }
    reset();
    return saved && complete;
}

void BaseAudioEncoder::reset()
{
    m_anchors.reset();
    m_clipping = false;
    // The container has no removal; an empty one in its place drops every value (and the
    // listeners, which no encoder has).
    static_cast<PropertyContainer&>(*this) = PropertyContainer();
}

// Hands each kept warning out once: the list is moved away and the clipping flag cleared, so a
// second call adds neither again.
void BaseAudioEncoder::getWarnings(std::list<std::string>& warnings)
{
    warnings.clear();
    warnings.splice(warnings.end(), m_closedWarnings);
    if (m_clipping)
    {
        warnings.push_back(localization::translate("Clipping occurred during encoding. Please use a floating point "
                                                   "rendering format or limit the signal to 0 dBFS."));
        m_clipping = false;
    }
}

void BaseAudioEncoder::detectClipping(const audio::Signal32& block)
{
    if (m_clipping || block.getNumChannels() < 1 || block.getNumSamples() < 1)
        return;
    float peak = 0.0f;
    for (int c = 0; c < block.getNumChannels(); ++c)
        peak = std::max(peak, vo::calcMaxAbs(block.getReadPointer(c), block.getNumSamples()));
    // A peak of exactly 1.0 is full scale and still fits; 1.01 of either sign counts as clipping.
    // Once the flag is set, later blocks are not measured.
    if (peak > 1.0f)
        m_clipping = true;
}

// release runs before finishFile on both paths, so the format lets go of the stream before the
// file is committed or dropped. If complete returns false or throws, the file is abandoned, and an
// exception still reaches the caller. With open false, complete is skipped and counts as success.
bool BaseAudioEncoder::closeWith(bool open, const std::function<bool()>& complete, const std::function<void()>& release)
{
    bool completed = true;
    if (open)
    {
        try
        {
            completed = complete();
        }
        catch (...)
        {
            release();
            finishFile(false);
            throw;
        }
    }
    release();
    return finishFile(completed);
}

void BaseAudioEncoder::finishOnDestruction(bool open)
{
    try
    {
        // A file nobody closed is abandoned, so a half-written one does not replace the target. A
        // plain stream has no such fallback and is closed normally.
        if (open && !writesFile())
            closeEncoder();
        else if (open)
            abandon();
    }
    catch (const std::exception&)
    {
        // A destructor cannot report; the file stays incomplete.
    }
}

void BaseAudioEncoder::addUnstoredMetadataWarnings(std::list<std::string>& warnings, bool acid) const
{
    if (acid && hasPropertyIn(metadata::meterDenominator, metadata::acidFlags))
        warnings.push_back(localization::translate(
            "The file format does not support ACID meta data. The file was saved without this information."));
    if (hasPropertyIn(metadata::firstPicture, metadata::lastPicture))
        warnings.push_back(localization::translate(
            "Images are not supported by the file format and the file was saved without artwork."));
}

void BaseAudioEncoder::addAnchorsWarning(std::list<std::string>& warnings) const
{
    if (m_anchors && !m_anchors->getAnchorList().empty())
        warnings.push_back(
            localization::translate("Anchors are not supported by the file format. The file was saved without these."));
}

// Both ends count. The callers rely on related metadata ids being numbered in one unbroken run.
bool BaseAudioEncoder::hasPropertyIn(int first, int last) const
{
    for (const int id : getPropertyIds())
    {
        if (id >= first && id <= last)
            return true;
    }
    return false;
}

double BaseAudioEncoder::numericSetting(int id, double fallback) const
{
    // get throws for a type the variant does not hold, so each type is tested first. A setting of
    // another type gives the fallback.
    const Variant setting = getVariant(id);
    if (setting.holds<int>())
        return setting.get<int>();
    if (setting.holds<float>())
        return static_cast<double>(setting.get<float>());
    if (setting.holds<double>())
        return setting.get<double>();
    return fallback;
}

audio::NumberFormat BaseAudioEncoder::getNumberFormatSetting() const
{
    const Variant setting = getVariant(metadata::numberFormat);
    if (setting.holds<audio::NumberFormat>())
        return setting.get<audio::NumberFormat>();
    // The format may also be stored as its plain number; anything else means 16-bit.
    if (setting.holds<int>())
        return static_cast<audio::NumberFormat>(setting.get<int>());
    return audio::NumberFormat::signed16;
}
} // namespace velmor::files

#pragma once

#include "files/codec/BaseMediaFileFormat.h"

namespace velmor::files
{
/** "FLAC Audio": *.flac, read by FlacDecoder and written by FlacEncoder. Settings: the number
    format (4109, "NUMBER-FORMAT", default 16-bit PCM), kept at 8, 16 or 24 bits, and the
    compression level (0, "COMPRESSION-LEVEL", default 5). */
class FlacFileFormat : public BaseMediaFileFormat, private PropertyContainer::Listener
{
public:
    FlacFileFormat();
    ~FlacFileFormat() override;
    FlacFileFormat(const FlacFileFormat&) = delete;
    FlacFileFormat& operator=(const FlacFileFormat&) = delete;

    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    PropertyRepresentationList getEncoderSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }

private:
    /** Turns a number format FLAC cannot store into the nearest it can. */
    void propertyChanged(int id, const Variant& value) override;
};
} // namespace velmor::files

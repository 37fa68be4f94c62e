#pragma once

#include "files/codec/BaseMediaFileFormat.h"

namespace velmor::files
{
/** AIFF and AIFF-C: *.aiff, *.aif, *.aifc, read by AiffDecoder and written by AiffEncoder. Its one setting
    is the number format (4109, stored as "NUMBER-FORMAT", default 16-bit PCM). */
class AiffFileFormat : public BaseMediaFileFormat
{
public:
    AiffFileFormat();

    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    PropertyRepresentationList getEncoderSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};
} // namespace velmor::files

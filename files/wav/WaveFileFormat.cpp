/*
 * Describes WAV to the rest of the program and creates a new decoder or encoder on each call. The
 * number format held here is passed on by applySettings, before the caller can open a file with
 * the encoder.
 */
#include "files/wav/WaveFileFormat.h"

#include "core/localization/Translator.h"
#include "files/metadata/MetadataIds.h"
#include "files/wav/WaveDecoder.h"
#include "files/wav/WaveEncoder.h"

namespace velmor::files
{
WaveFileFormat::WaveFileFormat() : BaseMediaFileFormat("Wave Audio")
{
    setProperty(metadata::numberFormat, audio::NumberFormat::signed16, false);
    m_settingKeys.emplace_back(metadata::numberFormat, "NUMBER-FORMAT");
}

FileFilter WaveFileFormat::getFileFilter() const
{
    return FileFilter(localization::translate("Wave Audio Files"), std::vector<std::string>{"wav", "bwf"});
}

bool WaveFileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == MediaFormatType::audio;
}

// The audio format is not looked at, so the choices offered do not depend on the channel count or
// sample rate.
PropertyRepresentationList WaveFileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    return numberFormatRepresentations();
}

std::shared_ptr<BaseAudioDecoder> WaveFileFormat::createAudioDecoder() const
{
    return std::make_shared<WaveDecoder>();
}

std::shared_ptr<BaseAudioEncoder> WaveFileFormat::createAudioEncoder() const
{
    auto encoder = std::make_shared<WaveEncoder>();
    applySettings(*encoder);
    return encoder;
}
} // namespace velmor::files

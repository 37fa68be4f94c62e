/*
 * Describes Wave64 to the rest of the program under the extension w64 and creates a new decoder or
 * encoder on each call. The constructor sets the default number format, which stays in force until
 * the setting is changed.
 */
#include "files/wave64/Wave64FileFormat.h"

#include "core/localization/Translator.h"
#include "files/metadata/MetadataIds.h"
#include "files/wave64/Wave64Decoder.h"
#include "files/wave64/Wave64Encoder.h"

namespace velmor::files
{
Wave64FileFormat::Wave64FileFormat() : BaseMediaFileFormat("Wave64 Audio")
{
    setProperty(metadata::numberFormat, audio::NumberFormat::signed16, false);
    m_settingKeys.emplace_back(metadata::numberFormat, "NUMBER-FORMAT");
}

FileFilter Wave64FileFormat::getFileFilter() const
{
    return FileFilter(localization::translate("Wave64 Audio Files"), std::vector<std::string>{"w64"});
}

bool Wave64FileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == MediaFormatType::audio;
}

PropertyRepresentationList Wave64FileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    return numberFormatRepresentations();
}

std::shared_ptr<BaseAudioDecoder> Wave64FileFormat::createAudioDecoder() const
{
    return std::make_shared<Wave64Decoder>();
}

std::shared_ptr<BaseAudioEncoder> Wave64FileFormat::createAudioEncoder() const
{
    auto encoder = std::make_shared<Wave64Encoder>();
    // Has to run before the encoder is handed out: createStreamEncoder takes the number format
    // from the encoder's own setting, not from this object.
    applySettings(*encoder);
    return encoder;
}
} // namespace velmor::files

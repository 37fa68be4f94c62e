/*
 * Describes AIFF to the rest of the program and creates its decoder and encoder. The number format
 * set in the constructor is the default that createAudioEncoder hands on.
 */
#include "files/aiff/AiffFileFormat.h"

#include "core/localization/Translator.h"
#include "files/aiff/AiffDecoder.h"
#include "files/aiff/AiffEncoder.h"
#include "files/metadata/MetadataIds.h"

namespace velmor::files
{
AiffFileFormat::AiffFileFormat() : BaseMediaFileFormat("Audio Interchange File Format (AIFF)")
{
    setProperty(metadata::numberFormat, audio::NumberFormat::signed16, false);
    // Ties the property to the name under which the setting is stored.
    m_settingKeys.emplace_back(metadata::numberFormat, "NUMBER-FORMAT");
}

FileFilter AiffFileFormat::getFileFilter() const
{
    return FileFilter(localization::translate("Audio Interchange File Format (AIFF) Files"),
                      std::vector<std::string>{"aiff", "aif", "aifc"});
}

bool AiffFileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == MediaFormatType::audio;
}

// The choices do not depend on the audio format passed in.
PropertyRepresentationList AiffFileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    return numberFormatRepresentations();
}

std::shared_ptr<BaseAudioDecoder> AiffFileFormat::createAudioDecoder() const
{
    return std::make_shared<AiffDecoder>();
}

std::shared_ptr<BaseAudioEncoder> AiffFileFormat::createAudioEncoder() const
{
    auto encoder = std::make_shared<AiffEncoder>();
    // Must come before the encoder is opened: createStreamEncoder reads the number format when it
    // writes the header.
    applySettings(*encoder);
    return encoder;
}
} // namespace velmor::files

/*
 * Describes Ogg Vorbis to the program: which files it covers, which settings can be edited, and
 * which decoder and encoder handle it. The constructor stores the setting defaults under the
 * encoder's property ids, the representations offer the same ids for editing, and
 * createAudioEncoder() applies the settings to each new encoder before handing it out.
 */
#include "files/ogg/OggFileFormat.h"

#include "core/localization/Translator.h"
#include "files/ogg/OggVorbisDecoder.h"
#include "files/ogg/OggVorbisEncoder.h"

#include <tuple>

namespace velmor::files
{
OggFileFormat::OggFileFormat() : BaseMediaFileFormat("Ogg Vorbis Audio")
{
    // These ids must stay the same in the defaults, in the keys below and in
    // getEncoderSettingsRepresentations(), or a control would edit a property without a default.
    setProperty(OggVorbisEncoder::fixedBitRateProperty, false, false);
    setProperty(OggVorbisEncoder::bitRateProperty, 128, false);
    setProperty(OggVorbisEncoder::vbrQualityProperty, 50.0f, false);
    m_settingKeys.emplace_back(OggVorbisEncoder::fixedBitRateProperty, "FIXED-BITRATE");
    m_settingKeys.emplace_back(OggVorbisEncoder::bitRateProperty, "BITRATE");
    m_settingKeys.emplace_back(OggVorbisEncoder::vbrQualityProperty, "VBR-QUALITY");
}

FileFilter OggFileFormat::getFileFilter() const
{
    return FileFilter(localization::translate("Ogg Vorbis Audio Files"), std::vector<std::string>{"ogg"});
}

bool OggFileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == MediaFormatType::audio;
}

// The audio format is ignored: the same three controls come back for each one, and both the
// bitrate and the quality field are listed whichever way the switch stands.
PropertyRepresentationList OggFileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    const std::vector<std::tuple<bool, std::string>> onOff = {{false, localization::translate("Off")},
                                                              {true, localization::translate("On")}};
    return {std::make_shared<MultipleChoiceRepresentation<bool>>(OggVorbisEncoder::fixedBitRateProperty,
                                                                 localization::translate("Enable fixed rate"), onOff),
            std::make_shared<TextEditorRepresentation>(OggVorbisEncoder::bitRateProperty,
                                                       localization::translate("Fixed bitrate (kbps)")),
            std::make_shared<TextEditorRepresentation>(OggVorbisEncoder::vbrQualityProperty,
                                                       localization::translate("Variable bitrate quality (%)"))};
}

std::shared_ptr<BaseAudioDecoder> OggFileFormat::createAudioDecoder() const
{
    // Not made by forOneLink(), so this decoder also looks for chained links that vorbisfile
    // missed.
    return std::make_shared<OggVorbisDecoder>();
}

std::shared_ptr<BaseAudioEncoder> OggFileFormat::createAudioEncoder() const
{
    auto encoder = std::make_shared<OggVorbisEncoder>();
    applySettings(*encoder);
    return encoder;
}
} // namespace velmor::files

/*
 * Describes the FLAC format to the rest of the program: its file filter, its media type, the
 * choices offered for encoding, and new decoders and encoders. The object listens to its own
 * properties, so a number format set from outside passes through propertyChanged and is narrowed
 * to one of the three offered depths. The stored settings reach an encoder through applySettings
 * when createAudioEncoder makes one.
 */
#include "files/flac/FlacFileFormat.h"

#include "core/localization/Translator.h"
#include "dsp/signal/NumberFormat.h"
#include "files/flac/FlacDecoder.h"
#include "files/flac/FlacEncoder.h"
#include "files/metadata/MetadataIds.h"

#include <tuple>

namespace velmor::files
{
FlacFileFormat::FlacFileFormat() : BaseMediaFileFormat("FLAC Audio")
{
    // The defaults are set before addListener, so propertyChanged does not run while the object is
    // still being built.
    setProperty(metadata::numberFormat, audio::NumberFormat::signed16, false);
    setProperty(FlacEncoder::compressionLevelProperty, 5, false);
    m_settingKeys.emplace_back(metadata::numberFormat, "NUMBER-FORMAT");
    m_settingKeys.emplace_back(FlacEncoder::compressionLevelProperty, "COMPRESSION-LEVEL");
    addListener(this);
}

FlacFileFormat::~FlacFileFormat()
{
    // Pairs with addListener in the constructor; the registration holds this object's own address,
    // which is also why copying is deleted.
    removeListener(this);
}

FileFilter FlacFileFormat::getFileFilter() const
{
    return FileFilter(localization::translate("FLAC Audio Files"), std::vector<std::string>{"flac"});
}

bool FlacFileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == MediaFormatType::audio;
}

PropertyRepresentationList FlacFileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    using audio::NumberFormat;
    const std::vector<std::tuple<NumberFormat, std::string>> formats = {
        {NumberFormat::unsigned8, localization::translate("8 bit PCM")},
        {NumberFormat::signed16, localization::translate("16 bit PCM")},
        {NumberFormat::signed24, localization::translate("24 bit PCM")}};
    std::vector<std::tuple<int, std::string>> levels;
    for (int level = 0; level <= 8; ++level)
        levels.emplace_back(level, std::to_string(level));
    // The loop adds the levels in order from 0, so index and level agree; only the label is
    // replaced, not the value.
    std::get<1>(levels[0]) = localization::translate("0 - fastest");
    std::get<1>(levels[5]) = localization::translate("5 - default");
    std::get<1>(levels[8]) = localization::translate("8 - best compression");
    return {std::make_shared<MultipleChoiceRepresentation<NumberFormat>>(
                metadata::numberFormat, localization::translate("Number format"), formats),
            std::make_shared<MultipleChoiceRepresentation<int>>(FlacEncoder::compressionLevelProperty,
                                                                localization::translate("Compression level"), levels)};
}

std::shared_ptr<BaseAudioDecoder> FlacFileFormat::createAudioDecoder() const
{
    return std::make_shared<FlacDecoder>();
}

std::shared_ptr<BaseAudioEncoder> FlacFileFormat::createAudioEncoder() const
{
    auto encoder = std::make_shared<FlacEncoder>();
    // Settings go in before the encoder is handed out, so the caller receives it already
    // configured.
    applySettings(*encoder);
    return encoder;
}

void FlacFileFormat::propertyChanged(int id, const Variant& value)
{
    if (id != metadata::numberFormat)
        return;
    // A value that holds neither type is treated as 16 bit.
    int format = 2;
    if (value.holds<audio::NumberFormat>())
        format = static_cast<int>(value.get<audio::NumberFormat>());
    else if (value.holds<int>())
        format = value.get<int>();
    // For example, 5 becomes signed24, while 0 and 7 both become unsigned8.
    const auto stored = format == 2                  ? audio::NumberFormat::signed16
                        : format >= 3 && format <= 6 ? audio::NumberFormat::signed24
                                                     : audio::NumberFormat::unsigned8;
    setProperty(metadata::numberFormat, stored, false);
}
} // namespace velmor::files

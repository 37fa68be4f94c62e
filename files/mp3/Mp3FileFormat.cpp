/*
 * Describes MP3 to the rest of the program and creates its decoder and encoder. The constructor
 * stores default settings under LameEncoder's property ids, getEncoderSettingsRepresentations
 * offers the choices for those same ids, and createAudioEncoder applies the settings to a new
 * LameEncoder. The value types have to agree along this path: the two modes are kept as
 * enumerations, which the choice lists are typed on and LameEncoder::intSetting recognises.
 */
#include "files/mp3/Mp3FileFormat.h"

#include "core/localization/Translator.h"
#include "files/mp3/LameEncoder.h"
#include "files/mp3/Mpg123Decoder.h"

#include <lame/lame.h>

#include <cmath>
#include <tuple>

namespace velmor::files
{
Mp3FileFormat::Mp3FileFormat() : BaseMediaFileFormat("MPEG Layer 3 Audio Files")
{
    setProperty(LameEncoder::bitRateProperty, 128, false);
    setProperty(LameEncoder::bitRateModeProperty, LameEncoder::constantBitRate, false);
    setProperty(LameEncoder::channelModeProperty, STEREO, false);
    setProperty(LameEncoder::vbrQualityProperty, 5, false);
    // Ties each setting's id to its text key; a new setting needs a default above and an entry
    // here.
    m_settingKeys.emplace_back(LameEncoder::bitRateProperty, "BITRATE");
    m_settingKeys.emplace_back(LameEncoder::bitRateModeProperty, "BITRATE-MODE");
    m_settingKeys.emplace_back(LameEncoder::channelModeProperty, "CHANNEL-MODE");
    m_settingKeys.emplace_back(LameEncoder::vbrQualityProperty, "VBR-QUALITY");
}

FileFilter Mp3FileFormat::getFileFilter() const
{
    return FileFilter(localization::translate("MPEG Layer 3 Audio Files"),
                      std::vector<std::string>{"mp3", "mp2", "mpg", "mpeg"});
}

bool Mp3FileFormat::checkForMediaType(MediaFormatType type) const
{
    // Audio only, although the filter also lists mpg and mpeg, which video files commonly use.
    return type == MediaFormatType::audio;
}

bool Mp3FileFormat::checkAudioFormat(const audio::AudioFormat& format, std::string& error) const
{
    // Channels are checked first, so a six-channel format at 96 kHz gets the channel message only.
    // error is written only on refusal.
    if (format.getNumChannels() > 2)
    {
        error = localization::translate("MP3 files can only be mono or stereo.");
        return false;
    }
    // Rounds as LameEncoder does before it sets LAME's rate: 44100.4 passes as 44100, while
    // 44100.6 becomes 44101 and is refused.
    const long rate = std::lround(format.getSampleRate());
    for (const long allowed : {8000L, 11025L, 12000L, 16000L, 22050L, 32000L, 44100L, 48000L})
    {
        if (rate == allowed)
            return true;
    }
    error = localization::translate(
        "MP3 files must have one of the following sample rates: 8 kHz, 11.025 kHz, 12 kHz, 16 kHz, 22.05 kHz, 32 kHz, "
        "44.1 kHz or 48 kHz. Please convert the sample format before saving.");
    return false;
}

PropertyRepresentationList Mp3FileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    std::vector<std::tuple<int, std::string>> rates;
    // Each entry pairs the stored value with its label, such as 128 with "128" followed by the
    // translated " kbps".
    for (const int rate : {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320})
        rates.emplace_back(rate, std::to_string(rate) + localization::translate(" kbps"));
    // Mono is not offered, because LameEncoder picks it by itself for one channel and ignores this
    // setting then.
    const std::vector<std::tuple<MPEG_mode, std::string>> modes = {
        {STEREO, localization::translate("Stereo")}, {JOINT_STEREO, localization::translate("Joint stereo")}};
    const std::vector<std::tuple<LameEncoder::BitRateMode, std::string>> rateModes = {
        {LameEncoder::constantBitRate, localization::translate("Constant bitrate (CBR)")},
        {LameEncoder::averageBitRate, localization::translate("Average bitrate (ABR)")},
        {LameEncoder::variableBitRate, localization::translate("Variable bitrate (VBR)")}};
    std::vector<std::tuple<int, std::string>> qualities;
    for (int quality = 0; quality <= 9; ++quality)
        qualities.emplace_back(quality, std::to_string(quality));
    // The loop above puts each quality at the index of the same number, so these are the entries
    // for 0 and 9; the first becomes "0" plus the translated suffix.
    std::get<1>(qualities[0]) += localization::translate(" - best quality");
    std::get<1>(qualities[9]) += localization::translate(" - best compression");
    // All four settings are listed whatever the bit-rate mode, though LameEncoder reads the bit
    // rate only for constant and average mode and the quality only for variable mode.
    return {std::make_shared<MultipleChoiceRepresentation<int>>(LameEncoder::bitRateProperty,
                                                                localization::translate("Bit rate"), rates),
            std::make_shared<MultipleChoiceRepresentation<MPEG_mode>>(LameEncoder::channelModeProperty,
                                                                      localization::translate("Stereo mode"), modes),
            std::make_shared<MultipleChoiceRepresentation<LameEncoder::BitRateMode>>(
                LameEncoder::bitRateModeProperty, localization::translate("Bitrate mode"), rateModes),
            std::make_shared<MultipleChoiceRepresentation<int>>(LameEncoder::vbrQualityProperty,
                                                                localization::translate("VBR quality"), qualities)};
}

std::shared_ptr<BaseAudioDecoder> Mp3FileFormat::createAudioDecoder() const
{
    return std::make_shared<Mpg123Decoder>();
}

std::shared_ptr<BaseAudioEncoder> Mp3FileFormat::createAudioEncoder() const
{
    auto encoder = std::make_shared<LameEncoder>();
    // Has to happen before the encoder is handed out and opened, since createStreamEncoder
    // configures LAME once and later changes would not reach the open stream.
    applySettings(*encoder);
    return encoder;
}
} // namespace velmor::files

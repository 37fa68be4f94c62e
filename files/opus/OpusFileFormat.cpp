/*
 * Presents Opus to the program as a media format: its file extension, the encoder settings with
 * their defaults and choices, and the objects that decode and encode it. Defaults, keys and
 * choices are all filed under the property ids of OggOpusEncoder, so one id names a setting in all
 * three places. createAudioEncoder then passes a new encoder through applySettings before handing
 * it out.
 */
#include "files/opus/OpusFileFormat.h"

#include "core/localization/Translator.h"
#include "files/opus/OggOpusDecoder.h"
#include "files/opus/OggOpusEncoder.h"

#include <tuple>

namespace velmor::files
{
OpusFileFormat::OpusFileFormat() : BaseMediaFileFormat("Opus Audio")
{
    setProperty(OggOpusEncoder::complexityProperty, 10, false);
    // The encoder counts in units of 1024 bit/s, so 128 asks for 131072 bit/s.
    setProperty(OggOpusEncoder::bitRateProperty, 128, false);
    // Stored as a bool, the type of the on/off choices that getEncoderSettingsRepresentations
    // offers for this id.
    setProperty(OggOpusEncoder::vbrProperty, true, false);
    setProperty(OggOpusEncoder::bitDepthProperty, 24, false);
    setProperty(OggOpusEncoder::signalTypeProperty, OggOpusEncoder::automaticSignal, false);
    m_settingKeys.emplace_back(OggOpusEncoder::complexityProperty, "COMPLEXITY");
    m_settingKeys.emplace_back(OggOpusEncoder::bitRateProperty, "BITRATE");
    m_settingKeys.emplace_back(OggOpusEncoder::vbrProperty, "VBR");
    m_settingKeys.emplace_back(OggOpusEncoder::bitDepthProperty, "BITDEPTH");
    m_settingKeys.emplace_back(OggOpusEncoder::signalTypeProperty, "SIGNAL-TYPE");
}

FileFilter OpusFileFormat::getFileFilter() const
{
    return FileFilter(localization::translate("Opus Audio Files"), std::vector<std::string>{"opus"});
}

bool OpusFileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == MediaFormatType::audio;
}

// The format argument is ignored, so the choices are the same for every sample rate and channel
// count.
PropertyRepresentationList OpusFileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    const std::vector<std::tuple<bool, std::string>> onOff = {{false, localization::translate("Off")},
                                                              {true, localization::translate("On")}};
    // Both ends are included: numbers(8, 24) yields 17 entries, each labelled with its own decimal
    // value.
    const auto numbers = [](int first, int last)
    {
        std::vector<std::tuple<int, std::string>> values;
        for (int value = first; value <= last; ++value)
            values.emplace_back(value, std::to_string(value));
        return values;
    };
    // Each label is paired with its enum value, so the order here can differ from that of
    // SignalType without changing what is stored.
    const std::vector<std::tuple<OggOpusEncoder::SignalType, std::string>> signals = {
        {OggOpusEncoder::automaticSignal, localization::translate("Auto")},
        {OggOpusEncoder::musicSignal, localization::translate("Music")},
        {OggOpusEncoder::voiceSignal, localization::translate("Voice")}};
    // The bit rate is typed in as text, so unlike the other four settings it is given no list of
    // permitted values here.
    return {std::make_shared<MultipleChoiceRepresentation<bool>>(
                OggOpusEncoder::vbrProperty, localization::translate("Use variable bit rate (VBR)"), onOff),
            std::make_shared<TextEditorRepresentation>(OggOpusEncoder::bitRateProperty,
                                                       localization::translate("Bitrate (kbps)")),
            std::make_shared<MultipleChoiceRepresentation<int>>(OggOpusEncoder::complexityProperty,
                                                                localization::translate("Complexity"), numbers(0, 10)),
            std::make_shared<MultipleChoiceRepresentation<int>>(
                OggOpusEncoder::bitDepthProperty, localization::translate("Bit depth (LSB depth)"), numbers(8, 24)),
            std::make_shared<MultipleChoiceRepresentation<OggOpusEncoder::SignalType>>(
                OggOpusEncoder::signalTypeProperty, localization::translate("Signal type"), signals)};
}

std::shared_ptr<BaseAudioDecoder> OpusFileFormat::createAudioDecoder() const
{
    return std::make_shared<OggOpusDecoder>();
}

std::shared_ptr<BaseAudioEncoder> OpusFileFormat::createAudioEncoder() const
{
    auto encoder = std::make_shared<OggOpusEncoder>();
    applySettings(*encoder);
    return encoder;
}
} // namespace velmor::files

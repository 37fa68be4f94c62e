/*
 * Supplies what a file format inherits: any audio format is accepted, there are no settings to
 * edit, and neither a decoder nor an encoder is made until a subclass overrides the factories. The
 * English name given at construction feeds two paths, translated for display and reduced to a key
 * for storage. A subclass that makes an encoder can pass the format's own properties to it through
 * applySettings.
 */
#include "files/codec/BaseMediaFileFormat.h"

#include "core/localization/Translator.h"
#include "dsp/signal/NumberFormatConversion.h"
#include "files/codec/BaseAudioDecoder.h"
#include "files/codec/BaseAudioEncoder.h"
#include "files/metadata/MetadataIds.h"

#include <tuple>

namespace velmor::files
{
BaseMediaFileFormat::BaseMediaFileFormat(std::string englishName) : m_englishName(std::move(englishName)) {}

std::string BaseMediaFileFormat::getName() const
{
    return localization::translate(m_englishName);
}

bool BaseMediaFileFormat::checkAudioFormat(const audio::AudioFormat&, std::string&) const
{
    return true;
}

PropertyRepresentationList BaseMediaFileFormat::getEncoderSettingsRepresentations(const audio::AudioFormat&) const
{
    return {};
}

std::shared_ptr<BaseAudioDecoder> BaseMediaFileFormat::createAudioDecoder() const
{
    return nullptr;
}

std::shared_ptr<BaseAudioEncoder> BaseMediaFileFormat::createAudioEncoder() const
{
    return nullptr;
}

std::string BaseMediaFileFormat::getSettingsKey() const
{
    std::string key;
    // Compares ASCII ranges directly, so the key does not depend on the locale. "Ab (c) 2" becomes
    // "AB-C-2", and "3 ab" becomes "3-AB" and then "_3-AB" below. Names that differ only in case
    // or in dropped characters get the same key.
    for (const char c : m_englishName)
    {
        if (c == ' ')
            key += '-';
        else if (c >= 'a' && c <= 'z')
            key += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')
            key += c;
    }
    // An XML name cannot start with a digit, "-" or ".".
    if (!key.empty() && !(key[0] >= 'A' && key[0] <= 'Z') && key[0] != '_')
        key.insert(0, "_");
    return key;
}

void BaseMediaFileFormat::applySettings(BaseAudioEncoder& encoder) const
{
    // Ids are kept as they are, so the encoder finds a setting under the id the format uses.
    for (const int id : getPropertyIds())
        encoder.setProperty(id, getVariant(id), true);
}

PropertyRepresentationList BaseMediaFileFormat::numberFormatRepresentations()
{
    std::vector<std::tuple<audio::NumberFormat, std::string>> choices;
    for (const auto& [format, text] : audio::NumberFormatConversion::getNumberFormatChoices())
        choices.emplace_back(format, text);
    return {std::make_shared<MultipleChoiceRepresentation<audio::NumberFormat>>(
        metadata::numberFormat, localization::translate("Number format"), choices)};
}
} // namespace velmor::files

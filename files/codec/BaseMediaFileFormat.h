#pragma once

#include "core/files/FileFilter.h"
#include "core/properties/BasePropertyRepresentation.h"
#include "core/properties/PropertyContainer.h"
#include "dsp/signal/AudioFormat.h"
#include "files/codec/MediaFormatType.h"

#include <list>
#include <memory>
#include <string>
#include <utility>

namespace velmor::files
{
class BaseAudioDecoder;
class BaseAudioEncoder;

/** The description of one file format: its name, file-type filter, the audio formats it
    accepts, its encoder settings (the property container, copied into every encoder it makes)
    and the factories of its decoder and encoder. */
class BaseMediaFileFormat : public PropertyContainer
{
public:
    /** A setting kept in the user settings, with the key it is stored under. */
    using SettingKey = std::pair<int, std::string>;

    /** englishName is the untranslated name; the settings key derives from it. */
    explicit BaseMediaFileFormat(std::string englishName);
    ~BaseMediaFileFormat() override = default;

    /** The translated name. */
    virtual std::string getName() const;
    /** Translated description and the lower-case extensions. */
    virtual FileFilter getFileFilter() const = 0;
    virtual bool checkForMediaType(MediaFormatType type) const = 0;
    /** The base accepts every format and leaves error untouched. */
    virtual bool checkAudioFormat(const audio::AudioFormat& format, std::string& error) const;
    /** How the encoder settings are edited; the base has none. */
    virtual PropertyRepresentationList getEncoderSettingsRepresentations(const audio::AudioFormat& format) const;
    /** A new decoder, or null when the format cannot read. */
    virtual std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const;
    /** A new encoder holding the current settings, or null when the format cannot write. */
    virtual std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const;
    virtual bool canLoad() const = 0;
    virtual bool canSave() const = 0;

    /** The untranslated name. */
    const std::string& getEnglishName() const { return m_englishName; }

    /** The group under which the settings are stored: the English name in upper case, blanks
        as "-", other characters that cannot stand in an XML name dropped. It does not change
        with the interface language. */
    std::string getSettingsKey() const;

    /** The settings to store, in order. Formats without any are not stored. */
    const std::list<SettingKey>& getSettingKeys() const { return m_settingKeys; }

protected:
    /** Copies every setting into the encoder. */
    void applySettings(BaseAudioEncoder& encoder) const;

    /** The "Number format" choice of property 4109 with every stored sample format offered. */
    static PropertyRepresentationList numberFormatRepresentations();

    std::list<SettingKey> m_settingKeys;

private:
    std::string m_englishName;
};
} // namespace velmor::files

/*
 * Maps Vorbis comment names to metadata ids through one table, which the encoders walk to write
 * tags and the parser searches to store them.
 */
#include "files/ogg/VorbisComments.h"

#include "core/properties/PropertyContainer.h"
#include "files/metadata/MetadataIds.h"

#include <strings.h>

namespace velmor::files
{
const VorbisCommentName vorbisCommentNames[9] = {
    {"TITLE", metadata::title},         {"ARTIST", metadata::artist}, {"ALBUM", metadata::album},
    {"GENRE", metadata::genre},         {"DATE", metadata::date},     {"COPYRIGHT", metadata::copyright},
    {"DESCRIPTION", metadata::comment}, {"ISRC", metadata::isrc},     {"TRACK", metadata::trackNumber},
};

void applyVorbisComment(PropertyContainer& properties, const char* comment, int length)
{
    if (comment == nullptr || length <= 0)
        return;
    // The length bounds the copy, so the comment needs no terminating zero.
    const std::string text(comment, static_cast<size_t>(length));
    // Only the first "=" separates: "TITLE=a=b" stores "a=b", and "TITLE=" stores an empty text.
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return;
    const std::string key = text.substr(0, equals);
    for (const auto& name : vorbisCommentNames)
    {
        if (::strcasecmp(key.c_str(), name.name) == 0)
        {
            properties.setProperty(name.property, text.substr(equals + 1), true);
            return;
        }
    }
}
} // namespace velmor::files

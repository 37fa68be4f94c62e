#pragma once

namespace velmor
{
class PropertyContainer;
}

namespace velmor::files
{
class InputStream;

/** Reads the 128-byte ID3v1 tag at the end of the stream into title, artist, album, date,
    comment, genre and (ID3v1.1) track. False, with nothing set, when there is none. The
    stream's position is left anywhere. */
bool readId3v1Tag(InputStream& stream, PropertyContainer& properties);
} // namespace velmor::files

#pragma once

namespace velmor::files
{
class InputStream;

/** True when an Ogg stream was cut off: its last page runs past the end of the file, or the
    last whole page does not close its logical stream. Looks at the last 64 KiB only and puts
    the stream back where it was. */
bool oggStreamIsCutOff(InputStream& stream);
} // namespace velmor::files

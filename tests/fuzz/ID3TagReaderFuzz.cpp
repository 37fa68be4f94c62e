// Parses the input as an ID3v2 tag, writes what it found as a new tag and parses that again.
#include "core/streams/MemoryStream.h"
#include "files/metadata/ID3TagReader.h"
#include "files/metadata/ID3TagWriter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    if (size > 0)
        stream->write(data, static_cast<int>(size));
    stream->setPosition(0);

    velmor::files::ID3TagReader reader;
    reader.parseV2(stream);

    velmor::files::ID3TagWriter writer;
    for (const int id : reader.getPropertyIds())
        writer.setProperty(id, reader.getVariant(id), false);
    auto output = std::make_shared<velmor::files::MemoryStream>();
    writer.writeToStream(output, 2);
    writer.writeToStream(output, 1);
    output->setPosition(0);
    velmor::files::ID3TagReader again;
    again.parseV2(output);
    // Whatever was read must survive a write and a read.
    for (const int id : reader.getPropertyIds())
    {
        if (id >= 4117 && id <= 4137 && !again.hasProperty(id))
            std::abort();
    }
    return 0;
}

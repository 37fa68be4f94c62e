// Opens the input as a FLAC stream through libFLAC's callbacks, reads, seeks and reads again,
// and writes what it found back through the encoder. Each input is decoded from a real file
// and from memory.
#include "core/streams/MemoryStream.h"
#include "files/flac/FlacDecoder.h"
#include "files/flac/FlacEncoder.h"
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
using zelvane::fuzz::fileStream;
using zelvane::fuzz::memoryStream;

void decode(std::shared_ptr<velmor::files::InputStream> stream)
{
    velmor::files::FlacDecoder decoder;
    if (!decoder.openStream(stream))
        return;

    const int channels = decoder.getFormat().getNumChannels();
    velmor::audio::Signal32 block(channels, 1000);
    int blocks = 0;
    while (decoder.read(block) == block.getNumSamples() && ++blocks < 64)
    {
    }
    decoder.setPosition(decoder.getNumOfSourceSamples() / 2);
    decoder.read(block);
    decoder.setPosition(0);
    decoder.read(block);

    velmor::files::FlacEncoder encoder;
    for (const int id : decoder.getPropertyIds())
        encoder.setProperty(id, decoder.getVariant(id), false);
    if (encoder.createStreamEncoder(std::make_shared<velmor::files::MemoryStream>(), decoder.getFormat()))
    {
        encoder.write(block);
        encoder.closeEncoder();
    }
    decoder.close();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    decode(fileStream(data, size));
    decode(memoryStream(data, size));
    return 0;
}

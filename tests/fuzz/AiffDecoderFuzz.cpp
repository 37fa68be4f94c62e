// Opens the input as a AIFF or AIFF-C file with markers wanted, reads all of it, and writes what it found
// back through the encoder, so that decoded metadata of any shape reaches the writer too.
// Each input is decoded twice: from a real file, the path users take (seeking past the end
// leaves the length alone), and from memory, where seeking past the end grows the stream.
#include "core/streams/MemoryStream.h"
#include "files/aiff/AiffDecoder.h"
#include "files/aiff/AiffEncoder.h"
#include "model/content/AnchorSupport.h"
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
    auto anchors = std::make_shared<velmor::AnchorSupport>();
    velmor::files::AiffDecoder decoder;
    decoder.setAnchorSupport(anchors);
    if (!decoder.openStream(stream))
        return;

    const int channels = decoder.getFormat().getNumChannels();
    velmor::audio::Signal32 block(channels, 257);
    int blocks = 0;
    while (decoder.read(block) == block.getNumSamples() && ++blocks < 64)
    {
    }
    decoder.setPosition(decoder.getNumOfSourceSamples() / 2);
    decoder.read(block);

    velmor::files::AiffEncoder encoder;
    for (const int id : decoder.getPropertyIds())
        encoder.setProperty(id, decoder.getVariant(id), false);
    encoder.setAnchorSupport(anchors);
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

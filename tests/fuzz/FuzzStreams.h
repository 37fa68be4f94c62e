#pragma once

// Streams over a fuzz input: from a real file, the path users take (seeking past the end
// leaves the length alone), and from memory, where seeking past the end grows the stream.
#include "core/streams/FileStream.h"
#include "core/streams/MemoryStream.h"
#include "dsp/signal/Signal32.h"
#include "model/content/AnchorSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace zelvane::fuzz
{
// A new file with a random name per input, removed as soon as it is open for reading, so that
// nothing is left behind when a run stops.
inline std::shared_ptr<velmor::files::InputStream> fileStream(const uint8_t* data, size_t size)
{
    using velmor::files::FileStream;
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") + "/zelvane-fuzz-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0)
        std::abort();
    close(fd);
    const velmor::files::File file(name);
    {
        FileStream out(file, FileStream::FileAccess::Write, FileStream::FileOpenMode::CreateAlways);
        if (size > 0 && out.write(data, static_cast<int>(size)) != static_cast<int>(size))
            std::abort();
    }
    auto stream =
        std::make_shared<FileStream>(file, FileStream::FileAccess::Read, FileStream::FileOpenMode::OpenExisting);
    std::remove(name.c_str());
    return stream;
}

inline std::shared_ptr<velmor::files::InputStream> memoryStream(const uint8_t* data, size_t size)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    if (size > 0)
        stream->write(data, static_cast<int>(size));
    stream->setPosition(0);
    return stream;
}

/** Opens the stream with markers wanted, reads up to 64 blocks, seeks to the middle and to the
    start and reads again, then writes what was found back through the encoder, so that
    decoded metadata of any shape reaches the writer too. */
template <typename Decoder, typename Encoder> void decodeAndRewrite(std::shared_ptr<velmor::files::InputStream> stream)
{
    auto anchors = std::make_shared<velmor::AnchorSupport>();
    Decoder decoder;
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
    decoder.setPosition(0);
    decoder.read(block);

    Encoder encoder;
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

/** The fuzz entry's body: inputs up to 1 MiB, each from a real file and from memory. */
template <typename Decoder, typename Encoder> int fuzzDecoder(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    decodeAndRewrite<Decoder, Encoder>(fileStream(data, size));
    decodeAndRewrite<Decoder, Encoder>(memoryStream(data, size));
    return 0;
}
} // namespace zelvane::fuzz

/*
 * Builds a callable that opens a file, checks its length and returns all its samples together with
 * their format, or an error text.
 */
#include "files/codec/ImpulseResponseDecoder.h"

#include "core/localization/Translator.h"
#include "files/codec/BaseAudioDecoder.h"
#include "files/codec/MediaFileFormatManager.h"

#include <memory>

namespace velmor::files
{
audio::Convolution::Decoder makeImpulseResponseDecoder()
{
    auto manager = std::make_shared<MediaFileFormatManager>();
    manager->registerDefaultFileFormats();
    // The captured pointer keeps the registry alive as long as a copy of the callable exists, so
    // the formats are registered once and not per file.
    return [manager](const File& file, double maximumSeconds)
    {
        audio::Convolution::DecodedResponse result;
        const std::shared_ptr<BaseAudioDecoder> decoder =
            manager->createAudioDecoderFromFile(file, result.error, nullptr);
        if (!decoder)
            return result;
        result.format = decoder->getFormat();
        const int64_t length = decoder->getNumOfSourceSamples();
        const double rate = result.format.getSampleRate();
        // Tested before the samples are allocated. With a cap of 10 seconds at 48000 Hz, 480000
        // frames pass and 480001 are refused. The negated comparison also catches a NaN rate.
        if (length <= 0 || !(rate > 0.0) || static_cast<double>(length) > maximumSeconds * rate)
        {
            result.error = length <= 0 ? std::string() : localization::translate("The impulse response is too long.");
            return result;
        }
        result.samples = audio::Signal32(result.format.getNumChannels(), static_cast<int>(length), 0.0f);
        // A failed read yields an empty signal, not a silent one of full length.
        if (decoder->read(result.samples) <= 0)
            result.samples = audio::Signal32();
        decoder->close();
        return result;
    };
}
} // namespace velmor::files

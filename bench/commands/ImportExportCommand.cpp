// Imports or exports one file as a whole process, for timing against other programs from
// outside (start-up, allocator and page cache as a user meets them):
//   zelvane_import_export import IN [TEMPORARY-FOLDER]
//       decodes IN into a new clip's temporary storage, as the import does;
//   zelvane_import_export decode IN
//       decodes IN and keeps nothing, to time the decoder alone;
//   zelvane_import_export export IN OUT [BITS]
//       copies IN through the export task into OUT, a file of BITS (default 16) bits;
//   zelvane_import_export export-restored IN OUT [BITS]
//       the same through the live restoration chain (de-click, de-noise, de-hum, equalizer), as the
//       wizard exports; FFT plans come from the caches folder's wisdom as in the program (run it
//       with XDG_CACHE_HOME of an empty folder to time a first export on a fresh machine);
//   zelvane_import_export plan-ahead RATE
//       what the program does at its first start: builds that chain at RATE and waits until the
//       patient plans of every transform it uses are made and saved.
// Formats are chosen by the file extensions, as the registry chooses them (wav, flac, aiff, w64, mp3,
// ogg, opus, m4a).
// Prints the frames copied and the peak resident size in KiB.

#include "chain/factory/ProcessorFactory.h"
#include "core/editing/EditingProperties.h"
#include "dsp/blocks/FftPlanner.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "files/codec/BaseAudioDecoder.h"
#include "files/codec/BaseAudioEncoder.h"
#include "files/codec/BaseMediaFileFormat.h"
#include "files/codec/MediaFileFormatManager.h"
#include "files/metadata/MetadataIds.h"
#include "files/tasks/ExportAudioTask.h"
#include "files/tasks/ImportAudioTask.h"
#include "model/clip/AudioClip.h"
#include "model/readers/AudioProcessingReader.h"
#include "processors/equalizer/EqualizeProcessor.h"
#include "processors/restoration/DuVirurProcessor.h"
#include "processors/restoration/ViZivodProcessor.h"
#include "processors/restoration/VuZidProcessor.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/resource.h>

namespace
{
using namespace velmor;

/** Reports failures on the standard error. */
struct FailureReporter : BaseTask::Listener
{
    void taskStarted(BaseTask*, const std::string&) override {}
    void taskCompleted(BaseTask*) override { completed = true; }
    void taskFailed(BaseTask*, const std::string& message) override
    {
        std::fprintf(stderr, "failed: %s\n", message.c_str());
    }
    void taskStatusUpdate(BaseTask*, const std::string&, float) override {}
    bool completed = false;
};

std::shared_ptr<files::BaseAudioDecoder> openDecoder(const std::string& input)
{
    files::MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    std::string error;
    auto decoder = manager.createAudioDecoderFromFile(files::File(input), error, nullptr);
    if (!decoder)
        std::fprintf(stderr, "cannot open %s: %s\n", input.c_str(), error.c_str());
    return decoder;
}

std::shared_ptr<files::BaseAudioEncoder> encoderFor(const std::string& output)
{
    files::MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    const std::string extension = output.substr(output.find_last_of('.') + 1);
    for (const auto& format : manager.getFormats())
    {
        if (format->getFileFilter().supportsExtension(extension))
            return format->createAudioEncoder();
    }
    return nullptr;
}

long peakKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int importFile(const std::string& input, const std::string& temporaryFolder)
{
    if (!temporaryFolder.empty())
        editing::properties::_gPropertiesContainer.setProperty(editing::properties::temporaryFolder, temporaryFolder,
                                                               false);
    auto decoder = openDecoder(input);
    if (!decoder)
        return 1;
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(decoder->getFormat());
    editing::ImportAudioTask task("import", decoder, 0, decoder->getNumOfSourceSamples(), clip, 0, decoder->getFormat(),
                                  nullptr, false);
    FailureReporter reporter;
    task.addListener(&reporter);
    task.run();
    if (!reporter.completed)
        return 1;
    std::printf("%lld frames, peak %ld KiB\n", static_cast<long long>(clip->getLength()), peakKilobytes());
    return 0;
}

int decodeFile(const std::string& input)
{
    auto decoder = openDecoder(input);
    if (!decoder)
        return 1;
    audio::Signal32 block(decoder->getFormat().getNumChannels(), 65536);
    long long frames = 0;
    while (frames < decoder->getNumOfSourceSamples())
    {
        const int got = decoder->read(block);
        if (got <= 0)
            break;
        frames += got;
    }
    std::printf("%lld frames, peak %ld KiB\n", frames, peakKilobytes());
    return frames == decoder->getNumOfSourceSamples() ? 0 : 1;
}

/** De-click, de-noise, de-hum and equalizer at their defaults, in the restoration chain's order. */
std::shared_ptr<audio::CompositeAudioProcessor> restorationChain(audio::ProcessorFactory& factory,
                                                                 const audio::AudioFormat& format)
{
    auto chain = std::make_shared<audio::CompositeAudioProcessor>();
    chain->setProcessorFactory(&factory);
    int index = 0;
    for (const auto& type : {audio::ViZivodProcessor::m_uuid, audio::DuVirurProcessor::m_uuid,
                             audio::VuZidProcessor::m_uuid, audio::EqualizeProcessor::m_uuid})
        chain->addProcessor(index++, factory.createProcessor(type));
    if (!chain->setFormat(format, format))
        return nullptr;
    return chain;
}

int planAhead(double rate)
{
    audio::ProcessorFactory factory(nullptr, nullptr);
    audio::AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(2);
    format.updateSpeakerDescriptions();
    {
        audio::FftPlanner::PlanAheadScope scope;
        if (!restorationChain(factory, format))
            return 1;
    }
    audio::FftPlanner::waitForPatientPlans();
    return 0;
}

int exportFile(const std::string& input, const std::string& output, int bits, bool restored)
{
    std::shared_ptr<audio::BaseAudioReader> decoder = openDecoder(input);
    audio::ProcessorFactory factory(nullptr, nullptr);
    if (decoder && restored)
    {
        auto chain = restorationChain(factory, decoder->getFormat());
        if (!chain)
            return 1;
        decoder = std::make_shared<audio::AudioProcessingReader>(decoder, chain);
    }
    auto encoder = encoderFor(output);
    if (!decoder || !encoder)
        return 1;
    const auto format = bits == 24   ? audio::NumberFormat::signed24
                        : bits == 32 ? audio::NumberFormat::float32
                                     : audio::NumberFormat::signed16;
    encoder->setProperty(files::metadata::numberFormat, format, false);
    if (!encoder->createFile(files::File(output), decoder->getFormat()))
    {
        std::fprintf(stderr, "cannot open %s or create %s\n", input.c_str(), output.c_str());
        return 1;
    }
    editing::ExportAudioTask task("export", encoder, decoder, 0, decoder->getNumOfSourceSamples());
    FailureReporter reporter;
    task.addListener(&reporter);
    task.run();
    if (!reporter.completed)
        return 1;
    std::printf("%lld frames, peak %ld KiB\n", static_cast<long long>(decoder->getNumOfSourceSamples()),
                peakKilobytes());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "import" && (argc == 3 || argc == 4))
        return importFile(argv[2], argc == 4 ? argv[3] : "");
    if (mode == "decode" && argc == 3)
        return decodeFile(argv[2]);
    if ((mode == "export" || mode == "export-restored") && (argc == 4 || argc == 5))
        return exportFile(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 16, mode == "export-restored");
    if (mode == "plan-ahead" && argc == 3)
        return planAhead(std::atof(argv[2]));
    std::fprintf(stderr,
                 "usage: %s import IN [TEMPORARY-FOLDER] | decode IN | export[-restored] IN OUT [BITS] | "
                 "plan-ahead RATE\n",
                 argv[0]);
    return 2;
}

#pragma once

#include "core/files/File.h"
#include "dsp/blocks/Delay.h"
#include "dsp/blocks/FirFilter.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/processor/UpdateSequencer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Convolves the audio with impulse responses loaded from files, behind a pre-delay line, the
    wet path normalised by the responses' energy and mixed with the dry input.

    Files are decoded by a decoder that the owner provides (the file layer sits above this one).
    Decoding, conversion and building the filter (its planning and a first block through it)
    run outside the processing lock; only the finished filter is swapped in, at a block boundary.
    A topology change is built on an updater thread; blocks go on through the old filter until
    the new one is in. Each file keeps its slot: a file that fails leaves its slot empty with its own
    error text, and later files stay where they are. */
class Convolution : public BaseAudioProcessor
{
public:
    enum ParameterIndex
    {
        dryLevelIndex,
        reverbLevelIndex,
        topologyIndex,
        preDelayIndex,
        numParameters
    };

    enum class Topology : int32_t
    {
        monoInput = 0,
        parallelChannels = 1,
        matrixProcessing = 2
    };

    /** What a decoder returns: the whole file and its format, or an empty signal and the reason. */
    struct DecodedResponse
    {
        Signal32 samples;
        AudioFormat format;
        std::string error;
    };

    /** Decodes one file whole. Files longer than the given number of seconds must be refused
        without reading them, with an error text. */
    using Decoder = std::function<DecodedResponse(const files::File& file, double maximumSeconds)>;

    /** Longest response accepted, in seconds at the file's own rate. */
    static constexpr double maximumResponseSeconds = 60.0;

    Convolution();
    ~Convolution() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Clears the convolution history and the pre-delay line. */
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    /** The first input through the single-block form. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override;

    void setDecoder(Decoder decoder);

    /** Decodes the file into its slot and rebuilds the filter; false with the reason when it
        failed, the slot then being empty. */
    bool loadFile(int slot, const files::File& file, std::string& error);
    /** Sets the file list and decodes every file into its slot; returns one error text per slot,
        empty for the files that loaded. */
    std::vector<std::string> setFiles(const std::vector<files::File>& files);
    /** Decodes every file of the list again. */
    std::vector<std::string> reloadFiles();

    std::vector<files::File> getFiles();
    /** The responses per slot, converted to the input format; empty for a slot whose file failed. */
    std::vector<Signal32> getResponses();
    std::vector<std::string> getErrors();
    bool isFilterReady();
    float getNormalizationGain();
    int getMaxResponseLength();

    /** The response itself when it has at least length samples, else a copy padded with zeros. */
    static Signal32 ensureLength(const Signal32& response, int length);

    /** Decodes one file whole with the decoder and holds it to the length cap; takes no lock. */
    static DecodedResponse importFile(const Decoder& decoder, const files::File& file);
    /** The decoded file converted to the format, whole, with the resampler's delay removed. */
    static Signal32 convert(const Signal32& samples, const AudioFormat& from, const AudioFormat& to);

    /** Waits until every rebuild handed to the updater so far is in place (for tests and offline
        use). */
    void waitForRebuilds() const;

    /** One slot's file, its decoded samples and those converted to the input format. */
    struct Slot
    {
        files::File file;
        Signal32 decoded;
        AudioFormat decodedFormat;
        Signal32 converted;
        std::string error;
    };
    /** Files decoded and converted for the format set when they were read, ready to install. */
    struct PreparedFiles
    {
        std::vector<Slot> slots;
        AudioFormat convertedFor;
        /** One per file, empty for the files that decoded. */
        std::vector<std::string> errors;
    };
    /** Decodes and converts the files without the processing lock and installs nothing: the slow
        part of a load, for a worker thread. */
    PreparedFiles prepareFiles(const std::vector<files::File>& files);
    /** Puts prepared files into their slots from firstSlot on; the filter stays until buildFilter
        replaces it. Returns whether the first file is now in its slot. */
    bool installPrepared(PreparedFiles&& prepared, int firstSlot);
    /** Builds the filter for the files installed and swaps it in at a block boundary; for a worker
        thread (it plans the transforms). */
    void buildFilter();

    std::recursive_mutex m_mutex;

private:
    /** A filter built from a copy of the responses, ready to swap in. */
    struct Built
    {
        std::unique_ptr<FirFilter> filter;
        float normalizationGain = 1.0f;
        int maxResponseLength = 0;
        bool ready = false;
        Topology topology = Topology::monoInput;
    };
    static Built build(const std::vector<Signal32>& responses, Topology topology, int channels, int blockSize);
    /** Copies what a build needs under the lock, builds without it and swaps the result in when no
        newer build was started meanwhile; the filter replaced is released after the lock. */
    void rebuild();
    void apply(Built& built);
    void updateFilter();
    void updatePreDelayLength();
    /** Decodes the files without the lock, then installs them and builds the filter. */
    std::vector<std::string> decodeIntoSlots(const std::vector<files::File>& files, int firstSlot);
    void install(std::vector<Slot>&& slots, int firstSlot, const AudioFormat& convertedFor);

    TypedProcessorParameter<float> m_dryLevel;
    TypedProcessorParameter<float> m_reverbLevel;
    TypedProcessorParameter<Topology> m_topology;
    TypedProcessorParameter<float> m_preDelayParameter;

    std::unique_ptr<FirFilter> m_filter;
    /** The topology the installed filter was built for. */
    Topology m_filterTopology = Topology::monoInput;
    unsigned m_buildGeneration = 0;
    std::atomic<long> m_rebuildsRequested{0};
    std::atomic<long> m_rebuildsDone{0};
    Delay<float> m_preDelay;
    float m_normalizationGain = 1.0f;
    int m_maxResponseLength = 0;
    bool m_filterReady = false;
    std::vector<Slot> m_slots;
    Decoder m_decoder;
    Signal32 m_output;
    Signal32 m_sum;
    Signal32 m_wet;
    Signal32 m_delayed;
    std::vector<Signal32> m_wetMultiple;
    /** Last, so that its worker stops before the members it uses go. */
    std::unique_ptr<UpdateSequencer<bool>> m_updater = std::make_unique<UpdateSequencer<bool>>();
};
} // namespace velmor::audio

#pragma once

#include "dsp/processor/BaseCustomData.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "dsp/restoration/deconvolve/Deconvolution.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmor::files
{
class File;
}

namespace velmor::audio
{
/** The filter removal processor: the deconvolution with its held source filter and custom
    target filter in custom data ("SourceFilter" while the estimation holds, "TargetFilter" while
    the custom target model is chosen) and in filter files ("*.filter": magic, version, rate,
    channel and coefficient counts, the coefficients channel by channel). */
class TonemendProcessor : public Deconvolution, public BaseCustomData, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("TonemendProcessor").type;
    static constexpr const char* sourceFilterElement = "SourceFilter";
    static constexpr const char* targetFilterElement = "TargetFilter";
    static constexpr const char* filterExtension = "filter";
    static constexpr uint64_t filterFileId = 0x15B9FB841FBF4A31ull;
    static constexpr int32_t filterFileVersion = 1;
    /** Magic, version, rate and the two counts. */
    static constexpr std::size_t filterFileHeaderSize = 28;

    /** A filter taken from outside: coefficients, one row per channel, and their rate. */
    struct Filter
    {
        Signal32 coefficients;
        double rate = 0.0;
    };

    TonemendProcessor();
    ~TonemendProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
    using Deconvolution::process;
    /** The single-block form on the first input, as chains call it. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;

    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    /** A damaged element is skipped and changes nothing; the parameters are left as they are. */
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;

    /** The one reader of filter files: checks the bytes whole (magic, version, counts against
        the limits and the length, nothing after the coefficients, rate and values usable).
        False with a translated reason in error. */
    static bool readFilterFile(const void* bytes, std::size_t size, Filter& filter, std::string& error);
    /** The bytes of a filter file holding the filter. */
    static std::vector<uint8_t> writeFilterFile(const Filter& filter);

    /** Reads a filter file into the source filter (the estimation then holds it) or the target
        filter (the custom target model is then chosen). A refused file changes nothing; false
        with the translated message in error. Never throws. */
    bool loadFilterFile(const files::File& file, bool source, std::string& error);
    /** Writes the source filter (28 bytes without one); the old file is replaced only once the
        new one is complete. False with the translated message in error. */
    bool saveSourceFilterFile(const files::File& file, std::string& error) const;
    /** The folder the panel's file dialogs start in, created when missing. */
    static files::File getDefaultFilterFolder();

    /** Whether a target filter is held. */
    bool hasTargetFilter() const;
};
} // namespace velmor::audio

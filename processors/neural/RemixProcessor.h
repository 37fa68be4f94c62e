#pragma once

#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "neural/separation/SourceSeparation.h"

#include <array>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Splits music into five stems (vocals, piano, bass, drums, other) and mixes them back with a
    gain, a switch and a sensitivity per stem; the separation core does the work.

    The five models are read once, from the shared model folder, when the processor is made.
    Without all five it passes audio through unchanged, says why in getModelError, and keeps
    its fifteen parameters. With them, the output lags the input by the processing delay it
    reports. */
class RemixProcessor : public SourceSeparation, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("RemixProcessor").type;

    /** The stems' names as the panel shows them, in stem order. */
    static constexpr std::array<const char*, stemCount> stemNames{"Vocals", "Piano", "Bass", "Drums", "Other"};

    /** The argument is not used: every value gives the same processor. */
    explicit RemixProcessor(long long unused = 0);
    ~RemixProcessor() override;

    /** The model file of a stem (0 to 4): its name followed by ".rna". */
    static std::string getModelFileName(int stem);
    /** Every model file, in stem order. */
    static std::vector<std::string> getModelFileNames();

    /** Reads the five models from the model folder in stem order. The first one that is missing
        or damaged leaves the processor without models, and getModelError names it. The
        constructor calls it; it is not for use while audio is processed. */
    bool loadModels();

    std::string getName() const override { return "Remix"; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
    /** The form chains call: the single-block form on the first input. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    using SourceSeparation::process;
};
} // namespace velmor::audio

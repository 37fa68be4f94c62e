#pragma once

#include "dsp/filters/FirEqualizer.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "processors/equalizer/EqualizerAnalyzer.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor::audio
{
/** The FIR equalizer reduced to minimum phase: the phase mode is fixed and, with the latency,
    absent from the parameter list, so the processor never delays its output. The parameter
    count and indices stay those of the full equalizer. */
class EqualizeLightProcessor : public FirEqualizer, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("EqualizeLightProcessor").type;

    EqualizeLightProcessor();
    ~EqualizeLightProcessor() override;

    std::string getName() const override { return "Rerorove Light"; }
    using FirEqualizer::process;
    /** Also sizes the panels' analyzer rings. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Filters, then hands the block before and after to the panels' analyzer. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** The single-block form on the first input, so that both forms filter. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
    EqualizerAnalyzer& getAnalyzer() { return m_analyzer; }

private:
    EqualizerAnalyzer m_analyzer;
};
} // namespace velmor::audio

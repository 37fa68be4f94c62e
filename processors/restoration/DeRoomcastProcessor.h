#pragma once

#include "dsp/processor/BaseCustomData.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "dsp/restoration/dereverb/Dereverberation.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <string>
#include <vector>

namespace velmor::audio
{
/** The reverb removal processor: the dereverberation with the voice model of the shared model
    folder (when it is installed) and its learnt early-reflection curve in the saved state, as
    the element "EarlyReflectionMagnitudes" while the curve is in use. */
class DeRoomcastProcessor : public Dereverberation, public BaseCustomData, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("DeRoomcastProcessor").type;
    static constexpr const char* earlyReflectionElement = "EarlyReflectionMagnitudes";

    /** Loads the voice model; without it the processor is made all the same. */
    DeRoomcastProcessor();
    ~DeRoomcastProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
    using Dereverberation::process;
    /** The single-block form on the first input, as chains call it. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;

    /** In ER mode "Enabled" only: the stored curve (channel count 0 and length 0 when there is
        none). */
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    /** Each element of the exact name in turn; one whose bytes or values are damaged changes
        nothing (the curve held before stays). An empty one clears the curve. */
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;
    /** Reads and checks one element whole; false with the reason in error, nothing changed. */
    bool applyEarlyReflectionElement(const ProcessorDataElement& element, std::string& error);
    bool hasEarlyReflectionEstimate() const;

    /** For the panel's timer: the input, output and reverberation spectra, taken only when the
        processing does not hold its lock; false, with nothing changed, when it does. */
    bool tryGetSpectra(Signal32& input, Signal32& output, Signal32& reverb) const;
    /** The same for the learnt impulse response without the band filter. */
    bool tryGetLearntResponse(Signal32& response) const;
};
} // namespace velmor::audio

#pragma once

#include "dsp/processor/BaseCustomData.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "neural/separation/ReferenceCancelling.h"

#include <string>
#include <vector>

namespace velmor::audio
{
/** Removes a known reference (one channel of a stereo input) from the recording in the other
    channel; the cancelling core does the work. The learnt transfer function travels in the
    state as the data element "FilterResponse", so presets, A/B and undo keep it. */
class ReferenceCancellerProcessor : public ReferenceCancelling, public BaseCustomData, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("ReferenceCancellerProcessor").type;
    static constexpr const char* responseElementName = "FilterResponse";

    ReferenceCancellerProcessor();
    ~ReferenceCancellerProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
    /** The form chains call: the single-block form on the first input. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    using ReferenceCancelling::process;

    /** The response as channel count, length and floats. */
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    /** Applies every element named exactly "FilterResponse" whose counts match the bytes that
        follow them (one channel or none, no more than maxStoredBins values, every value finite
        and not negative); a damaged element changes nothing. */
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;

    /** The response an element holds, or false when the element is damaged. */
    static bool readResponse(const ProcessorDataElement& element, Signal32& response);
};
} // namespace velmor::audio

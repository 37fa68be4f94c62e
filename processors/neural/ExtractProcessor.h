#pragma once

#include "dsp/processor/ProcessorTypeTable.h"
#include "processors/neural/BaseRNAProcessor.h"

namespace velmor::audio
{
/** Dialogue extraction, with a choice of three versions of its model (property modelChoiceId,
    not part of the state: a new processor always starts with the latest). */
class ExtractProcessor : public BaseRNAProcessor
{
public:
    static constexpr UUID m_uuid = processorTypeRow("ExtractProcessor").type;
    static constexpr int modelChoiceId = 8192;

    ExtractProcessor();
    ~ExtractProcessor() override;

    std::string getName() const override { return "Extract:Dialogue"; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
    void getPreferencesProperties(std::list<std::shared_ptr<BasePropertyRepresentation>>& properties) override;
    void getPersistentProperties(std::list<std::tuple<int, std::string>>& properties) override;

    /** The model file of a choice; any value but 1 and 2 is the latest. */
    static const char* getModelFileName(int choice);

protected:
    /** Every setting of the choice reloads, the same value included. */
    void onPropertyChanged(int id, const Variant& value) override;
};
} // namespace velmor::audio

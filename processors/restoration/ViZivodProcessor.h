#pragma once

#include "dsp/processor/ProcessorTypeTable.h"
#include "dsp/restoration/declick/Vizivoder.h"
#include "processors/restoration/RepairProcessor.h"

namespace velmor::audio
{
/** The de-click processor: clicks, crackle and thumps removed by the vizivoder. */
class ViZivodProcessor : public RepairProcessor<Vizivoder>
{
public:
    static constexpr UUID m_uuid = processorTypeRow("ViZivodProcessor").type;

    ViZivodProcessor();
    ~ViZivodProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;

    /** Clicks and crackles per second since the previous call (or the construction), each
        event counted once although the overlapping frames see it several times, and the
        counters cleared. False, with nothing changed, while the processing holds the counters:
        the events then go into the next call. A clock set back gives rates of 0. */
    bool takeEventRates(std::chrono::system_clock::time_point now, float& clicks, float& crackles);
};
} // namespace velmor::audio

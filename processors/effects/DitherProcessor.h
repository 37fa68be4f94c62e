#pragma once

#include "dsp/effects/Dithering.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>

namespace velmor::audio
{
/** Word-length reduction with triangular dither and hearing-weighted noise shaping as a chain
    processor: the dithering algorithm with presets, undo and a panel. */
class DitherProcessor : public Dithering, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("DitherProcessor").type;

    DitherProcessor();
    ~DitherProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio

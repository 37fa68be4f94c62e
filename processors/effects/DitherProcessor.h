#pragma once

#include "dsp/effects/Dithering.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>

namespace velmor::audio
{
/** Word-length reduction with triangular dither and hearing-weighted noise shaping as a chain
    processor: the dithering algorithm with presets, undo and a panel. */
class DitherProcessor : public Dithering, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid{0xDFD9F56B, 0x2195, 0x4476, {0x90, 0x01, 0x83, 0x2C, 0xFD, 0x7B, 0xD2, 0xF8}};

    DitherProcessor();
    ~DitherProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;
};
} // namespace velmor::audio

#pragma once

#include "core/ubf/UUID.h"

#include <memory>

namespace velmor::audio
{
class BaseAudioProcessor;

/** Creates processors by type identifier; a chain uses one to rebuild its children. */
class BaseProcessorFactory
{
public:
    virtual ~BaseProcessorFactory() = default;

    /** A new processor of the type, or none for an identifier the factory does not know. */
    virtual std::shared_ptr<BaseAudioProcessor> createProcessor(const UUID& type) = 0;
};
} // namespace velmor::audio

#pragma once

#include "core/properties/PropertyContainer.h"

#include <memory>

namespace velmor
{
class Selection;
}

namespace velmor::audio
{
class BaseAudioProcessor;

/** What an undo step of a clip did. */
enum class AudioClipCommandId : int
{
    Cut = 1,
    ApplyProcessor = 7,
    Retouch = 8
};

/** The command information stored with a clip's undo step. */
class AudioClipCommandInfo
{
public:
    enum PropertyIds : int
    {
        selectionProperty = 0,     // Selection
        commandIdProperty = 1,     // AudioClipCommandId
        processorStateProperty = 2 // ProcessorStateData, only when a processor was given
    };

    static PropertyContainer create(AudioClipCommandId id, const Selection& selection,
                                    const std::shared_ptr<BaseAudioProcessor>& processor);
};
} // namespace velmor::audio

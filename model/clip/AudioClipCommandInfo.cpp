/*
 * Packs what an undo step did into a property container: selection and command id go in
 * unconditionally, while a null processor adds no entry, so a missing state means that none was
 * given.
 */
#include "model/clip/AudioClipCommandInfo.h"

#include "model/clip/ProcessorStateData.h"
#include "model/content/Selection.h"

namespace velmor::audio
{
PropertyContainer AudioClipCommandInfo::create(AudioClipCommandId id, const Selection& selection,
                                               const std::shared_ptr<BaseAudioProcessor>& processor)
{
    PropertyContainer information;
    information.setProperty(selectionProperty, selection, true);
    information.setProperty(commandIdProperty, id, true);
    if (processor != nullptr)
        information.setProperty(processorStateProperty, ProcessorStateData(processor), true);
    return information;
}
} // namespace velmor::audio

/*
 * Runs the preset setup as the dialogue de-click processor is constructed, and passes the
 * processor itself to the panel it creates.
 */
#include "processors/restoration/ViZivodDialogueProcessor.h"

#include "processors/restoration/ViZivodDialogueUI.h"

namespace velmor::audio
{
ViZivodDialogueProcessor::ViZivodDialogueProcessor()
{
    initializePresetHandling(this);
}
ViZivodDialogueProcessor::~ViZivodDialogueProcessor() = default;

std::shared_ptr<ProcessorUI> ViZivodDialogueProcessor::createUserInterface()
{
    return std::make_shared<ViZivodDialogueUI>(this);
}
} // namespace velmor::audio

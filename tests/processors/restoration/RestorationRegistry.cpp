/*
 * Builds the registry from which the restoration tests create processors by identifier. Eight
 * types are registered, and the repair tests use five of them. A type has to be added here before
 * those tests can get it from createProcessor, and a row in their own table is needed as well.
 */
#include "tests/processors/restoration/RestorationRegistry.h"

#include "processors/restoration/DeRoomcastProcessor.h"
#include "processors/restoration/DuRureProcessor.h"
#include "processors/restoration/DuVirurLightProcessor.h"
#include "processors/restoration/DuVirurProcessor.h"
#include "processors/restoration/TonemendProcessor.h"
#include "processors/restoration/ViZivodDialogueProcessor.h"
#include "processors/restoration/ViZivodProcessor.h"
#include "processors/restoration/VuZidProcessor.h"

namespace zelvane::test
{
// Every built-in type of the restoration family: rows of the ProcessorConformanceTest table (the two
// de-noisers are the two forms of NoiseProfileProcessor).
std::shared_ptr<velmor::audio::ProcessorRegistry> restorationRegistry()
{
    // Each call makes a new registry owned by the caller, so callers share nothing; one that wants
    // to reuse it must keep the pointer.
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    registry->addProcessor<velmor::audio::DuVirurProcessor>();
    registry->addProcessor<velmor::audio::DuVirurLightProcessor>();
    registry->addProcessor<velmor::audio::ViZivodProcessor>();
    registry->addProcessor<velmor::audio::DuRureProcessor>();
    registry->addProcessor<velmor::audio::VuZidProcessor>();
    registry->addProcessor<velmor::audio::ViZivodDialogueProcessor>();
    registry->addProcessor<velmor::audio::TonemendProcessor>();
    registry->addProcessor<velmor::audio::DeRoomcastProcessor>();
    return registry;
}
} // namespace zelvane::test

#pragma once

#include "dsp/processor/ProcessorRegistry.h"

#include <map>
#include <memory>
#include <string>

namespace zelvane::test
{
/** The pitch and time processors, for the conformance suite. */
std::shared_ptr<velmor::audio::ProcessorRegistry> pitchRegistry();
/** Checks of the conformance suite that do not apply, per type (see ConformanceNotes). */
std::map<velmor::UUID, std::map<std::string, std::string>> pitchNotes();
} // namespace zelvane::test

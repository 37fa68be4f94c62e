#pragma once

#include "dsp/processor/ProcessorRegistry.h"

#include <map>
#include <memory>
#include <string>

namespace zelvane::test
{
/** The equalizer and dynamics processors, for the conformance suite. */
std::shared_ptr<velmor::audio::ProcessorRegistry> equalizerDynamicsRegistry();
/** Checks of the conformance suite that do not apply, per type (see ConformanceNotes). */
std::map<velmor::UUID, std::map<std::string, std::string>> equalizerDynamicsNotes();
} // namespace zelvane::test

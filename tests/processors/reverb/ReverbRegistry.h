#pragma once

#include "dsp/processor/ProcessorRegistry.h"

#include <map>
#include <memory>
#include <string>

namespace zelvane::test
{
/** The room reverb and the reverb processors, for the conformance suite. */
std::shared_ptr<velmor::audio::ProcessorRegistry> reverbRegistry();
/** Conformance checks that do not apply to them, with the reason. */
std::map<velmor::UUID, std::map<std::string, std::string>> reverbNotes();
} // namespace zelvane::test

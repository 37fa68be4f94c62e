#include "processors/neural/ZiVuvuProcessor.h"

namespace velmor::audio
{
ZiVuvuProcessor::ZiVuvuProcessor() : BaseRNAProcessor(modelFileName, invertControl) {}

ZiVuvuProcessor::~ZiVuvuProcessor() = default;
} // namespace velmor::audio

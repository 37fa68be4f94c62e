/*
 * Defines the shared empty value of the double-precision complex signal.
 */
#include "dsp/signal/ComplexSignal64.h"

namespace velmor::audio
{
const ComplexSignal64 ComplexSignal64::empty;
} // namespace velmor::audio

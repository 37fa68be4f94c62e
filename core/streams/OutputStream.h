#pragma once

#include "core/streams/BinaryOutputStream.h"

namespace velmor::files
{
/** The output stream every writer takes. */
class OutputStream : public BinaryOutputStream
{
};
} // namespace velmor::files

#pragma once

#include <stdexcept>
#include <string>

namespace velmor::neural
{
/** A model file or tensor stream that does not hold what it claims; the message names the
    field that failed. Raised while reading, never while a model runs. */
class FormatError : public std::runtime_error
{
public:
    explicit FormatError(const std::string& message) : std::runtime_error(message) {}
};
} // namespace velmor::neural

#pragma once

#include "dsp/signal/Signal.h"

#include <complex>

namespace velmor::audio
{
/** Complex double-precision signal; nothing creates one, only its empty value is used. */
class ComplexSignal64 : public Signal<std::complex<double>>
{
public:
    constexpr ComplexSignal64() noexcept = default;
    using Signal<std::complex<double>>::Signal;
    ComplexSignal64(const Signal<std::complex<double>>& other) : Signal<std::complex<double>>(other) {}

    static const ComplexSignal64 empty;
};
} // namespace velmor::audio

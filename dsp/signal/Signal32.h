#pragma once

#include "dsp/signal/RealSignal.h"

namespace velmor::audio
{
class ComplexSignal32;
class Signal64;

/** Real single-precision signal: audio blocks and all real-valued data. */
class Signal32 : public RealSignal<float>
{
public:
    constexpr Signal32() noexcept = default;
    using RealSignal<float>::RealSignal;
    /** Shares other's storage; no sample is copied. */
    Signal32(const Signal<float>& other) : RealSignal<float>(other) {}
    Signal32(Signal<float>&& other) noexcept : RealSignal<float>(std::move(other)) {}

    /** Imaginary parts 0. */
    ComplexSignal32 toComplex() const;
    Signal64 toSignal64() const;

    static const Signal32 empty;
};
} // namespace velmor::audio

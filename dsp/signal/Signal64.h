#pragma once

#include "dsp/signal/Signal.h"

namespace velmor::audio
{
class Signal32;

/** Real double-precision signal. */
class Signal64 : public Signal<double>
{
public:
    constexpr Signal64() noexcept = default;
    using Signal<double>::Signal;
    Signal64(const Signal<double>& other) : Signal<double>(other) {}
    Signal64(Signal<double>&& other) noexcept : Signal<double>(std::move(other)) {}

    /** Each sample rounded to the nearest float. */
    Signal32 toSignal32() const;

    static const Signal64 empty;
};
} // namespace velmor::audio

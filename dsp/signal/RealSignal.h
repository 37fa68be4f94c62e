#pragma once

#include "dsp/signal/Signal.h"

namespace velmor::audio
{
/** A signal of real samples, with per-channel extremes. */
template <typename T> class RealSignal : public Signal<T>
{
public:
    constexpr RealSignal() noexcept = default;
    using Signal<T>::Signal;
    /** Shares other's storage. */
    RealSignal(const Signal<T>& other) : Signal<T>(other) {}
    RealSignal(Signal<T>&& other) noexcept : Signal<T>(std::move(other)) {}

    /** Per channel the largest (signed) sample; throws for channels of 0 samples. */
    std::vector<T> getMaxLevels() const;
    /** Per channel the smallest sample; throws for channels of 0 samples. */
    std::vector<T> getMinLevels() const;
};
} // namespace velmor::audio

#pragma once

#include "dsp/signal/Signal.h"

#include <complex>

namespace velmor::audio
{
class Signal32;

/** Complex single-precision signal: spectra, one row of bins per channel. */
class ComplexSignal32 : public Signal<std::complex<float>>
{
public:
    constexpr ComplexSignal32() noexcept = default;
    using Signal<std::complex<float>>::Signal;
    ComplexSignal32(const Signal<std::complex<float>>& other) : Signal<std::complex<float>>(other) {}
    ComplexSignal32(Signal<std::complex<float>>&& other) noexcept : Signal<std::complex<float>>(std::move(other)) {}

    Signal32 getMagnitudeSignal() const;
    /** atan2(imaginary, real) in radians. */
    Signal32 getPhaseSignal() const;

    /** m (cos p + i sin p), shaped like magnitudes. */
    static ComplexSignal32 fromPolar(const Signal32& magnitudes, const Signal32& phases);
    /** The same values written into this signal, which takes the magnitudes' dimensions (and then
        fresh storage) when its own differ. */
    void setFromPolar(const Signal32& magnitudes, const Signal32& phases);

    static const ComplexSignal32 empty;
};
} // namespace velmor::audio

#pragma once

#include <complex>
#include <memory>

namespace velmor::audio
{
class Signal32;
class ComplexSignal32;
class FftPlanUpgrade;

/** Real FFT of a power-of-two length N, unnormalised both ways, so that
    inverseReal(forwardReal(x)) = N x.

    Spectra hold bins 0 to N/2 per channel; bins 0 and N/2 have zero imaginary parts. A transform
    of another length than the planned one plans first (see FftPlanner), so a real-time owner calls
    allocate when its format is set.

    A length the FFT wisdom lacks starts on quickly made plans while the patient ones are made in
    the background; the transform takes those over at the start of a processing block (its
    first call inside a new outermost ProcessingScope), or at any call outside one.
*/
class FourierTransform
{
public:
    FourierTransform() = default;
    ~FourierTransform();
    /** A copy plans the same length afresh. */
    FourierTransform(const FourierTransform& other);
    FourierTransform& operator=(const FourierTransform& other);
    FourierTransform(FourierTransform&& other) noexcept;
    FourierTransform& operator=(FourierTransform&& other) noexcept;

    /** Per channel of x, the N = x's length bins into X, which already has x's channel count and
        N/2 + 1 bins. */
    void forwardReal(const Signal32& x, ComplexSignal32& X);
    /** forwardReal of channel c alone: lets a caller transform each channel while it is still in
        the cache. */
    void forwardReal(const Signal32& x, ComplexSignal32& X, int c);
    /** Per channel, the 2 bins - 2 samples of the conjugate-symmetric spectrum whose lower half X
        holds into x, which already has X's channel count and that many samples. */
    void inverseReal(const ComplexSignal32& X, Signal32& x);

    /** inverseReal without keeping X: X's samples are undefined afterwards, which saves a copy of
        the spectrum. A shared X is first given its own storage, as for any write. */
    void inverseRealDestroying(ComplexSignal32& X, Signal32& x);
    /** inverseRealDestroying of channel c alone. */
    void inverseRealDestroying(ComplexSignal32& X, Signal32& x, int c);

    /** Plans length n (a power of two), dropping any previous plan and buffers. */
    void allocate(int n);
    /** As allocate, for forwardReal alone: an owner that never runs the inverse saves planning it.
        An inverse call plans both first. */
    void allocateForward(int n);

    int getLength() const noexcept { return m_length; }
    /** False while the transform runs on quickly made plans waiting for patient ones. */
    bool hasFinalPlans() const noexcept { return m_upgrade == nullptr || m_upgraded; }
    int getOrder() const noexcept { return m_order; }

private:
    void release() noexcept;
    void plan(int n, bool withInverse);
    /** Takes patient plans that became ready, at a block's start only. */
    void adoptUpgrade() noexcept
    {
        if (m_upgrade != nullptr && !m_upgraded)
            adoptUpgradeSlow();
    }
    void adoptUpgradeSlow() noexcept;
    /** Plans for X's length when needed; false when X holds no transform. */
    bool prepareInverse(const ComplexSignal32& X);
    void forwardChannel(const float* in, std::complex<float>* out);
    void inverseChannel(const std::complex<float>* in, float* out);
    void inverseChannelDestroying(std::complex<float>* in, float* out);

    void* m_forwardPlan = nullptr;
    void* m_inversePlan = nullptr;
    // Aligned work buffers: the inverse destroys its input, and callers' arrays that do not share
    // the plan's alignment go through them.
    float* m_realBuffer = nullptr;
    std::complex<float>* m_complexBuffer = nullptr;
    int m_length = 0;
    int m_order = 0;
    std::shared_ptr<FftPlanUpgrade> m_upgrade;
    bool m_upgraded = false;
    unsigned long m_lastBlock = 0;
};
} // namespace velmor::audio

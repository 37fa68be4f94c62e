#pragma once

#include <complex>
#include <memory>

namespace velmor::audio
{
class FftPlanUpgrade;

/** Real FFTs of a power-of-two length N taken two signals at a time: a and b go in as the real
    and imaginary parts of one complex transform, whose spectrum is then parted into theirs. The
    scaling is FourierTransform's (unnormalised both ways), and so is the planning, quick plans
    giving way to patient ones at a block's start.

    One complex transform of N points costs about as much as one real one, so a pair costs about
    half; but each signal of a pair carries rounding errors of the other (a silent signal paired
    with a loud one comes back near silent, not exactly silent).
*/
class PairedFourierTransform
{
public:
    PairedFourierTransform() = default;
    ~PairedFourierTransform();
    PairedFourierTransform(const PairedFourierTransform&) = delete;
    PairedFourierTransform& operator=(const PairedFourierTransform&) = delete;

    /** Plans length n (a power of two, at least 4), dropping any previous plan and buffers. */
    void allocate(int n);
    int getLength() const noexcept { return m_length; }

    /** The N/2 + 1 bins of the N samples of a and of b into A and B; bins 0 and N/2 are real. */
    void forward(const float* a, const float* b, std::complex<float>* A, std::complex<float>* B);
    /** The first half of forward, fused with the window: a times wa into windowedA and b times wb
        into windowedB, packed for forwardPacked on the way. */
    void packWindowed(const float* a, const float* b, const float* wa, const float* wb, float* windowedA,
                      float* windowedB);
    /** packWindowed for an owner that keeps no windowed frame: returns which windowed signal
        holds a value other than zero, bit 0 for a and bit 1 for b. */
    int packWindowed(const float* a, const float* b, const float* wa, const float* wb);
    /** The second half of forward, from what packWindowed packed. */
    void forwardPacked(std::complex<float>* A, std::complex<float>* B);
    /** The N samples whose spectra have the lower halves A and B into a and b; the imaginary
        parts of bins 0 and N/2 are taken as zero. A and B are left as they are. */
    void inverse(const std::complex<float>* A, const std::complex<float>* B, float* a, float* b);
    /** inverse without the parting into a and b: the result is kept for windowSection. */
    void inverseKept(const std::complex<float>* A, const std::complex<float>* B);
    /** Samples [from, from + count) of the a and b of the last inverseKept, times wa and wb at the
        same offsets, into outA and outB, or added to them with add; what a synthesis window and
        overlap-add need of the frame, without parting the rest of it. */
    void windowSection(int from, int count, const float* wa, const float* wb, float* outA, float* outB, bool add) const;

private:
    void release() noexcept;
    void adoptUpgrade() noexcept;

    void* m_forwardPlan = nullptr;
    void* m_inversePlan = nullptr;
    std::complex<float>* m_in = nullptr;
    std::complex<float>* m_out = nullptr;
    int m_length = 0;
    std::shared_ptr<FftPlanUpgrade> m_upgrade;
    bool m_upgraded = false;
    unsigned long m_lastBlock = 0;
};
} // namespace velmor::audio

/*
 * Runs single-precision real transforms through FFTW, one channel at a time. The public calls
 * check their input, plan again when the length differs, take over better plans that are ready,
 * and then hand each channel to a helper that executes the plan directly on the caller's arrays
 * or, where their alignment differs, through the two work buffers. Those buffers and the plans are
 * shared by all calls on an object, so two threads must not transform with the same one at once. A
 * length of 0 marks an object without plans.
 */
#include "dsp/blocks/FourierTransform.h"

#include "dsp/blocks/FftPlanner.h"

#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"

#include <fftw3.h>

#include <cstring>
#include <new>
#include <utility>

namespace velmor::audio
{
namespace
{
fftwf_plan asPlan(void* plan)
{
    return static_cast<fftwf_plan>(plan);
}

// std::complex<float> and fftwf_complex are both two adjacent floats, real part first, so the
// pointer can be reinterpreted without copying.
fftwf_complex* asFftw(std::complex<float>* p)
{
    return reinterpret_cast<fftwf_complex*>(p);
}

// New-array execution needs arrays aligned like the ones the plan was made with.
bool alignedLikePlan(const void* p)
{
    // The plans are made on arrays from FFTW's own allocator, for which this function gives 0; the
    // cast is needed only because it takes a non-const pointer.
    return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))) == 0;
}

// Halves n until it reaches 1: 8 goes to 4, 2, 1 and gives 3. Length 1 gives 0, and a length that
// is not a power of two rounds down, so 12 also gives 3.
int orderOf(int n)
{
    int order = 0;
    while (n > 1)
    {
        n >>= 1;
        ++order;
    }
    return order;
}
} // namespace

FourierTransform::~FourierTransform()
{
    release();
}

// The copy gets an inverse plan only if the source has one. An empty source leaves the copy empty.
FourierTransform::FourierTransform(const FourierTransform& other)
{
    if (other.m_length > 0)
        plan(other.m_length, other.m_inversePlan != nullptr);
}

FourierTransform& FourierTransform::operator=(const FourierTransform& other)
{
    if (this != &other)
    {
        if (other.m_length > 0)
            plan(other.m_length, other.m_inversePlan != nullptr);
        else
            release();
    }
    return *this;
}

// The source is left with null pointers and length 0, so its destructor has nothing of ours to
// free and its next transform plans afresh.
FourierTransform::FourierTransform(FourierTransform&& other) noexcept
    : m_forwardPlan(std::exchange(other.m_forwardPlan, nullptr)),
      m_inversePlan(std::exchange(other.m_inversePlan, nullptr)),
      m_realBuffer(std::exchange(other.m_realBuffer, nullptr)),
      m_complexBuffer(std::exchange(other.m_complexBuffer, nullptr)), m_length(std::exchange(other.m_length, 0)),
      m_order(std::exchange(other.m_order, 0)), m_upgrade(std::move(other.m_upgrade)),
      m_upgraded(std::exchange(other.m_upgraded, false)), m_lastBlock(std::exchange(other.m_lastBlock, 0))
{
}

FourierTransform& FourierTransform::operator=(FourierTransform&& other) noexcept
{
    if (this != &other)
    {
        // The plans and buffers are raw owning pointers, so the old ones must go before they are
        // overwritten.
        release();
        m_forwardPlan = std::exchange(other.m_forwardPlan, nullptr);
        m_inversePlan = std::exchange(other.m_inversePlan, nullptr);
        m_realBuffer = std::exchange(other.m_realBuffer, nullptr);
        m_complexBuffer = std::exchange(other.m_complexBuffer, nullptr);
        m_length = std::exchange(other.m_length, 0);
        m_order = std::exchange(other.m_order, 0);
        m_upgrade = std::move(other.m_upgrade);
        m_upgraded = std::exchange(other.m_upgraded, false);
        m_lastBlock = std::exchange(other.m_lastBlock, 0);
    }
    return *this;
}

void FourierTransform::adoptUpgradeSlow() noexcept
{
    // The upgrade itself goes with the next allocate or release, never on this thread.
    m_upgraded = m_upgrade->takeOver(m_forwardPlan, m_inversePlan, m_lastBlock);
}

// Must work on an empty or half-built object, because plan calls it first and again after a
// failure. Every pointer is nulled, so a second call frees nothing twice.
void FourierTransform::release() noexcept
{
    if (m_upgrade != nullptr)
        m_upgrade->abandon();
    m_upgrade.reset();
    m_upgraded = false;
    m_lastBlock = 0;
    FftPlanner::destroy(m_forwardPlan);
    FftPlanner::destroy(m_inversePlan);
    fftwf_free(m_realBuffer);
    fftwf_free(m_complexBuffer);
    m_forwardPlan = m_inversePlan = nullptr;
    m_realBuffer = nullptr;
    m_complexBuffer = nullptr;
    m_length = 0;
    m_order = 0;
}

void FourierTransform::allocate(int n)
{
    plan(n, true);
}

void FourierTransform::allocateForward(int n)
{
    plan(n, false);
}

// The buffers come before the planner, which makes its plans on them. The length is set last, so a
// failed attempt leaves 0 and the next transform tries again.
void FourierTransform::plan(int n, bool withInverse)
{
    release();
    if (n < 1)
        return;
    const int bins = n / 2 + 1;
    m_realBuffer = fftwf_alloc_real(static_cast<size_t>(n));
    m_complexBuffer = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(static_cast<size_t>(bins)));
    if (m_realBuffer == nullptr || m_complexBuffer == nullptr)
    {
        release();
        throw std::bad_alloc();
    }
    m_upgrade = withInverse ? FftPlanner::planQuickly(n, m_realBuffer, m_complexBuffer, m_forwardPlan, m_inversePlan)
                            : FftPlanner::planQuicklyForward(n, m_realBuffer, m_complexBuffer, m_forwardPlan);
    if (m_forwardPlan == nullptr || (withInverse && m_inversePlan == nullptr))
    {
        // Needed even when a constructor called plan: its exception keeps the destructor from
        // running, so nothing else would free the buffers.
        release();
        throw std::bad_alloc();
    }
    m_length = n;
    m_order = orderOf(n);
}

void FourierTransform::forwardChannel(const float* in, std::complex<float>* out)
{
    const int bins = m_length / 2 + 1;
    float* source = const_cast<float*>(in); // a real-to-complex plan leaves its input intact
    if (!alignedLikePlan(in))
    {
        std::memcpy(m_realBuffer, in, sizeof(float) * static_cast<size_t>(m_length));
        source = m_realBuffer;
    }
    if (alignedLikePlan(out))
    {
        fftwf_execute_dft_r2c(asPlan(m_forwardPlan), source, asFftw(out));
    }
    else
    {
        fftwf_execute_dft_r2c(asPlan(m_forwardPlan), source, asFftw(m_complexBuffer));
        std::memcpy(static_cast<void*>(out), m_complexBuffer, sizeof(std::complex<float>) * static_cast<size_t>(bins));
    }
    out[0].imag(0.0f);
    // For even N the last bin is N/2, which is real for a real signal: N = 8 has 5 bins, and bin 4
    // is cleared. For odd N the last bin is an ordinary complex one and must be kept.
    if (m_length % 2 == 0)
        out[bins - 1].imag(0.0f);
}

void FourierTransform::inverseChannel(const std::complex<float>* in, float* out)
{
    const int bins = m_length / 2 + 1;
    // The complex-to-real transform destroys its input, and the edge bins must be real.
    std::memcpy(static_cast<void*>(m_complexBuffer), in, sizeof(std::complex<float>) * static_cast<size_t>(bins));
    m_complexBuffer[0].imag(0.0f);
    if (m_length % 2 == 0)
        m_complexBuffer[bins - 1].imag(0.0f);
    if (alignedLikePlan(out))
    {
        fftwf_execute_dft_c2r(asPlan(m_inversePlan), asFftw(m_complexBuffer), out);
    }
    else
    {
        fftwf_execute_dft_c2r(asPlan(m_inversePlan), asFftw(m_complexBuffer), m_realBuffer);
        std::memcpy(out, m_realBuffer, sizeof(float) * static_cast<size_t>(m_length));
    }
}

void FourierTransform::inverseChannelDestroying(std::complex<float>* in, float* out)
{
    // One misaligned array is enough to take the copying path, which leaves the input as it was.
    if (!alignedLikePlan(in) || !alignedLikePlan(out))
    {
        inverseChannel(in, out);
        return;
    }
    const int bins = m_length / 2 + 1;
    in[0].imag(0.0f);
    if (m_length % 2 == 0)
        in[bins - 1].imag(0.0f);
    fftwf_execute_dft_c2r(asPlan(m_inversePlan), asFftw(in), out);
}

void FourierTransform::forwardReal(const Signal32& x, ComplexSignal32& X)
{
    const int n = x.getNumSamples();
    if (n < 1 || x.getNumChannels() < 1)
        return;
    // A change of length plans both directions, even after allocateForward.
    if (n != m_length)
        allocate(n);
    // Asked once before the loop, so all channels of this call run on the same plans.
    adoptUpgrade();
    for (int c = 0; c < x.getNumChannels(); ++c)
        forwardChannel(x.getReadPointer(c), X.getWritePointer(c));
}

void FourierTransform::forwardReal(const Signal32& x, ComplexSignal32& X, int c)
{
    const int n = x.getNumSamples();
    if (n < 1 || c < 0 || c >= x.getNumChannels())
        return;
    if (n != m_length)
        allocate(n);
    adoptUpgrade();
    forwardChannel(x.getReadPointer(c), X.getWritePointer(c));
}

bool FourierTransform::prepareInverse(const ComplexSignal32& X)
{
    const int bins = X.getNumSamples();
    if (bins < 2 || X.getNumChannels() < 1)
        return false;
    // 5 bins give 8 samples. A single bin would give length 0, hence the check for at least 2.
    const int n = 2 * bins - 2;
    // After allocateForward the length can match while the inverse plan is still missing.
    if (n != m_length || m_inversePlan == nullptr)
        allocate(n);
    adoptUpgrade();
    return true;
}

void FourierTransform::inverseReal(const ComplexSignal32& X, Signal32& x)
{
    if (!prepareInverse(X))
        return;
    for (int c = 0; c < X.getNumChannels(); ++c)
        inverseChannel(X.getReadPointer(c), x.getWritePointer(c));
}

void FourierTransform::inverseRealDestroying(ComplexSignal32& X, Signal32& x)
{
    if (!prepareInverse(X))
        return;
    for (int c = 0; c < X.getNumChannels(); ++c)
        inverseChannelDestroying(X.getWritePointer(c), x.getWritePointer(c));
}

void FourierTransform::inverseRealDestroying(ComplexSignal32& X, Signal32& x, int c)
{
    // The channel is checked first, so a bad index never sets off planning.
    if (c < 0 || c >= X.getNumChannels() || !prepareInverse(X))
        return;
    inverseChannelDestroying(X.getWritePointer(c), x.getWritePointer(c));
}
} // namespace velmor::audio

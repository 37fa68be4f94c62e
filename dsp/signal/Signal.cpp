/*
 * Implements multichannel sample storage that signals can share, and the arithmetic built on it. A
 * SignalData block holds its channels as padded rows in one allocation, while a Signal keeps its
 * own channel and sample counts, which may be smaller than the block's. Shared storage has to be
 * detached with ensureUnique before it is written. Most operations pass through combine or
 * transform, which create a new result and run one vector kernel per channel. The explicit
 * instantiations at the end decide which element types get which operations.
 */
#include "dsp/signal/Signal.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace velmor::audio
{
namespace
{
// The signals unit owns the one-time numeric set-up; it runs before main on the main thread.
[[maybe_unused]] const bool numericLibraryReady = (vo::initialise(), true);

// Row length is rounded up to a multiple of this many bytes, so when the block starts on such a
// boundary, each row does too.
constexpr int storageAlignment = 64;
} // namespace

template <typename T>
SignalData<T>::SignalData(int numChannels, int numSamples)
    : samples(numSamples), channels(numChannels), stride(strideFor(numSamples))
{
    // A negative channel count is treated as 0, and the product is formed in size_t so that large
    // signals do not overflow int. Two channels of 100 floats have a stride of 112, giving 224
    // elements or 896 bytes.
    const std::size_t elements = static_cast<std::size_t>(std::max(channels, 0)) * static_cast<std::size_t>(stride);
    data = static_cast<T*>(vo::allocateAligned(elements * sizeof(T)));
}

// The block owns its samples, so row pointers into it become invalid once the last signal sharing
// it lets go.
template <typename T> SignalData<T>::~SignalData()
{
    vo::freeAligned(data);
}

template <typename T> int SignalData<T>::strideFor(int numSamples)
{
    // Elements per 64 bytes: 16 floats, 8 doubles or single-precision complex values, 4
    // double-precision complex values.
    constexpr int unit = storageAlignment / static_cast<int>(sizeof(T));
    static_assert(unit > 0 && storageAlignment % sizeof(T) == 0);
    // Without this, a count such as -40 would round to a negative stride and turn into a huge size
    // in the constructor.
    if (numSamples <= 0)
        return 0;
    // Rounds up to whole units: 100 floats give 115 / 16 = 7 units, so 112 elements.
    return (numSamples + unit - 1) / unit * unit;
}

template <typename T>
Signal<T>::Signal(int numChannels, int numSamples)
    : m_channels(numChannels), m_samples(numSamples),
      m_storage(std::make_shared<SignalData<T>>(numChannels, numSamples))
{
}

template <typename T> Signal<T>::Signal(int numChannels, int numSamples, T value) : Signal(numChannels, numSamples)
{
    // The block was just created and has no other owner, so its rows are written directly. Only
    // the samples are filled, not the padding after them.
    for (int c = 0; c < m_channels; ++c)
        std::fill_n(m_storage->row(c), m_samples, value);
}

template <typename T> T* const* Signal<T>::getArrayOfWritePointers()
{
    // The caller may write through the result, so the storage is detached first. The order also
    // matters for the table below, which has to belong to the block this signal keeps.
    ensureUnique();
    if (m_storage == nullptr)
        return nullptr;
    // The pointer table is built on first request and stays with the block, whose rows do not
    // move. It lists the block's channels, which can be more than this signal uses after
    // ensureDimensions.
    auto& rows = m_storage->rowPointers;
    if (rows.empty())
        for (int c = 0; c < m_storage->channels; ++c)
            rows.push_back(m_storage->row(c));
    return rows.data();
}

template <typename T> void Signal<T>::ensureUnique()
{
    if (!m_storage.isShared())
        return;
    // The copy takes the block's dimensions, not the signal's, so spare capacity survives the
    // split.
    SharedSignalData<T> copy(std::make_shared<SignalData<T>>(m_storage->channels, m_storage->samples));
    // Whole strides are copied, padding included.
    for (int c = 0; c < m_storage->channels; ++c)
        vo::copy(m_storage->row(c), copy->row(c), m_storage->stride);
    // Other owners keep the old block unchanged. Row pointers taken before this call still refer
    // to that block, so they must be fetched again.
    m_storage = std::move(copy);
}

// Returns true when a new block was allocated. Earlier samples are not carried over to a new
// block, so callers must not count on the contents after growing.
template <typename T> bool Signal<T>::ensureDimensions(int numChannels, int numSamples)
{
    bool allocated = false;
    // A block that is large enough both ways is reused: with 2 channels of 1000 samples, a request
    // for 1 by 500 only changes the counts, while 1 by 2000 allocates. Reuse does not detach the
    // block from other owners.
    if (m_storage == nullptr || m_storage->channels < numChannels || m_storage->samples < numSamples)
    {
        m_storage = SharedSignalData<T>(std::make_shared<SignalData<T>>(numChannels, numSamples));
        allocated = true;
    }
    m_channels = numChannels;
    m_samples = numSamples;
    return allocated;
}

namespace
{
// Runs kernel(left row, right row, result row, n) into a new signal shaped like left.
template <typename T, typename Kernel> Signal<T> combine(const Signal<T>& left, const Signal<T>& right, Kernel kernel)
{
    // The left operand sets the shape, so right must have at least as many channels and samples.
    // The result has its own storage, and neither operand is modified.
    Signal<T> result(left.getNumChannels(), left.getNumSamples());
    for (int c = 0; c < left.getNumChannels(); ++c)
        kernel(left.getReadPointer(c), right.getReadPointer(c), result.getWritePointer(c), left.getNumSamples());
    return result;
}

// Runs kernel(source row, result row, n) into a new signal shaped like s.
template <typename T, typename Kernel> Signal<T> transform(const Signal<T>& s, Kernel kernel)
{
    // The result has its own rows, so a kernel such as reverse never has to work in place.
    Signal<T> result(s.getNumChannels(), s.getNumSamples());
    for (int c = 0; c < s.getNumChannels(); ++c)
        kernel(s.getReadPointer(c), result.getWritePointer(c), s.getNumSamples());
    return result;
}
} // namespace

template <typename T> Signal<T> Signal<T>::operator+(const Signal& other) const
{
    return combine(*this, other, [](const T* a, const T* b, T* dst, int n) { vo::add(a, b, dst, n); });
}

template <typename T> Signal<T> Signal<T>::operator-(const Signal& other) const
{
    // The kernel subtracts its first operand from its second.
    return combine(*this, other, [](const T* a, const T* b, T* dst, int n) { vo::subtract(b, a, dst, n); });
}

template <typename T> Signal<T> Signal<T>::operator*(const Signal& other) const
{
    return combine(*this, other, [](const T* a, const T* b, T* dst, int n) { vo::multiply(a, b, dst, n); });
}

template <typename T> Signal<T> Signal<T>::operator/(const Signal& other) const
{
    // The kernel divides its second operand by its first.
    return combine(*this, other, [](const T* a, const T* b, T* dst, int n) { vo::divide(b, a, dst, n); });
}

template <typename T> Signal<T>& Signal<T>::operator+=(const Signal& other)
{
    // An empty signal takes over other as it is, which lets a running sum start from a
    // default-constructed signal without knowing the shape in advance.
    if (isEmpty())
    {
        *this = other;
        return *this;
    }
    // The row is both operand and destination, so no temporary signal is made. This signal's shape
    // governs the loop, and other must cover it.
    for (int c = 0; c < m_channels; ++c)
    {
        T* row = getWritePointer(c);
        vo::add(row, other.getReadPointer(c), row, m_samples);
    }
    return *this;
}

template <typename T> Signal<T> Signal<T>::operator+(T value) const
{
    return transform(*this, [value](const T* src, T* dst, int n) { vo::constantAdd(src, value, dst, n); });
}

template <typename T> Signal<T> Signal<T>::operator-(T value) const
{
    return transform(*this, [value](const T* src, T* dst, int n) { vo::constantSubtract(src, value, dst, n); });
}

template <typename T> Signal<T> Signal<T>::operator*(T value) const
{
    return transform(*this, [value](const T* src, T* dst, int n) { vo::constantMultiply(src, value, dst, n); });
}

template <typename T> Signal<T> Signal<T>::operator/(T value) const
{
    return transform(*this, [value](const T* src, T* dst, int n) { vo::constantDivide(src, value, dst, n); });
}

template <typename T> Signal<T> Signal<T>::operator-() const
{
    return *this * T(-1);
}

// Handles a scalar on the left: the value comes first in the kernel call, which selects value /
// sample instead of sample / value.
template <typename T> Signal<T> operator/(T value, const Signal<T>& s)
{
    return transform(s, [value](const T* src, T* dst, int n) { vo::constantDivide(value, src, dst, n); });
}

template <typename T> Signal<T> Signal<T>::abs(const Signal& s)
{
    return transform(s, [](const T* src, T* dst, int n) { vo::abs(src, dst, n); });
}

template <typename T> Signal<T> Signal<T>::sqr(const Signal& s)
{
    return transform(s, [](const T* src, T* dst, int n) { vo::sqr(src, dst, n); });
}

template <typename T> Signal<T> Signal<T>::sqrt(const Signal& s)
{
    return transform(s, [](const T* src, T* dst, int n) { vo::sqrt(src, dst, n); });
}

template <typename T> Signal<T> Signal<T>::log(const Signal& s)
{
    return transform(s, [](const T* src, T* dst, int n) { vo::ln(src, dst, n); });
}

template <typename T> Signal<T> Signal<T>::toDecibel(const Signal& s)
{
    // The factor is 20 / ln(10), which turns the natural logarithm into 20 * log10. A sample of
    // 0.5 has the logarithm -0.6931 and gives about -6.02 dB.
    return log(s) * T(8.685889f);
}

template <typename T> Signal<T> Signal<T>::fromDecibel(const Signal& s)
{
    // The factor is ln(10) / 20, the inverse of the one in toDecibel: -6.02 dB scales to about
    // -0.693, whose exponential is about 0.5.
    const Signal scaled = s * T(0.115129255f);
    return transform(scaled, [](const T* src, T* dst, int n) { vo::exp(src, dst, n); });
}

template <typename T> Signal<T> Signal<T>::reverse(const Signal& s)
{
    return transform(s, [](const T* src, T* dst, int n) { vo::reverse(src, dst, n); });
}

template <typename T> Signal<T> Signal<T>::bound(const Signal& s, T low, T high)
{
    return transform(s, [low, high](const T* src, T* dst, int n) { vo::bound(src, dst, low, high, n); });
}

template <typename T> Signal<T> Signal<T>::lowerBound(const Signal& s, T value)
{
    return transform(s, [value](const T* src, T* dst, int n) { vo::lowerBound(src, dst, value, n); });
}

template <typename T> Signal<T> Signal<T>::upperBound(const Signal& s, T value)
{
    return transform(s, [value](const T* src, T* dst, int n) { vo::upperBound(src, dst, value, n); });
}

template <typename T> Signal<T> Signal<T>::min(const Signal& a, const Signal& b)
{
    return combine(a, b, [](const T* x, const T* y, T* dst, int n) { vo::min(x, y, dst, n); });
}

template <typename T> Signal<T> Signal<T>::max(const Signal& a, const Signal& b)
{
    return combine(a, b, [](const T* x, const T* y, T* dst, int n) { vo::max(x, y, dst, n); });
}

template <typename T> Signal<T> Signal<T>::extractSection(int start, int length) const
{
    // The samples are copied, so later changes to either signal leave the other alone. The range
    // from start to start + length must lie within this signal.
    Signal result(m_channels, length);
    for (int c = 0; c < m_channels; ++c)
        vo::copy(getReadPointer(c) + start, result.getWritePointer(c), length);
    return result;
}

template <typename T> Signal<T> Signal<T>::extractChannels(int first, int count) const
{
    // Channels are renumbered from 0: first 2 and count 2 put channels 2 and 3 into channels 0 and
    // 1. The range must lie within this signal.
    Signal result(count, m_samples);
    for (int c = 0; c < count; ++c)
        vo::copy(getReadPointer(first + c), result.getWritePointer(c), m_samples);
    return result;
}

template <typename T> Signal<T> Signal<T>::createMultichannelSignal(int count) const
{
    // Below 2 there is nothing to duplicate, and the signal is returned as it stands, with however
    // many channels it has.
    if (count < 2)
        return *this;
    // Only channel 0 is used, so the other channels of a multichannel source are dropped.
    Signal result(count, m_samples);
    for (int c = 0; c < count; ++c)
        vo::copy(getReadPointer(0), result.getWritePointer(c), m_samples);
    return result;
}

template <typename T> Signal<T> Signal<T>::concatenate(const Signal& a, const Signal& b)
{
    // The channel count comes from a, so a non-empty b needs at least as many channels.
    Signal result(a.m_channels, a.m_samples + b.m_samples);
    // A part without storage or samples is skipped, so its row pointers are not asked for.
    if (a.hasStorage() && a.m_samples > 0)
        for (int c = 0; c < a.m_channels; ++c)
            vo::copy(a.getReadPointer(c), result.getWritePointer(c), a.m_samples);
    if (b.hasStorage() && b.m_samples > 0)
        for (int c = 0; c < result.m_channels; ++c)
            vo::copy(b.getReadPointer(c), result.getWritePointer(c) + a.m_samples, b.m_samples);
    return result;
}

template <typename T> Signal<T> Signal<T>::sumChannels(const Signal& s)
{
    Signal result(1, s.m_samples);
    T* row = result.getWritePointer(0);
    // Starting from a copy of channel 0 saves clearing the row, but requires at least one channel.
    // The sum is not averaged: two channels at 0.75 give 1.5.
    vo::copy(s.getReadPointer(0), row, s.m_samples);
    for (int c = 1; c < s.m_channels; ++c)
        vo::add(row, s.getReadPointer(c), row, s.m_samples);
    return result;
}

template <typename T> Signal<T> Signal<T>::getPointwiseMaxOfChannels(const Signal& s)
{
    Signal result(1, s.m_samples);
    T* row = result.getWritePointer(0);
    // The start value has to be a real channel. With zeros, a place where all channels are
    // negative would yield 0.
    vo::copy(s.getReadPointer(0), row, s.m_samples);
    for (int c = 1; c < s.m_channels; ++c)
        vo::max(row, s.getReadPointer(c), row, s.m_samples);
    return result;
}

template <typename T> Signal<T> Signal<T>::decimate(int factor) const
{
    // Nothing is dropped for a factor of 1, so the signal itself is returned without running the
    // kernel.
    if (factor == 1)
        return *this;
    // The division rounds down: 10 samples with factor 3 give 3 results from the first 9, and the
    // tenth is left out.
    const int length = factor > 0 ? m_samples / factor : 0;
    Signal result(m_channels, length);
    // Only whole groups of factor samples go in, so the kernel writes no more than the result holds.
    const int used = factor > 0 ? length * factor : m_samples;
    for (int c = 0; c < m_channels; ++c)
        vo::decimate(getReadPointer(c), used, result.getWritePointer(c), factor, 0);
    return result;
}

template <typename T> T Signal<T>::getRmsLevel() const
{
    T total = 0;
    for (int c = 0; c < m_channels; ++c)
    {
        const T rms = vo::calcRms(getReadPointer(c), m_samples);
        // Undoes the root and the mean to regain the channel's sum of squares, so the result is
        // the level over all samples, not the average of the channel levels. Channels at 0 and 1
        // give sqrt(1 / 2) = 0.707, not 0.5.
        total += static_cast<T>(m_samples) * rms * rms;
    }
    return std::sqrt(total / static_cast<T>(m_channels * m_samples));
}

template <typename T> std::vector<T> Signal<T>::getRmsLevels() const
{
    std::vector<T> levels;
    // The limit at 0 keeps a negative channel count from becoming a huge size, for which reserve
    // would throw.
    levels.reserve(static_cast<std::size_t>(std::max(m_channels, 0)));
    for (int c = 0; c < m_channels; ++c)
        levels.push_back(vo::calcRms(getReadPointer(c), m_samples));
    return levels;
}

template <typename T> std::vector<T> Signal<T>::getSums() const
{
    std::vector<T> sums;
    sums.reserve(static_cast<std::size_t>(std::max(m_channels, 0)));
    for (int c = 0; c < m_channels; ++c)
        sums.push_back(vo::calcSum(getReadPointer(c), m_samples));
    return sums;
}

template <typename T> std::vector<T> Signal<T>::getMedianValues() const
{
    // Sorting reorders the samples, so it is done on a second signal and this one keeps its order.
    Signal sorted = *this;
    std::vector<T> medians;
    medians.reserve(static_cast<std::size_t>(std::max(m_channels, 0)));
    for (int c = 0; c < m_channels; ++c)
    {
        T* row = sorted.getWritePointer(c);
        vo::sortAscending(row, m_samples);
        // For an even count this is the upper of the two middle values, not their mean: 1, 2, 3, 4
        // gives index 2 and so 3. Each channel needs at least one sample.
        medians.push_back(row[m_samples / 2]);
    }
    return medians;
}

using Complex32 = std::complex<float>;
using Complex64 = std::complex<double>;

// The member bodies are in this source file, so other sources can link only against the element
// types instantiated here.
template struct SignalData<float>;
template struct SignalData<double>;
template struct SignalData<Complex32>;
template struct SignalData<Complex64>;

// Storage and access, for every element type.
#define VELMOR_SIGNAL_STORAGE(T)                                                                                       \
    template Signal<T>::Signal(int, int);                                                                              \
    template Signal<T>::Signal(int, int, T);                                                                           \
    template T* const* Signal<T>::getArrayOfWritePointers();                                                           \
    template void Signal<T>::ensureUnique();                                                                           \
    template bool Signal<T>::ensureDimensions(int, int);

// These four types get construction, filling and write access; arithmetic is listed separately
// below.
VELMOR_SIGNAL_STORAGE(float)
VELMOR_SIGNAL_STORAGE(double)
VELMOR_SIGNAL_STORAGE(Complex32)
VELMOR_SIGNAL_STORAGE(Complex64)
#undef VELMOR_SIGNAL_STORAGE

template Signal<float> Signal<float>::operator+(const Signal&) const;
template Signal<float> Signal<float>::operator-(const Signal&) const;
template Signal<float> Signal<float>::operator*(const Signal&) const;
template Signal<float> Signal<float>::operator/(const Signal&) const;
template Signal<float>& Signal<float>::operator+=(const Signal&);
template Signal<float> Signal<float>::operator+(float) const;
template Signal<float> Signal<float>::operator-(float) const;
template Signal<float> Signal<float>::operator*(float) const;
template Signal<float> Signal<float>::operator/(float) const;
template Signal<float> Signal<float>::operator-() const;
// A free function template, so it needs its own line without the class qualifier.
template Signal<float> operator/(float, const Signal<float>&);
template Signal<float> Signal<float>::abs(const Signal&);
template Signal<float> Signal<float>::sqr(const Signal&);
template Signal<float> Signal<float>::sqrt(const Signal&);
template Signal<float> Signal<float>::log(const Signal&);
template Signal<float> Signal<float>::toDecibel(const Signal&);
template Signal<float> Signal<float>::fromDecibel(const Signal&);
template Signal<float> Signal<float>::reverse(const Signal&);
template Signal<float> Signal<float>::bound(const Signal&, float, float);
template Signal<float> Signal<float>::lowerBound(const Signal&, float);
template Signal<float> Signal<float>::upperBound(const Signal&, float);
template Signal<float> Signal<float>::min(const Signal&, const Signal&);
template Signal<float> Signal<float>::max(const Signal&, const Signal&);
template Signal<float> Signal<float>::extractSection(int, int) const;
template Signal<float> Signal<float>::extractChannels(int, int) const;
template Signal<float> Signal<float>::createMultichannelSignal(int) const;
template Signal<float> Signal<float>::concatenate(const Signal&, const Signal&);
template Signal<float> Signal<float>::sumChannels(const Signal&);
template Signal<float> Signal<float>::getPointwiseMaxOfChannels(const Signal&);
template Signal<float> Signal<float>::decimate(int) const;
template float Signal<float>::getRmsLevel() const;
template std::vector<float> Signal<float>::getRmsLevels() const;
template std::vector<float> Signal<float>::getSums() const;
template std::vector<float> Signal<float>::getMedianValues() const;

// Single-precision complex signals get only these three operations. Using another one defined
// above, such as division, needs a further line here, or the program will not link.
template Signal<Complex32> Signal<Complex32>::operator-(const Signal&) const;
template Signal<Complex32> Signal<Complex32>::operator*(const Signal&) const;
template Signal<Complex32>& Signal<Complex32>::operator+=(const Signal&);
} // namespace velmor::audio

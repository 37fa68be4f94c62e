#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace velmor::audio
{
/** The sample block behind one or more signals: channel rows of stride elements, each row
    starting on a 64-byte boundary. Contents are undefined when allocated. */
template <typename T> struct SignalData
{
    SignalData(int numChannels, int numSamples);
    ~SignalData();
    SignalData(const SignalData&) = delete;
    SignalData& operator=(const SignalData&) = delete;

    /** Samples rounded up so that one row fills whole 64-byte units. */
    static int strideFor(int numSamples);

    T* row(int channel) const { return data + static_cast<std::ptrdiff_t>(channel) * stride; }

    int samples;
    int channels;
    int stride;
    int alignment = 64;
    T* data = nullptr;
    std::vector<T*> rowPointers;
    /** Signals holding the block; kept by SharedSignalData. */
    std::atomic<int> holders{0};
};

/** Shared ownership of a SignalData that also counts its holders with release and acquire
    ordering: a holder that finds itself the only one may write in place, because everything
    the others did with the block happens before they let go of it. shared_ptr::use_count()
    is a relaxed read that orders nothing. */
template <typename T> class SharedSignalData
{
public:
    constexpr SharedSignalData() noexcept = default;
    explicit SharedSignalData(std::shared_ptr<SignalData<T>> data) noexcept : m_data(std::move(data)) { retain(); }
    SharedSignalData(const SharedSignalData& other) noexcept : m_data(other.m_data) { retain(); }
    SharedSignalData(SharedSignalData&& other) noexcept : m_data(std::move(other.m_data)) {}
    SharedSignalData& operator=(const SharedSignalData& other) noexcept
    {
        SharedSignalData(other).swap(*this);
        return *this;
    }
    SharedSignalData& operator=(SharedSignalData&& other) noexcept
    {
        SharedSignalData(std::move(other)).swap(*this);
        return *this;
    }
    ~SharedSignalData()
    {
        if (m_data != nullptr)
            m_data->holders.fetch_sub(1, std::memory_order_release);
    }

    /** True while another holder shares the block. */
    bool isShared() const noexcept { return m_data != nullptr && m_data->holders.load(std::memory_order_acquire) > 1; }

    SignalData<T>* operator->() const noexcept { return m_data.get(); }
    explicit operator bool() const noexcept { return m_data != nullptr; }
    bool operator==(const SharedSignalData& other) const noexcept { return m_data == other.m_data; }
    bool operator==(std::nullptr_t) const noexcept { return m_data == nullptr; }
    bool operator!=(std::nullptr_t) const noexcept { return m_data != nullptr; }

private:
    void retain() noexcept
    {
        if (m_data != nullptr)
            m_data->holders.fetch_add(1, std::memory_order_relaxed);
    }
    void swap(SharedSignalData& other) noexcept { m_data.swap(other.m_data); }

    std::shared_ptr<SignalData<T>> m_data;
};

/** A block of samples of one or more channels.

    Copies share one reference-counted block; every write first gives the written signal a
    private block when the block is shared (copy on write), so copies may be handed between
    threads freely. Operands are not checked: the left operand decides the result's
    dimensions and the right one must be at least as large.

    The arithmetic, restructuring and statistics are available for float; complex signals have
    operator*, operator- and operator+=.
*/
template <typename T> class Signal
{
public:
    using SampleType = T;

    constexpr Signal() noexcept = default;
    /** Samples are undefined. */
    Signal(int numChannels, int numSamples);
    Signal(int numChannels, int numSamples, T value);

    int getNumChannels() const noexcept { return m_channels; }
    int getNumSamples() const noexcept { return m_samples; }
    bool hasStorage() const noexcept { return m_storage != nullptr; }
    /** No storage or no samples. */
    bool isEmpty() const noexcept { return m_storage == nullptr || m_samples == 0; }
    /** Elements from one channel row to the next; 0 without storage. */
    int getStride() const noexcept { return m_storage ? m_storage->stride : 0; }
    bool sharesStorageWith(const Signal& other) const noexcept
    {
        return m_storage != nullptr && m_storage == other.m_storage;
    }

    const T* getReadPointer(int channel) const noexcept { return m_storage ? m_storage->row(channel) : nullptr; }
    /** Separates a shared block first. */
    T* getWritePointer(int channel)
    {
        ensureUnique();
        return m_storage ? m_storage->row(channel) : nullptr;
    }
    /** One pointer per allocated channel; separates a shared block first. */
    T* const* getArrayOfWritePointers();

    /** Gives this signal a private copy of its block when another signal shares it. */
    void ensureUnique();
    /** Sets the dimensions, allocating only when the block is too small (then the contents are
        undefined and true is returned). A kept block keeps its contents at its own stride. */
    bool ensureDimensions(int numChannels, int numSamples);

    Signal operator+(const Signal& other) const;
    Signal operator-(const Signal& other) const;
    Signal operator*(const Signal& other) const;
    Signal operator/(const Signal& other) const;
    /** An empty signal becomes a shared copy of other. */
    Signal& operator+=(const Signal& other);

    Signal operator+(T value) const;
    Signal operator-(T value) const;
    Signal operator*(T value) const;
    /** Throws for value 0. */
    Signal operator/(T value) const;
    Signal operator-() const;

    static Signal abs(const Signal& s);
    static Signal sqr(const Signal& s);
    static Signal sqrt(const Signal& s);
    static Signal log(const Signal& s);
    /** 20 log10 s */
    static Signal toDecibel(const Signal& s);
    /** 10 to the power s / 20 */
    static Signal fromDecibel(const Signal& s);
    static Signal reverse(const Signal& s);
    static Signal bound(const Signal& s, T low, T high);
    static Signal lowerBound(const Signal& s, T value);
    static Signal upperBound(const Signal& s, T value);
    static Signal min(const Signal& a, const Signal& b);
    static Signal max(const Signal& a, const Signal& b);

    Signal extractSection(int start, int length) const;
    Signal extractChannels(int first, int count) const;
    /** count copies of channel 0; for count < 2 a shared copy of the whole signal. */
    Signal createMultichannelSignal(int count) const;
    /** a's channels, a's samples followed by b's. */
    static Signal concatenate(const Signal& a, const Signal& b);
    static Signal sumChannels(const Signal& s);
    static Signal getPointwiseMaxOfChannels(const Signal& s);
    /** Every factor-th sample, floor(samples / factor) of them. */
    Signal decimate(int factor) const;

    /** Root mean square over all channels; not-a-number for an empty signal. */
    T getRmsLevel() const;
    std::vector<T> getRmsLevels() const;
    std::vector<T> getSums() const;
    /** Per channel the element at index floor(n / 2) of the sorted row. */
    std::vector<T> getMedianValues() const;

protected:
    int m_channels = 0;
    int m_samples = 0;
    SharedSignalData<T> m_storage;
};

template <typename T> Signal<T> operator/(T value, const Signal<T>& s);
} // namespace velmor::audio

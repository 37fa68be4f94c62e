#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace velmor::files
{
class InputStream;
}

namespace velmor::neural
{
template <typename T> struct TensorData;

/** A block of floats from the aligned allocator; contents undefined when made. The count and
    the block live in one allocation with the shared pointer's count. */
template <> struct TensorData<float>
{
    explicit TensorData(int count);
    ~TensorData();
    TensorData(const TensorData&) = delete;
    TensorData& operator=(const TensorData&) = delete;

    int size = 0;
    float* data = nullptr;
};

template <typename T> class Tensor;

/** An n-dimensional row-major array of floats whose copies share one block (copy on write).

    Writers call ensureShape, then ensureUnique, then write through getData. Frame tensors
    have the shape [frames, width, channels].
*/
template <> class Tensor<float>
{
public:
    /** Largest element count a tensor read from a stream may have (1 GiB of floats). */
    static constexpr long long maxStreamElements = 1LL << 28;

    Tensor() = default;
    /** New storage of the shape's element count (0 for an empty shape), contents undefined.
        Throws std::length_error when the count passes maxElements. */
    explicit Tensor(const std::vector<int>& shape);
    /** Reads the stream form (int8 rank, rank int32 extents, the float values). Throws
        FormatError when the stream is cut short, the rank is negative or above 8, an extent
        is negative, or the element count passes maxElements or the bytes left. */
    explicit Tensor(const std::shared_ptr<files::InputStream>& stream, long long maxElements = maxStreamElements);
    Tensor(files::InputStream& stream, long long maxElements);

    /** Keeps the storage, even shared, when it holds the new element count; otherwise takes
        new storage of exactly that count without carrying the contents over. Throws
        std::length_error, leaving the tensor as it was, when the count passes maxElements. */
    void ensureShape(const std::vector<int>& shape);
    /** The same for a shape written in place, without a temporary vector. */
    void ensureShape(std::initializer_list<int> shape);
    /** Gives the tensor a private copy of its whole block when another tensor shares it. */
    void ensureUnique();
    /** Zeroes the elements the shape uses. */
    void setToZero();

    const std::vector<int>& getShape() const noexcept { return m_shape; }
    int getRank() const noexcept { return static_cast<int>(m_shape.size()); }
    /** Extent of dimension i, 0 beyond the rank. */
    int getExtent(int i) const noexcept;
    /** Product of the extents; 0 for an empty shape. */
    int getNumElements() const noexcept;
    bool hasStorage() const noexcept { return m_storage != nullptr; }
    int getStorageSize() const noexcept { return m_storage ? m_storage->size : 0; }
    long getUseCount() const noexcept { return m_storage.use_count(); }
    bool sharesStorageWith(const Tensor& other) const noexcept
    {
        return m_storage != nullptr && m_storage == other.m_storage;
    }

    float* getData() noexcept { return m_storage ? m_storage->data : nullptr; }
    const float* getData() const noexcept { return m_storage ? m_storage->data : nullptr; }

    /** Largest element count any tensor may have; a shape past it sizes no buffer. */
    static constexpr long long maxElements = maxStreamElements;

    /** Product of the extents in 64 bits, stopped at maxElements + 1 so that it never wraps;
        0 for an empty shape, for a zero extent anywhere and for a negative extent. */
    static long long countElements(const std::vector<int>& shape) noexcept;
    static long long countElements(const int* extents, std::size_t rank) noexcept;

private:
    void ensureShape(const int* extents, std::size_t rank);

    std::shared_ptr<TensorData<float>> m_storage;
    std::vector<int> m_shape;
};
} // namespace velmor::neural

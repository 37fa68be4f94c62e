/*
 * Gives float tensors their aligned blocks, shares a block between copies, and reads tensors from
 * streams. A shape becomes a capped element count in countElements, and checkedCount turns a count
 * past the cap into an exception before TensorData allocates. A block may be larger than its shape
 * needs, since ensureShape replaces it only when it is too small.
 */
#include "neural/tensor/Tensor.h"

#include "core/streams/InputStream.h"
#include "dsp/signal/VectorOperations.h"
#include "neural/tensor/FormatError.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace velmor::neural
{
namespace
{
constexpr int maxRank = 8;
} // namespace

TensorData<float>::TensorData(int count) : size(std::max(0, count))
{
    // A count of zero still asks for one float, so the allocator never gets a zero-byte request;
    // size stays 0.
    data = static_cast<float*>(vo::allocateAligned(static_cast<std::size_t>(std::max(1, size)) * sizeof(float)));
}

TensorData<float>::~TensorData()
{
    vo::freeAligned(data);
}

namespace
{
int checkedCount(const int* extents, std::size_t rank)
{
    const long long count = Tensor<float>::countElements(extents, rank);
    if (count > Tensor<float>::maxElements)
        throw std::length_error("tensor shape too large");
    return static_cast<int>(count);
}
} // namespace

Tensor<float>::Tensor(const std::vector<int>& shape) : m_shape(shape)
{
    m_storage = std::make_shared<TensorData<float>>(checkedCount(shape.data(), shape.size()));
}

Tensor<float>::Tensor(const std::shared_ptr<files::InputStream>& stream, long long maxElements)
    : Tensor(*stream, maxElements)
{
}

Tensor<float>::Tensor(files::InputStream& stream, long long maxElements)
{
    int8_t rank = 0;
    if (stream.read(&rank, 1) != 1)
        throw FormatError("tensor rank missing");
    if (rank < 0 || rank > maxRank)
        throw FormatError("tensor rank " + std::to_string(rank) + " out of range");
    std::vector<int> shape(static_cast<size_t>(rank));
    // Rank 0 counts as empty, as in countElements, not as a scalar of one element.
    long long count = rank > 0 ? 1 : 0;
    for (auto& extent : shape)
    {
        int32_t value = 0;
        if (stream.read(&value, sizeof(value)) != static_cast<int>(sizeof(value)))
            throw FormatError("tensor extent missing");
        if (value < 0)
            throw FormatError("negative tensor extent");
        extent = value;
        // 64-bit, stopped at the cap, so that no product of extents can wrap.
        count = std::min(count * value, maxElements + 1);
    }
    if (count > maxElements)
        throw FormatError("tensor too large");
    // Set before the early return, so an empty tensor keeps its extents, such as 4 by 0, but gets
    // no storage.
    m_shape = std::move(shape);
    if (count == 0)
        return;
    const long long bytes = count * static_cast<long long>(sizeof(float));
    // Checked before the allocation, so that a short stream cannot demand a large block: extents 2
    // and 3 need 24 unread bytes.
    if (bytes > stream.getLength() - stream.getPosition())
        throw FormatError("tensor values cut short");
    m_storage = std::make_shared<TensorData<float>>(static_cast<int>(count));
    if (stream.read(m_storage->data, static_cast<int>(bytes)) != static_cast<int>(bytes))
        throw FormatError("tensor values cut short");
}

long long Tensor<float>::countElements(const std::vector<int>& shape) noexcept
{
    return countElements(shape.data(), shape.size());
}

long long Tensor<float>::countElements(const int* extents, std::size_t rank) noexcept
{
    if (rank == 0)
        return 0;
    // Scanned before multiplying, so that two negative extents cannot make a positive count: -2 by
    // -3 gives 0, not 6.
    for (std::size_t i = 0; i < rank; ++i)
        if (extents[i] <= 0)
            return 0;
    // 65536 by 65536 would be 2^32 and stops at 2^28 + 1; multiplied by another int extent, that
    // still stays below 2^60.
    long long count = 1;
    for (std::size_t i = 0; i < rank; ++i)
        count = std::min(count * extents[i], maxElements + 1);
    return count;
}

int Tensor<float>::getExtent(int i) const noexcept
{
    return i >= 0 && i < getRank() ? m_shape[static_cast<size_t>(i)] : 0;
}

int Tensor<float>::getNumElements() const noexcept
{
    // No tensor holds a shape past the cap, which fits an int.
    return static_cast<int>(std::min(countElements(m_shape), maxElements));
}

void Tensor<float>::ensureShape(const std::vector<int>& shape)
{
    ensureShape(shape.data(), shape.size());
}

void Tensor<float>::ensureShape(std::initializer_list<int> shape)
{
    ensureShape(shape.begin(), shape.size());
}

void Tensor<float>::ensureShape(const int* extents, std::size_t rank)
{
    // May throw, so it comes before any change. After 4 by 8, a request for 2 by 3 keeps the
    // 32-float block.
    const int count = checkedCount(extents, rank);
    if (m_storage == nullptr || m_storage->size < count)
        m_storage = std::make_shared<TensorData<float>>(count);
    // Assigned in place: the shape's own storage is reused once it has held this rank.
    if (m_shape.size() != rank || !std::equal(extents, extents + rank, m_shape.begin()))
        m_shape.assign(extents, extents + rank);
}

void Tensor<float>::ensureUnique()
{
    if (m_storage == nullptr || m_storage.use_count() < 2)
        return;
    auto copy = std::make_shared<TensorData<float>>(m_storage->size);
    if (m_storage->size > 0)
        vo::copy(m_storage->data, copy->data, m_storage->size);
    // Assigned only once the copy is filled; the other holders keep the old block.
    m_storage = std::move(copy);
}

void Tensor<float>::setToZero()
{
    // Elements past the shape keep their values. The block is written as it is, so a tensor still
    // sharing it sees the zeroes too.
    const int count = getNumElements();
    if (m_storage != nullptr && count > 0)
        vo::setToZero(m_storage->data, count);
}
} // namespace velmor::neural

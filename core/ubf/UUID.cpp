/*
 * Makes random 16-byte identifiers and converts them to and from bytes, to text, and into a sort
 * order. Both byte readers end in the pointer overload, which builds the fields that toBytes
 * writes back in the same byte order, so the two directions must change together. Generation draws
 * on the C library's process-wide rand state, which each new identifier reseeds.
 */
#include "core/ubf/UUID.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace velmor
{
UUID::UUID()
{
    // Reseeding with the object's address and the clock keeps identifiers made in quick
    // succession, or by processes started with the same seed, apart.
    m_data1 = static_cast<uint32_t>(std::rand());
    std::srand(static_cast<unsigned>(std::rand()) + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
    m_data2 = static_cast<uint16_t>(std::rand());
    m_data3 = static_cast<uint16_t>(std::rand());
    const int64_t t =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // The upper half of the nanosecond count changes only about every 4.3 seconds (2^32 ns); the
    // lower half, mixed in below, changes far faster.
    std::srand(static_cast<unsigned>(std::rand()) + static_cast<uint32_t>(static_cast<uint64_t>(t) >> 32));
    for (int i = 0; i < 4; ++i)
        m_data4[static_cast<size_t>(i)] = static_cast<uint8_t>(std::rand());
    std::srand(static_cast<unsigned>(std::rand()) + static_cast<uint32_t>(t));
    for (int i = 4; i < 8; ++i)
        m_data4[static_cast<size_t>(i)] = static_cast<uint8_t>(std::rand());

    m_data3 = static_cast<uint16_t>((m_data3 & 0xFF00) | ((m_data3 & 0x0F) | 0x40));
    // Forces the top two bits to binary 10, so the byte lies in 0x80 to 0xBF; 0xFF becomes 0xBF.
    m_data4[0] = static_cast<uint8_t>((m_data4[0] & 0x3F) | 0x80);
}

UUID UUID::fromBytes(const Bytes& bytes)
{
    return fromBytes(bytes.data());
}

// The caller must supply 16 readable bytes, as no length is checked.
UUID UUID::fromBytes(const uint8_t* b)
{
    // Widening before the shift keeps a high b[3] out of int's sign bit. Bytes 01 02 03 04 give
    // 0x04030201.
    const uint32_t data1 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    const auto data2 = static_cast<uint16_t>(b[4] | b[5] << 8);
    const auto data3 = static_cast<uint16_t>(b[6] | b[7] << 8);
    return UUID(data1, data2, data3, {b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]});
}

UUID::Bytes UUID::toBytes() const
{
    Bytes b{};
    for (int i = 0; i < 4; ++i)
        b[static_cast<size_t>(i)] = static_cast<uint8_t>(m_data1 >> (8 * i));
    b[4] = static_cast<uint8_t>(m_data2);
    b[5] = static_cast<uint8_t>(m_data2 >> 8);
    b[6] = static_cast<uint8_t>(m_data3);
    b[7] = static_cast<uint8_t>(m_data3 >> 8);
    for (size_t i = 0; i < 8; ++i)
        b[8 + i] = m_data4[i];
    return b;
}

std::string UUID::toString() const
{
    // The text takes 38 characters plus the terminator.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", m_data1, m_data2, m_data3,
                  m_data4[0], m_data4[1], m_data4[2], m_data4[3], m_data4[4], m_data4[5], m_data4[6], m_data4[7]);
    return text;
}

bool UUID::operator==(const UUID& other) const
{
    return m_data1 == other.m_data1 && m_data2 == other.m_data2 && m_data3 == other.m_data3 && m_data4 == other.m_data4;
}

namespace
{
// Index 7 goes in first and ends up most significant, so a lone 1 in data4[0] gives 1, but in
// data4[7] gives 2^56.
uint64_t data4Key(const std::array<uint8_t, 8>& data4)
{
    uint64_t key = 0;
    for (int i = 7; i >= 0; --i)
        key = key << 8 | data4[static_cast<size_t>(i)];
    return key;
}
} // namespace

bool UUID::operator<(const UUID& other) const
{
    // The fields occupy separate bits, so the additions never carry.
    const uint64_t key = (uint64_t(m_data1) << 32) + (uint64_t(m_data2) << 16) + m_data3;
    const uint64_t otherKey = (uint64_t(other.m_data1) << 32) + (uint64_t(other.m_data2) << 16) + other.m_data3;
    if (key != otherKey)
        return key < otherKey;
    return data4Key(m_data4) < data4Key(other.m_data4);
}
} // namespace velmor

#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velmor
{
/** The system's 16-byte identifier. Its byte image is the fields in little-endian order:
    Data1, Data2 and Data3 low byte first, then the eight Data4 bytes. */
class UUID
{
public:
    using Bytes = std::array<uint8_t, 16>;

    /** A new random (version 4 layout) identifier. */
    UUID();

    /** {data1-data2-data3-data4[0..1]-data4[2..7]} as written in text. */
    constexpr UUID(uint32_t data1, uint16_t data2, uint16_t data3, std::array<uint8_t, 8> data4)
        : m_data1(data1), m_data2(data2), m_data3(data3), m_data4(data4)
    {
    }

    static UUID fromBytes(const Bytes& bytes);
    static UUID fromBytes(const uint8_t* bytes);
    Bytes toBytes() const;

    /** Upper-case text form with braces, as {3CD5023F-E5D9-4576-901F-9211E77F7273}. */
    std::string toString() const;

    uint32_t getData1() const { return m_data1; }
    uint16_t getData2() const { return m_data2; }
    uint16_t getData3() const { return m_data3; }
    const std::array<uint8_t, 8>& getData4() const { return m_data4; }

    bool operator==(const UUID& other) const;
    bool operator!=(const UUID& other) const { return !(*this == other); }
    /** Orders by Data1, Data2, Data3 as one number, then by Data4 read as a little-endian
        64-bit number. */
    bool operator<(const UUID& other) const;

private:
    uint32_t m_data1;
    uint16_t m_data2;
    uint16_t m_data3;
    std::array<uint8_t, 8> m_data4;
};

namespace stock_uuids
{
inline constexpr UUID emptyUUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}
} // namespace velmor

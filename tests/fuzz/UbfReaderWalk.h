#pragma once

#include "core/streams/MemoryStream.h"
#include "core/ubf/UbfReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace zelvane::fuzz
{
// The types the walk asks for; the seed corpus is written with the same ones.
inline const velmor::UUID walkItemType(0x5EED0001, 0x0001, 0x4001, {0x80, 1, 2, 3, 4, 5, 6, 7});
inline const velmor::UUID walkOtherType(0x5EED0002, 0x0002, 0x4002, {0x80, 1, 2, 3, 4, 5, 6, 8});
inline const velmor::UUID walkElementType(0x5EED0003, 0x0003, 0x4003, {0x80, 1, 2, 3, 4, 5, 6, 9});

/** Reads a whole object the way the readers of the system do: raw bytes, then strings. */
inline void consumeObject(velmor::files::InputStream& in)
{
    uint8_t buffer[256];
    while (in.read(buffer, sizeof(buffer)) > 0)
    {
    }
    in.setPosition(0);
    try
    {
        for (int i = 0; i < 4; ++i)
            in.readString();
    }
    catch (const std::length_error&)
    {
    }
}

/** Walks one scope as the processor chain does: a list of items and nested lists. */
inline void walkList(velmor::files::UbfReader& reader, bool fromScopeStart, int depth)
{
    const int count = reader.enterObjectList(walkElementType, fromScopeStart);
    for (int i = 0; i < count; ++i)
    {
        if (depth < 6 && (i % 3) == 2)
        {
            walkList(reader, false, depth + 1);
            continue;
        }
        if (auto in = reader.enterSingleObject((i % 2) == 0 ? walkItemType : walkOtherType, false))
            consumeObject(*in);
        reader.exitSingleObject();
    }
    reader.exitObjectList();
}

/** Everything a reader of untrusted UBF bytes may do. */
inline void walkUbf(const uint8_t* data, size_t size)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    if (size > 0)
        stream->write(data, static_cast<int>(size));
    stream->setPosition(0);

    velmor::files::UbfReader reader(stream);
    for (int i = 0; i < 64; ++i)
    {
        auto in = reader.enterSingleObject(walkItemType, false);
        if (in == nullptr)
            break;
        consumeObject(*in);
        reader.exitSingleObject();
    }
    walkList(reader, true, 0);
    walkList(reader, false, 0);
    if (auto in = reader.enterSingleObject(walkOtherType, true))
        consumeObject(*in);
    reader.exitSingleObject();
    reader.exitSingleObject();
}
} // namespace zelvane::fuzz

#pragma once

#include "core/streams/OutputStream.h"
#include "core/ubf/UUID.h"

#include <memory>
#include <vector>

namespace velmor::files
{
/** Writes the UBF object format: the magic, then typed, length-prefixed objects that may
    nest inside object lists. A stream is complete when every entered object and list has
    been exited. */
class UbfWriter
{
public:
    /** Writes the magic at the stream's position. */
    explicit UbfWriter(std::shared_ptr<OutputStream> stream);

    /** Starts an object; its content is written through the returned window. */
    std::shared_ptr<OutputStream> enterSingleObject(const UUID& type);
    /** Fills in the length of the innermost open object. */
    void exitSingleObject();

    /** Starts a list whose elements are the objects and lists entered until exitObjectList. */
    void enterObjectList(const UUID& elementType);
    /** Fills in the length and element count of the innermost open list. */
    void exitObjectList();

private:
    long long openObject(const UUID& type);
    void writeInt64At(long long position, long long value);

    std::shared_ptr<OutputStream> m_stream;
    std::vector<long long> m_openObjects;
    std::vector<int> m_savedCounts;
    int m_count = 0;
};
} // namespace velmor::files

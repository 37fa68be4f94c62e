#pragma once

namespace velmor::files
{
/** A source of bytes. Failures show only in the counts and results returned. */
class BinaryInputStream
{
public:
    virtual ~BinaryInputStream() = default;

    /** Returns the number of bytes delivered. */
    virtual int read(void* buffer, int count) = 0;
    virtual bool setPosition(long long position) = 0;
    virtual long long getPosition() = 0;
    virtual long long getLength() = 0;
    virtual bool canSeek() { return true; }
    virtual void close() = 0;
};
} // namespace velmor::files

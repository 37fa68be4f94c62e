#pragma once

namespace velmor::files
{
/** A sink of bytes. Failures show only in the counts and results returned. */
class BinaryOutputStream
{
public:
    virtual ~BinaryOutputStream() = default;

    /** Returns the number of bytes accepted. */
    virtual int write(const void* data, int count) = 0;
    virtual void flush() {}
    virtual bool setPosition(long long position) = 0;
    virtual long long getPosition() = 0;
    virtual bool canSeek() { return true; }
    virtual void close() = 0;
};
} // namespace velmor::files

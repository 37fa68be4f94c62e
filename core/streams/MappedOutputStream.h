#pragma once

#include "core/streams/OutputStream.h"

#include <memory>
#include <mutex>

namespace velmor::files
{
/** A write window that starts at a fixed offset of a shared target. */
class MappedOutputStream : public OutputStream
{
public:
    MappedOutputStream(std::shared_ptr<BinaryOutputStream> target, long long offset, std::mutex& sharedMutex);
    /** A window that locks only itself. */
    MappedOutputStream(std::shared_ptr<BinaryOutputStream> target, long long offset);

    int write(const void* data, int count) override;
    void flush() override {}
    /** Refuses negative positions. */
    bool setPosition(long long position) override;
    long long getPosition() override { return m_position; }
    bool canSeek() override { return true; }
    /** Closes the target. */
    void close() override;

private:
    std::mutex m_ownMutex;
    std::mutex& m_mutex;
    std::shared_ptr<BinaryOutputStream> m_target;
    long long m_offset;
    long long m_position = 0;
};
} // namespace velmor::files

/*
 * Moves processor state between a byte vector and the stream interface of saveState and loadState,
 * so tests can compare, edit and reload states as plain bytes.
 */
#pragma once

#include "core/streams/MemoryStream.h"
#include "dsp/processor/BaseAudioProcessor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zelvane::test
{
inline std::vector<uint8_t> saveStateBytes(velmor::audio::BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    // A failed save marks the test as failed but does not stop it; the bytes written so far are
    // still returned.
    EXPECT_TRUE(processor.saveState(stream));
    std::vector<uint8_t> bytes(static_cast<size_t>(stream->getLength()));
    stream->setPosition(0);
    if (!bytes.empty())
        stream->read(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

/** loadState over the bytes; an exception counts as a failed load. */
inline bool loadStateBytes(velmor::audio::BaseAudioProcessor& processor, const std::vector<uint8_t>& bytes)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    if (!bytes.empty())
        stream->write(bytes.data(), static_cast<int>(bytes.size()));
    stream->setPosition(0);
    try
    {
        return processor.loadState(stream);
    }
    catch (const std::exception&)
    {
        // Makes a thrown error look like a false result; tests that must tell them apart call
        // loadState directly.
        return false;
    }
}

} // namespace zelvane::test

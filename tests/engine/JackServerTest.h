#pragma once

#include "engine/devices/EngineDeviceManager.h"
#include "tests/engine/DummyJackServer.h"

#include <gtest/gtest.h>

#include <optional>

namespace zelvane::test
{
/** A running dummy JACK server and a device manager that has selected it; without the server,
    the test is skipped. */
class JackServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!server.isRunning())
            GTEST_SKIP() << server.getReason();
        jackManager.emplace();
        const auto jack = selectJack(*jackManager);
        ASSERT_TRUE(jack.isEmpty()) << jack;
    }

    DummyJackServer server;
    std::optional<velmor::audio::EngineDeviceManager> jackManager;
};
} // namespace zelvane::test

#pragma once

// The test device lives in the engine, so that the application can run on it too.
#include "engine/devices/TestAudioDevice.h"

namespace zelvane::test
{
using velmor::audio::Clock;
using velmor::audio::steadySeconds;
using velmor::audio::TestAudioDevice;
using velmor::audio::TestAudioDeviceType;
using velmor::audio::TestDeviceConfig;
using velmor::audio::threadCpuSeconds;
} // namespace zelvane::test

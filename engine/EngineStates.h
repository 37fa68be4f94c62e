#pragma once

namespace velmor::audio
{

/** The engine's playback state as listeners and analyzers see it. */
enum class PlaybackState : int
{
    Playing = 0,
    Stopped = 1,
    Paused = 2
};

/** The engine's recording state. Armed waits for a timer-record start. */
enum class RecordingState : int
{
    Idle = 0,
    Recording = 1,
    Armed = 2
};

} // namespace velmor::audio

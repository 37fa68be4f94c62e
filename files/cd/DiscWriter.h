#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor::cd
{
class AudioTrackProducer;

struct DiscTrack
{
    std::shared_ptr<AudioTrackProducer> producer;
    int64_t lengthInBlocks = 0;
    int preGapBlocks = 0; // the first track has at least 150 whatever is asked
};

struct DiscBurn
{
    std::vector<DiscTrack> tracks;
    float speedKilobytesPerSecond = 0.0f; // 0: the drive's fastest
    std::string mediaCatalogNumber;       // empty: none is written
};

struct DiscStatus
{
    enum State
    {
        running,
        done,
        failed
    };
    State state = running;
    float percent = 0.0f;
    std::string error; // for failed: the writer's own text, when it has one
};

/** One burn on one drive: the audio tracks written disc-at-once, with their pre-gaps as
    silence. The burning task polls it while it writes on threads of its own. */
class DiscWriter
{
public:
    virtual ~DiscWriter() = default;
    /** Takes the drive for this process alone; false when it cannot be had. */
    virtual bool open(std::string& error) = 0;
    /** Starts writing; false, with the reason, when the drive or medium refuses the disc. */
    virtual bool start(const DiscBurn& burn, std::string& error) = 0;
    virtual DiscStatus getStatus() = 0;
    /** Asks the running burn to stop; getStatus tells when it has. */
    virtual void abort() = 0;
    /** Gives the drive back, ejecting the medium when asked. */
    virtual void close(bool eject) = 0;
};
} // namespace velmor::cd

/*
 * Plays the part of a burner: start launches a thread that pulls blocks from each track's producer
 * into disc.bin and notes the positions in disc.cue, while the caller polls getStatus. The status
 * is shared under a mutex, and abort reaches the thread through an atomic flag. close waits for
 * the thread, so both files are closed and the state is final once it returns.
 */
#pragma once

#include "files/cd/AudioTrackProducer.h"
#include "files/cd/DiscWriter.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvane::test
{
/** A drive for tests: writes the disc as a CUE sheet and a BIN image that cdrdao and bchunk
    read, pulling the tracks from their producers block by block as a burner does. The first
    track's 150-block pre-gap is the disc's and is not in the image; later pre-gaps are silence
    under index 0. */
class CueBinDiscWriter : public velmor::cd::DiscWriter
{
public:
    CueBinDiscWriter(std::string folder, bool openable = true, int millisecondsPerBlock = 0)
        : m_folder(std::move(folder)), m_openable(openable), m_delay(millisecondsPerBlock)
    {
    }
    // Waits for the write thread, which uses the members; destroying a joinable std::thread would
    // end the program.
    ~CueBinDiscWriter() override { join(); }

    bool open(std::string&) override { return m_openable; }

    // The thread gets its own copy of the burn. A second start needs a close first, because
    // assigning to a joinable std::thread terminates the program.
    bool start(const velmor::cd::DiscBurn& burn, std::string&) override
    {
        burns.push_back(burn);
        m_thread = std::thread([this, burn] { write(burn); });
        return true;
    }

    velmor::cd::DiscStatus getStatus() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    }

    // Only raises the flag; the thread looks at it before each track block, so a burn under way
    // turns failed a little later.
    void abort() override
    {
        ++aborts;
        m_abort = true;
    }

    void close(bool eject) override
    {
        join();
        closedWithEject.push_back(eject);
    }

    std::string cuePath() const { return m_folder + "/disc.cue"; }
    std::string binPath() const { return m_folder + "/disc.bin"; }

    std::vector<velmor::cd::DiscBurn> burns;
    std::vector<bool> closedWithEject;
    std::atomic<int> aborts{0};

private:
    // Turns a block count into minutes, seconds and blocks at 75 blocks a second: 5000 gives 1
    // minute, 66 % 60 = 6 seconds and 50 blocks, so 01:06:50.
    static std::string msf(long long blocks)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", blocks / 4500, blocks / 75 % 60, blocks % 75);
        return text;
    }

    void write(velmor::cd::DiscBurn burn)
    {
        using velmor::cd::cdBlockBytes;
        std::ofstream bin(binPath(), std::ios::binary);
        std::ofstream cue(cuePath());
        if (!burn.mediaCatalogNumber.empty())
            cue << "CATALOG " << burn.mediaCatalogNumber << "\n";
        cue << "FILE \"disc.bin\" BINARY\n";
        // blocks is the position in the image, pre-gaps included; written counts track audio only,
        // as total does, so the percentage ends at 100.
        long long written = 0, total = 0, blocks = 0;
        for (const auto& t : burn.tracks)
            total += t.lengthInBlocks;
        std::vector<unsigned char> block(cdBlockBytes);
        for (size_t i = 0; i < burn.tracks.size(); ++i)
        {
            const auto& track = burn.tracks[i];
            char number[24];
            std::snprintf(number, sizeof number, "%02zu", i + 1);
            cue << "  TRACK " << number << " AUDIO\n";
            if (i > 0 && track.preGapBlocks > 0)
            {
                cue << "    INDEX 00 " << msf(blocks) << "\n";
                // The buffer may still hold the previous track's audio. After a 4500-block first
                // track, a 150-block gap gives INDEX 00 at 01:00:00 and INDEX 01 at 01:02:00.
                std::fill(block.begin(), block.end(), 0);
                for (int b = 0; b < track.preGapBlocks; ++b)
                    bin.write(reinterpret_cast<const char*>(block.data()), cdBlockBytes);
                blocks += track.preGapBlocks;
            }
            cue << "    INDEX 01 " << msf(blocks) << "\n";
            for (long long b = 0; b < track.lengthInBlocks; ++b)
            {
                if (m_abort)
                {
                    finish(velmor::cd::DiscStatus::failed, "The burn was stopped.");
                    return;
                }
                if (track.producer->produce(block.data(), cdBlockBytes) != cdBlockBytes)
                {
                    finish(velmor::cd::DiscStatus::failed, "The source failed.");
                    return;
                }
                bin.write(reinterpret_cast<const char*>(block.data()), cdBlockBytes);
                ++blocks;
                ++written;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_status.percent = static_cast<float>(100.0 * written / std::max(total, 1LL));
                }
                if (m_delay > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(m_delay));
            }
        }
        // A file that could not be opened leaves its stream failed, so the burn runs through and
        // ends as failed with an empty error.
        finish(bin.good() && cue.good() ? velmor::cd::DiscStatus::done : velmor::cd::DiscStatus::failed, "");
    }

    // Sets state and error under one lock, so getStatus returns a matching pair.
    void finish(velmor::cd::DiscStatus::State state, std::string error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status.state = state;
        m_status.error = std::move(error);
    }

    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::string m_folder;
    bool m_openable;
    int m_delay;
    std::atomic<bool> m_abort{false};
    std::mutex m_mutex;
    velmor::cd::DiscStatus m_status;
    std::thread m_thread;
};
} // namespace zelvane::test

#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelvane::test
{
/** A JACK client of the test's own that plays a known signal into other clients' inputs.

    It counts the frames of every cycle it runs, and frame f of a cycle carries signal(f). A
    client fed by it runs after it in the same cycle, so it receives signal(f) at frame f with no
    latency: what it records can be checked against the signal frame by frame. */
class JackSignalClient
{
public:
    using Signal = std::function<float(int64_t frame, int channel)>;

    JackSignalClient(int channels, Signal signal) : m_signal(std::move(signal))
    {
        jack_status_t status{};
        // A name of its own per run: JACK names a client's socket after the client alone.
        static std::atomic<int> count{0};
        const auto name = "zelvane-signal-" + std::to_string(getpid()) + "-" + std::to_string(count++);
        m_client = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (m_client == nullptr)
            return;
        for (int c = 0; c < channels; ++c)
            m_ports.push_back(jack_port_register(m_client, ("out_" + std::to_string(c + 1)).c_str(),
                                                 JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        jack_set_process_callback(m_client, &JackSignalClient::processCallback, this);
        m_active = jack_activate(m_client) == 0;
    }
    ~JackSignalClient()
    {
        m_release.store(true);
        if (m_client != nullptr)
        {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }
    JackSignalClient(const JackSignalClient&) = delete;
    JackSignalClient& operator=(const JackSignalClient&) = delete;

    bool isActive() const { return m_active; }

    /** Connects channel to destination and then takes every other source off it, so that the
        destination is never left unconnected on the way. */
    bool feed(int channel, const std::string& destination)
    {
        const char* source = jack_port_name(m_ports[static_cast<size_t>(channel)]);
        if (jack_connect(m_client, source, destination.c_str()) != 0)
            return false;
        bool ok = true;
        if (const char** sources =
                jack_port_get_all_connections(m_client, jack_port_by_name(m_client, destination.c_str())))
        {
            for (const char** s = sources; *s != nullptr; ++s)
                if (std::string(*s) != source)
                    ok = jack_disconnect(m_client, *s, destination.c_str()) == 0 && ok;
            jack_free(sources);
        }
        return ok;
    }

    /** Frames of the cycles that have run to their end. */
    int64_t getFrame() const { return m_played.load(std::memory_order_acquire); }

    /** Waits until n more frames have been played; false when they do not come in time. */
    bool waitForFrames(int64_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        const auto until = getFrame() + n;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (getFrame() < until)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    /** Stops the graph at the start of the next cycle, before this client plays anything, runs
        action with the cycle's first frame, then lets the cycle go on. Every client runs its
        previous cycle to the end first, and its next one after action: whatever action tells
        them takes effect exactly at that frame. The frame, or -1 when no cycle came in time. */
    int64_t atNextCycle(const std::function<void(int64_t)>& action)
    {
        m_release.store(false);
        m_heldAt.store(-1);
        m_holdRequested.store(true, std::memory_order_release);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_heldAt.load(std::memory_order_acquire) < 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_holdRequested.store(false);
        const auto frame = m_heldAt.load(std::memory_order_acquire);
        if (frame >= 0)
            action(frame);
        m_release.store(true, std::memory_order_release);
        return frame;
    }

private:
    static int processCallback(jack_nframes_t n, void* self)
    {
        static_cast<JackSignalClient*>(self)->process(static_cast<int>(n));
        return 0;
    }

    void process(int n)
    {
        if (m_holdRequested.exchange(false, std::memory_order_acq_rel))
        {
            m_heldAt.store(m_frame, std::memory_order_release);
            // Bounded well below the server's client timeout, so that a test that never lets
            // go cannot stall the server.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!m_release.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        for (size_t c = 0; c < m_ports.size(); ++c)
        {
            auto* out = static_cast<float*>(jack_port_get_buffer(m_ports[c], static_cast<jack_nframes_t>(n)));
            for (int i = 0; i < n; ++i)
                out[i] = m_signal(m_frame + i, static_cast<int>(c));
        }
        m_frame += n;
        m_played.store(m_frame, std::memory_order_release);
    }

    Signal m_signal;
    jack_client_t* m_client = nullptr;
    std::vector<jack_port_t*> m_ports;
    bool m_active = false;
    int64_t m_frame = 0;
    std::atomic<int64_t> m_played{0};
    std::atomic<bool> m_holdRequested{false};
    std::atomic<bool> m_release{true};
    std::atomic<int64_t> m_heldAt{-1};
};
} // namespace zelvane::test

/*
 * Connects the framework's audio callback to a JACK server through a library loaded at run time.
 * The device type scans the server's ports and lists the clients that own them; a device opens its
 * own client, mirrors the chosen client's ports and connects to them in open. JACK's process
 * thread runs the callback under m_callbackLock, which also covers changes of the callback and of
 * the active channels. Port changes and a server shutdown arrive as atomic flags, which a 10 ms
 * timer turns into a restart or a stop. JACK callbacks are set before activation and detached
 * after deactivation.
 */
#include "engine/devices/JackAudioDevice.h"

#include "core/localization/Translator.h"

#include <jack/jack.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmor::audio
{
namespace
{
/** What the JACK library says, kept here instead of on the standard error stream: the lines
    are the library's, for whoever looks into a problem, not for the user. The library may call
    from a thread that it cancels at any instruction, so a line goes into a slot of its own
    without a lock or an allocation. */
class JackLibraryLog
{
public:
    static JackLibraryLog& get()
    {
        static JackLibraryLog log;
        return log;
    }
    // Advancing the counter claims a slot, so two threads that add lines at the same time write to
    // different ones. Once 64 lines are in, each new line replaces the oldest.
    void add(const char* text)
    {
        if (text == nullptr)
            return;
        auto& slot = m_slots[m_next.fetch_add(1) % slotCount];
        // At most 255 bytes are copied. strncpy does not terminate a text that fills this space,
        // so the last byte is set separately.
        std::strncpy(slot.data(), text, slot.size() - 1);
        slot[slot.size() - 1] = '\0';
    }
    juce::StringArray lines() const
    {
        juce::StringArray result;
        // The result runs from the oldest kept line to the newest. After 70 messages the loop goes
        // from 6 to 69 and reads slots 6 to 63, then 0 to 5. Up to 64 messages it starts at 0,
        // which also avoids an unsigned underflow.
        const auto next = m_next.load();
        for (auto i = next > slotCount ? next - slotCount : 0U; i < next; ++i)
            result.add(juce::String::fromUTF8(m_slots[i % slotCount].data()));
        return result;
    }

private:
    static constexpr unsigned slotCount = 64;
    std::array<std::array<char, 256>, slotCount> m_slots{};
    std::atomic<unsigned> m_next{0};
};

// A plain function, because the library accepts a function pointer without any object to go with
// it; this is why the log is a single shared instance.
void keepLibraryLine(const char* text)
{
    JackLibraryLog::get().add(text);
}

/** The JACK library, loaded when first needed: the program runs without it installed. */
struct JackLibrary
{
    // The signatures are taken from the JACK header through decltype alone, which does not refer
    // to the functions at link time. The pointers may be called only when isLoaded is true.
    decltype(&::jack_client_open) clientOpen = nullptr;
    decltype(&::jack_client_close) clientClose = nullptr;
    decltype(&::jack_activate) activate = nullptr;
    decltype(&::jack_deactivate) deactivate = nullptr;
    decltype(&::jack_get_buffer_size) getBufferSize = nullptr;
    decltype(&::jack_get_sample_rate) getSampleRate = nullptr;
    decltype(&::jack_on_info_shutdown) onInfoShutdown = nullptr;
    decltype(&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype(&::jack_set_port_connect_callback) setPortConnectCallback = nullptr;
    decltype(&::jack_set_xrun_callback) setXrunCallback = nullptr;
    decltype(&::jack_port_register) portRegister = nullptr;
    decltype(&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype(&::jack_port_name) portName = nullptr;
    decltype(&::jack_port_connected) portConnected = nullptr;
    decltype(&::jack_port_get_latency_range) portGetLatencyRange = nullptr;
    decltype(&::jack_get_ports) getPorts = nullptr;
    decltype(&::jack_connect) connect = nullptr;
    decltype(&::jack_free) free = nullptr;

    bool isLoaded() const { return m_loaded; }

    static const JackLibrary& get()
    {
        // Loading happens once, on the first call. A failed load is not repeated, so a library
        // installed later is found only after a restart of the program.
        static const JackLibrary library;
        return library;
    }

private:
    JackLibrary()
    {
        // The versioned name is tried first and the unversioned one only as a fallback. The handle
        // is not closed, because the function pointers taken from it stay in use for the rest of
        // the program's life.
        void* handle = dlopen("libjack.so.0", RTLD_LAZY);
        if (handle == nullptr)
            handle = dlopen("libjack.so", RTLD_LAZY);
        if (handle == nullptr)
            return;
        // A single missing function leaves the whole library marked as not loaded, so callers
        // check isLoaded once instead of every pointer.
        bool all = true;
        const auto load = [handle, &all](auto& function, const char* name)
        {
            // The parameter is a reference, so the reference is stripped from its type to get the
            // pointer type for the cast.
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            all = all && function != nullptr;
        };
        load(clientOpen, "jack_client_open");
        load(clientClose, "jack_client_close");
        load(activate, "jack_activate");
        load(deactivate, "jack_deactivate");
        load(getBufferSize, "jack_get_buffer_size");
        load(getSampleRate, "jack_get_sample_rate");
        load(onInfoShutdown, "jack_on_info_shutdown");
        load(setProcessCallback, "jack_set_process_callback");
        load(setPortConnectCallback, "jack_set_port_connect_callback");
        load(setXrunCallback, "jack_set_xrun_callback");
        load(portRegister, "jack_port_register");
        load(portGetBuffer, "jack_port_get_buffer");
        load(portName, "jack_port_name");
        load(portConnected, "jack_port_connected");
        load(portGetLatencyRange, "jack_port_get_latency_range");
        load(getPorts, "jack_get_ports");
        load(connect, "jack_connect");
        load(free, "jack_free");
        m_loaded = all;
        // Without a server the library would print several lines of its own on every attempt.
        using Printer = void (*)(void (*)(const char*));
        // The two print hooks are optional and do not count towards m_loaded. They are installed
        // here, before any client can be opened through this object, so even the first failed
        // attempt goes to the log.
        if (auto setError = reinterpret_cast<Printer>(dlsym(handle, "jack_set_error_function")))
            setError(&keepLibraryLine);
        if (auto setInfo = reinterpret_cast<Printer>(dlsym(handle, "jack_set_info_function")))
            setInfo(&keepLibraryLine);
    }

    bool m_loaded = false;
};

/** Full port names ("client:port") of the given direction, in the server's order. */
std::vector<juce::String> portNames(jack_client_t* client, unsigned long flags)
{
    const auto& jack = JackLibrary::get();
    std::vector<juce::String> names;
    if (client == nullptr)
        return names;
    // The array ends with a null pointer and is itself null when no port matches. It belongs to
    // the caller and has to be released with the library's own free function.
    if (const char** ports = jack.getPorts(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags))
    {
        for (const char** p = ports; *p != nullptr; ++p)
            names.push_back(juce::String::fromUTF8(*p));
        jack.free(ports);
    }
    return names;
}

// For example, "system:capture_1" gives "system".
juce::String clientOf(const juce::String& port)
{
    return port.upToFirstOccurrenceOf(":", false, false);
}

/** The ports of clientName in one direction: a device's inputs are that client's outputs. */
std::vector<juce::String> devicePorts(jack_client_t* client, const juce::String& clientName, bool inputs)
{
    std::vector<juce::String> ports;
    // An empty clientName matches no port, so a device that has a name for one direction only gets
    // no ports in the other.
    for (const auto& port : portNames(client, inputs ? JackPortIsOutput : JackPortIsInput))
        if (clientOf(port) == clientName)
            ports.push_back(port);
    return ports;
}

// One JACK client whose port i is paired with port i of the chosen client. The number of ports is
// fixed in the constructor, so ports which that client adds later are ignored until a new device
// is created.
class JackAudioDevice : public juce::AudioIODevice, private juce::Timer
{
public:
    JackAudioDevice(const juce::String& clientName, const juce::String& inputName, const juce::String& outputName,
                    std::function<void()> channelsChanged)
        : juce::AudioIODevice(outputName.isEmpty() ? inputName : outputName, "JACK"), m_inputName(inputName),
          m_outputName(outputName), m_channelsChanged(std::move(channelsChanged))
    {
        const auto& jack = JackLibrary::get();
        if (!jack.isLoaded())
            return;
        jack_status_t status{};
        // The flag keeps JACK from launching a server when none is running. On failure m_client
        // stays null; the device then reports no channels, rates or buffer sizes, and open returns
        // an error.
        m_client = jack.clientOpen(clientName.toRawUTF8(), JackNoStartServer, &status);
        if (m_client == nullptr)
            return;
        const auto inputs = devicePorts(m_client, m_inputName, true).size();
        const auto outputs = devicePorts(m_client, m_outputName, false).size();
        for (size_t i = 0; i < inputs; ++i)
            m_inputPorts.push_back(jack.portRegister(m_client, ("in_" + std::to_string(i + 1)).c_str(),
                                                     JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        for (size_t i = 0; i < outputs; ++i)
            m_outputPorts.push_back(jack.portRegister(m_client, ("out_" + std::to_string(i + 1)).c_str(),
                                                      JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        // One element more than there are ports, so data() is not null even for a direction
        // without ports. With the size fixed here, process never needs to allocate.
        m_inputBuffers.resize(m_inputPorts.size() + 1, nullptr);
        m_outputBuffers.resize(m_outputPorts.size() + 1, nullptr);
    }

    ~JackAudioDevice() override
    {
        close();
        // Joins the library's threads: no callback runs once this returns.
        if (m_client != nullptr)
            JackLibrary::get().clientClose(m_client);
    }

    juce::StringArray getOutputChannelNames() override { return channelNames(m_outputName, false); }
    juce::StringArray getInputChannelNames() override { return channelNames(m_inputName, true); }

    // The server dictates the sample rate and the buffer size. Each list therefore has one entry,
    // and open ignores the rate and size it is given.
    juce::Array<double> getAvailableSampleRates() override
    {
        if (m_client == nullptr)
            return {};
        return {static_cast<double>(JackLibrary::get().getSampleRate(m_client))};
    }
    juce::Array<int> getAvailableBufferSizes() override
    {
        if (m_client == nullptr)
            return {};
        return {static_cast<int>(JackLibrary::get().getBufferSize(m_client))};
    }
    int getDefaultBufferSize() override { return getCurrentBufferSizeSamples(); }
    int getCurrentBufferSizeSamples() override
    {
        return m_client != nullptr ? static_cast<int>(JackLibrary::get().getBufferSize(m_client)) : 0;
    }
    double getCurrentSampleRate() override
    {
        return m_client != nullptr ? static_cast<double>(JackLibrary::get().getSampleRate(m_client)) : 0.0;
    }
    int getCurrentBitDepth() override { return 32; }

    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double,
                      int) override
    {
        // Reopening goes through a full close, because JACK does not accept new callbacks while
        // the client is active.
        close();
        if (m_client == nullptr || m_serverGone.load())
        {
            m_lastError = juce::String(velmor::localization::translate("No JACK server is running."));
            return m_lastError;
        }
        m_lastError.clear();
        const auto& jack = JackLibrary::get();
        m_xruns.store(0);
        // Cleared before activation, so that a connection change reported from then on is not
        // lost.
        m_portsChanged.store(false);
        jack.setProcessCallback(m_client, &JackAudioDevice::processCallback, this);
        jack.setPortConnectCallback(m_client, &JackAudioDevice::portConnectCallback, this);
        jack.onInfoShutdown(m_client, &JackAudioDevice::shutdownCallback, this);
        jack.setXrunCallback(m_client, &JackAudioDevice::xrunCallback, this);
        if (jack.activate(m_client) != 0)
        {
            m_lastError = juce::String(velmor::localization::translate("The JACK client could not be activated."));
            return m_lastError;
        }
        // Set only after a successful activation, since close uses it to decide whether there is a
        // client to deactivate.
        m_open = true;
        // Connections can be made only while the client is active, hence after activation. Bit i
        // joins source i to input port i: with only bit 1 set, the second source goes to in_2 and
        // in_1 stays unconnected. A refused connection merely leaves its channel inactive, because
        // updateActivePorts looks at the connections that exist.
        const auto sources = devicePorts(m_client, m_inputName, true);
        for (size_t i = 0; i < sources.size() && i < m_inputPorts.size(); ++i)
            if (inputChannels[static_cast<int>(i)])
                jack.connect(m_client, sources[i].toRawUTF8(), jack.portName(m_inputPorts[i]));
        const auto destinations = devicePorts(m_client, m_outputName, false);
        for (size_t i = 0; i < destinations.size() && i < m_outputPorts.size(); ++i)
            if (outputChannels[static_cast<int>(i)])
                jack.connect(m_client, jack.portName(m_outputPorts[i]), destinations[i].toRawUTF8());
        // The close at the top has removed any callback, so this only records the active channels
        // and reports them if they differ from the last ones.
        updateActivePorts();
        // Connection changes and a server shutdown are picked up here, on the message thread.
        startTimer(10);
        return m_lastError;
    }

    void close() override
    {
        stopTimer();
        stop();
        // After a server shutdown timerCallback has already set m_open to false, so the dead
        // client is not deactivated here.
        if (m_client != nullptr && m_open)
        {
            const auto& jack = JackLibrary::get();
            // Deactivation also drops the port connections, which is why open makes them anew.
            // Only then can the callbacks be replaced; with a null object each of them does
            // nothing.
            jack.deactivate(m_client);
            jack.setXrunCallback(m_client, &JackAudioDevice::xrunCallback, nullptr);
            jack.setProcessCallback(m_client, &JackAudioDevice::processCallback, nullptr);
            jack.setPortConnectCallback(m_client, &JackAudioDevice::portConnectCallback, nullptr);
            jack.onInfoShutdown(m_client, &JackAudioDevice::shutdownCallback, nullptr);
        }
        m_open = false;
    }

    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        // A call on a closed device is ignored and the callback hears nothing. Starting the
        // current callback again has no effect either, so it is not prepared twice.
        if (!m_open || newCallback == m_callback)
            return;
        // The new callback is prepared before it is published, so it cannot receive a block before
        // audioDeviceAboutToStart has returned. Until the exchange the old callback goes on
        // playing.
        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart(this);
        juce::AudioIODeviceCallback* old = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_callbackLock);
            // process holds the same lock for a whole block, so once the exchange is done the old
            // callback is neither running nor called again. It is told so outside the lock, where
            // its cleanup cannot hold up the audio thread.
            old = std::exchange(m_callback, newCallback);
        }
        if (old != nullptr)
            old->audioDeviceStopped();
    }

    // Waits for a block in progress before it takes the callback away. A second call finds null
    // and notifies no one, so close and updateActivePorts can call it in any state.
    void stop() override
    {
        juce::AudioIODeviceCallback* old = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_callbackLock);
            old = std::exchange(m_callback, nullptr);
        }
        if (old != nullptr)
            old->audioDeviceStopped();
    }

    bool isOpen() override { return m_open; }
    bool isPlaying() override { return m_callback != nullptr; }
    juce::String getLastError() override { return m_lastError; }
    int getXRunCount() const noexcept override { return m_xruns.load(); }
    juce::BigInteger getActiveOutputChannels() const override { return m_activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return m_activeInputs; }
    int getOutputLatencyInSamples() override { return latencyOf(m_outputPorts, JackPlaybackLatency); }
    int getInputLatencyInSamples() override { return latencyOf(m_inputPorts, JackCaptureLatency); }

    const juce::String& getInputName() const { return m_inputName; }
    const juce::String& getOutputName() const { return m_outputName; }

private:
    juce::StringArray channelNames(const juce::String& clientName, bool inputs) const
    {
        juce::StringArray names;
        for (const auto& port : devicePorts(m_client, clientName, inputs))
            names.add(port.fromFirstOccurrenceOf(":", false, false));
        return names;
    }

    int latencyOf(const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode) const
    {
        // The worst case over all ports counts: maxima of 256 and 512 frames give 512. Without
        // ports the latency is 0.
        int latency = 0;
        for (auto* port : ports)
        {
            jack_latency_range_t range{};
            JackLibrary::get().portGetLatencyRange(port, mode, &range);
            latency = std::max(latency, static_cast<int>(range.max));
        }
        return latency;
    }

    /** On the message thread: the channels with a connection are the active ones; when they
        change, the callback restarts with them. */
    void updateActivePorts()
    {
        const auto& jack = JackLibrary::get();
        juce::BigInteger inputs, outputs;
        for (size_t i = 0; i < m_inputPorts.size(); ++i)
            if (jack.portConnected(m_inputPorts[i]) > 0)
                inputs.setBit(static_cast<int>(i));
        for (size_t i = 0; i < m_outputPorts.size(); ++i)
            if (jack.portConnected(m_outputPorts[i]) > 0)
                outputs.setBit(static_cast<int>(i));
        if (inputs == m_activeInputs && outputs == m_activeOutputs)
            return;
        // Remembered here because stop clears m_callback.
        auto* callback = m_callback;
        stop();
        {
            // process reads both sets under this lock, so it cannot see new inputs together with
            // old outputs.
            std::lock_guard<std::mutex> lock(m_callbackLock);
            m_activeInputs = inputs;
            m_activeOutputs = outputs;
        }
        // The restart gives the callback a new audioDeviceAboutToStart, in which it can read the
        // changed channels before the first block that uses them.
        if (callback != nullptr)
            start(callback);
        if (m_channelsChanged)
            m_channelsChanged();
    }

    void timerCallback() override
    {
        if (m_serverGone.load())
        {
            // The server is gone: the client is dead and nothing more will be called. The device
            // is closed before its callback hears of it, so that the stop reads as a failure.
            stopTimer();
            m_open = false;
            m_lastError = juce::String(velmor::localization::translate("The JACK server has shut down."));
            juce::AudioIODeviceCallback* callback = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_callbackLock);
                callback = m_callback;
            }
            if (callback != nullptr)
                callback->audioDeviceError(m_lastError);
            stop();
            return;
        }
        // The flag is cleared before the ports are examined, so a change that arrives during the
        // update sets it again and is handled on the next tick. Several changes between two ticks
        // cost one update.
        if (m_portsChanged.exchange(false))
            updateActivePorts();
    }

    // Runs on JACK's process thread, once per cycle. Active ports are packed to the front of the
    // arrays: with input ports 0 and 2 active, their buffers become entries 0 and 1 and ins is 2.
    // The pointers are fetched on every call because JACK guarantees them only for the current
    // cycle.
    void process(jack_nframes_t frames)
    {
        const auto& jack = JackLibrary::get();
        // Held until the callback has returned; start and stop rely on this to know that a removed
        // callback is no longer running.
        std::lock_guard<std::mutex> lock(m_callbackLock);
        int ins = 0, outs = 0;
        for (size_t i = 0; i < m_inputPorts.size(); ++i)
            if (m_activeInputs[static_cast<int>(i)])
                if (auto* buffer = static_cast<float*>(jack.portGetBuffer(m_inputPorts[i], frames)))
                    m_inputBuffers[static_cast<size_t>(ins++)] = buffer;
        for (size_t i = 0; i < m_outputPorts.size(); ++i)
            if (m_activeOutputs[static_cast<int>(i)])
                if (auto* buffer = static_cast<float*>(jack.portGetBuffer(m_outputPorts[i], frames)))
                    m_outputBuffers[static_cast<size_t>(outs++)] = buffer;
        // The callback writes straight into the ports' own buffers, so nothing is copied
        // afterwards. When there is no callback, the active outputs are filled with zeros, since a
        // port buffer may still contain older samples.
        if (m_callback != nullptr && ins + outs > 0)
            m_callback->audioDeviceIOCallbackWithContext(m_inputBuffers.data(), ins, m_outputBuffers.data(), outs,
                                                         static_cast<int>(frames), {});
        else
            for (int c = 0; c < outs; ++c)
                std::fill(m_outputBuffers[static_cast<size_t>(c)], m_outputBuffers[static_cast<size_t>(c)] + frames,
                          0.0f);
    }

    static int processCallback(jack_nframes_t frames, void* self)
    {
        if (self != nullptr)
            static_cast<JackAudioDevice*>(self)->process(frames);
        // Zero tells JACK that the cycle succeeded; any other value would signal a failed client.
        return 0;
    }

    // The notification callbacks below may be cancelled at any instruction: one store each.
    static void portConnectCallback(jack_port_id_t, jack_port_id_t, int, void* self)
    {
        if (self != nullptr)
            static_cast<JackAudioDevice*>(self)->m_portsChanged.store(true);
    }
    static int xrunCallback(void* self)
    {
        if (self != nullptr)
            static_cast<JackAudioDevice*>(self)->m_xruns.fetch_add(1);
        return 0;
    }
    static void shutdownCallback(jack_status_t, const char*, void* self)
    {
        if (self != nullptr)
            static_cast<JackAudioDevice*>(self)->m_serverGone.store(true);
    }

    // Names of JACK clients, not of ports. One may be empty when the device is used in a single
    // direction.
    const juce::String m_inputName, m_outputName;
    const std::function<void()> m_channelsChanged;
    jack_client_t* m_client = nullptr;
    std::vector<jack_port_t*> m_inputPorts, m_outputPorts;
    // Scratch arrays for process, refilled from the front in each cycle; only the first ins and
    // outs entries are valid.
    std::vector<float*> m_inputBuffers, m_outputBuffers;
    // Bit i stands for port i. The sets survive close, so reopening with the same connections does
    // not report a change.
    juce::BigInteger m_activeInputs, m_activeOutputs;
    bool m_open = false;
    juce::String m_lastError;
    // Guards m_callback and the two active channel sets, which the process thread reads.
    std::mutex m_callbackLock;
    juce::AudioIODeviceCallback* m_callback = nullptr;
    std::atomic<bool> m_portsChanged{false};
    // Nothing sets this back to false, so after a server shutdown open keeps failing on this
    // object and a new device is needed.
    std::atomic<bool> m_serverGone{false};
    std::atomic<int> m_xruns{0};
};
} // namespace

JackAudioDeviceType::JackAudioDeviceType(const juce::String& clientName)
    : juce::AudioIODeviceType("JACK"), m_clientName(clientName)
{
}

juce::StringArray JackAudioDeviceType::getLibraryLog()
{
    // Loading the library routes its messages here.
    JackLibrary::get();
    return JackLibraryLog::get().lines();
}

void JackAudioDeviceType::scanForDevices()
{
    // Emptied first, so that without a library or a server the type offers no devices, even if an
    // earlier scan found some.
    m_inputNames.clear();
    m_outputNames.clear();
    const auto& jack = JackLibrary::get();
    if (!jack.isLoaded())
        return;
    jack_status_t status{};
    // A short-lived client under a name of its own, apart from the one devices use. It registers
    // no ports and so does not turn up in its own scan.
    auto* client = jack.clientOpen((m_clientName + "-scan").toRawUTF8(), JackNoStartServer, &status);
    if (client == nullptr)
    {
        // The message appears once per type object, however often the scan is repeated, and only
        // when the status says that the server could not be reached.
        if (!m_saidNoServer && (status & JackServerFailed) != 0)
        {
            // Once, in our words, where the library would have printed its own lines.
            m_saidNoServer = true;
            std::cerr << m_clientName << ": "
                      << velmor::localization::translate(
                             "No JACK server is running: the JACK driver lists no devices until one is started.")
                      << std::endl;
        }
        return;
    }
    // A client that sends audio is an input device here. "system:capture_1" and "system:capture_2"
    // add "system" once. Ports under this program's own client name are left out, so that it is
    // not offered as a device to itself.
    for (const auto& port : portNames(client, JackPortIsOutput))
        if (clientOf(port) != m_clientName)
            m_inputNames.addIfNotAlreadyThere(clientOf(port));
    for (const auto& port : portNames(client, JackPortIsInput))
        if (clientOf(port) != m_clientName)
            m_outputNames.addIfNotAlreadyThere(clientOf(port));
    jack.clientClose(client);
}

juce::StringArray JackAudioDeviceType::getDeviceNames(bool wantInputNames) const
{
    return wantInputNames ? m_inputNames : m_outputNames;
}

int JackAudioDeviceType::getDefaultDeviceIndex(bool) const
{
    // The first client in the server's port order, for inputs and outputs alike.
    return 0;
}

int JackAudioDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const
{
    // The cast fails for devices of other drivers, which gives -1. A name that the last scan did
    // not find gives -1 as well.
    if (auto* jack = dynamic_cast<JackAudioDevice*>(device))
        return asInput ? m_inputNames.indexOf(jack->getInputName()) : m_outputNames.indexOf(jack->getOutputName());
    return -1;
}

juce::AudioIODevice* JackAudioDeviceType::createDevice(const juce::String& outputDeviceName,
                                                       const juce::String& inputDeviceName)
{
    // One known name is enough, so a device for input only or output only can be created.
    if (m_inputNames.indexOf(inputDeviceName) < 0 && m_outputNames.indexOf(outputDeviceName) < 0)
        return nullptr;
    // The caller owns the new device. Its change function holds a pointer to this type object,
    // which therefore has to outlive the device.
    return new JackAudioDevice(m_clientName, inputDeviceName, outputDeviceName,
                               [this] { callDeviceChangeListeners(); });
}
} // namespace velmor::audio

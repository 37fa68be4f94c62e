#include "engine/AudioIO.h"

#include "core/editing/EditingProperties.h"
#include "core/localization/Translator.h"
#include "core/properties/PropertiesXml.h"
#include "core/xml/XmlReader.h"
#include "core/tasks/FloatingPointMode.h"
#include "dsp/blocks/SampleRateConversion.h"
#include "dsp/processor/BaseAudioReader.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/signal/ChannelFormatConversion.h"
#include "engine/EngineDesktop.h"
#include "engine/analyzers/BaseAnalyzer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <thread>

using velmor::audio::AudioFormat;
using velmor::audio::Signal32;

namespace
{
constexpr int maxCallbackChannels = 64;
// The writer thread may fall this far behind the device before input is lost: a disk that
// stalls for a minute costs memory, not the take.
constexpr double inputRingSeconds = 60.0;
// Prefetch blocks the playback ring is topped up to.
constexpr int prefetchLeadBlocks = 2;
// Input kept from arming on for a pre-roll set later.
constexpr double preRollHistorySeconds = 10.0;
// How long a JACK device may take to show the connections it made.
constexpr juce::uint32 jackSettleMilliseconds = 250;
// The raw input is converted in pieces of at most this many frames.
constexpr int inputChunkFrames = 8192;

bool isUsable(const AudioFormat& format)
{
    return format.getNumChannels() > 0 && format.getSampleRate() > 0.0;
}

/** The same rate and the same speakers in the same order. */
bool sameFormat(const AudioFormat& a, const AudioFormat& b)
{
    return a.getSampleRate() == b.getSampleRate() && a.getSpeakers() == b.getSpeakers();
}

AudioFormat atRate(AudioFormat format, double rate)
{
    format.setSampleRate(rate);
    return format;
}

void zero(Signal32& block, int from)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        float* data = block.getWritePointer(c);
        std::fill(data + from, data + block.getNumSamples(), 0.0f);
    }
}

std::unique_ptr<velmor::audio::SampleRateConversion> makeConverter(const AudioFormat& from, const AudioFormat& to)
{
    auto converter = std::make_unique<velmor::audio::SampleRateConversion>();
    converter->setQuality(velmor::audio::SampleRateConversion::Quality::high);
    if (!converter->setFormat(from, to))
        return nullptr;
    converter->reset();
    return converter;
}

/** Rows: outputs; columns: inputs. Identity where no converter routes. */
std::vector<float> routingMatrix(const velmor::audio::ChannelFormatConversion* converter, int outputs, int inputs)
{
    std::vector<float> matrix(static_cast<size_t>(outputs) * static_cast<size_t>(inputs), 0.0f);
    if (converter != nullptr)
    {
        const auto gains = converter->getGainMatrix();
        for (int o = 0; o < outputs && o < gains.getNumChannels(); ++o)
            for (int i = 0; i < inputs && i < gains.getNumSamples(); ++i)
                matrix[static_cast<size_t>(o * inputs + i)] = gains.getReadPointer(o)[i];
    }
    else
        for (int k = 0; k < std::min(outputs, inputs); ++k)
            matrix[static_cast<size_t>(k * inputs + k)] = 1.0f;
    return matrix;
}
constexpr int speakerMono = static_cast<int>(velmor::audio::SpeakerId::mono);
constexpr int speakerLeft = static_cast<int>(velmor::audio::SpeakerId::left);
constexpr int speakerRight = static_cast<int>(velmor::audio::SpeakerId::right);

int mapValue(const velmor::PropertyContainer& map, int id, int fallback)
{
    return map.hasProperty(id) ? map.getProperty<int>(id, -1) : fallback;
}

/** Position of channel among the set bits below it: its column or row once compacted. */
int compactIndex(const juce::BigInteger& channels, int channel)
{
    return channel == 0 ? 0 : channels.getBitRange(0, channel).countNumberOfSetBits();
}
} // namespace

namespace
{
juce::XmlElement* childNamed(juce::XmlElement& parent, const juce::String& name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase(name))
            return child;
    return nullptr;
}
} // namespace

/** A worker that runs its body after every wake-up, and once more on the way out. */
class AudioIO::WorkerThread : public juce::Thread
{
public:
    WorkerThread(const juce::String& name, velmor::audio::WakeSignal& wake, std::function<void()> body,
                 std::function<void()> last)
        : juce::Thread(name), m_wake(wake), m_body(std::move(body)), m_last(std::move(last))
    {
    }

    /** Thrown on a worker that the engine gave up waiting for, once its stuck call returns: it
        leaves at once, without touching the engine that is gone. */
    struct Abandoned
    {
    };

    void run() override
    {
        velmor::enableFlushToZero();
        try
        {
            while (!threadShouldExit())
            {
                // The timeout only guards against a lost wake-up.
                m_wake.wait(50);
                if (threadShouldExit())
                    break;
                m_body();
            }
            if (m_last && !m_abandoned.load())
                m_last();
        }
        catch (const Abandoned&)
        {
        }
    }

    /** Called by the worker itself after a call that may block for long. */
    void leaveIfAbandoned() const
    {
        if (m_abandoned.load())
            throw Abandoned{};
    }

    std::atomic<bool> m_abandoned{false};

private:
    velmor::audio::WakeSignal& m_wake;
    std::function<void()> m_body;
    std::function<void()> m_last;
};

AudioIO::AudioIO(juce::AudioDeviceManager& deviceManager, Threads threads, const juce::String& storedSetup)
    : m_deviceManager(deviceManager), m_threads(threads)
{
    m_inputChannelMap.setProperty(speakerMono, 0, false);
    m_inputChannelMap.setProperty(speakerLeft, 0, false);
    m_inputChannelMap.setProperty(speakerRight, 1, false);
    m_outputChannelMap.setProperty(speakerLeft, 0, false);
    m_outputChannelMap.setProperty(speakerRight, 1, false);
    // The stored setup is taken at once: the settings page and createStateXml see it even when
    // no device ever opens in this run.
    if (storedSetup.isNotEmpty())
    {
        velmor::xml::XmlReader reader;
        auto element = reader.parse(storedSetup);
        if (element != nullptr && element->getTagName().equalsIgnoreCase("AUDIO-IO"))
        {
            if (auto* map = childNamed(*element, "INPUT-CHANNELMAP"))
                velmor::PropertiesXml::propertiesFromXml(map, &m_inputChannelMap);
            if (auto* map = childNamed(*element, "OUTPUT-CHANNELMAP"))
                velmor::PropertiesXml::propertiesFromXml(map, &m_outputChannelMap);
            if (auto* deviceSetup = childNamed(*element, "DEVICESETUP"))
            {
                m_fixedSampleRate = deviceSetup->getBoolAttribute("audioFixedSampleRate", false);
                m_storedDeviceSetup = std::make_unique<juce::XmlElement>(*deviceSetup);
            }
        }
        else
        {
            // The defaults take over; the reason stays for whoever asks.
            const std::string reason = element == nullptr
                                           ? reader.getLastError()
                                           : velmor::localization::translate("It holds no audio setup.");
            m_lastError = juce::String::fromUTF8(
                (velmor::localization::translate("The stored audio setup cannot be used, the defaults apply.") + " " +
                 reason)
                    .c_str());
        }
    }
    m_showDeviceAlert = [](const juce::String& title, const juce::String& message) {
        EngineDesktop::current()->showWarning(title, message);
    };
    m_writerThread = std::make_unique<WorkerThread>(
        "file-writing", m_writerWake,
        [this] {
            const bool everything = m_flushRequested.exchange(false);
            runWriterStep(everything);
            if (everything)
            {
                std::lock_guard<std::mutex> lock(m_flushMutex);
                ++m_flushGeneration;
                m_flushDone.notify_all();
            }
        },
        [this] { runWriterStep(true); });
    m_prefetchThread = std::make_unique<WorkerThread>("Audio prefetch", m_prefetchWake, [this] { runPrefetchStep(); },
                                                      nullptr);
}

AudioIO::~AudioIO()
{
    // The device stops here on purpose.
    m_closing = true;
    m_deviceManager.removeAudioCallback(this);
    m_deviceManager.closeAudioDevice();
    // The writer thread writes everything still queued on its way out.
    stopThreads();
    if (m_threads == Threads::manual)
        runWriterStep(true);
    if (m_screenSaverOff)
        EngineDesktop::current()->setScreenSaverEnabled(true);
}

void AudioIO::startThreads()
{
    if (m_threads == Threads::manual)
        return;
    m_writerThread->startThread();
    m_prefetchThread->startThread();
}

void AudioIO::stopThreads()
{
    m_writerThread->signalThreadShouldExit();
    m_writerWake.post();
    m_prefetchThread->signalThreadShouldExit();
    m_prefetchWake.post();
    // Both threads were told at once, so both share one bound.
    const auto deadline = std::chrono::steady_clock::now() + m_shutdownWait;
    const auto remaining = [deadline] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<int64_t>(0, left.count()));
    };
    if (!m_writerThread->waitForThreadToExit(remaining()))
    {
        // The writer is stuck in a write: quitting does not wait for it. Once the write returns
        // the thread leaves without touching the engine.
        m_writerThread->m_abandoned.store(true);
        if (!m_writerThread->waitForThreadToExit(100))
        {
            reportAbandonedInput();
            m_writerThread.release();
        }
    }
    if (!m_prefetchThread->waitForThreadToExit(remaining()))
    {
        // Stuck in a source read: the read keeps the source, its buffers and the source lock alive
        // by itself, and once it returns the thread leaves without touching the engine.
        m_prefetchThread->m_abandoned.store(true);
        if (!m_prefetchThread->waitForThreadToExit(100))
            m_prefetchThread.release();
    }
}

void AudioIO::reportAbandonedInput()
{
    // The writer thread is inside its write and touches neither the ring nor the queue.
    const auto ringFrames = m_inputRing.getReadableFrames();
    const auto queued = m_recordQueue.getNumSamples();
    const auto lost = queued + std::llround(static_cast<double>(ringFrames) * m_takeFramesPerDeviceFrame.load());
    if (lost <= 0)
        return;
    m_lostInputFrames.fetch_add(ringFrames);
    const auto position = m_recordedSamples.load() - queued;
    const double rate = m_inputFormat.getSampleRate() > 0.0 ? m_inputFormat.getSampleRate() : 1.0;
    const auto text = juce::String(velmor::localization::translate(
                                       "The recording could not be written before quitting: %1 s from %2 s on were "
                                       "lost."))
                          .replace("%1", juce::String(static_cast<double>(lost) / rate, 3))
                          .replace("%2", juce::String(static_cast<double>(position) / rate, 3));
    setLastError(text);
    std::cerr << text << std::endl;
    // Only this thread sets the writer; the source lock may be held by a stuck source read.
    const auto writer = m_writer;
    m_listeners.call([&](Listener& l) { l.recordingInputLost(writer, position, lost); });
}

juce::String AudioIO::noDeviceError() const
{
    return juce::String(velmor::localization::translate("No audio device available"));
}

void AudioIO::addListener(Listener* listener)
{
    if (listener != nullptr && !m_listeners.contains(listener))
        m_listeners.add(listener);
}

void AudioIO::removeListener(Listener* listener)
{
    m_listeners.remove(listener);
}

void AudioIO::updateRealtimeFormats()
{
    m_outputSpeakers.store(m_outputFormat.getNumChannels());
    m_outputRate.store(m_outputFormat.getSampleRate());
    m_outputActive.store(isUsable(m_outputFormat));
    m_inputSpeakers.store(m_inputFormat.getNumChannels());
    m_inputActive.store(isUsable(m_inputFormat));
}

bool AudioIO::initialize()
{
    if (m_initialised)
        return true;
    std::unique_ptr<juce::XmlElement> storedDevice;
    if (m_storedDeviceSetup != nullptr)
    {
        storedDevice = std::make_unique<juce::XmlElement>(*m_storedDeviceSetup);
        // Inputs open only when a recording is armed.
        storedDevice->setAttribute("audioDeviceInChans", 0);
    }
    juce::XmlElement* deviceSetup = storedDevice.get();
    const auto alertOnce = [this](const juce::String& error) {
        // Once per run: a device that stays missing should not raise a window at every attempt.
        if (m_deviceAlertShown)
            return;
        m_deviceAlertShown = true;
        if (m_showDeviceAlert)
            m_showDeviceAlert(juce::String(velmor::localization::translate("Audio I/O Error")), error);
    };
    auto error = m_deviceManager.initialise(0, 2, deviceSetup, false);
    if (deviceSetup != nullptr && (error.isNotEmpty() || m_deviceManager.getCurrentAudioDevice() == nullptr))
    {
        // The stored device is gone or cannot open: the default device, with the maps kept. A
        // stored set-up that names no device failed nothing, so only a real error is told.
        if (error.isNotEmpty())
            alertOnce(error);
        deviceSetup = nullptr;
        error = m_deviceManager.initialise(0, 2, nullptr, false);
    }
    if (error.isEmpty() && m_deviceManager.getCurrentAudioDevice() == nullptr)
        error = noDeviceError();
    if (error.isNotEmpty())
        alertOnce(error);
    setLastError(error);
    if (error.isNotEmpty())
        return false;

    auto setup = m_deviceManager.getAudioDeviceSetup();
    auto* device = m_deviceManager.getCurrentAudioDevice();
    const int defaultBufferSize = device != nullptr ? device->getDefaultBufferSize() : 512;
    if (deviceSetup != nullptr)
        setup.bufferSize = deviceSetup->getIntAttribute("audioDeviceBufferSize", defaultBufferSize);
    if (setup.bufferSize < 128)
        setup.bufferSize = defaultBufferSize;
    if (device != nullptr && !device->getAvailableBufferSizes().contains(setup.bufferSize))
        setup.bufferSize = defaultBufferSize;
    if (setup.sampleRate <= 0.0 || (device != nullptr && !device->getAvailableSampleRates().contains(setup.sampleRate)))
        setup.sampleRate = 0.0;
    updateChannelRouting();
    m_deviceManager.setAudioDeviceSetup(setup, true);
    m_deviceOpened = true;

    m_deviceManager.addAudioCallback(this);
    startThreads();
    m_initialised = true;
    return true;
}

juce::XmlElement* AudioIO::createStateXml() const
{
    auto* state = new juce::XmlElement("AUDIO-IO");
    state->addChildElement(velmor::PropertiesXml::propertiesToXml("INPUT-CHANNELMAP", &m_inputChannelMap));
    state->addChildElement(velmor::PropertiesXml::propertiesToXml("OUTPUT-CHANNELMAP", &m_outputChannelMap));
    if (!m_deviceOpened && m_storedDeviceSetup != nullptr)
    {
        // Nothing opened in this run: what was stored stays as it was.
        auto stored = std::make_unique<juce::XmlElement>(*m_storedDeviceSetup);
        stored->setAttribute("audioFixedSampleRate", m_fixedSampleRate ? 1 : 0);
        state->addChildElement(stored.release());
        return state;
    }
    std::unique_ptr<juce::XmlElement> deviceSetup = m_deviceManager.createStateXml();
    if (deviceSetup == nullptr)
        deviceSetup = m_storedDeviceSetup != nullptr ? std::make_unique<juce::XmlElement>(*m_storedDeviceSetup)
                                                     : std::make_unique<juce::XmlElement>("DEVICESETUP");
    const auto setup = m_deviceManager.getAudioDeviceSetup();
    if (setup.bufferSize > 0 || !deviceSetup->hasAttribute("audioDeviceBufferSize"))
        deviceSetup->setAttribute("audioDeviceBufferSize", setup.bufferSize);
    deviceSetup->setAttribute("audioFixedSampleRate", m_fixedSampleRate ? 1 : 0);
    state->addChildElement(deviceSetup.release());
    return state;
}

bool AudioIO::reinitializeDevice()
{
    if (m_recordingState.load() != RecordingState::Idle)
    {
        // Reopening would cut the take: the change waits until the recording has stopped.
        setLastError(juce::String(
            velmor::localization::translate("The audio device cannot be changed while recording. Stop the recording first.")));
        return false;
    }
    if (!isUsable(m_outputFormat))
    {
        AudioFormat stereo;
        stereo.setSpeakers({velmor::audio::SpeakerId(2), velmor::audio::SpeakerId(3)});
        stereo.updateSpeakerDescriptions();
        const auto rate = m_deviceManager.getAudioDeviceSetup().sampleRate;
        stereo.setSampleRate(rate > 0.0 ? rate : 44100.0);
        m_outputFormat = stereo;
    }
    auto setup = m_deviceManager.getAudioDeviceSetup();
    if (!m_fixedSampleRate || setup.sampleRate <= 0.0)
    {
        setup.sampleRate = m_outputFormat.getSampleRate();
        if (auto* device = m_deviceManager.getCurrentAudioDevice())
        {
            double best = setup.sampleRate;
            double distance = -1.0;
            for (auto rate : device->getAvailableSampleRates())
                if (distance < 0.0 || std::abs(rate - setup.sampleRate) < distance)
                {
                    distance = std::abs(rate - setup.sampleRate);
                    best = rate;
                }
            setup.sampleRate = best;
        }
    }
    updateRealtimeFormats();
    updateChannelRouting();
    setup.inputChannels.clear();
    if (m_inputFormat.getNumChannels() > 0)
    {
        setup.inputChannels = m_routedInputs;
        // The device opened for playback only has no input device yet.
        if (auto* type = m_deviceManager.getCurrentDeviceTypeObject(); type != nullptr && setup.inputDeviceName.isEmpty())
        {
            const auto names = type->getDeviceNames(true);
            const int index = type->getDefaultDeviceIndex(true);
            if (index >= 0 && index < names.size())
                setup.inputDeviceName = names[index];
        }
    }
    setup.useDefaultInputChannels = false;
    setup.outputChannels = m_routedOutputs;
    setup.useDefaultOutputChannels = false;
    if (setup.bufferSize > 0 && setup.bufferSize < 128)
        setup.bufferSize = 128;

    // Closing first makes the device start again, so the converters follow the new formats
    // even when the device settings stay the same.
    m_deviceManager.closeAudioDevice();
    auto error = m_deviceManager.setAudioDeviceSetup(setup, true);
    if (error.isEmpty() && m_deviceManager.getCurrentAudioDevice() == nullptr)
        error = noDeviceError();
    if (error.isEmpty())
    {
        // Now the device knows all its channels: route again and reopen if that changed.
        updateChannelRouting();
        const auto inputs = m_inputFormat.getNumChannels() > 0 ? m_routedInputs : juce::BigInteger();
        if (inputs != setup.inputChannels || m_routedOutputs != setup.outputChannels)
        {
            setup.inputChannels = inputs;
            setup.outputChannels = m_routedOutputs;
            m_deviceManager.closeAudioDevice();
            error = m_deviceManager.setAudioDeviceSetup(setup, true);
            if (error.isEmpty() && m_deviceManager.getCurrentAudioDevice() == nullptr)
                error = noDeviceError();
        }
    }
    if (error.isEmpty() && !settleActiveChannels(setup.inputChannels, setup.outputChannels))
    {
        // The connections never showed: open once more, which connects and reads them again.
        m_deviceManager.closeAudioDevice();
        error = m_deviceManager.setAudioDeviceSetup(setup, true);
        if (error.isEmpty() && m_deviceManager.getCurrentAudioDevice() == nullptr)
            error = noDeviceError();
        if (error.isEmpty())
            settleActiveChannels(setup.inputChannels, setup.outputChannels);
    }
    setLastError(error);
    if (error.isNotEmpty())
        return false;

    std::lock_guard<std::mutex> lock(m_analyzerLock);
    for (auto* analyzer : m_inputAnalyzers)
        analyzer->setFormat(m_inputFormat);
    for (auto* analyzer : m_outputAnalyzers)
        analyzer->setFormat(m_outputFormat);
    return true;
}

bool AudioIO::settleActiveChannels(const juce::BigInteger& inputs, const juce::BigInteger& outputs)
{
    // A JACK device takes its active channels from the ports that show as connected right after
    // it connected them, but the server shows a new connection only from its next cycle; the
    // device reads them again on the message thread once the server reports the connections.
    if (m_deviceManager.getCurrentAudioDeviceType() != "JACK")
        return true;
    const auto settled = [&] {
        auto* device = m_deviceManager.getCurrentAudioDevice();
        if (device == nullptr)
            return true;
        const auto within = [](juce::BigInteger wanted, int count) {
            wanted.setRange(count, std::max(0, wanted.getHighestBit() + 1 - count), false);
            return wanted;
        };
        return device->getActiveInputChannels() == within(inputs, device->getInputChannelNames().size())
               && device->getActiveOutputChannels() == within(outputs, device->getOutputChannelNames().size());
    };
    const auto deadline = juce::Time::getMillisecondCounter() + jackSettleMilliseconds;
    while (!settled())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        if (juce::MessageManager::existsAndIsCurrentThread())
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void AudioIO::validateChannelMap(velmor::PropertyContainer& map, int channels)
{
    for (const int id : map.getPropertyIds())
    {
        const int value = map.getProperty<int>(id, -1);
        if (value == -1 || (value >= 0 && value < channels))
            continue;
        const int fallback = id == speakerRight ? 1 : (id == speakerLeft || id == speakerMono) ? 0 : -1;
        const int adapted = channels <= 0 || fallback < 0 ? -1 : std::min(fallback, channels - 1);
        map.setProperty(id, adapted, false);
    }
}

void AudioIO::updateChannelRouting()
{
    m_deviceInputCount = 2;
    m_deviceOutputCount = 2;
    bool inputsKnown = true;
    if (auto* device = m_deviceManager.getCurrentAudioDevice())
    {
        m_deviceInputCount = device->getInputChannelNames().size();
        m_deviceOutputCount = device->getOutputChannelNames().size();
        // A device opened for playback alone may not know its inputs yet: route by the map and
        // validate once the device has opened with inputs; the map is kept meanwhile.
        if (m_deviceInputCount == 0)
        {
            inputsKnown = false;
            if (m_inputFormat.getNumChannels() > 0)
                m_deviceInputCount = maxCallbackChannels;
        }
    }
    if (inputsKnown)
        validateChannelMap(m_inputChannelMap, m_deviceInputCount);
    validateChannelMap(m_outputChannelMap, m_deviceOutputCount);
    updateInputRouting();
    updateOutputRouting();
}

void AudioIO::updateInputRouting()
{
    const auto& speakers = m_inputFormat.getSpeakers();
    const int k = static_cast<int>(speakers.size());
    Routing routing;
    std::vector<int> route(static_cast<size_t>(k), -1);
    for (int i = 0; i < k; ++i)
    {
        const int c = mapValue(m_inputChannelMap, static_cast<int>(speakers[static_cast<size_t>(i)]), i);
        routing.identity = routing.identity && c == i;
        if (c >= 0 && c < m_deviceInputCount)
        {
            route[static_cast<size_t>(i)] = c;
            routing.channels.setBit(c);
        }
    }
    routing.matrix = Signal32(k, routing.channels.countNumberOfSetBits(), 0.0f);
    for (int i = 0; i < k; ++i)
        if (route[static_cast<size_t>(i)] >= 0)
            routing.matrix.getWritePointer(i)[compactIndex(routing.channels, route[static_cast<size_t>(i)])] = 1.0f;
    m_routedInputs = routing.channels;
    m_inputRouting = std::move(routing);
}

void AudioIO::updateOutputRouting()
{
    const auto& speakers = m_outputFormat.getSpeakers();
    const int k = static_cast<int>(speakers.size());
    Routing routing;
    std::vector<std::pair<int, int>> routes; // speaker, channel
    for (int i = 0; i < k; ++i)
    {
        const int id = static_cast<int>(speakers[static_cast<size_t>(i)]);
        std::vector<int> targets;
        if (id == speakerMono)
        {
            targets = {mapValue(m_outputChannelMap, speakerLeft, 0), mapValue(m_outputChannelMap, speakerRight, 1)};
            routing.identity = false;
        }
        else
        {
            targets = {mapValue(m_outputChannelMap, id, i)};
            routing.identity = routing.identity && targets[0] == i;
        }
        for (const int c : targets)
            if (c >= 0 && c < m_deviceOutputCount)
            {
                routes.emplace_back(i, c);
                routing.channels.setBit(c);
            }
    }
    routing.matrix = Signal32(routing.channels.countNumberOfSetBits(), k, 0.0f);
    for (const auto& [speaker, channel] : routes)
        routing.matrix.getWritePointer(compactIndex(routing.channels, channel))[speaker] = 1.0f;
    m_routedOutputs = routing.channels;
    m_outputRouting = std::move(routing);
}

bool AudioIO::connectSource(std::shared_ptr<velmor::audio::BaseAudioReader> reader)
{
    if (reader == nullptr)
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        m_source.reset();
        return true;
    }
    const auto format = reader->getFormat();
    const bool changed = format.getSampleRate() != m_outputFormat.getSampleRate()
                         || format.getSpeakers() != m_outputFormat.getSpeakers();
    m_outputFormat = format;
    if (!m_initialised && !initialize())
    {
        m_outputFormat = AudioFormat();
        updateRealtimeFormats();
        return false;
    }
    reader->setPaused(true);
    auto* device = m_deviceManager.getCurrentAudioDevice();
    if (!changed && device != nullptr && device->isPlaying())
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        m_source = reader;
    }
    else
    {
        {
            std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
            m_source = reader;
        }
        if (!isUsable(m_inputFormat))
            m_inputFormat = m_outputFormat.withNumOfChannels(0);
        if (!reinitializeDevice())
        {
            const auto error = getLastError();
            m_outputFormat = AudioFormat();
            updateRealtimeFormats();
            std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
            m_source.reset();
            setLastError(error);
            return false;
        }
    }
    updateRealtimeFormats();
    m_prefetchWake.post();
    m_listeners.call([&reader](Listener& l) { l.sourceConnectionChanged(reader); });
    return true;
}

void AudioIO::play(int64_t position, velmor::types::Range<int64_t> range, bool loop)
{
    std::shared_ptr<velmor::audio::BaseAudioReader> source;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        if (m_source == nullptr || m_playbackState.load() == PlaybackState::Playing)
            return;
        if (m_deviceLost.load())
        {
            // A dead device would hold the state at "Playing" with the position standing still.
            setLastError(juce::String(velmor::localization::translate(
                "No audio device is open: the device stopped. Playback waits until a device opens again.")));
            return;
        }
        source = m_source;
        // Recorded input is never touched here: a take goes on while playback starts.
        source->setPosition(position);
        source->setPaused(false);
        m_startPosition.store(position);
        m_currentPosition.store(position);
        m_rangeStart.store(range.start);
        m_rangeEnd.store(range.end);
        m_loop.store(loop);
        // What was queued before belongs to the old position: the callback plays silence until
        // the prefetch thread has refilled the ring for this epoch.
        m_playEpoch.fetch_add(1);
        m_playbackState.store(PlaybackState::Playing);
    }
    m_listeners.call([&source](Listener& l) { l.playbackStateChanged(source, PlaybackState::Playing); });
    tellAnalyzers();
}

void AudioIO::setPlayRange(velmor::types::Range<int64_t> range)
{
    std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
    m_rangeStart.store(range.start);
    m_rangeEnd.store(range.end);
    const int64_t start = m_startPosition.load();
    if (start < range.start || start >= range.end)
        m_startPosition.store(range.start);
}

void AudioIO::pause()
{
    std::shared_ptr<velmor::audio::BaseAudioReader> source;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        if (m_source == nullptr || m_playbackState.load() == PlaybackState::Paused)
            return;
        source = m_source;
        source->setPaused(true);
        m_playbackState.store(PlaybackState::Paused);
    }
    tellAnalyzers();
    m_listeners.call([&source](Listener& l) { l.playbackStateChanged(source, PlaybackState::Paused); });
}

void AudioIO::stopPlayback()
{
    std::shared_ptr<velmor::audio::BaseAudioReader> source;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        if (m_source == nullptr || m_playbackState.load() == PlaybackState::Stopped)
            return;
        source = m_source;
        source->setPaused(true);
        const bool keep = velmor::editing::properties::_gPropertiesContainer.getProperty<bool>(
            velmor::editing::properties::keepPlaybackPositionOnStop, false);
        if (!keep)
            m_currentPosition.store(m_startPosition.load());
        m_playbackState.store(PlaybackState::Stopped);
    }
    m_listeners.call([&source](Listener& l) { l.playbackStateChanged(source, PlaybackState::Stopped); });
    tellAnalyzers();
}

void AudioIO::tellAnalyzers()
{
    const auto state = m_playbackState.load();
    std::lock_guard<std::mutex> lock(m_analyzerLock);
    for (auto* list : {&m_inputAnalyzers, &m_outputAnalyzers})
        for (auto* analyzer : *list)
        {
            const auto old = analyzer->m_playbackState.load();
            if (old != state)
            {
                analyzer->m_playbackState.store(state);
                analyzer->playbackStateChanged(old, state);
            }
        }
}

void AudioIO::addAnalyzer(AudioSource source, BaseAnalyzer* analyzer)
{
    if (analyzer == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_analyzerLock);
    AudioFormat format = source == Output ? m_outputFormat : m_inputFormat;
    if (!isUsable(format))
    {
        format = AudioFormat();
        format.setSpeakers({velmor::audio::SpeakerId(2), velmor::audio::SpeakerId(3)});
        format.updateSpeakerDescriptions();
        format.setSampleRate(48000.0);
    }
    analyzer->setFormat(format);
    (source == Output ? m_outputAnalyzers : m_inputAnalyzers).push_back(analyzer);
}

void AudioIO::removeAnalyzer(BaseAnalyzer* analyzer)
{
    std::lock_guard<std::mutex> lock(m_analyzerLock);
    for (auto* list : {&m_inputAnalyzers, &m_outputAnalyzers})
        list->erase(std::remove(list->begin(), list->end(), analyzer), list->end());
}

bool AudioIO::arm(const AudioFormat& format, std::shared_ptr<velmor::audio::BaseAudioWriter> writer)
{
    return arm(format, std::move(writer), m_outputFormat);
}

bool AudioIO::arm(const AudioFormat& inputFormat, std::shared_ptr<velmor::audio::BaseAudioWriter> writer,
                  const AudioFormat& outputFormat)
{
    const auto fail = [this](const std::string& reason, const juce::String& detail) {
        disarm();
        auto text = juce::String(velmor::localization::translate(reason));
        if (detail.isNotEmpty())
            text << "\n" << detail;
        setLastError(text);
        return false;
    };
    if (m_recordingState.load() != RecordingState::Idle)
    {
        // Arming again would reopen the device under the running take.
        setLastError(juce::String(
            velmor::localization::translate("The audio device cannot be changed while recording. Stop the recording first.")));
        return false;
    }
    if (!isUsable(inputFormat))
        return fail("The recording format has no channels or no sample rate.", {});
    if (!m_initialised && !initialize())
        return fail("The audio input could not be opened.", getLastError());
    bool hasSource = false;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        hasSource = m_source != nullptr;
    }
    // The playback side belongs to a connected source; without one it takes the given format.
    const AudioFormat playback = hasSource || !isUsable(outputFormat) ? m_outputFormat : outputFormat;
    if (hasSource && isUsable(outputFormat) && outputFormat.getSampleRate() != m_outputFormat.getSampleRate())
        return fail("Input sample rate doesn't match output sample rate.", {});
    auto* device = m_deviceManager.getCurrentAudioDevice();
    if (device != nullptr && device->isPlaying() && m_inputActive.load() && sameFormat(inputFormat, m_inputFormat) &&
        sameFormat(playback, m_outputFormat))
    {
        // Armed for these formats already: only the writer changes, and the input meters go on
        // without a gap (and so does the pre-roll heard since the first arming).
        {
            std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
            m_writer = std::move(writer);
        }
        armed();
        return true;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        m_writer = std::move(writer);
    }
    m_inputFormat = inputFormat;
    m_outputFormat = playback;
    if (!reinitializeDevice())
        return fail("The audio input could not be opened.", getLastError());
    device = m_deviceManager.getCurrentAudioDevice();
    if (device == nullptr || device->getActiveInputChannels().countNumberOfSetBits() == 0)
        return fail("The audio device has no input channels to record from.", {});
    updateRealtimeFormats();
    armed();
    return true;
}

void AudioIO::armed()
{
    // The input heard from arming on is kept for a level start's pre-roll, which the panels may
    // set after arming.
    const double seconds = std::max(preRollHistorySeconds, m_timerRecordSettings.preRoll);
    const auto frames = std::llround(seconds * m_inputFormat.getSampleRate());
    if (frames > m_preRollCapacity.load())
        m_preRollCapacity.store(frames);
    if (!m_screenSaverOff)
    {
        m_screenSaverOff = true;
        EngineDesktop::current()->setScreenSaverEnabled(false);
    }
}

void AudioIO::setLastError(const juce::String& error)
{
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_lastError = error;
}

bool AudioIO::canRecord()
{
    if (m_deviceLost.load())
    {
        setLastError(juce::String(velmor::localization::translate(
            "No audio device is open: the device stopped. Recording waits until a device opens again.")));
        return false;
    }
    std::shared_ptr<velmor::audio::BaseAudioWriter> writer;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        writer = m_writer;
    }
    if (writer != nullptr && m_inputActive.load())
        return true;
    setLastError(juce::String(velmor::localization::translate("Recording is not armed: there is no input to record.")));
    return false;
}

void AudioIO::setRecordingState(RecordingState state)
{
    if (m_recordingState.exchange(state) == state)
        return;
    std::shared_ptr<velmor::audio::BaseAudioWriter> writer;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        writer = m_writer;
    }
    m_listeners.call([&writer, state](Listener& l) { l.recordingStateChanged(writer, state); });
}

bool AudioIO::record()
{
    if (!canRecord())
        return false;
    m_timerActive.store(false);
    setRecordingState(RecordingState::Recording);
    return true;
}

bool AudioIO::timerRecord()
{
    if (!canRecord())
        return false;
    const auto& settings = m_timerRecordSettings;
    const double rate = m_deviceRate > 0.0 ? m_deviceRate : m_inputFormat.getSampleRate();
    const auto frames = [rate](double seconds) { return std::llround(std::max(0.0, seconds) * rate); };
    TimerFrames timer;
    timer.startMode = settings.startMode;
    timer.stopMode = settings.stopMode;
    timer.delay = frames(settings.startDelay);
    timer.duration = std::max<int64_t>(1, frames(settings.stopDuration));
    timer.silence = std::max<int64_t>(1, frames(settings.silenceDuration));
    timer.preRoll = settings.startMode == TimerStartMode::OnInputLevel ? frames(settings.preRoll) : 0;
    timer.level = std::pow(10.0f, settings.threshold / 20.0f);
    const auto preRoll = timer.preRoll > 0 ? std::llround(settings.preRoll * m_inputFormat.getSampleRate()) : int64_t(0);
    // A longer pre-roll than arming prepared for starts its history here.
    if (preRoll > m_preRollCapacity.load())
        m_preRollCapacity.store(preRoll);
    m_preRollWanted.store(preRoll);
    m_timerFrames = timer;
    m_timerElapsedShown.store(0, std::memory_order_relaxed);
    m_timerGeneration.fetch_add(1, std::memory_order_release);
    m_timerActive.store(true, std::memory_order_release);
    setRecordingState(settings.startMode == TimerStartMode::Immediately ? RecordingState::Recording
                                                                         : RecordingState::Armed);
    return true;
}

void AudioIO::runTimer(const float* const* inputs, int numInputs, int numSamples)
{
    const auto generation = m_timerGeneration.load(std::memory_order_acquire);
    if (generation != m_callbackTimerGeneration)
    {
        m_callbackTimerGeneration = generation;
        m_callbackTimer = m_timerFrames;
        m_timerElapsed = 0;
        m_timerRecorded = 0;
        m_timerSilent = 0;
    }
    auto state = m_recordingState.load();
    const auto& timer = m_callbackTimer;
    for (int i = 0; i < numSamples && state != RecordingState::Idle; ++i)
    {
        float peak = 0.0f;
        for (int c = 0; c < numInputs; ++c)
            if (inputs[c] != nullptr)
                peak = std::max(peak, std::abs(inputs[c][i]));
        if (state == RecordingState::Armed)
        {
            const bool start = (timer.startMode == TimerStartMode::AfterDelay && m_timerElapsed >= timer.delay)
                               || (timer.startMode == TimerStartMode::OnInputLevel && peak > timer.level);
            auto expected = RecordingState::Armed;
            if (start && m_recordingState.compare_exchange_strong(expected, RecordingState::Recording))
            {
                state = RecordingState::Recording;
                m_timerRecorded = 0;
                m_timerSilent = 0;
                if (m_recordingMarks.push({m_inputFramesSeen + i, true, timer.preRoll, true}))
                {
                    m_callbackRecording = true;
                    m_recordStartDeviceFrame.store(m_deviceFrames + i, std::memory_order_relaxed);
                }
            }
        }
        if (state == RecordingState::Recording)
        {
            ++m_timerRecorded;
            m_timerSilent = peak >= timer.level ? 0 : m_timerSilent + 1;
            const bool stop = (timer.stopMode == TimerStopMode::AfterDuration && m_timerRecorded >= timer.duration)
                              || (timer.stopMode == TimerStopMode::OnSilence && m_timerSilent >= timer.silence);
            auto expected = RecordingState::Recording;
            if (stop && m_recordingState.compare_exchange_strong(expected, RecordingState::Idle))
            {
                state = RecordingState::Idle;
                if (m_recordingMarks.push({m_inputFramesSeen + i + 1, false, 0, true}))
                    m_callbackRecording = false;
            }
        }
        ++m_timerElapsed;
    }
    m_timerElapsedShown.store(m_timerElapsed, std::memory_order_relaxed);
}

void AudioIO::stopRecording()
{
    if (m_recordingState.exchange(RecordingState::Idle) == RecordingState::Idle)
        return;
    // A callback may be under way with the take still running: its block belongs to the take,
    // so wait until the audio thread has seen the stop before the last flush.
    if (m_threads == Threads::running)
    {
        auto* device = m_deviceManager.getCurrentAudioDevice();
        for (int i = 0; i < 1000 && device != nullptr && device->isPlaying() && m_callbackTookState.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    flushRecording();
    // A converter holds a few input frames back: the take's end comes with the next input.
    if (m_threads == Threads::running)
    {
        auto* device = m_deviceManager.getCurrentAudioDevice();
        for (int i = 0; i < 100 && device != nullptr && device->isPlaying() && m_marksPending.load() > 0; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            flushRecording();
        }
    }
    std::shared_ptr<velmor::audio::BaseAudioWriter> writer;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        writer = m_writer;
    }
    m_listeners.call([&writer](Listener& l) { l.recordingStateChanged(writer, RecordingState::Idle); });
}

void AudioIO::disarm()
{
    stopRecording();
    flushRecording();
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        m_writer.reset();
    }
    m_inputFormat = AudioFormat();
    updateRealtimeFormats();
    m_preRollCapacity.store(0);
    if (m_screenSaverOff)
    {
        m_screenSaverOff = false;
        EngineDesktop::current()->setScreenSaverEnabled(true);
    }
}

bool AudioIO::flushRecording()
{
    if (m_threads == Threads::manual || !m_initialised)
    {
        runWriterStep(true);
        return true;
    }
    std::unique_lock<std::mutex> lock(m_flushMutex);
    const auto generation = m_flushGeneration;
    m_flushRequested.store(true);
    m_writerWake.post();
    return m_flushDone.wait_for(lock, std::chrono::seconds(30), [&] { return m_flushGeneration != generation; });
}

int AudioIO::computePrefetchBlockSize(double sampleRate, int deviceBlockSize)
{
    const auto d = static_cast<long long>(sampleRate / 25.0);
    long long p = 1;
    while (p < d)
        p *= 2;
    const long long block = std::llabs(p - d) < std::llabs(p / 2 - d) ? p : std::max(1LL, p / 2);
    return static_cast<int>(std::max<long long>(block, deviceBlockSize));
}

bool AudioIO::isSilent(const Signal32& block)
{
    return BaseAnalyzer::isSilent(block);
}

void AudioIO::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    const double rate = device->getCurrentSampleRate();
    const int bufferSize = std::max(1, device->getCurrentBufferSizeSamples());
    const int outputs = device->getActiveOutputChannels().countNumberOfSetBits();
    const int inputs = device->getActiveInputChannels().countNumberOfSetBits();
    InputEvents events;
    m_deviceRate = rate;
    {
        std::lock_guard<std::mutex> lock(m_playbackLock);
        const bool active = isUsable(m_outputFormat);
        m_outputConverter.reset();
        m_outputChannelConverter.reset();
        int channels = active ? m_outputFormat.getNumChannels() : outputs;
        if (active && m_outputFormat.getSampleRate() != rate)
            m_outputConverter = makeConverter(m_outputFormat, atRate(m_outputFormat, rate));
        const auto& routing = m_outputRouting;
        const bool routed = device->getActiveOutputChannels() == routing.channels
                            && routing.matrix.getNumSamples() == m_outputFormat.getNumChannels();
        if (active && outputs > 0 && routed)
        {
            if (outputs != m_outputFormat.getNumChannels() || !routing.identity)
            {
                m_outputChannelConverter = std::make_unique<velmor::audio::ChannelFormatConversion>();
                m_outputChannelConverter->setFormat(atRate(m_outputFormat, rate),
                                                    atRate(m_outputFormat, rate).withNumOfChannels(outputs));
                m_outputChannelConverter->setGainMatrix(routing.matrix);
            }
            channels = outputs;
        }
        else if (active && outputs > 0 && m_outputFormat.getNumChannels() != outputs)
        {
            // A device that did not open what the routing asked for: mix by speaker position.
            m_outputChannelConverter = std::make_unique<velmor::audio::ChannelFormatConversion>();
            m_outputChannelConverter->setFormat(atRate(m_outputFormat, rate),
                                                atRate(m_outputFormat, rate).withNumOfChannels(outputs));
            channels = outputs;
        }
        m_prefetchChannels = channels;
        const double sourceRate = active ? m_outputFormat.getSampleRate() : rate;
        const int block = computePrefetchBlockSize(sourceRate, bufferSize);
        const double ratio = rate / sourceRate;
        const int capacity = 4 * static_cast<int>(std::ceil((block + bufferSize) * ratio)) + 4 * bufferSize + 1024;
        m_playbackRing.allocate(channels, capacity);
        m_prefetchEpoch = m_playEpoch.load();
        m_queuedEpoch.store(m_prefetchEpoch);
        m_deviceBlockSize.store(bufferSize);
    }
    {
        std::lock_guard<std::mutex> lock(m_inputLock);
        // Whatever the old device delivered still belongs to a running take: it goes to the
        // record queue here, and the writer thread writes it.
        drainInputLocked(events);
        // What the old converter still held back is gone with it: its marks apply now.
        applyMarksUpTo(std::numeric_limits<int64_t>::max(), events);
        m_convertedFrames = 0;
        const bool active = isUsable(m_inputFormat) && inputs > 0;
        m_inputConverter.reset();
        m_inputChannelConverter.reset();
        const auto& routing = m_inputRouting;
        const bool routed = device->getActiveInputChannels() == routing.channels
                            && routing.matrix.getNumChannels() == m_inputFormat.getNumChannels();
        if (active && (inputs != m_inputFormat.getNumChannels() || (routed && !routing.identity)))
        {
            m_inputChannelConverter = std::make_unique<velmor::audio::ChannelFormatConversion>();
            m_inputChannelConverter->setFormat(atRate(m_inputFormat, rate).withNumOfChannels(inputs),
                                               atRate(m_inputFormat, rate));
            if (routed)
                m_inputChannelConverter->setGainMatrix(routing.matrix);
        }
        if (active && m_inputFormat.getSampleRate() != rate)
            m_inputConverter = makeConverter(atRate(m_inputFormat, rate), m_inputFormat);
        m_deviceInputs = inputs;
        m_inputRing.allocate(inputs, static_cast<int>(inputRingSeconds * rate) + 4 * bufferSize);
        m_takeFramesPerDeviceFrame.store(m_inputFormat.getSampleRate() > 0.0 ? m_inputFormat.getSampleRate() / rate : 1.0);
        if (m_callbackPendingLoss > 0)
            events.losses.emplace_back(m_recordedSamples.load(), m_callbackPendingLoss);
        m_callbackPendingLoss = 0;
        m_recordingMarks.clear();
        m_callbackRecording = false;
        m_callbackTookState.store(false);
        m_writerRecording = false;
        m_inputFramesSeen = 0;
        // The pre-roll holds what this device delivered.
        m_preRollFill = 0;
    }
    reportInputEvents(events);
    if (std::find(events.timerChanges.begin(), events.timerChanges.end(), false) != events.timerChanges.end())
        m_flushRequested.store(true);
    m_writerWake.post();
    // Monitoring: device inputs through the input routing, then the output routing.
    const int speakers = m_inputFormat.getNumChannels();
    m_monitorInputs = inputs;
    m_monitorOutputs = std::min(outputs, maxCallbackChannels);
    // A device runs again: whatever was lost before, record and play may go on.
    m_watchStall.store(device->getTypeName() == "ALSA");
    m_deviceStarts.fetch_add(1);
    m_deviceRunning.store(true);
    m_deviceLost.store(false);
    m_monitorMatrix.assign(static_cast<size_t>(m_monitorOutputs) * static_cast<size_t>(inputs), 0.0f);
    if (speakers > 0 && speakers == m_outputFormat.getNumChannels())
    {
        const auto in = routingMatrix(m_inputChannelConverter.get(), speakers, inputs);
        const auto out = routingMatrix(m_outputChannelConverter.get(), m_monitorOutputs, speakers);
        for (int o = 0; o < m_monitorOutputs; ++o)
            for (int i = 0; i < inputs; ++i)
            {
                float sum = 0.0f;
                for (int k = 0; k < speakers; ++k)
                    sum += out[static_cast<size_t>(o * speakers + k)] * in[static_cast<size_t>(k * inputs + i)];
                m_monitorMatrix[static_cast<size_t>(o * inputs + i)] = sum;
            }
    }
}

void AudioIO::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                               int numOutputs, int numSamples,
                                               const juce::AudioIODeviceCallbackContext&)
{
    m_deviceBlockSize.store(numSamples, std::memory_order_relaxed);
    m_callbackCount.fetch_add(1, std::memory_order_relaxed);

    // Input: raw device frames go to the writer thread, which converts them.
    if (numInputs > 0 && m_inputActive.load(std::memory_order_relaxed) && m_inputRing.getNumChannels() > 0)
    {
        const bool recording = m_recordingState.load(std::memory_order_relaxed) == RecordingState::Recording;
        if (recording != m_callbackRecording && m_recordingMarks.push({m_inputFramesSeen, recording}))
        {
            m_callbackRecording = recording;
            if (recording)
                m_recordStartDeviceFrame.store(m_deviceFrames, std::memory_order_relaxed);
        }
        if (m_timerActive.load(std::memory_order_acquire))
            runTimer(inputs, numInputs, numSamples);
        // A loss is marked where the input goes on, so that the writer thread can say where the
        // take has its gap.
        if (m_callbackPendingLoss > 0 && m_inputRing.getFreeFrames() >= numSamples
            && m_recordingMarks.push({m_inputFramesSeen, m_callbackRecording, 0, false, m_callbackPendingLoss}))
            m_callbackPendingLoss = 0;
        if (m_inputRing.write(inputs, numInputs, numSamples))
            m_inputFramesSeen += numSamples;
        else if (m_callbackRecording)
        {
            m_lostInputFrames.fetch_add(numSamples, std::memory_order_relaxed);
            m_callbackPendingLoss += numSamples;
        }
        m_callbackTookState.store(m_callbackRecording, std::memory_order_release);
        m_writerWake.post();
    }

    // Output: play a whole device block from the ring or silence; a partial remainder waits.
    const bool active = m_outputActive.load(std::memory_order_relaxed);
    bool played = false;
    const int ringChannels = m_playbackRing.getNumChannels();
    if (active && m_queuedEpoch.load(std::memory_order_acquire) == m_playEpoch.load(std::memory_order_acquire)
        && m_playbackRing.getReadableFrames() >= numSamples)
    {
        m_playbackRing.peek(outputs, std::min(numOutputs, ringChannels), numSamples);
        m_playbackRing.skip(numSamples);
        played = true;
        const auto epoch = m_queuedEpoch.load(std::memory_order_relaxed);
        if (epoch != m_playedEpoch)
        {
            m_playedEpoch = epoch;
            m_playStartDeviceFrame.store(m_deviceFrames, std::memory_order_relaxed);
        }
    }
    for (int c = played ? ringChannels : 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            std::fill(outputs[c], outputs[c] + numSamples, 0.0f);
    if (active)
        m_prefetchWake.post();

    const float gainDb = m_outputGain.load(std::memory_order_relaxed);
    if (gainDb != 0.0f)
    {
        const float gain = std::pow(10.0f, gainDb / 20.0f);
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    outputs[c][i] *= gain;
    }

    m_deviceFrames += numSamples;

    if (m_monitoring.load(std::memory_order_relaxed) && numInputs == m_monitorInputs
        && m_inputSpeakers.load(std::memory_order_relaxed) == m_outputSpeakers.load(std::memory_order_relaxed))
    {
        const int outs = std::min(numOutputs, m_monitorOutputs);
        for (int o = 0; o < outs; ++o)
            for (int i = 0; i < numInputs; ++i)
            {
                const float g = m_monitorMatrix[static_cast<size_t>(o * numInputs + i)];
                if (g == 0.0f || outputs[o] == nullptr || inputs[i] == nullptr)
                    continue;
                for (int s = 0; s < numSamples; ++s)
                    outputs[o][s] += g * inputs[i][s];
            }
    }
}

void AudioIO::readSourceBlock(Signal32& block, Signal32& chunk, const WorkerThread* thread)
{
    const int size = block.getNumSamples();
    // Kept here: a read may outlast the engine.
    const auto source = m_source;
    if (source == nullptr)
    {
        zero(block, 0);
        return;
    }
    const auto read = [&source, thread](Signal32& into) {
        source->read(into);
        if (thread != nullptr)
            thread->leaveIfAbandoned();
    };
    const auto rangeStart = m_rangeStart.load();
    const auto rangeEnd = m_rangeEnd.load();
    if (rangeEnd <= rangeStart)
    {
        read(block);
        if (m_playbackState.load() == PlaybackState::Playing)
            m_currentPosition.fetch_add(size);
        return;
    }
    if (m_currentPosition.load() >= rangeEnd)
    {
        zero(block, 0);
        if (m_playbackState.load() != PlaybackState::Stopped)
            stopPlayback();
        return;
    }
    int offset = 0;
    while (offset < size)
    {
        const auto current = m_currentPosition.load();
        const int k = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(size - offset, rangeEnd - current)));
        if (k == size)
            read(block);
        else if (k > 0)
        {
            if (chunk.getNumChannels() != block.getNumChannels() || chunk.getNumSamples() != k)
                chunk = Signal32(block.getNumChannels(), k);
            read(chunk);
            for (int c = 0; c < block.getNumChannels(); ++c)
                std::copy(chunk.getReadPointer(c), chunk.getReadPointer(c) + k,
                          block.getWritePointer(c) + offset);
        }
        if (m_playbackState.load() == PlaybackState::Playing)
            m_currentPosition.store(std::min(rangeEnd, source->getPosition()));
        offset += k;
        if (m_currentPosition.load() == rangeEnd)
        {
            if (m_loop.load())
            {
                source->setPosition(rangeStart);
                m_currentPosition.store(rangeStart);
                continue;
            }
            zero(block, offset);
            m_currentPosition.store(rangeEnd);
            if (m_playbackState.load() != PlaybackState::Stopped)
                stopPlayback();
            break;
        }
        if (k == 0)
        {
            // The source gave no more than it had: nothing advances, so fill with silence.
            zero(block, offset);
            break;
        }
    }
}

void AudioIO::runPrefetchStep()
{
    if (!m_outputActive.load())
        return;
    // The formats belong to the message thread; this thread reads their copies.
    const int size = computePrefetchBlockSize(m_outputRate.load(), m_deviceBlockSize.load());
    const int speakers = m_outputSpeakers.load();
    // Taken before the reads: a stuck read may outlast the engine.
    const auto sourceLock = m_sourceLock;
    const auto buffers = m_prefetchBuffers;
    const WorkerThread* thread =
        juce::Thread::getCurrentThread() == m_prefetchThread.get() ? m_prefetchThread.get() : nullptr;
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_playbackLock);
            // Two blocks ahead: a chain that stalls for a block's time now and then still plays
            // without a gap.
            if (m_queuedEpoch.load() == m_playEpoch.load() && m_playbackRing.getQueuedFrames() >= prefetchLeadBlocks * size)
                return;
        }
        if (buffers->block.getNumChannels() != speakers || buffers->block.getNumSamples() != size)
            buffers->block = Signal32(speakers, size);
        uint32_t epoch = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(*sourceLock);
            epoch = m_playEpoch.load();
            readSourceBlock(buffers->block, buffers->chunk, thread);
        }
        const Signal32 block = buffers->block;
        {
            std::lock_guard<std::mutex> lock(m_playbackLock);
            if (epoch != m_prefetchEpoch)
            {
                m_playbackRing.discardQueued();
                if (m_outputConverter != nullptr)
                    m_outputConverter->reset();
                m_prefetchEpoch = epoch;
                m_queuedEpoch.store(epoch, std::memory_order_release);
            }
            Signal32 converted = block;
            if (m_outputConverter != nullptr)
                converted = m_outputConverter->process(converted, false);
            if (m_outputChannelConverter != nullptr)
                converted = m_outputChannelConverter->process(converted, false);
            const float* channels[maxCallbackChannels];
            const int count = std::min(converted.getNumChannels(), maxCallbackChannels);
            for (int c = 0; c < count; ++c)
                channels[c] = converted.getReadPointer(c);
            m_playbackRing.write(channels, count, converted.getNumSamples());
        }
        const bool silent = isSilent(block);
        const auto position = m_currentPosition.load();
        {
            std::lock_guard<std::mutex> lock(m_analyzerLock);
            for (auto* analyzer : m_outputAnalyzers)
                analyzer->addAudio(block, silent, position);
        }
        if (m_prefetchThread->threadShouldExit())
            return;
    }
}

int64_t AudioIO::convertedFrameOf(int64_t deviceFrame) const
{
    // Output frame k of the converter is input time k times its step.
    if (m_inputConverter == nullptr || m_deviceRate <= 0.0)
        return deviceFrame;
    return static_cast<int64_t>(
        std::ceil(static_cast<double>(deviceFrame) * m_inputFormat.getSampleRate() / m_deviceRate - 1e-6));
}

void AudioIO::applyMarksUpTo(int64_t convertedFrame, InputEvents& events)
{
    while (!m_pendingMarks.empty() && m_pendingMarks.front().frame <= convertedFrame)
    {
        const auto mark = m_pendingMarks.front();
        m_pendingMarks.pop_front();
        if (mark.lost > 0)
        {
            events.losses.emplace_back(m_recordedSamples.load(), mark.lost);
            continue;
        }
        if (mark.recording && !m_writerRecording && mark.preRoll > 0)
            queuePreRoll();
        m_writerRecording = mark.recording;
        if (mark.timer)
            events.timerChanges.push_back(mark.recording);
    }
    m_marksPending.store(static_cast<int>(m_pendingMarks.size()));
}

void AudioIO::drainInputLocked(InputEvents& events)
{
    // Marks take effect on the converted stream, at the converted frame of their device frame:
    // a take that is converted starts and ends where the whole stream would have them.
    while (const auto* mark = m_recordingMarks.front())
    {
        auto converted = *mark;
        converted.frame = convertedFrameOf(mark->frame);
        m_pendingMarks.push_back(converted);
        m_recordingMarks.pop();
    }
    applyMarksUpTo(m_convertedFrames, events);
    const int channels = m_inputRing.getNumChannels();
    for (;;)
    {
        const auto available = m_inputRing.getReadableFrames();
        if (available <= 0 || channels <= 0)
            break;
        const auto n = std::min<int64_t>(available, inputChunkFrames);
        Signal32 raw(channels, static_cast<int>(n));
        float* pointers[maxCallbackChannels];
        for (int c = 0; c < channels && c < maxCallbackChannels; ++c)
            pointers[c] = raw.getWritePointer(c);
        m_inputRing.peek(pointers, std::min(channels, maxCallbackChannels), static_cast<int>(n));
        m_inputRing.skip(static_cast<int>(n));

        Signal32 block = raw;
        if (m_inputChannelConverter != nullptr)
            block = m_inputChannelConverter->process(block, false);
        if (m_inputConverter != nullptr)
            block = m_inputConverter->process(block, false);
        const bool silent = isSilent(block);
        {
            std::lock_guard<std::mutex> analyzerLock(m_analyzerLock);
            for (auto* analyzer : m_inputAnalyzers)
                analyzer->addAudio(block, silent, m_recordedSamples.load());
        }
        const int length = block.getNumSamples();
        for (int done = 0; done < length;)
        {
            const auto at = m_convertedFrames + done;
            const auto next = m_pendingMarks.empty() ? m_convertedFrames + length
                                                     : std::min(m_convertedFrames + length, m_pendingMarks.front().frame);
            const int piece = static_cast<int>(next - at);
            routeConverted(piece == length ? block : slice(block, done, piece));
            done += piece;
            applyMarksUpTo(m_convertedFrames + done, events);
        }
        m_convertedFrames += length;
    }
}

Signal32 AudioIO::slice(const Signal32& block, int from, int length)
{
    Signal32 piece(block.getNumChannels(), length);
    for (int c = 0; c < block.getNumChannels(); ++c)
        std::copy(block.getReadPointer(c) + from, block.getReadPointer(c) + from + length, piece.getWritePointer(c));
    return piece;
}

void AudioIO::routeConverted(const Signal32& block)
{
    if (block.getNumSamples() <= 0)
        return;
    if (m_writerRecording)
    {
        m_recordQueue.add(block);
        m_recordedSamples.fetch_add(block.getNumSamples());
    }
    else
        keepPreRoll(block);
}

void AudioIO::runWriterStep(bool everything)
{
    if (m_threads == Threads::running && juce::Thread::getCurrentThread() == m_writerThread.get())
        watchForStall();
    if (m_lossPending.load())
        finishDeviceLoss();
    InputEvents events;
    {
        std::lock_guard<std::mutex> lock(m_inputLock);
        drainInputLocked(events);
    }
    // A take that a timer condition ended is written out at once.
    const auto& changes = events.timerChanges;
    const bool timerStopped = std::find(changes.begin(), changes.end(), false) != changes.end();
    writeQueued(everything || timerStopped);
    reportInputEvents(events);
}

void AudioIO::reportInputEvents(const InputEvents& events)
{
    for (const auto& [position, frames] : events.losses)
        reportInputLoss(position, frames);
    if (events.timerChanges.empty())
        return;
    std::shared_ptr<velmor::audio::BaseAudioWriter> writer;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        writer = m_writer;
    }
    for (const bool recording : events.timerChanges)
    {
        const auto state = recording ? RecordingState::Recording : RecordingState::Idle;
        m_listeners.call([&writer, state](Listener& l) { l.recordingStateChanged(writer, state); });
    }
}

void AudioIO::keepPreRoll(const Signal32& block)
{
    const auto capacity = m_preRollCapacity.load();
    if (capacity <= 0 || block.getNumChannels() <= 0)
        return;
    if (m_preRollHistory.size() != static_cast<size_t>(block.getNumChannels())
        || static_cast<int64_t>(m_preRollHistory[0].size()) != capacity)
    {
        m_preRollHistory.assign(static_cast<size_t>(block.getNumChannels()), std::vector<float>(static_cast<size_t>(capacity)));
        m_preRollWrite = 0;
        m_preRollFill = 0;
    }
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
            m_preRollHistory[static_cast<size_t>(c)][static_cast<size_t>(m_preRollWrite)] = block.getReadPointer(c)[i];
        m_preRollWrite = (m_preRollWrite + 1) % capacity;
    }
    m_preRollFill = std::min(capacity, m_preRollFill + block.getNumSamples());
}

void AudioIO::queuePreRoll()
{
    const auto length = std::min(m_preRollFill, m_preRollWanted.load());
    if (length <= 0 || m_preRollHistory.empty())
        return;
    const auto capacity = static_cast<int64_t>(m_preRollHistory[0].size());
    Signal32 block(static_cast<int>(m_preRollHistory.size()), static_cast<int>(length));
    const auto first = (m_preRollWrite - length + capacity) % capacity;
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int64_t i = 0; i < length; ++i)
            block.getWritePointer(c)[i] = m_preRollHistory[static_cast<size_t>(c)][static_cast<size_t>((first + i) % capacity)];
    m_recordQueue.add(block);
    m_recordedSamples.fetch_add(block.getNumSamples());
    m_preRollFill = 0;
}

void AudioIO::writeQueued(bool everything)
{
    Signal32 block;
    {
        // The record queue belongs to whoever holds the input lock; the writer is called only
        // here, on the writer thread (or the caller's, with manual threads).
        std::lock_guard<std::mutex> lock(m_inputLock);
        const auto queued = m_recordQueue.getNumSamples();
        if (queued <= 0 || (!everything && queued <= writeThreshold))
            return;
        block = m_recordQueue.get(static_cast<int>(queued));
    }
    // Taken before the write: the engine may be gone once a stuck write returns.
    const WorkerThread* thread = juce::Thread::getCurrentThread() == m_writerThread.get() ? m_writerThread.get() : nullptr;
    std::shared_ptr<velmor::audio::BaseAudioWriter> writer;
    {
        // A stuck source read may hold the lock past the engine's end.
        const auto sourceLock = m_sourceLock;
        std::lock_guard<std::recursive_mutex> lock(*sourceLock);
        if (thread != nullptr)
            thread->leaveIfAbandoned();
        writer = m_writer;
    }
    if (writer == nullptr)
        return;
    const int written = writer->write(block);
    if (thread != nullptr)
        thread->leaveIfAbandoned();
    if (written < block.getNumSamples())
        reportWriteFailure(writer);
}

void AudioIO::reportInputLoss(int64_t position, int64_t frames)
{
    const auto takeFrames = std::llround(static_cast<double>(frames) * m_takeFramesPerDeviceFrame.load());
    const double rate = m_inputFormat.getSampleRate() > 0.0 ? m_inputFormat.getSampleRate() : 1.0;
    const auto text = juce::String(velmor::localization::translate(
                                       "%1 s of the recording were lost at %2 s: the recorded audio could not be "
                                       "written fast enough."))
                          .replace("%1", juce::String(static_cast<double>(takeFrames) / rate, 3))
                          .replace("%2", juce::String(static_cast<double>(position) / rate, 3));
    setLastError(text);
    std::shared_ptr<velmor::audio::BaseAudioWriter> writer;
    {
        std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
        writer = m_writer;
    }
    m_listeners.call([&](Listener& l) { l.recordingInputLost(writer, position, takeFrames); });
    if (m_showDeviceAlert)
        m_showDeviceAlert(juce::String(velmor::localization::translate("Recording")), text);
}

void AudioIO::reportWriteFailure(const std::shared_ptr<velmor::audio::BaseAudioWriter>& writer)
{
    // Nothing more of this take is queued: the count is what reached storage.
    {
        std::lock_guard<std::mutex> lock(m_inputLock);
        m_writerRecording = false;
    }
    const auto stored = writer->getStoredLength();
    if (stored >= 0)
        m_recordedSamples.store(stored);
    m_timerActive.store(false);
    juce::String text;
    const double rate = m_inputFormat.getSampleRate();
    if (stored >= 0 && rate > 0.0)
        text = juce::String(velmor::localization::translate(
                                "The recorded audio could not be written (is the disk full?); recording stopped. "
                                "The first %1 s were kept."))
                   .replace("%1", juce::String(static_cast<double>(stored) / rate, 3));
    else
        text = juce::String(velmor::localization::translate("The recorded audio could not be written; recording stopped."));
    const auto detail = juce::String(writer->getFailureMessage());
    if (detail.isNotEmpty())
        text << "\n" << detail;
    setLastError(text);
    if (m_showDeviceAlert)
        m_showDeviceAlert(juce::String(velmor::localization::translate("Recording")), text);
    if (m_recordingState.exchange(RecordingState::Idle) == RecordingState::Idle)
        return;
    m_listeners.call([&writer](Listener& l) { l.recordingStateChanged(writer, RecordingState::Idle); });
}

void AudioIO::audioDeviceStopped()
{
    if (m_closing || !m_deviceRunning.exchange(false))
        return;
    // Whoever stops a device on purpose stops it before closing it; a device that is no longer
    // open (or gone) when its callback stops has stopped by itself.
    auto* device = m_deviceManager.getCurrentAudioDevice();
    if (device != nullptr && device->isOpen())
        return;
    deviceLost({});
}

void AudioIO::audioDeviceError(const juce::String& message)
{
    if (m_closing)
        return;
    deviceLost(message);
}

void AudioIO::deviceLost(const juce::String& reason)
{
    if (m_deviceLost.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> lock(m_errorLock);
        m_lossReason = reason;
    }
    m_deviceRunning.store(false);
    m_timerActive.store(false);
    // The take ends here; the writer thread writes what arrived and reports it.
    if (m_recordingState.exchange(RecordingState::Idle) != RecordingState::Idle)
        m_lossEndedTake.store(true);
    m_lossPending.store(true);
    if (m_threads == Threads::running)
        m_writerWake.post();
}

void AudioIO::watchForStall()
{
    const auto starts = m_deviceStarts.load();
    const auto count = m_callbackCount.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if (starts != m_stallStarts || count != m_stallCount)
    {
        m_stallStarts = starts;
        m_stallCount = count;
        m_stallSince = now;
        return;
    }
    if (m_watchStall.load() && m_deviceRunning.load() && now - m_stallSince > std::chrono::milliseconds(m_stallLimitMilliseconds.load()))
        deviceLost(juce::String(velmor::localization::translate("The audio device stopped delivering audio.")));
}

void AudioIO::finishDeviceLoss()
{
    if (!m_lossPending.exchange(false))
        return;
    InputEvents events;
    {
        std::lock_guard<std::mutex> lock(m_inputLock);
        drainInputLocked(events);
        // No more input comes: the marks still waiting belong to what arrived.
        applyMarksUpTo(std::numeric_limits<int64_t>::max(), events);
        m_writerRecording = false;
    }
    events.timerChanges.clear();
    writeQueued(true);
    reportInputEvents(events);

    const bool endedTake = m_lossEndedTake.exchange(false);
    const auto playback = m_playbackState.load();
    const auto place = m_currentPosition.load();
    if (playback != PlaybackState::Stopped)
        stopPlayback();

    juce::String reason;
    {
        std::lock_guard<std::mutex> lock(m_errorLock);
        reason = m_lossReason;
    }
    const auto seconds = [](int64_t frames, double rate) {
        return juce::String(static_cast<double>(frames) / (rate > 0.0 ? rate : 1.0), 3);
    };
    auto text = reason.isNotEmpty()
                    ? juce::String(velmor::localization::translate("The audio device stopped: %1")).replace("%1", reason)
                    : juce::String(velmor::localization::translate("The audio device stopped."));
    if (endedTake)
        text << "\n"
             << juce::String(velmor::localization::translate(
                                 "The recording ended at %1 s of the take; everything recorded up to there was kept."))
                    .replace("%1", seconds(m_recordedSamples.load(), m_inputFormat.getSampleRate()));
    if (playback != PlaybackState::Stopped)
        text << "\n"
             << juce::String(velmor::localization::translate("Playback stopped at %1 s."))
                    .replace("%1", seconds(place, m_outputRate.load()));
    text << "\n"
         << juce::String(velmor::localization::translate(
                "Recording and playback wait until an audio device opens again."));
    setLastError(text);
    if (endedTake)
    {
        std::shared_ptr<velmor::audio::BaseAudioWriter> writer;
        {
            std::lock_guard<std::recursive_mutex> lock(*m_sourceLock);
            writer = m_writer;
        }
        m_listeners.call([&writer](Listener& l) { l.recordingStateChanged(writer, RecordingState::Idle); });
    }
    if (m_showDeviceAlert)
        m_showDeviceAlert(juce::String(velmor::localization::translate("Audio device stopped")), text);
}

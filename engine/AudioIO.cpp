// Device set-up, routing, the engine's threads and what happens when a device goes.

#include "engine/AudioIO.h"
#include "engine/AudioIOInternal.h"

#include "core/localization/Translator.h"
#include "core/properties/PropertiesXml.h"
#include "core/xml/XmlReader.h"
#include "dsp/signal/ChannelFormatConversion.h"
#include "engine/EngineDesktop.h"
#include "engine/analyzers/AudioTap.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <thread>

using velmor::audio::EngineDesktop;
using velmor::audio::PlaybackState;
using velmor::audio::RecordingState;

using velmor::audio::AudioFormat;
using velmor::audio::Signal32;
using velmor::audio::audio_io_detail::isUsable;
using velmor::audio::audio_io_detail::maxCallbackChannels;

namespace velmor::audio
{

namespace
{
// The writer thread may fall this far behind the device before input is lost: a disk that
// stalls for a minute costs memory, not the take.
constexpr double inputRingSeconds = 60.0;
// How long a JACK device may take to show the connections it made.
constexpr juce::uint32 jackSettleMilliseconds = 250;

AudioFormat atRate(AudioFormat format, double rate)
{
    format.setSampleRate(rate);
    return format;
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

juce::XmlElement* childNamed(juce::XmlElement& parent, const juce::String& name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase(name))
            return child;
    return nullptr;
}
} // namespace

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
            const std::string reason = element == nullptr ? reader.getLastError()
                                                          : velmor::localization::translate("It holds no audio setup.");
            m_lastError = juce::String::fromUTF8(
                (velmor::localization::translate("The stored audio setup cannot be used, the defaults apply.") + " " +
                 reason)
                    .c_str());
        }
    }
    m_showDeviceAlert = [](const juce::String& title, const juce::String& message)
    { EngineDesktop::current()->showWarning(title, message); };
    m_writerThread = std::make_shared<WorkerThread>(
        "file-writing", m_writerWake,
        [this]
        {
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
    m_prefetchThread = std::make_shared<WorkerThread>(
        "Audio prefetch", m_prefetchWake, [this] { runPrefetchStep(); }, nullptr);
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
    const auto remaining = [deadline]
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<int64_t>(0, left.count()));
    };
    if (!m_writerThread->waitForThreadToExit(remaining()))
    {
        // The writer is stuck in a write: quitting does not wait for it. Once the write returns
        // the thread leaves without touching the engine, and frees its worker.
        m_writerThread->m_abandoned.store(true);
        if (!m_writerThread->waitForThreadToExit(100))
            reportAbandonedInput();
    }
    if (!m_prefetchThread->waitForThreadToExit(remaining()))
    {
        // Stuck in a source read: the read keeps the source, its buffers and the source lock alive
        // by itself, and once it returns the thread leaves without touching the engine.
        m_prefetchThread->m_abandoned.store(true);
        m_prefetchThread->waitForThreadToExit(100);
    }
}

std::weak_ptr<const void> AudioIO::writerThreadLifetime() const
{
    return m_writerThread;
}

std::weak_ptr<const void> AudioIO::prefetchThreadLifetime() const
{
    return m_prefetchThread;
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
    const auto alertOnce = [this](const juce::String& error)
    {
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
        setLastError(juce::String(velmor::localization::translate(
            "The audio device cannot be changed while recording. Stop the recording first.")));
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
        if (auto* type = m_deviceManager.getCurrentDeviceTypeObject();
            type != nullptr && setup.inputDeviceName.isEmpty())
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
    const auto settled = [&]
    {
        auto* device = m_deviceManager.getCurrentAudioDevice();
        if (device == nullptr)
            return true;
        const auto within = [](juce::BigInteger wanted, int count)
        {
            wanted.setRange(count, std::max(0, wanted.getHighestBit() + 1 - count), false);
            return wanted;
        };
        return device->getActiveInputChannels() == within(inputs, device->getInputChannelNames().size()) &&
               device->getActiveOutputChannels() == within(outputs, device->getOutputChannelNames().size());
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
        const bool routed = device->getActiveOutputChannels() == routing.channels &&
                            routing.matrix.getNumSamples() == m_outputFormat.getNumChannels();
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
        const bool routed = device->getActiveInputChannels() == routing.channels &&
                            routing.matrix.getNumChannels() == m_inputFormat.getNumChannels();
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
        m_takeFramesPerDeviceFrame.store(m_inputFormat.getSampleRate() > 0.0 ? m_inputFormat.getSampleRate() / rate
                                                                             : 1.0);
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
    // Whether the device runs is read before which start it is at: a start is counted before the
    // device runs, so a device seen running is never timed on an earlier start's clock.
    const bool watching = m_watchStall.load() && m_deviceRunning.load();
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
    if (watching && now - m_stallSince > std::chrono::milliseconds(m_stallLimitMilliseconds.load()))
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
    const auto seconds = [](int64_t frames, double rate)
    { return juce::String(static_cast<double>(frames) / (rate > 0.0 ? rate : 1.0), 3); };
    auto text =
        reason.isNotEmpty()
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
         << juce::String(
                velmor::localization::translate("Recording and playback wait until an audio device opens again."));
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

} // namespace velmor::audio

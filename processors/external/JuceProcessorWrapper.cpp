#include "processors/external/JuceProcessorWrapper.h"

#include "core/localization/Translator.h"
#include "core/types/Range.h"
#include "dsp/processor/SingleInputProcessing.h"
#include "processors/external/JuceProcessorFactory.h"
#include "processors/external/PlugInEditorUI.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace velmor::audio
{
namespace
{
constexpr int defaultBlockSize = 2048;

bool hasSpeakersAndRate(const AudioFormat& format)
{
    return format.getNumChannels() > 0 && format.getSampleRate() > 0.0;
}

void writeInt32(files::OutputStream& stream, int32_t value, bool& ok)
{
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(uint32_t(value) >> 8), uint8_t(uint32_t(value) >> 16),
                              uint8_t(uint32_t(value) >> 24)};
    ok = stream.write(bytes, 4) == 4 && ok;
}

/** The bytes the stream still holds, or -1 when it cannot tell. */
long long bytesLeft(files::InputStream& stream)
{
    const long long length = stream.getLength();
    const long long position = stream.getPosition();
    return length >= 0 && position >= 0 ? std::max(0LL, length - position) : -1;
}

/** A length field and the bytes it counts, checked against what the stream still holds. False
    when the stream ends before the field. */
bool readBlock(files::InputStream& stream, std::string& bytes, std::string& record, const char* what)
{
    uint8_t field[4] = {};
    const int got = stream.read(field, 4);
    if (got == 0)
        return false;
    if (got != 4)
        throw std::length_error(std::string("plug-in state: the ") + what + " length is cut short");
    const int32_t length =
        int32_t(uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 | uint32_t(field[3]) << 24);
    const long long left = bytesLeft(stream);
    if (length < 0 || (left >= 0 && length > left))
        throw std::length_error(std::string("plug-in state: the ") + what + " length " + std::to_string(length) +
                                " does not fit in the " + std::to_string(left) + " bytes left");
    bytes.assign(size_t(length), '\0');
    if (length > 0 && stream.read(bytes.data(), length) != length)
        throw std::length_error(std::string("plug-in state: the ") + what + " is cut short");
    record.append(reinterpret_cast<const char*>(field), 4);
    record += bytes;
    return true;
}

int totalChannels(const juce::AudioPluginInstance& plugin)
{
    return std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
}
} // namespace

JuceProcessorWrapper::JuceProcessorWrapper(std::shared_ptr<JuceProcessorFactory> factory,
                                           const juce::String& identifier)
    : m_factory(std::move(factory)), m_identifier(identifier)
{
    m_estimatedBlockSize = defaultBlockSize;
    if (m_identifier.isEmpty() || m_factory == nullptr)
        return;
    m_pluginFormat = m_factory->getFormatCode(m_identifier);
    adoptInstance(m_factory->createInstance(m_identifier, 48000.0, defaultBlockSize));
}

JuceProcessorWrapper::Exclusive::Exclusive(JuceProcessorWrapper& wrapper) : m_wrapper(wrapper), m_guard(wrapper.m_lock)
{
    // A block in progress is waited for; it is at most one block long.
    if (m_wrapper.m_exclusiveDepth++ == 0)
        while (m_wrapper.m_gate.exchange(true, std::memory_order_acquire))
            std::this_thread::yield();
}

JuceProcessorWrapper::Exclusive::~Exclusive()
{
    if (--m_wrapper.m_exclusiveDepth == 0)
        m_wrapper.m_gate.store(false, std::memory_order_release);
}

JuceProcessorWrapper::~JuceProcessorWrapper()
{
    if (m_plugin == nullptr)
        return;
    m_plugin->setPlayHead(nullptr);
    releaseLocked();
    m_plugin.reset();
}

void JuceProcessorWrapper::adoptInstance(std::unique_ptr<juce::AudioPluginInstance> instance)
{
    if (instance != nullptr)
        instance->setPlayHead(this);
    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const Exclusive exclusive(*this);
        if (m_plugin != nullptr)
        {
            m_plugin->setPlayHead(nullptr);
            releaseLocked();
        }
        old = std::move(m_plugin);
        m_plugin = std::move(instance);
    }
    // The old instance goes outside the lock: a plug-in may take long to unload.
}

void JuceProcessorWrapper::releaseLocked()
{
    if (m_plugin != nullptr && m_prepared.load())
        m_plugin->releaseResources();
    m_prepared.store(false);
}

bool JuceProcessorWrapper::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Exclusive exclusive(*this);
    BaseAudioProcessor::setFormat(input, output);
    return prepareLocked(input, output);
}

bool JuceProcessorWrapper::prepareLocked(const AudioFormat& input, const AudioFormat& output)
{
    m_layoutMessage.clear();
    // Without plug-in the block passes through: any format that keeps the channels and the rate
    // suits, so that a chain holding a missing plug-in still takes its formats.
    if (m_plugin == nullptr)
        return hasSpeakersAndRate(input) && input.getNumChannels() == output.getNumChannels() &&
               input.getSampleRate() == output.getSampleRate();
    if (!hasSpeakersAndRate(input) || m_estimatedBlockSize <= 0)
        return false;
    releaseLocked();
    if (input.getSampleRate() != output.getSampleRate())
        return false;

    const double rate = input.getSampleRate();
    const int blockSize = m_estimatedBlockSize;
    m_plugin->setRateAndBufferSizeDetails(rate, blockSize);
    const auto applyLayout = [&](bool isInput, int speakers)
    {
        auto* bus = m_plugin->getBus(isInput, 0);
        if (bus == nullptr || speakers <= 0)
            return;
        const auto wanted = layoutForSpeakerCount(speakers);
        if (bus->getCurrentLayout() == wanted || bus->setCurrentLayout(wanted))
            return;
        if (!m_layoutMessage.empty())
            m_layoutMessage += "\n";
        m_layoutMessage += "\"" + m_plugin->getName().toStdString() + "\" does not accept " + std::to_string(speakers) +
                           (isInput ? " input" : " output") + " channel" + (speakers == 1 ? "" : "s") + "; it keeps " +
                           std::to_string(bus->getNumberOfChannels()) + ".";
    };
    applyLayout(true, input.getNumChannels());
    applyLayout(false, output.getNumChannels());
    m_plugin->prepareToPlay(rate, blockSize);
    m_preparedSampleRate = rate;
    m_preparedBlockSize = blockSize;
    m_playRate.store(rate);
    m_midi.ensureSize(2048);
    m_prepared.store(true);
    return true;
}

void JuceProcessorWrapper::setEstimatedBlockSize(int samples)
{
    const Exclusive exclusive(*this);
    m_estimatedBlockSize = samples;
    // Only a prepared plug-in is re-prepared: one whose formats were refused stays unprepared.
    if (samples > 0 && m_plugin != nullptr && m_prepared.load() && hasSpeakersAndRate(m_inputFormat))
    {
        m_plugin->prepareToPlay(m_inputFormat.getSampleRate(), samples);
        m_preparedSampleRate = m_inputFormat.getSampleRate();
        m_preparedBlockSize = samples;
        m_playRate.store(m_preparedSampleRate);
    }
}

ProcessingInfo JuceProcessorWrapper::getProcessingInfo() const
{
    ProcessingInfo info = BaseAudioProcessor::getProcessingInfo();
    info.latency = m_plugin != nullptr ? m_plugin->getLatencySamples() : 0;
    return info;
}

void JuceProcessorWrapper::getParameterRange(int index, float& minimum, float& maximum) const
{
    minimum = 0.0f;
    maximum = 1.0f;
}

bool JuceProcessorWrapper::hasParameter(int index) const
{
    return index >= 0 && index < getNumOfParameters();
}

float JuceProcessorWrapper::getParameterValue(int index) const
{
    return hasParameter(index) ? m_plugin->getParameters()[index]->getValue() : 0.0f;
}

void JuceProcessorWrapper::setParameterValue(int index, float value, void* sender, bool notify)
{
    // Plug-in parameters are normalised; a value outside 0..1 is not the plug-in's to see.
    if (hasParameter(index) && std::isfinite(value))
        m_plugin->getParameters()[index]->setValue(juce::jlimit(0.0f, 1.0f, value));
}

ParameterDescription JuceProcessorWrapper::getParameterDescription(int index) const
{
    ParameterDescription description;
    if (!hasParameter(index))
        return description;
    const auto* parameter = m_plugin->getParameters()[index];
    description.name = parameter->getName(512).toStdString();
    description.minimum = 0.0f;
    description.maximum = 1.0f;
    description.defaultValue = parameter->getDefaultValue();
    // Our discrete parameters take whole values; of a plug-in's normalised ones only a switch
    // (two steps: 0 and 1) does.
    description.discrete = parameter->isDiscrete() && parameter->getNumSteps() == 2;
    if (description.discrete)
        description.decimalPlaces = 0;
    description.meta = parameter->isMetaParameter();
    description.automatable = parameter->isAutomatable();
    description.present = true;
    return description;
}

std::string JuceProcessorWrapper::formatParameterValue(int index, float value) const
{
    return hasParameter(index) ? m_plugin->getParameters()[index]->getText(value, 512).toStdString() : std::string();
}

int JuceProcessorWrapper::getNumOfParameters() const
{
    return m_plugin != nullptr ? m_plugin->getParameters().size() : 0;
}

void JuceProcessorWrapper::reset()
{
    {
        const Exclusive exclusive(*this);
        if (m_plugin != nullptr && m_prepared.load())
            m_plugin->prepareToPlay(m_preparedSampleRate, m_preparedBlockSize);
    }
    // Throws for a play range of another type, before the position changes.
    m_position.store(
        hasProperty(playRangePropertyId) ? getProperty<velmor::types::Range<int64_t>>(playRangePropertyId).start : 0);
}

Signal32 JuceProcessorWrapper::process(const Signal32& input, bool bypass)
{
    // Shut by a preparation or a replacement: this block passes through rather than wait for it.
    if (m_gate.exchange(true, std::memory_order_acquire))
        return input;
    struct Open
    {
        std::atomic<bool>& gate;
        ~Open() { gate.store(false, std::memory_order_release); }
    } const open{m_gate};
    // Never a call into a plug-in that is not prepared (or was released).
    if (m_plugin == nullptr || !m_prepared.load() || m_preparedBlockSize <= 0)
        return input;

    const int length = input.getNumSamples();
    const int inputChannels = input.getNumChannels();
    const int n = totalChannels(*m_plugin);
    if (n == 0 || length == 0)
        return input;

    // The plug-in works in place on a block of its own; of the two kept, the one the caller let
    // go longest ago, so that neither is copied while the caller holds the last result. The
    // output channels the plug-in lacks follow its own in the same block, and an output with
    // fewer channels is the block's first rows: the result is a view of the block either way.
    const int outputs = m_outputFormat.getNumChannels();
    Signal32& work = m_work[m_nextWork];
    m_nextWork ^= 1;
    work.ensureDimensions(std::max(n, outputs), length);
    float* const* channels = work.getArrayOfWritePointers();
    // The plug-in gets at most the block size it was prepared for; the play head follows each
    // piece, so the plug-in sees the position of the piece it processes. Each piece is copied in
    // just before the plug-in reads it.
    for (int start = 0; start < length; start += m_preparedBlockSize)
    {
        const int count = std::min(m_preparedBlockSize, length - start);
        for (int c = 0; c < n; ++c)
        {
            float* destination = channels[c] + start;
            if (inputChannels > 0)
                std::memcpy(destination, input.getReadPointer(c % inputChannels) + start,
                            sizeof(float) * size_t(count));
            else
                std::fill(destination, destination + count, 0.0f);
        }
        juce::AudioBuffer<float> buffer(channels, n, start, count);
        m_midi.clear();
        if (bypass)
            m_plugin->processBlockBypassed(buffer, m_midi);
        else
            m_plugin->processBlock(buffer, m_midi);
        // Only this thread (and reset, which never overlaps it) moves the position.
        m_position.store(m_position.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
    }

    for (int c = n; c < outputs; ++c)
    {
        if (c < inputChannels)
            std::memcpy(channels[c], input.getReadPointer(c), sizeof(float) * size_t(length));
        else
            std::fill(channels[c], channels[c] + length, 0.0f);
    }
    // Fewer outputs than the plug-in's channels: its first rows, without allocating.
    if (outputs < n)
        work.ensureDimensions(outputs, length);
    return work;
}

void JuceProcessorWrapper::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

bool JuceProcessorWrapper::saveState(std::shared_ptr<files::OutputStream> stream)
{
    if (m_plugin == nullptr)
    {
        if (m_keptRecord.empty())
            return false;
        return stream->write(m_keptRecord.data(), int(m_keptRecord.size())) == int(m_keptRecord.size());
    }
    bool ok = true;
    const auto identifier = m_identifier.toStdString();
    writeInt32(*stream, int32_t(identifier.size()), ok);
    ok = stream->write(identifier.data(), int(identifier.size())) == int(identifier.size()) && ok;
    juce::MemoryBlock blob;
    m_plugin->getStateInformation(blob);
    writeInt32(*stream, int32_t(blob.getSize()), ok);
    ok = stream->write(blob.getData(), int(blob.getSize())) == int(blob.getSize()) && ok;
    return ok;
}

bool JuceProcessorWrapper::loadState(std::shared_ptr<files::InputStream> stream)
{
    // The whole record is read and checked before anything changes.
    std::string record, identifierBytes, blob;
    const bool hasIdentifier = readBlock(*stream, identifierBytes, record, "identifier");
    const bool hasBlob = hasIdentifier && readBlock(*stream, blob, record, "plug-in state");

    m_identifier = juce::String::fromUTF8(identifierBytes.data(), int(identifierBytes.size()));
    m_keptRecord.clear();
    const double rate = hasSpeakersAndRate(m_inputFormat) ? m_inputFormat.getSampleRate() : 44100.0;
    auto instance = m_factory != nullptr && m_identifier.isNotEmpty()
                        ? m_factory->createInstance(m_identifier, rate, m_estimatedBlockSize)
                        : nullptr;
    adoptInstance(std::move(instance));
    if (m_plugin == nullptr)
    {
        m_pluginFormat = HostedPlugin::notHosted;
        m_keptRecord = std::move(record);
        notifySettingsChanged();
        return true;
    }

    m_pluginFormat = m_factory->getFormatCode(m_identifier);
    if (hasBlob)
        m_plugin->setStateInformation(blob.data(), int(blob.size()));
    setFormat(m_inputFormat, m_outputFormat);
    notifySettingsChanged();
    return true;
}

std::string JuceProcessorWrapper::getName() const
{
    if (m_plugin != nullptr)
        return m_plugin->getName().toStdString();
    return localization::translate("Unavailable Plug-in");
}

std::shared_ptr<ProcessorUI> JuceProcessorWrapper::createUserInterface()
{
    return std::make_shared<PlugInEditorUI>(this, createPluginEditor());
}

std::unique_ptr<juce::Component> JuceProcessorWrapper::createPluginEditor()
{
    if (m_plugin == nullptr)
    {
        auto label = std::make_unique<juce::Label>(
            "errorLabel", juce::String::fromUTF8(localization::translate("Plug-in not found").c_str()));
        label->setColour(juce::Label::backgroundColourId, juce::Colour(0xff16161c));
        label->setColour(juce::Label::textColourId, juce::Colour(0xffff0000));
        label->setJustificationType(juce::Justification::centred);
        label->setFont(juce::Font(20.0f, juce::Font::plain));
        label->setSize(400, 200);
        return label;
    }
    if (m_plugin->hasEditor())
    {
        if (auto* editor = m_plugin->createEditorIfNeeded())
            return std::unique_ptr<juce::Component>(editor);
    }
    return std::make_unique<juce::GenericAudioProcessorEditor>(*m_plugin);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> JuceProcessorWrapper::getPosition() const
{
    PositionInfo info;
    info.setBpm(double(m_tempo.load(std::memory_order_relaxed)));
    info.setTimeSignature(
        TimeSignature{m_numerator.load(std::memory_order_relaxed), m_denominator.load(std::memory_order_relaxed)});
    const int64_t position = m_position.load(std::memory_order_relaxed);
    const double rate = m_playRate.load(std::memory_order_relaxed);
    info.setTimeInSamples(position);
    info.setTimeInSeconds(rate > 0.0 ? double(position) / rate : 0.0);
    info.setPpqPosition(0.0);
    info.setPpqPositionOfLastBarStart(0.0);
    info.setEditOriginTime(0.0);
    info.setIsPlaying(m_prepared.load());
    info.setIsRecording(false);
    info.setIsLooping(false);
    return info;
}

void JuceProcessorWrapper::onPropertyChanged(int id, const Variant& value)
{
    // A value of another type reads as the default, as getProperty with a default gives it.
    switch (id)
    {
    case tempoPropertyId:
        m_tempo.store(value.holds<float>() ? value.get<float>() : 120.0f);
        break;
    case numeratorPropertyId:
        m_numerator.store(value.holds<int>() ? value.get<int>() : 4);
        break;
    case denominatorPropertyId:
        m_denominator.store(value.holds<int>() ? value.get<int>() : 4);
        break;
    default:
        break;
    }
}

juce::AudioChannelSet JuceProcessorWrapper::layoutForSpeakerCount(int speakers)
{
    using Set = juce::AudioChannelSet;
    switch (speakers)
    {
    case 1:
        return Set::mono();
    case 2:
        return Set::stereo();
    case 3:
        return Set::createLCR();
    case 4:
        return Set::quadraphonic();
    case 5:
        return Set::create5point0();
    case 6:
        return Set::create5point1();
    case 7:
        return Set::create7point0();
    case 8:
        return Set::create7point1();
    case 9:
        return Set::create7point0point2();
    case 10:
        return Set::create7point1point2();
    default:
        return Set::discreteChannels(speakers);
    }
}
} // namespace velmor::audio

/*
 * Adds three things to the dereverberation it inherits: a voice model loaded at construction, a
 * learnt early-reflection curve that is saved and restored with the state, and snapshots for the
 * panel that never block. A restored curve is read and checked in full before it is handed to the
 * core, so a damaged one cannot replace the curve in use.
 */
#include "processors/restoration/DeRoomcastProcessor.h"

#include "core/files/File.h"
#include "dsp/processor/SingleInputProcessing.h"
#include "neural/processing/DereverbVoiceModel.h"
#include "processors/restoration/DeRoomcastUI.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace velmor::audio
{
DeRoomcastProcessor::DeRoomcastProcessor()
{
    // A missing or damaged model is not reported: the decay model serves the voice mode then.
    std::string error;
    if (auto model = neural::DereverbVoiceModel::load(neural::DereverbVoiceModel::getDefaultFile(), error))
        setVoiceModel(std::move(model));
    initializePresetHandling(this);
}

DeRoomcastProcessor::~DeRoomcastProcessor() = default;

std::shared_ptr<ProcessorUI> DeRoomcastProcessor::createUserInterface()
{
    return std::make_shared<DeRoomcastUI>(this);
}

void DeRoomcastProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

void DeRoomcastProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    // The mode is held as a float, so it is rounded before it is compared with the enum value.
    if (static_cast<int>(std::nearbyint(getParameterValue(erMode))) != static_cast<int>(ERCMode::enabled))
        return;
    // An empty curve is stored too, so that loading this state clears a curve held before.
    elements.emplace_back(earlyReflectionElement, getEarlyReflectionEstimate());
}

void DeRoomcastProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    for (const auto& element : elements)
    {
        if (element.getName() != earlyReflectionElement)
            continue;
        // The reason is dropped and the loop goes on: a damaged element does not keep a later one
        // from being applied, and the last good one wins.
        std::string error;
        applyEarlyReflectionElement(element, error);
    }
}

bool DeRoomcastProcessor::applyEarlyReflectionElement(const ProcessorDataElement& element, std::string& error)
{
    const auto& data = element.getData();
    if (!data)
    {
        error = "The early reflections are missing.";
        return false;
    }
    // An empty curve is stored as 0 channels of 0 bins; any other count goes to the checks.
    int32_t counts[2] = {-1, -1};
    data->setPosition(0);
    // The counts start at -1 so that a short read cannot pass for zeros. The length must match as
    // well: two zero counts followed by more bytes are not taken as empty.
    const bool empty = data->read(counts, sizeof(counts)) == static_cast<int>(sizeof(counts)) && counts[0] == 0 &&
                       counts[1] == 0 && data->getLength() == static_cast<long long>(sizeof(counts));
    if (empty)
    {
        clearEarlyReflectionEstimate();
        return true;
    }
    // The test above moved the read position, and the signal starts with those same counts.
    data->setPosition(0);
    // Reading needs an element that is not const. The check for leftover bytes relies on the copy
    // reading from the same stream as data.
    ProcessorDataElement copy(element);
    Signal32 estimate;
    try
    {
        estimate = copy.readSignal();
    }
    catch (const std::length_error&)
    {
        error = "The early reflections are cut short.";
        return false;
    }
    if (data->getPosition() != data->getLength())
    {
        error = "The early reflections are followed by other data.";
        return false;
    }
    // The stored bins are those of the analysis they were learnt with, at the rate of now.
    return setEarlyReflectionEstimate(estimate, 0.0, error);
}

bool DeRoomcastProcessor::hasEarlyReflectionEstimate() const
{
    return getEarlyReflectionEstimate().getNumSamples() > 0;
}

bool DeRoomcastProcessor::tryGetSpectra(Signal32& input, Signal32& output, Signal32& reverb) const
{
    // The processing never waits for a display: a busy lock skips this refresh.
    std::unique_lock<std::recursive_mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    // All three are taken under one lock, so they belong to the same moment of processing.
    input = getLastInputMagnitudes();
    output = getLastOutputMagnitudes();
    reverb = getReverbCurve();
    return true;
}

bool DeRoomcastProcessor::tryGetLearntResponse(Signal32& response) const
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex, std::try_to_lock);
    // On false the response is untouched, so the caller can go on showing the one it has.
    if (!lock.owns_lock())
        return false;
    response = getImpulseResponseEstimate(false);
    return true;
}
} // namespace velmor::audio

#include "processors/neural/ReferenceCancellerProcessor.h"

#include "dsp/processor/SingleInputProcessing.h"
#include "processors/neural/ReferenceCancellerUI.h"

#include <cstdint>
#include <cstring>

namespace velmor::audio
{
ReferenceCancellerProcessor::ReferenceCancellerProcessor()
{
    initializePresetHandling(this);
}

ReferenceCancellerProcessor::~ReferenceCancellerProcessor() = default;

std::shared_ptr<ProcessorUI> ReferenceCancellerProcessor::createUserInterface()
{
    return std::make_shared<ReferenceCancellerUI>(this);
}

void ReferenceCancellerProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs,
                                          bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

void ReferenceCancellerProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    // No values (before the first format) is stored as no channel, as it is read back.
    const Signal32 response = getFilterResponse();
    elements.emplace_back(responseElementName, response.getNumSamples() > 0 ? response : Signal32());
}

bool ReferenceCancellerProcessor::readResponse(const ProcessorDataElement& element, Signal32& response)
{
    const auto& data = element.getData();
    if (data == nullptr)
        return false;
    // The whole element, wherever a copy left the shared stream.
    const long long length = data->getLength();
    if (length < 8 || length > 8 + 4LL * maxStoredBins)
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    const long long position = data->getPosition();
    data->setPosition(0);
    const int got = data->read(bytes.data(), static_cast<int>(length));
    data->setPosition(position);
    if (got != static_cast<int>(length))
        return false;

    int32_t channels = 0;
    int32_t bins = 0;
    std::memcpy(&channels, bytes.data(), 4);
    std::memcpy(&bins, bytes.data() + 4, 4);
    // The counts must describe exactly the bytes that follow them: a cut, padded or
    // miscounted element is damaged, not a shorter or longer response.
    if (channels < 0 || channels > 1 || bins < 0 || bins > maxStoredBins || (channels == 0 && bins != 0) ||
        length != 8 + 4LL * channels * bins)
        return false;
    response = Signal32(channels, channels > 0 ? bins : 0);
    if (channels > 0 && bins > 0)
        std::memcpy(response.getWritePointer(0), bytes.data() + 8, static_cast<size_t>(bins) * 4);
    return true;
}

void ReferenceCancellerProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    for (const auto& element : elements)
    {
        if (element.getName() != responseElementName)
            continue;
        Signal32 response;
        // The core refuses values that are negative or not finite, leaving the response as it was.
        if (readResponse(element, response))
            setFilterResponse(response);
    }
}
} // namespace velmor::audio

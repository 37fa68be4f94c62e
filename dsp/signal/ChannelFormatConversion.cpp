/*
 * Mixes input channels into output channels through a gain matrix, one row per output speaker.
 * Setting the format derives the matrix from speaker positions, unless a caller supplies one
 * directly. Processing applies whichever matrix is current and hands the input back when there is
 * none. A mutex guards the matrix and its flag.
 */
#include "dsp/signal/ChannelFormatConversion.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
std::string ChannelFormatConversion::getName() const
{
    return "Channel format converter";
}

Signal32 ChannelFormatConversion::getGainMatrix() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_gainMatrix;
}

void ChannelFormatConversion::setGainMatrix(const Signal32& matrix)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_gainMatrix = matrix;
    // A supplied matrix survives a later setFormat with the same formats, which returns early, but
    // is replaced once either format changes.
    m_haveMatrix = true;
}

bool ChannelFormatConversion::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The matrix flag is part of the test so that repeating a refused pair of unequal rates fails
    // again instead of reporting success.
    if (input == m_inputFormat && output == m_outputFormat && m_haveMatrix)
        return true;
    BaseAudioProcessor::setFormat(input, output);
    m_haveMatrix = false;
    if (input.getSampleRate() != output.getSampleRate())
        return false;

    const int outputs = output.getNumChannels();
    const int inputs = input.getNumChannels();
    float yMin = 1.0f;
    float yMax = -1.0f;
    for (int i = 0; i < outputs; ++i)
    {
        yMin = std::min(yMin, output.getSpeakerDescription(i).y);
        yMax = std::max(yMax, output.getSpeakerDescription(i).y);
    }
    // An output layout in one front-rear plane is mixed by left-right position alone.
    const bool spansFrontAndRear = std::fabs(yMax - yMin) > 0.01f;

    m_gainMatrix = Signal32(outputs, inputs, 0.0f);
    for (int i = 0; i < outputs && inputs > 0; ++i)
    {
        const SpeakerDescription& to = output.getSpeakerDescription(i);
        float* row = m_gainMatrix.getWritePointer(i);
        float sum = 0.0f;
        for (int j = 0; j < inputs; ++j)
        {
            const SpeakerDescription& from = input.getSpeakerDescription(j);
            // Full weight up to a distance of 1, then a linear fall to 0 at 2: an input at 0.5 and
            // an output at -1 are 1.5 apart and give 0.5.
            float weight = std::min(1.0f, 2.0f - std::fabs(from.x - to.x));
            if (spansFrontAndRear)
                weight *= std::min(1.0f, 2.0f - std::fabs(from.y - to.y));
            row[j] = weight;
            sum += weight;
        }
        // Weights of 1 and 0.5 become 2/3 and 1/3. A row that sums to zero is not divided.
        if (sum > 0.0f)
            for (int j = 0; j < inputs; ++j)
                row[j] /= sum;
    }
    m_haveMatrix = true;
    return true;
}

Signal32 ChannelFormatConversion::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (bypass || input.isEmpty() || !m_haveMatrix)
        return input;
    const int samples = input.getNumSamples();
    const int outputs = m_gainMatrix.getNumChannels();
    // The matrix keeps its columns as samples. Taking the smaller count keeps reads inside both
    // block and matrix; surplus input channels are ignored.
    const int inputs = std::min(input.getNumChannels(), m_gainMatrix.getNumSamples());
    // Must start at zero, because each input is added onto what the row has gathered so far.
    Signal32 output(outputs, samples, 0.0f);
    for (int i = 0; i < outputs; ++i)
    {
        const float* row = m_gainMatrix.getReadPointer(i);
        float* destination = output.getWritePointer(i);
        for (int j = 0; j < inputs; ++j)
            if (row[j] != 0.0f)
                vo::constantMultiplyAndAdd(input.getReadPointer(j), row[j], destination, samples);
    }
    return output;
}
} // namespace velmor::audio

/*
 * Designs a response that delays low frequencies more than high ones, and filters a stream with it
 * while allowing the response to be exchanged without a break. A response can be swapped at once
 * through process, which builds the new filter on the spot and warms it with stored input, or be
 * prepared beforehand, offered, and left to listen inside processInPlace until it has heard enough
 * to take over. The replaced stage then waits in m_retired until takeRetired collects it. Nothing
 * here locks, so calls that touch the stages must not overlap with processing.
 */
#include "dsp/reverb/Dispersion.h"

#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/SignalGenerator.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/WriteZeros.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr int preparedBlock = 8192;
} // namespace

Dispersion::Stage::Stage(const Signal32& response, int channels)
    : filter(response.createMultichannelSignal(std::max(channels, 1))), length(response.getNumSamples())
{
}

// A single sample of 1 passes the signal unchanged, so both slots hold a working filter before
// setResponse is called.
Dispersion::Dispersion()
{
    for (auto& stage : m_stages)
        stage = std::make_unique<Stage>(Signal32(1, 1, 1.0f), 1);
}

Dispersion::~Dispersion() = default;

std::unique_ptr<Dispersion::Stage> Dispersion::prepare(const Signal32& response, int channels, int blockSize)
{
    auto stage = std::make_unique<Stage>(response, channels);
    // The limit is raised before the run below, which feeds a block of this size.
    if (blockSize > stage->filter.getMaximumBlockSize())
        stage->filter.setMaximumBlockSize(blockSize);
    if (blockSize > 0)
    {
        // A silent run gives the outputs their size now instead of in the first real block; the
        // reset then drops whatever state the run left.
        stage->filter.processMultiple(Signal32(std::max(channels, 1), blockSize, 0.0f), stage->outputs);
        stage->filter.reset();
    }
    return stage;
}

// A swap, so the caller gets back an earlier offer that never took over (or null) and decides
// where it is freed. The count restarts because the new stage has heard nothing yet.
void Dispersion::offer(std::unique_ptr<Stage>& stage)
{
    std::swap(m_incoming, stage);
    m_heard = 0;
}

void Dispersion::prepareIdle(int blockSize)
{
    if (blockSize == m_preparedFor || blockSize <= 0)
        return;
    m_preparedFor = blockSize;
    Stage& stage = *m_stages[static_cast<size_t>(m_current)];
    stage.filter.processMultiple(Signal32(std::max(m_channels, 1), blockSize, 0.0f), stage.outputs);
    stage.filter.reset();
    // The stored input is cleared together with the filter, or a later response change would warm
    // its new filter with sound the current one has forgotten.
    for (int c = 0; c < m_recent.getNumChannels(); ++c)
        std::fill(m_recent.getWritePointer(c), m_recent.getWritePointer(c) + m_recent.getNumSamples(), 0.0f);
}

// Leaves m_retired null, which processInPlace requires before another offered stage may take over.
std::unique_ptr<Dispersion::Stage> Dispersion::takeRetired()
{
    return std::move(m_retired);
}

int Dispersion::designSize(double rate)
{
    const int a = static_cast<int>(rate / 25.0);
    int size = 1;
    while (size < a)
        size *= 2;
    // The smallest power of two covering 1/25 s: 48000 Hz gives 1920, hence 2048. The minimum of 2
    // keeps bins at 2 or more in design; a single bin would make it divide by log(1) = 0.
    return std::max(size, 2);
}

Signal32 Dispersion::design(float percent, double rate)
{
    FourierTransform transform;
    transform.allocate(designSize(rate));
    return design(percent, rate, transform);
}

// The transform must already be allocated for designSize(rate). Passing one in lets repeated
// designs share it.
Signal32 Dispersion::design(float percent, double rate, FourierTransform& transform)
{
    const int size = designSize(rate);
    const int bins = size / 2 + 1;
    // Scaled so that the first phase step is -2 pi * percent / 100, a delay of percent / 100 of
    // the response length.
    const double scale = percent * 2.0 * M_PI / (100.0 * std::log(static_cast<double>(bins)));
    Signal32 magnitudes(1, bins, 1.0f / static_cast<float>(size));
    Signal32 phases(1, bins);
    double phase = 0.0;
    float* p = phases.getWritePointer(0);
    p[0] = 0.0f;
    for (int i = 0; i + 1 < bins; ++i)
    {
        // The delay at a bin follows from its phase step, which shrinks with the logarithm of
        // frequency towards zero at the top. At 48000 Hz and 100 % it is 2048 samples at the
        // bottom and about 1024 at bin 32 (750 Hz). At 0 % all phases are zero and the response is
        // a single impulse.
        phase += std::log(static_cast<float>(i + 1) / static_cast<float>(bins)) * scale;
        p[i + 1] = static_cast<float>(phase);
    }
    Signal32 response(1, size);
    transform.inverseReal(ComplexSignal32::fromPolar(magnitudes, phases), response);
    return response;
}

void Dispersion::setResponse(const Signal32& response, int channels, int blockSize)
{
    m_channels = channels;
    m_length = response.getNumSamples();
    auto stage = prepare(response, channels, blockSize);
    // Its first use may come long after (when the dispersion is switched on): sized and written
    // now, so that its pages are in before the processing thread writes them.
    stage->outputs.resize(1);
    // The resize above makes front() valid even for a blockSize of 0, where prepare runs nothing.
    Signal32& outputs = stage->outputs.front();
    outputs.ensureDimensions(std::max(channels, 1), std::max(blockSize, preparedBlock));
    writeZeros(outputs);
    m_stages[static_cast<size_t>(m_current)] = std::move(stage);
    m_preparedFor = blockSize;
    m_recent = Signal32(channels, std::max(m_length - 1, 0), 0.0f);
    // An offered stage starts hearing the stream again from here.
    if (m_incoming != nullptr)
        m_incoming->filter.reset();
    m_heard = 0;
}

// The allocating path. The current filter always runs first, as a crossfade needs its output for
// the same block.
Signal32 Dispersion::process(const Signal32& block, const Signal32& newResponse, bool crossfade)
{
    const int n = block.getNumSamples();
    Signal32 out = current().processMultiple(block).front();
    if (newResponse.getNumSamples() > 0)
    {
        const int next = 1 - m_current;
        m_stages[static_cast<size_t>(next)] = std::make_unique<Stage>(newResponse, m_channels);
        auto& filter = m_stages[static_cast<size_t>(next)]->filter;
        // Only the input a response of the new length can reach matters.
        const int keep = std::min(newResponse.getNumSamples() - 1, m_recent.getNumSamples());
        // Feeds past input and drops the result, so the new filter answers the block as if it had
        // been running before.
        if (keep > 0)
            filter.processMultiple(m_recent.extractSection(m_recent.getNumSamples() - keep, keep));
        const Signal32 incoming = filter.processMultiple(block).front();
        if (crossfade)
        {
            const auto up = SignalGenerator<float>::generateSinusRamp(out.getNumChannels(), n, 0.0f, 1.0f);
            const auto down = SignalGenerator<float>::generateSinusRamp(out.getNumChannels(), n, 1.0f, 0.0f);
            out = incoming * up + out * down;
        }
        else
        {
            out = incoming;
        }
        m_current = next;
        m_length = newResponse.getNumSamples();
    }
    // Keep the most recent length - 1 samples of input.
    const int keep = std::max(m_length - 1, 0);
    // After a change to a longer response the history is short and grows block by block. Going
    // from 2048 to 4096 samples with blocks of 512, it reaches the needed 4095 after four blocks;
    // until then processInPlace comes here.
    if (keep > 0)
    {
        const Signal32 joined = Signal32::concatenate(m_recent, block);
        m_recent = joined.extractSection(joined.getNumSamples() - std::min(keep, joined.getNumSamples()),
                                         std::min(keep, joined.getNumSamples()));
    }
    return out;
}
void Dispersion::processInPlace(Signal32& signal, const Signal32& newResponse, bool crossfade)
{
    const int n = signal.getNumSamples();
    const int keep = std::max(m_length - 1, 0);
    if (newResponse.getNumSamples() > 0 || m_recent.getNumSamples() != keep ||
        m_recent.getNumChannels() != signal.getNumChannels())
    {
        signal = process(signal, newResponse, crossfade);
        return;
    }
    // An offered stage that has heard a response length gives the whole output of this block.
    const bool takeOver = m_incoming != nullptr && m_heard >= m_incoming->length - 1 && m_retired == nullptr &&
                          m_incoming->length == m_length;
    // takeOver was decided above, before this block is counted. With a length of 2048 and blocks
    // of 512, four blocks are heard first and the fifth takes over. A stage of another length goes
    // on listening without taking over, since m_recent is sized for m_length.
    if (m_incoming != nullptr)
    {
        m_incoming->filter.processMultiple(signal, m_incoming->outputs);
        m_heard = std::min(m_heard + n, m_incoming->length);
    }
    Stage& stage = *m_stages[static_cast<size_t>(m_current)];
    stage.filter.processMultiple(signal, stage.outputs);
    // The history moves on before the input is overwritten by the output.
    for (int c = 0; keep > 0 && c < signal.getNumChannels(); ++c)
    {
        float* recent = m_recent.getWritePointer(c);
        const float* x = signal.getReadPointer(c);
        if (n >= keep)
        {
            std::copy(x + n - keep, x + n, recent);
        }
        else
        {
            // Moves the newer samples to the front, then appends the block: with keep 2047 and n
            // 512, 1535 old samples stay and the block starts at index 1535.
            std::copy(recent + n, recent + keep, recent);
            std::copy(x, x + n, recent + keep - n);
        }
    }
    const Signal32& out = stage.outputs.front();
    if (!takeOver)
    {
        for (int c = 0; c < signal.getNumChannels(); ++c)
            std::copy(out.getReadPointer(c), out.getReadPointer(c) + n, signal.getWritePointer(c));
        return;
    }
    const Signal32& in = m_incoming->outputs.front();
    for (int c = 0; c < signal.getNumChannels(); ++c)
    {
        const float* x = in.getReadPointer(c);
        const float* z = out.getReadPointer(c);
        float* y = signal.getWritePointer(c);
        for (int t = 0; t < n; ++t)
        {
            // Rises from 0 at the first sample through 0.5 at mid-block to just under 1, so the
            // next block continues on the new stage alone. The two weights add up to 1.
            const float up =
                crossfade ? 0.5f - 0.5f * std::cos(static_cast<float>(M_PI) * static_cast<float>(t) / n) : 1.0f;
            y[t] = up * x[t] + (1.0f - up) * z[t];
        }
    }
    // m_retired is known to be null here, so the move frees nothing during processing. It comes
    // after the mixing loop, which still reads both stages' outputs.
    m_retired = std::move(m_stages[static_cast<size_t>(m_current)]);
    m_stages[static_cast<size_t>(m_current)] = std::move(m_incoming);
    m_heard = 0;
}
} // namespace velmor::audio

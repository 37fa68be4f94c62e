/*
 * Turns the audio of the processing thread into two decaying spectra for display. push writes the
 * component a slot's mode asks for into that slot's ring, update drains the rings into m_pending
 * and cuts overlapping or spaced blocks from it, and analyse transforms a block and merges it into
 * the slot's held spectrum. One mutex keeps setFormat away from push, which merely tries it, and
 * the other keeps setFormat, update and reset apart. Until setFormat has run with a rate above 0,
 * update has nothing to do and returns false.
 */
#include "processors/equalizer/EqualizerAnalyzer.h"

#include "dsp/processor/WindowFunctions.h"
#include "dsp/signal/ComplexSignal32.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
// The analyzer modes: 0 off, 1 to 4 the input's mid, side, left, right, 5 to 8 the output's.
constexpr int firstOutputMode = 5;
constexpr int numModes = 9;
} // namespace

EqualizerAnalyzer::EqualizerAnalyzer() = default;

void EqualizerAnalyzer::setFormat(int channels, double sampleRate)
{
    // No other method holds both mutexes at once, so this order cannot deadlock against them.
    const std::lock_guard<std::mutex> consumer(m_consumerMutex);
    const std::lock_guard<std::mutex> format(m_formatMutex);
    juce::ignoreUnused(channels);
    m_rate = sampleRate > 0.0 ? sampleRate : 0.0;
    // Two seconds, and at least two of the longest blocks a host hands over.
    m_capacity = std::max(131072, static_cast<int>(2.0 * m_rate)) + 1;
    // Ring and fifo need the same size because the fifo hands out indices into the ring. An
    // AbstractFifo holds one sample fewer than its size, hence the 1 added above: at 96 kHz 192001
    // places hold 192000 samples.
    for (int s = 0; s < numSlots; ++s)
    {
        m_rings[static_cast<size_t>(s)].assign(static_cast<size_t>(m_capacity), 0.0f);
        m_fifos[static_cast<size_t>(s)].setTotalSize(m_capacity);
        m_fifos[static_cast<size_t>(s)].reset();
        m_pending[static_cast<size_t>(s)].clear();
        m_spectra[static_cast<size_t>(s)] = Signal32();
    }
}

void EqualizerAnalyzer::push(const Signal32& input, const Signal32& output, int mode1, int mode2) noexcept
{
    if (openViews.load(std::memory_order_relaxed) <= 0)
        return;
    std::unique_lock<std::mutex> lock(m_formatMutex, std::try_to_lock);
    if (!lock.owns_lock() || m_capacity == 0)
        return;
    const std::array<int, numSlots> modes{mode1, mode2};
    for (int s = 0; s < numSlots; ++s)
    {
        const int mode = modes[static_cast<size_t>(s)];
        if (mode <= 0 || mode >= numModes)
            continue;
        const Signal32& source = mode >= firstOutputMode ? output : input;
        const int n = source.getNumSamples();
        const int channels = source.getNumChannels();
        if (n == 0 || channels == 0)
            continue;
        auto& fifo = m_fifos[static_cast<size_t>(s)];
        // A block that does not fit is dropped whole for this slot; the other slot may still take
        // it.
        if (fifo.getFreeSpace() < n)
        {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // Input and output modes share the four components: mode 6 gives (6 - 1) % 4 = 1, the side
        // signal, taken from the output.
        const int component = (mode - 1) % 4; // mid, side, left, right
        const float* l = source.getReadPointer(0);
        // With one channel this points at channel 0 again, so it stays valid. A mono signal counts
        // as mid; the other components are written as silence, which lets their spectra fall.
        const float* r = source.getReadPointer(std::min(1, channels - 1));
        const bool mono = channels < 2;
        float* ring = m_rings[static_cast<size_t>(s)].data();
        // The free space may wrap round the ring's end and come in two pieces, so i counts on
        // across both while k restarts. The samples become readable when scope is destroyed.
        const auto scope = fifo.write(n);
        int i = 0;
        for (const auto& [start, size] :
             {std::pair{scope.startIndex1, scope.blockSize1}, std::pair{scope.startIndex2, scope.blockSize2}})
            for (int k = 0; k < size; ++k, ++i)
                ring[start + k] = mono             ? (component == 0 ? l[i] : 0.0f)
                                  : component == 0 ? 0.5f * (l[i] + r[i])
                                  : component == 1 ? 0.5f * (l[i] - r[i])
                                  : component == 2 ? l[i]
                                                   : r[i];
    }
}

bool EqualizerAnalyzer::update(int blockSize, float tilt, float dropRate)
{
    const std::lock_guard<std::mutex> consumer(m_consumerMutex);
    if (m_rate <= 0.0)
        return false;
    // Rounded up to a power of two: 2000 becomes 2048.
    const int n = juce::jlimit(16, 65536, juce::nextPowerOfTwo(std::max(1, blockSize)));
    // At 48 kHz hop is 1920 samples. A block of 2048 then overlaps the next by 128, while one of
    // 512 covers just the start of its hop.
    const int hop = std::max(1, static_cast<int>(m_rate / 25.0));
    const int fill = std::max(n, hop);
    bool changed = false;
    for (int s = 0; s < numSlots; ++s)
    {
        auto& fifo = m_fifos[static_cast<size_t>(s)];
        auto& pending = m_pending[static_cast<size_t>(s)];
        const auto& ring = m_rings[static_cast<size_t>(s)];
        {
            // The inner braces matter: the space goes back to push when scope is destroyed at
            // their end, after the copying.
            const auto scope = fifo.read(fifo.getNumReady());
            pending.insert(pending.end(), ring.begin() + scope.startIndex1,
                           ring.begin() + scope.startIndex1 + scope.blockSize1);
            pending.insert(pending.end(), ring.begin() + scope.startIndex2,
                           ring.begin() + scope.startIndex2 + scope.blockSize2);
        }
        // A panel that fell behind analyses the latest second, not the whole backlog.
        const size_t keep = static_cast<size_t>(fill + static_cast<int>(m_rate));
        if (pending.size() > keep)
            pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(keep));
        size_t offset = 0;
        // fill is at least n and at least hop, so analyse has a whole block to read and offset
        // cannot pass the end of pending.
        while (pending.size() - offset > static_cast<size_t>(fill))
        {
            analyse(s, pending.data() + offset, n, hop, tilt, dropRate);
            offset += static_cast<size_t>(hop);
            changed = true;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return changed;
}

void EqualizerAnalyzer::analyse(int slot, const float* block, int n, int hop, float tilt, float dropRate)
{
    // Window, frame and transform are rebuilt only for a new block length. update calls this with
    // the consumer mutex held, which protects them.
    if (m_windowLength != n)
    {
        // Scaled so that a bin-centred sine of amplitude A peaks at A.
        const Signal32 blackman = WindowFunctions::generateBlackmanWindow(1, n);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += blackman.getReadPointer(0)[i];
        m_window = Signal32(1, n, 0.0f);
        for (int i = 0; i < n; ++i)
            m_window.getWritePointer(0)[i] = static_cast<float>(blackman.getReadPointer(0)[i] * 2.0 / sum);
        // The frame is four times the block, the rest being zeros. That gives more closely spaced
        // bins without needing more audio: for n = 2048 at 48 kHz they lie 48000 / 8192 = 5.9 Hz
        // apart.
        m_frame = Signal32(1, 4 * n, 0.0f);
        m_fft.allocate(4 * n);
        m_windowLength = n;
    }
    float* x = m_frame.getWritePointer(0);
    const float* w = m_window.getReadPointer(0);
    for (int i = 0; i < n; ++i)
        x[i] = block[i] * w[i];
    std::fill(x + n, x + 4 * n, 0.0f);
    ComplexSignal32 spectrum(1, 2 * n + 1);
    m_fft.forwardReal(m_frame, spectrum);
    Signal32 magnitude(1, 2 * n + 1);
    const std::complex<float>* X = spectrum.getReadPointer(0);
    float* m = magnitude.getWritePointer(0);
    for (int k = 0; k <= 2 * n; ++k)
    {
        // The tilt below uses the bin's frequency, k * m_rate / (4n). With 3 dB per octave a bin
        // at 4 kHz is doubled, two octaves giving 6 dB, and bin 0 becomes 0.
        m[k] = std::abs(X[k]);
        // Rises by tilt dB per octave about 1 kHz.
        if (tilt > 0.0f)
            m[k] *= static_cast<float>(std::pow(k * m_rate / (4.0 * n * 1000.0), tilt / 6.0206003));
    }
    auto& stored = m_spectra[static_cast<size_t>(slot)];
    // The first spectrum, or one of another block length, has no matching bins to fall from and is
    // taken as it is.
    if (stored.getNumSamples() != magnitude.getNumSamples())
    {
        stored = magnitude;
        return;
    }
    // A new maximum at once; above the new spectrum the display falls by dropRate dB/s.
    const auto a = static_cast<float>(std::pow(10.0, -std::max(0.0f, dropRate) * hop / m_rate / 20.0));
    // A drop rate of 48 dB/s and a hop of 0.04 s give 1.92 dB per step, so a is about 0.8. A rate
    // of 0 gives a = 1 and the peaks stay until the spectrum is replaced.
    float* held = stored.getWritePointer(0);
    for (int k = 0; k <= 2 * n; ++k)
        held[k] = std::max(m[k], held[k] * a + m[k] * (1.0f - a));
}

Signal32 EqualizerAnalyzer::getSpectrum(int slot) const
{
    return m_spectra[static_cast<size_t>(slot & 1)];
}

void EqualizerAnalyzer::reset()
{
    const std::lock_guard<std::mutex> consumer(m_consumerMutex);
    for (auto& spectrum : m_spectra)
        spectrum = Signal32();
}
} // namespace velmor::audio

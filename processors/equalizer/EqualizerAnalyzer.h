#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/Signal32.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace velmor::audio
{
/** The two live spectra of the equalizer panels.

    push runs on the processing thread: it copies the signal each slot analyses (mid, side, left
    or right of the input or of the output) into a lock-free ring and never waits or allocates;
    a block that finds the rings being resized, or full, is dropped. update runs on the message
    thread (the panel's timer): it measures what arrived, in blocks of the chosen length every
    1/25 s, so the spectra belong to the message thread alone and a panel reads them without
    sharing anything with the processing thread. */
class EqualizerAnalyzer
{
public:
    static constexpr int numSlots = 2;

    EqualizerAnalyzer();
    EqualizerAnalyzer(const EqualizerAnalyzer&) = delete;
    EqualizerAnalyzer& operator=(const EqualizerAnalyzer&) = delete;

    /** Sizes the rings for the format and empties them; not while push or update runs on another
        thread for long (they are only excluded briefly). */
    void setFormat(int channels, double sampleRate);

    /** Processing thread. Modes are the equalizer's analyzer modes; nothing is copied while no
        panel is open. */
    void push(const Signal32& input, const Signal32& output, int mode1, int mode2) noexcept;

    /** Message thread. Analyses what arrived; true when a spectrum changed. */
    bool update(int blockSize, float tilt, float dropRate);
    /** Message thread. The spectrum of a slot (0 or 1): linear magnitudes, one channel, bins from
        0 Hz to half the rate; empty before the first analysis and after reset. */
    Signal32 getSpectrum(int slot) const;
    /** Message thread. Clears both spectra, so that the next analysis replaces them whole. */
    void reset();
    double getSampleRate() const { return m_rate; }

    /** Open panels; the rings are fed only while it is above 0. */
    std::atomic<int> openViews{0};

private:
    void analyse(int slot, const float* block, int n, int hop, float tilt, float dropRate);

    std::mutex m_formatMutex;
    std::mutex m_consumerMutex;
    double m_rate = 0.0;
    int m_capacity = 0;
    std::array<juce::AbstractFifo, numSlots> m_fifos{juce::AbstractFifo(1), juce::AbstractFifo(1)};
    std::array<std::vector<float>, numSlots> m_rings;
    std::atomic<int> m_dropped{0};

    // Message thread only.
    std::array<std::vector<float>, numSlots> m_pending;
    std::array<Signal32, numSlots> m_spectra;
    FourierTransform m_fft;
    Signal32 m_frame;
    Signal32 m_window;
    int m_windowLength = 0;
};
} // namespace velmor::audio

#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/MapScale.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"

#include <vector>

namespace velmor::audio
{
/** The measurement behind the spectrum analyzer: windowed, zero-padded magnitude spectra of the
    channel sum or of left and right, with an optional tilt and a held spectrum that rises at once
    and falls at a drop rate, resampled onto a logarithmic frequency scale for display. No GUI
    needed; used on one thread at a time. */
class SpectrumMeasurement
{
public:
    struct Settings
    {
        /** True shows the sum of all channels; false left and right of a two-channel input. */
        bool sumChannels = true;
        float minimumFrequency = 20.0f;
        float minimumAmplitude = -96.0f;
        float maximumAmplitude = 0.0f;
        /** dB per second. */
        float dropRate = 48.0f;
        /** dB per octave; 0 or below leaves the spectrum as it is. */
        float tilt = 0.0f;
    };

    /** The analysis block for a rate: the power of two nearest a 25th of a second, the smaller one
        on a tie. */
    static int blockSizeFor(double sampleRate);

    /** Rebuilds every buffer for the format and settings; clears the held spectrum. */
    void configure(const AudioFormat& format, const Settings& settings);
    /** Clears the held spectrum without rebuilding. */
    void reset();
    /** One block of blockSize frames, one hop after the previous; false once everything held has
        fallen under the minimum amplitude (or the block has no channels). */
    bool analyze(const Signal32& block);
    /** Builds the resampling onto a display of the given width; nothing without a width. */
    void setDisplayWidth(int width);
    /** One value per display pixel in 0 ... 1 (minimum to maximum amplitude). */
    std::vector<float> getDisplayValues(int channel) const;

    int getDisplayChannels() const { return m_displayChannels; }
    int getBlockSize() const { return m_blockSize; }
    int getBinCount() const { return m_bins; }
    const Settings& getSettings() const { return m_settings; }
    /** Linear magnitudes after the drop-rate smoothing, display channels by bins. */
    const Signal32& getHeldSpectrum() const { return m_held; }

private:
    Settings m_settings;
    AudioFormat m_format;
    int m_displayChannels = 0;
    int m_blockSize = 0;
    int m_bins = 0;
    int m_left = -1, m_right = -1;
    std::vector<float> m_window;
    Signal32 m_transformBuffer, m_held;
    ComplexSignal32 m_spectrum;
    FourierTransform m_transform;
    velmor::MapScale m_map;
    bool m_hasMap = false;
};
} // namespace velmor::audio

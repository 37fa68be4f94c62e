/*
 * Follows the audio with a two-state machine, in a pause or in music, and turns the changes
 * between the states into tracks and finally into anchors. beginAnalysis has to come first: it
 * sizes the ring and resets the counters that analyze carries from block to block, so block
 * borders do not matter to the result. endAnalysis closes the last track and makes the only edit
 * to the clip. Positions are counted in samples from the selection's start.
 */
#include "model/tasks/TrackSplitAnalysisTask.h"

#include "core/localization/Translator.h"
#include "core/properties/Variant.h"
#include "dsp/blocks/IirCoefficients.h"
#include "model/clip/AudioClip.h"
#include "model/content/Anchor.h"
#include "model/content/AnchorSupport.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmor::editing
{
namespace
{
// A null clip gives the empty range 0 to 0.
Selection wholeClipOf(const std::shared_ptr<audio::AudioClip>& clip)
{
    Selection selection;
    selection.m_hasTimeRange = true;
    selection.m_timeRange = {0, clip ? clip->getLength() : 0};
    return selection;
}

float settingOf(const PropertyContainer& settings, int id, float minimum, float maximum)
{
    float value = 0.0f;
    try
    {
        value = settings.getProperty<float>(id);
    }
    catch (const std::runtime_error&)
    {
        throw std::runtime_error(localization::translate("A track splitting setting is missing."));
    }
    // NaN needs the isfinite test, since it would pass both comparisons.
    if (!std::isfinite(value) || value < minimum || value > maximum)
        throw std::runtime_error(localization::translate("A track splitting setting is out of range."));
    return value;
}
} // namespace

// The clip is copied to the base, not moved, because wholeClipOf reads it in the same argument
// list, where the order of evaluation is not fixed.
TrackSplitAnalysisTask::TrackSplitAnalysisTask(std::shared_ptr<audio::AudioClip> clip, BaseTask::Listener* listener)
    : BaseAnalysisTask(localization::translate("Automatic track splitting"), clip, wholeClipOf(clip), listener)
{
}

void TrackSplitAnalysisTask::beginAnalysis(const audio::AudioFormat& format)
{
    const double rate = format.getSampleRate();
    const double pause = settingOf(*this, minimumPauseDuration, 0.0f, 3600.0f);
    const double track = settingOf(*this, minimumTrackDuration, 0.0f, 3600.0f);
    const double threshold = settingOf(*this, silenceThreshold, -200.0f, 0.0f);
    m_minimumPause = static_cast<int64_t>(std::nearbyint(pause * rate));
    m_minimumTrack = static_cast<int64_t>(std::nearbyint(track * rate));
    // Decibels to linear amplitude: -60 dB becomes 0.001.
    m_threshold = static_cast<float>(std::pow(10.0, threshold / 20.0));

    // A click lasts well under a millisecond after the band filters; music keeps rising above the
    // threshold all through the window.
    const int window = std::max(1, static_cast<int>(std::lround(rate * windowSeconds)));
    // Never empty, because findOnset takes remainders by its size.
    m_above.assign(static_cast<size_t>(window), 0);
    m_ringIndex = 0;
    m_aboveCount = 0;
    // At 44100 Hz the window holds 2205 samples, 110 of them make it loud, and the onset gap is
    // 441.
    m_loudCount = std::max(1, static_cast<int>(std::lround(window * loudShare)));
    m_onsetGap = std::max<int64_t>(1, std::llround(rate * onsetGapSeconds));
    m_position = m_selection.m_timeRange.start;
    // Starting in a pause that begins at the last split makes the audio before it 0 samples long,
    // so opening silence cannot cause a split, not even with a minimum track of 0.
    m_inPause = true;
    m_pauseStart = m_position;
    m_lastAbove = m_position - 1;
    m_lastSplit = m_position;
    m_tracks.clear();
    m_highPass.setFilter(1, audio::IirCoefficients::createHighPass(150.0, rate, 0.7071067811865));
    m_lowPass.setFilter(1, audio::IirCoefficients::createLowPass(3000.0, rate, 0.7071067811865));
}

int64_t TrackSplitAnalysisTask::findOnset() const
{
    // Back from now through the run of loud samples with no longer quiet gap between them than
    // music leaves between its peaks: a click shortly before the music is not its start.
    const auto window = static_cast<int64_t>(m_above.size());
    int64_t onset = m_position;
    int64_t gap = 0;
    // analyze has already moved the ring index on, so the newest sample lies one place behind it.
    // Adding the size first keeps the unsigned subtraction from wrapping: index 0 of 2205 leads to
    // 2204.
    size_t index = (m_ringIndex + m_above.size() - 1) % m_above.size();
    for (int64_t back = 0; back < window && m_position - back >= m_selection.m_timeRange.start; ++back)
    {
        if (m_above[index] != 0)
        {
            onset = m_position - back;
            gap = 0;
        }
        else if (++gap > m_onsetGap)
        {
            // With a gap of 441, that many quiet samples are still bridged and the 442nd ends the
            // search, so a click further back is not reached.
            break;
        }
        index = (index + m_above.size() - 1) % m_above.size();
    }
    return onset;
}

void TrackSplitAnalysisTask::analyze(const audio::Signal32& block)
{
    const int n = block.getNumSamples();
    if (m_mono.getNumSamples() != n)
        m_mono = audio::Signal32(1, n);
    float* mono = m_mono.getWritePointer(0);
    std::fill_n(mono, n, 0.0f);
    // The channels are added without dividing, so the threshold applies to the sum: 0.001 in each
    // of two channels counts as 0.002.
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* in = block.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            mono[i] += in[i];
    }
    const audio::Signal32 filtered = m_lowPass.process(m_highPass.process(m_mono));
    const float* level = filtered.getReadPointer(0);

    for (int i = 0; i < n; ++i, ++m_position)
    {
        // A level exactly at the threshold counts as above it.
        const uint8_t above = m_threshold > std::abs(level[i]) ? 0 : 1;
        // Adds the new sample and takes off the oldest, which it is about to overwrite, so the
        // count is kept without scanning the window.
        m_aboveCount += above - m_above[m_ringIndex];
        m_above[m_ringIndex] = above;
        m_ringIndex = m_ringIndex + 1 == m_above.size() ? 0 : m_ringIndex + 1;
        if (above != 0)
            m_lastAbove = m_position;
        const bool loud = m_aboveCount >= m_loudCount;
        if (m_inPause && loud)
        {
            m_inPause = false;
            // Only a pause that may be long enough needs the exact onset.
            if (m_position - m_pauseStart <= m_minimumPause)
                continue;
            // The onset is never later than m_position, so the check above can skip only pauses
            // that would fail the next test anyway.
            const int64_t onset = findOnset();
            if (onset - m_pauseStart > m_minimumPause && m_pauseStart - m_lastSplit > m_minimumTrack)
            {
                // The track includes the pause behind it. With the last split at 0, a pause from
                // 500000 and an onset at 600000, the track is 0 to 600000, but only 500000 is held
                // against the minimum.
                m_tracks.emplace_back(m_lastSplit, onset);
                m_lastSplit = onset;
            }
        }
        else if (!m_inPause && !loud)
        {
            m_inPause = true;
            // The window turns quiet some time after the music stops, so the pause is dated back
            // to the sample after the last one above the threshold.
            m_pauseStart = m_lastAbove + 1;
        }
    }
}

void TrackSplitAnalysisTask::endAnalysis()
{
    // Only a closing pause is left out of the last track's length: a recording that ends in
    // music keeps all of it.
    const int64_t audible = (m_inPause ? m_pauseStart : m_position) - m_lastSplit;
    // The stored track still runs to the very end, closing pause included. A remainder that is too
    // short gets no track.
    if (audible > m_minimumTrack)
    {
        m_tracks.emplace_back(m_lastSplit, m_position);
        m_lastSplit = m_position;
    }

    const auto type = m_createRegions ? AnchorType::regionMarker : AnchorType::trackSplit;
    auto lock = m_clip->lockContent();
    m_clip->initChange(true, m_name);
    AnchorSupport::AnchorList kept;
    for (auto& anchor : m_clip->getAnchorList())
        if (!(anchor->m_automatic && anchor->m_type == type))
            kept.push_back(anchor);
    // The list grows with this run's automatic anchors while it is being searched; the test on
    // m_automatic keeps them from blocking one another.
    const auto nearKept = [&](int64_t position)
    {
        return std::any_of(kept.begin(), kept.end(),
                           [&](const std::shared_ptr<Anchor>& anchor)
                           {
                               // With a minimum of 441000 and a kept anchor at 600000, a split at
                               // 1040999 is dropped and one at 1041000 is added. The lower bound
                               // of 1 still blocks the same position when the minimum is 0.
                               return anchor->m_type == type && !anchor->m_automatic &&
                                      std::llabs(anchor->m_position - position) < std::max<int64_t>(1, m_minimumTrack);
                           });
    };
    const auto trackName = localization::translate("Track");
    for (size_t k = 0; k < m_tracks.size(); ++k)
    {
        const auto& [start, end] = m_tracks[k];
        if (nearKept(start))
            continue;
        auto anchor = m_createRegions ? std::make_shared<Anchor>(AnchorType::regionMarker, start, end - start)
                                      : std::make_shared<Anchor>(AnchorType::trackSplit, start, 0);
        // Numbered by track, not by anchor, so a skipped track leaves a gap in the numbers.
        anchor->setProperty(Anchor::nameProperty, trackName + std::to_string(k + 1), true);
        anchor->m_automatic = true;
        kept.push_back(std::move(anchor));
    }
    m_clip->setAnchorList(std::move(kept));
    m_clip->commitChange();
}
} // namespace velmor::editing

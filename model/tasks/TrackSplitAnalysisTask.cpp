#include "model/tasks/TrackSplitAnalysisTask.h"

#include "core/localization/Translator.h"
#include "core/properties/Variant.h"
#include "dsp/blocks/IirCoefficients.h"
#include "model/clip/AudioClip.h"
#include "model/content/Anchor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmor::editing
{
namespace
{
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
    if (!std::isfinite(value) || value < minimum || value > maximum)
        throw std::runtime_error(localization::translate("A track splitting setting is out of range."));
    return value;
}
} // namespace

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
    m_threshold = static_cast<float>(std::pow(10.0, threshold / 20.0));

    m_firstBlock = true;
    m_inPause = false;
    m_runLength = 0;
    m_sinceSplit = 0;
    m_position = m_selection.m_timeRange.start;
    m_highPass.setFilter(1, audio::IirCoefficients::createHighPass(150.0, rate, 0.7071067811865));
    m_lowPass.setFilter(1, audio::IirCoefficients::createLowPass(3000.0, rate, 0.7071067811865));
}

void TrackSplitAnalysisTask::analyze(const audio::Signal32& block)
{
    const int n = block.getNumSamples();
    if (m_mono.getNumSamples() != n)
        m_mono = audio::Signal32(1, n);
    float* mono = m_mono.getWritePointer(0);
    std::fill_n(mono, n, 0.0f);
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* in = block.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            mono[i] += in[i];
    }
    const audio::Signal32 filtered = m_lowPass.process(m_highPass.process(m_mono));
    const float* level = filtered.getReadPointer(0);

    if (m_firstBlock)
    {
        float loudest = 0.0f;
        for (int i = 0; i < n; ++i)
            loudest = std::max(loudest, std::abs(level[i]));
        m_inPause = m_threshold > loudest;
        m_firstBlock = false;
    }
    for (int i = 0; i < n; ++i)
    {
        const bool below = m_threshold > std::abs(level[i]);
        if (below != m_inPause)
        {
            if (m_inPause && m_runLength > m_minimumPause && m_sinceSplit - m_runLength > m_minimumTrack)
            {
                m_tracks.emplace_back(m_position - m_sinceSplit, m_position);
                m_sinceSplit = 0;
            }
            m_inPause = below;
            m_runLength = 0;
        }
        ++m_runLength;
        ++m_sinceSplit;
        ++m_position;
    }
}

void TrackSplitAnalysisTask::endAnalysis()
{
    // Only a closing pause is left out of the last track's length: a recording that ends in
    // music keeps all of it.
    const int64_t audible = m_inPause ? m_sinceSplit - m_runLength : m_sinceSplit;
    if (audible > m_minimumTrack)
    {
        m_tracks.emplace_back(m_position - m_sinceSplit, m_position);
        m_sinceSplit = 0;
    }

    auto lock = m_clip->lockContent();
    m_clip->initChange(true, m_name);
    const auto trackName = localization::translate("Track");
    for (size_t k = 0; k < m_tracks.size(); ++k)
    {
        const auto& [start, end] = m_tracks[k];
        auto anchor = m_createRegions ? std::make_shared<Anchor>(AnchorType::regionMarker, start, end - start)
                                      : std::make_shared<Anchor>(AnchorType::trackSplit, start, 0);
        anchor->setProperty(Anchor::nameProperty, trackName + std::to_string(k + 1), true);
        m_clip->appendAnchor(std::move(anchor));
    }
    m_clip->commitChange();
}
} // namespace velmor::editing

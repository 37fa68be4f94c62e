/*
 * Maps a band to processor parameters through the supplied function and stores an undo state
 * before changing them. A drag stores one at its start and sets m_dragging, which keeps the writes
 * during it from storing more until dragEnded. Without a settings manager the edits still happen,
 * but no undo state is stored.
 */
#include "gui/panels/BandParameterEdits.h"

#include "gui/panels/ProcessorUI.h"
#include "gui/settings/ProcessorSettingsManager.h"

namespace velmor::audio
{
BandParameterEdits::BandParameterEdits(ProcessorUI& panel, int numBands,
                                       std::function<std::vector<int>(int)> parameters)
    : m_panel(panel), m_numBands(numBands), m_parameters(std::move(parameters))
{
}

std::vector<int> BandParameterEdits::parametersOf(int band) const
{
    if (band < 0 || band >= m_numBands)
        return {};
    auto ids = m_parameters(band);
    // Only the first index is tested: {-1, 7} counts as no band at all.
    if (!ids.empty() && ids.front() < 0)
        return {};
    return ids;
}

void BandParameterEdits::dragStarted(int band)
{
    if (auto* manager = m_panel.getSettingsManager())
        manager->storeUndoState();
    m_dragging = true;
    gesture(true, band);
}

void BandParameterEdits::dragEnded(int band)
{
    // This must be the band given to dragStarted, or the gestures opened there stay open.
    gesture(false, band);
    m_dragging = false;
}

void BandParameterEdits::gesture(bool starting, int band)
{
    for (int index : parametersOf(band))
        m_panel.getProcessor()->setParameterGesture(index, starting);
}

bool BandParameterEdits::write(int band, const std::vector<float>& values)
{
    const auto ids = parametersOf(band);
    auto& processor = *m_panel.getProcessor();
    bool changed = false;
    // Comparing with the clamped value keeps a push against a limit from making an undo step: 30
    // for a parameter already at its maximum of 24 is no change. Surplus entries in the longer
    // list are ignored.
    for (size_t i = 0; i < ids.size() && i < values.size(); ++i)
        changed = changed || processor.getParameterValue(ids[i]) != m_panel.clampToParameterRange(ids[i], values[i]);
    if (!changed)
        return false;
    if (!m_dragging)
        if (auto* manager = m_panel.getSettingsManager())
            manager->storeUndoState();
    // Once one value differs, all the pairs are written.
    for (size_t i = 0; i < ids.size() && i < values.size(); ++i)
        processor.setParameterValue(ids[i], m_panel.clampToParameterRange(ids[i], values[i]), nullptr, true);
    return true;
}

void BandParameterEdits::reset(int band)
{
    if (band < -1 || band >= m_numBands)
        return;
    if (auto* manager = m_panel.getSettingsManager())
        manager->storeUndoState();
    // With four bands, -1 runs b from 0 to 3, while 2 visits only band 2. The single undo state
    // above covers the whole loop.
    for (int b = band < 0 ? 0 : band; b < (band < 0 ? m_numBands : band + 1); ++b)
        for (int index : parametersOf(b))
            m_panel.getProcessor()->resetParameterValue(index);
}
} // namespace velmor::audio

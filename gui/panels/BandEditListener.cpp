/*
 * Forwards the curve editor's callbacks to BandParameterEdits, which handles gestures, undo states
 * and resets. Gesture and reset callbacks name their band; a drag takes the editor's activeBand at
 * that moment.
 */
#include "gui/panels/BandEditListener.h"

#include <utility>

namespace velmor::audio
{
BandEditListener::BandEditListener(ProcessorUI& panel, int numBands, std::function<std::vector<int>(int)> parameters,
                                   const EqualizerCurveEditor& editor)
    : m_bandEdits(panel, numBands, std::move(parameters)), m_bandEditor(editor)
{
}

void BandEditListener::bandGestureChange(bool starting, EqualizerCurveEditor*, int band)
{
    m_bandEdits.gesture(starting, band);
}

void BandEditListener::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    m_bandEdits.dragStarted(m_bandEditor.activeBand);
}

void BandEditListener::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    m_bandEdits.dragEnded(m_bandEditor.activeBand);
}

void BandEditListener::resetBand(EqualizerCurveEditor*, int band)
{
    m_bandEdits.reset(band);
    // Called after the reset, so an override sees the restored values.
    bandsReset();
}
} // namespace velmor::audio

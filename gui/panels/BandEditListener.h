#pragma once

#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/panels/BandParameterEdits.h"

#include <functional>
#include <vector>

namespace velmor::audio
{
/** Hands an equalizer-style editor's gestures, handle drags and resets to BandParameterEdits,
    for a panel whose bands stand for processor parameters; the panel writes the band
    definitions itself and shows its bands again after a reset. */
class BandEditListener : public EqualizerCurveEditor::Listener, public CurveEditor::Listener
{
public:
    /** editor: the panel's editor, which may be constructed after this; it is read only in
        the callbacks. */
    BandEditListener(ProcessorUI& panel, int numBands, std::function<std::vector<int>(int)> parameters,
                     const EqualizerCurveEditor& editor);

    void bandGestureChange(bool starting, EqualizerCurveEditor*, int band) override;
    void handleDragStarted(CurveEditor*, int, CurveEditor::Handle&) override;
    void handleDragEnded(CurveEditor*, int, CurveEditor::Handle&) override;
    void resetBand(EqualizerCurveEditor*, int band) override;

protected:
    /** After one band or all of them were reset. */
    virtual void bandsReset() {}

    BandParameterEdits m_bandEdits;

private:
    const EqualizerCurveEditor& m_bandEditor;
};
} // namespace velmor::audio

#pragma once

#include "editor/clip/ClipEditor.h"
#include "editor/navigation/AnchorListEditor.h"
#include "editor/navigation/ScrollBars.h"
#include "editor/navigation/TimeRuler.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor
{
/** The clip editor with its navigation around it: the overview on top, the time ruler directly
    above the view, the zoom bar below it and the track list (track splits) at the right. It keeps
    them in step with the editor: the ruler and the overview hear the editor's view and cursor, the
    zoom bar shows the view within the clip and scrolls and zooms it, and the track list is read
    again after every content change.

    The editor stays its owner's; this component shows it as a child and must go before it.
    Message thread only.

        ClipNavigatorComponent view(editor);
        addAndMakeVisible(view);
        editor.setAudioClip(clip); */
class ClipNavigatorComponent : public juce::Component, public ClipEditor::Listener, public ZoomScrollBar::Listener
{
public:
    static constexpr int overviewHeight = 40;
    static constexpr int rulerHeight = 24;
    static constexpr int zoomBarHeight = 20;
    static constexpr int trackListWidth = 260;

    explicit ClipNavigatorComponent(ClipEditor& editor);
    ~ClipNavigatorComponent() override;

    ClipEditor& getEditor() { return editor; }
    TimeRuler& getRuler() { return ruler; }
    OverviewScrollBar& getOverview() { return overview; }
    ZoomScrollBar& getZoomBar() { return zoomBar; }
    AnchorListEditor& getTrackList() { return trackList; }

    /** Shows or hides the track list column (a page may dock the list elsewhere). */
    void setTrackListShown(bool shown);

    void resized() override;

    void viewChanged(ClipEditor* source) override;
    void contentChanged(ClipEditor* source) override;
    void scrollViewChanged(ZoomScrollBar* bar, const juce::Range<double>& range) override;

private:
    ClipEditor& editor;
    TimeRuler ruler;
    OverviewScrollBar overview;
    ZoomScrollBar zoomBar;
    AnchorListEditor trackList{{AnchorType::trackSplit}};
    bool trackListShown = true;
};
} // namespace velmor

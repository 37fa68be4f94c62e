/*
 * Lays out the clip editor with its overview, ruler, zoom bar and track list, and passes state
 * between them. Changes reported by the editor enter through contentChanged, which refreshes ruler
 * and list and then runs viewChanged for the zoom bar and overview. Dragging or zooming the bar
 * goes the other way, through scrollViewChanged into the editor. The editor is only referenced, so
 * the destructor has to undo each registration made in the constructor.
 */
#include "editor/navigation/ClipNavigatorComponent.h"

#include "core/localization/Translator.h"
#include "dsp/signal/AudioFormat.h"

#include <algorithm>
#include <cmath>

namespace velmor
{
ClipNavigatorComponent::ClipNavigatorComponent(ClipEditor& clipEditor) : editor(clipEditor)
{
    addAndMakeVisible(overview);
    addAndMakeVisible(ruler);
    addAndMakeVisible(editor);
    addAndMakeVisible(zoomBar);
    addAndMakeVisible(trackList);

    ruler.editor = &editor;
    // The ruler registers with the BaseEditor listeners, while this component registers below as a
    // ClipEditor::Listener; the destructor must remove each from the same list.
    editor.BaseEditor::addListener(&ruler);
    overview.setEditor(&editor);
    zoomBar.addListener(this);
    trackList.setName(juce::String::fromUTF8(localization::translate("Track list").c_str()));
    trackList.m_name = "trackList";
    trackList.editor = &editor;
    trackList.changeManager = editor.getChangeManager();
    editor.addListener(static_cast<ClipEditor::Listener*>(this));
    contentChanged(&editor);
}

ClipNavigatorComponent::~ClipNavigatorComponent()
{
    editor.removeListener(static_cast<ClipEditor::Listener*>(this));
    editor.BaseEditor::removeListener(&ruler);
    overview.setEditor(nullptr);
    zoomBar.removeListener(this);
    trackList.editor = nullptr;
    removeChildComponent(&editor);
}

void ClipNavigatorComponent::setTrackListShown(bool shown)
{
    trackListShown = shown;
    trackList.setVisible(shown);
    resized();
}

void ClipNavigatorComponent::resized()
{
    auto area = getLocalBounds();
    // The list takes at most a third of the width: 600 pixels give it 200, 900 give it the full
    // 260.
    if (trackListShown)
        trackList.setBounds(area.removeFromRight(std::min(trackListWidth, area.getWidth() / 3)));
    overview.setBounds(area.removeFromTop(overviewHeight));
    // The ruler shares the editor's horizontal coordinates.
    ruler.setBounds(area.removeFromTop(rulerHeight));
    zoomBar.setBounds(area.removeFromBottom(zoomBarHeight));
    editor.setBounds(area);
}

void ClipNavigatorComponent::viewChanged(ClipEditor* source)
{
    if (source == nullptr)
        return;
    const auto view = source->getViewRange();
    const double length = double(std::max<int64_t>(source->getLength(), 0));
    zoomBar.limits = {0.0, length};
    // The fields are written directly, so the bar does not call scrollViewChanged back and no
    // update loop starts.
    zoomBar.visibleRange = {double(view.start), double(std::max(view.end, view.start))};
    zoomBar.resetRange = {0.0, length};
    zoomBar.repaint();
    overview.repaint();
}

void ClipNavigatorComponent::contentChanged(ClipEditor* source)
{
    if (source == nullptr)
        return;
    // Without a clip the ruler keeps its previous sample rate.
    if (source->getAudioClip() != nullptr)
        ruler.sampleRate = source->getAudioFormat().getSampleRate();
    ruler.viewRange = source->getViewRange();
    ruler.repaint();
    trackList.changeManager = source->getChangeManager();
    zoomBar.limits = {0.0, double(std::max<int64_t>(source->getLength(), 0))};
    trackList.refresh();
    viewChanged(source);
}

void ClipNavigatorComponent::scrollViewChanged(ZoomScrollBar*, const juce::Range<double>& range)
{
    editor.setViewRange({std::llround(range.getStart()), std::llround(range.getEnd())});
}
} // namespace velmor

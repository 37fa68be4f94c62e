#pragma once

#include "core/types/ChannelSelection.h"
#include "editor/base/BaseEditor.h"
#include "model/clip/AudioClip.h"
#include "model/visualizers/WaveformVisualizer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace velmor
{
class AnchorOverlay;
class BaseTask;
class ThreadPool;

namespace audio
{
class BufferedAudioReader;
}

/** The waveform editor of one audio clip: one band per channel, time selections made with the
    mouse, drag-and-drop move, copy and mix of the selected audio, and the reader that plays the
    clip through a processor chain.

    Construct it over the engine (or null for a pure view), then setAudioClip; the clip's markers
    lie in an anchor overlay over the view rectangle. The view is rendered off the message thread
    from the clip's envelope files; paint only blits the last picture. Message thread only,
    except the clip notifications, which may come from any thread.

    Use from a page: construct over the engine, addListener(page), setAudioClip(clip); to play,
    playbackReader = createAudioPlaybackReader(0, chain, true, 0), then connect it to the engine
    and play the selection's range there. The markers' overlay is getAnchorOverlay(). */
class ClipEditor : public BaseEditor, public audio::AudioClip::Listener
{
public:
    enum ResizeMode : int
    {
        ResizeNone = 0,
        ResizeTimeEdge = 1,
        ResizeCorner = 17
    };
    /** Selection tools; only the time selection (0) is used. */
    using ToolType = int;

    enum ColourIds
    {
        waveformColourId = 0x2001205
    };

    /** The owner's view of the editor; notified from the last added listener to the first. */
    class Listener : public audio::AudioClip::Listener
    {
    public:
        // The clip's own notifications stay visible beside the editor's of the same names.
        using audio::AudioClip::Listener::contentChanged;
        using audio::AudioClip::Listener::taskCompleted;
        using audio::AudioClip::Listener::taskFailed;
        using audio::AudioClip::Listener::taskStarted;
        using audio::AudioClip::Listener::taskStatusUpdate;
        virtual void contentChanged(ClipEditor*) {}
        virtual void viewChanged(ClipEditor*) = 0;
        virtual void selectionChanged(ClipEditor*, const Selection& oldSelection, const Selection& newSelection) {}
        virtual void cursorPositionChanged(ClipEditor*) {}
        virtual void viewModeChanged(ClipEditor*) {}
        virtual void toolChanged(ClipEditor*, ToolType) {}
        virtual void taskStarted(ClipEditor*, std::shared_ptr<BaseTask>, const std::string& message) {}
        virtual void taskCompleted(ClipEditor*, std::shared_ptr<BaseTask>) {}
        virtual void taskFailed(ClipEditor*, std::shared_ptr<BaseTask>, const std::string& message) {}
        virtual void taskStatusUpdate(ClipEditor*, std::shared_ptr<BaseTask>, const std::string& message,
                                      float progress)
        {
        }
        virtual void showContextMenu(ClipEditor*, const juce::Point<int>& screenPosition) {}
    };

    explicit ClipEditor(velmor::audio::AudioIO* engine);
    ~ClipEditor() override;

    /** Shows another clip; the view is set up on the message thread (contentChanged). */
    void setAudioClip(std::shared_ptr<audio::AudioClip> newClip);
    const std::shared_ptr<audio::AudioClip>& getAudioClip() const { return clip; }
    AnchorOverlay& getAnchorOverlay() { return *anchorOverlay; }

    /** Ignores null and listeners already there. */
    void addListener(Listener* listener);
    using BaseEditor::addListener;
    void removeListener(Listener* listener);
    using BaseEditor::removeListener;

    // Layout and the vertical view.
    juce::Rectangle<int> getChannelRect(int channel) const;
    int toChannelIndex(int y) const;
    juce::Rectangle<int> getCurrentViewRectangle() override { return getChannelRect(pressChannel); }
    void zoomVertically(float factor) override;
    void scrollVertically(float amount) override;
    types::Range<float> getVerticalRange() const { return waveformVisualizer.getVerticalViewRange(); }

    // Rendering.
    /** Renders the visible range into the view picture on the render pool. */
    void updateVisualization();
    /** The last rendered picture (a one-channel mask of the bands stacked), or none. */
    const juce::Image& getViewImage() const { return viewImage; }
    /** How many renders have reached the view picture. */
    int getRenderCount() const { return renderCount; }
    /** The whole clip drawn into a picture of the given size, cached until the content changes. */
    juce::Image getOverviewVisualization(int width, int height) override;

    // Selection gestures.
    ChannelSelection getChannelSelectionFromPosition(const juce::Point<int>& point, const juce::ModifierKeys& modifiers,
                                                     bool = false);
    int findCornerIndex(const juce::Point<int>& point);
    int getResizeMode(const juce::Point<int>& point, std::tuple<int64_t, float>& anchor);
    int probeUIState(const juce::Point<int>& point, const juce::ModifierKeys& modifiers) override;
    void onBeginSelection(const juce::Point<int>& point, const juce::ModifierKeys& modifiers) override;
    void onUpdateSelection(const juce::Point<int>& point, const juce::ModifierKeys& modifiers) override;
    void onEndSelection(const juce::Point<int>& point, const juce::ModifierKeys& modifiers) override;
    int getHarmonicSelectionCount() const;
    void setHarmonicSelectionCount(int count);

    // Drag and drop, playback, notifications.
    void onUpdateDragDropSelection(const juce::Point<int>& point, const juce::ModifierKeys& modifiers) override;
    void onDragDropEdit(const Selection& dragged, int64_t targetPosition, const juce::ModifierKeys& modifiers) override;
    void showContextMenu(const juce::Point<int>& screenPosition) override;
    void cursorPositionChanged() override;
    void selectionChanged(const Selection& oldSelection, const Selection& newSelection) override;
    AnchorSupport* getAnchorSupport() override;
    ChangeManager* getChangeManager() override;
    std::shared_ptr<audio::BaseAudioReader>
    createAudioPlaybackReader(PlaybackMode mode, std::shared_ptr<audio::BaseAudioProcessor> processor,
                              bool limitToSelection, int64_t startPosition) override;
    audio::AudioFormat getAudioFormat() override;

    // The clip's notifications (any thread).
    void contentChanged(audio::AudioClip*) override;
    /** Applied later on the message thread, never under a lock the caller might wait for. */
    void requestNewSelection(audio::AudioClip*, const Selection& selection, bool moveCursor) override;
    void taskStarted(audio::AudioClip*, std::shared_ptr<BaseTask> task, const std::string& message) override;
    void taskCompleted(audio::AudioClip*, std::shared_ptr<BaseTask> task) override;
    void taskFailed(audio::AudioClip*, std::shared_ptr<BaseTask> task, const std::string& message) override;
    void taskStatusUpdate(audio::AudioClip*, std::shared_ptr<BaseTask> task, const std::string& message,
                          float progress) override;

    // The component.
    void timeRangeChanged(const Range& oldRange, const Range& newRange) override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    juce::MouseCursor getMouseCursor() override;

    int getResizeMode() const { return resizeMode; }

private:
    template <typename Call> void callEditorListeners(Call&& call)
    {
        // A listener removed during a notification is skipped.
        for (size_t i = editorListeners.size(); i > 0; --i)
        {
            i = std::min(i, editorListeners.size());
            if (i == 0)
                return;
            call(*editorListeners[i - 1]);
        }
    }
    /** Applies the clip's new length to the view and tells the listeners. */
    void applyContentChange();
    void applyRequestedSelection(const Selection& selection, bool moveCursor);
    /** Closes the open drag-and-drop mix step once its task has ended. */
    void finishPendingMix(const BaseTask* task, bool succeeded);

    std::shared_ptr<audio::AudioClip> clip;
    std::shared_ptr<ThreadPool> renderPool;
    std::shared_ptr<ThreadPool> readAheadPool;
    std::vector<Listener*> editorListeners;
    std::unique_ptr<AnchorOverlay> anchorOverlay;
    juce::Image viewImage;
    /** What the composed bands were drawn with. */
    struct PictureKey
    {
        juce::Colour background;
        juce::Colour centreLine;
        juce::Colour waveform;
        std::vector<int> heights;
    };
    // The bands composed opaque in the colours of the key, or none.
    juce::Image viewPicture;
    PictureKey viewPictureKey;
    juce::Image overviewImage;
    audio::WaveformVisualizer waveformVisualizer;
    // Renders supersede the ones still waiting: a job runs only while it is the newest request.
    std::shared_ptr<std::atomic<uint64_t>> renderGeneration = std::make_shared<std::atomic<uint64_t>>(0);
    // Used by the render jobs alone, one at a time.
    struct RenderBuffers;
    std::shared_ptr<RenderBuffers> renderBuffers;
    int renderCount = 0;
    // What the render thread's visualizer was last made ready for.
    int preparedWidth = 0;
    audio::AudioFormat preparedFormat;

    int pressChannel = 0;
    int resizeMode = ResizeNone;
    std::tuple<int64_t, float> resizeAnchor{0, 0.0f};
    int64_t pressSample = 0;
    juce::MouseCursor moveCursor;
    juce::MouseCursor copyCursor;

    // The segmented reader under the last playback reader, which follows the selected channels.
    std::weak_ptr<audio::BaseAudioReader> playbackChannelReader;
    // The task of a drag-and-drop mix whose undo step is still open.
    const BaseTask* pendingMixTask = nullptr;
};
} // namespace velmor

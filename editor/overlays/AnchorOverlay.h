#pragma once

#include "editor/base/BaseViewRange.h"
#include "editor/overlays/OverlayComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <mutex>

namespace velmor
{
class Anchor;
class AnchorSupport;
class BaseEditor;
class ChangeManager;

/** Draws a clip's anchors (labels, region markers, sampler loops, track splits) over its host and
    lets the user move them, resize regions, rename and remove them with the mouse, each edit one
    undo step of the change manager (none without one).

    Anchors in a list are shared with undo snapshots and are never changed: an edit puts a changed
    copy in the anchor's place. When the anchors are an audio clip's, an edit holds the clip's
    content lock from its press to its release, so that no task or undo runs in between; a press
    while the clip is busy starts no edit. The host keeps the overlay's view range equal to its
    own. */
class AnchorOverlay : public OverlayComponent, public BaseViewRange
{
public:
    /** What a press took hold of. */
    enum DragMode : int
    {
        dragStart = 0,
        dragEnd = 1,
        dragLabel = 2
    };

    /** Asks the user for an anchor's new text, editing the copy it is given; true when accepted.
        The default shows the modal property dialog. */
    using TextEditorFunction = std::function<bool(Anchor& anchor, juce::Component* host)>;

    AnchorOverlay(juce::Component* host, AnchorSupport* anchorSupport, ChangeManager* changeManager);
    ~AnchorOverlay() override;

    void paint(juce::Graphics& g) override;
    /** The view rectangle becomes the whole overlay. */
    void resized() override;
    bool mouseDown(const juce::MouseEvent& event) override;
    bool mouseUp(const juce::MouseEvent& event) override;
    bool mouseDrag(const juce::MouseEvent& event) override;
    /** Never consumed: the host's own double-click runs. */
    bool mouseDoubleClick(const juce::MouseEvent&) override { return false; }
    bool getMouseCursor(const juce::Point<int>& position, juce::MouseCursor& cursor) override;
    bool hitTest(int x, int y) override;

    /** Repaints the host under the overlay. */
    void timeRangeChanged(const Range& oldRange, const Range& newRange) override;

    /** The anchor whose label text lies under the point, or null. */
    std::shared_ptr<Anchor> labelTextHitTest(int x, int y);
    /** Removes the anchor being dragged or whose label was pressed, as one undo step. */
    void removeDraggedAnchor();
    std::shared_ptr<Anchor> getDraggedAnchor() const { return m_draggedAnchor; }
    int getDragMode() const { return m_dragMode; }

    void setTextEditor(TextEditorFunction editor) { m_textEditor = std::move(editor); }

    /** Whether an anchor type has an end (position + length). */
    static bool isRegionType(int type);
    /** The colour of an anchor: by type, or its own for titled regions. */
    static juce::Colour getAnchorColour(const Anchor& anchor);
    /** The untranslated type name used in undo step names; empty for unnamed types. */
    static std::string getTypeName(int type);

    static constexpr int grabDistance = 5;

private:
    /** Sorted by position, equal positions in list order. */
    std::vector<std::shared_ptr<Anchor>> getSortedAnchors() const;
    /** The label's right limit (a sample position) for the anchor at index i of the sorted list. */
    int64_t labelLimit(const std::vector<std::shared_ptr<Anchor>>& sorted, size_t i) const;
    /** Puts the renamed copy in the pressed anchor's place as one step; while the clip is busy it
        tries again on a later turn of the message loop. */
    void applyRename(const std::shared_ptr<Anchor>& pressed, const std::shared_ptr<Anchor>& renamed);
    /** Puts replacement in the place of the anchor in the list. */
    void replaceAnchor(const std::shared_ptr<Anchor>& anchor, const std::shared_ptr<Anchor>& replacement);
    /** Whether the dragged anchor is still in the clip's list. */
    bool holdsDraggedAnchor() const;
    /** Puts the anchor as it was pressed back in the dragged one's place, recording nothing; under
        the content lock. */
    void restorePressedAnchor();
    /** Records a finished move as one undo step; while the clip is busy it tries again on a later
        turn of the message loop. */
    void commitMove(const std::shared_ptr<Anchor>& pressed, const std::shared_ptr<Anchor>& moved);
    /** Takes the content lock of a clip, without waiting; true when there is nothing to lock. */
    bool tryLockContent();
    void unlockContent();

    BaseEditor* m_editor = nullptr;
    AnchorSupport* m_anchorSupport;
    ChangeManager* m_changeManager;
    juce::Font m_labelFont{13.0f, juce::Font::plain};
    std::shared_ptr<Anchor> m_draggedAnchor;
    // The dragged anchor as it was at the press; the clip holds m_draggedAnchor meanwhile.
    std::shared_ptr<Anchor> m_pressedAnchor;
    int m_dragMode = dragStart;
    std::unique_lock<std::recursive_mutex> m_contentLock;
    TextEditorFunction m_textEditor;
    // Retries of a rename that found the clip busy run only while this lives.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    static constexpr int retryDelayMs = 20;
};
} // namespace velmor

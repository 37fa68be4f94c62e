/*
 * Paints a clip's anchors over a host component and lets the user move, resize, rename and remove
 * them. A press picks an anchor by its label or by an edge; each drag step then swaps the anchor
 * in the clip's list for a changed copy, and the release turns the whole move into one undo step
 * or opens the text editor for a label. m_pressedAnchor keeps the anchor as it was at the press
 * and m_draggedAnchor the one now in the list, so the two differ once something has moved. Changes
 * to the list are made under the clip's content lock, which is held for single steps and not for
 * the whole gesture.
 */
#include "editor/overlays/AnchorOverlay.h"

#include "core/localization/Translator.h"
#include "core/properties/BasePropertyRepresentation.h"
#include "core/undo/ChangeManager.h"
#include "editor/base/BaseEditor.h"
#include "gui/properties/PropertyEditor.h"
#include "model/clip/AudioClip.h"
#include "model/content/AnchorSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>

using velmor::ui::PropertyEditor;

namespace velmor
{
namespace
{
// Shows a modal dialog with the name as its one field and writes into the anchor it is given, so
// callers pass a copy. Any result but 1 counts as cancelled.
bool defaultTextEditor(Anchor& anchor, juce::Component* host)
{
    PropertyRepresentationList representations{
        std::make_shared<TextEditorRepresentation>(Anchor::nameProperty, localization::translate("Anchor text"))};
    return PropertyEditor::showModalDialog(juce::String(localization::translate("Edit Anchor Properties")), &anchor,
                                           host, representations) == 1;
}

juce::uint32 anchorColourProperty(const Anchor& anchor)
{
    // Stored as whichever integer type its reader chose.
    if (anchor.getVariant(Anchor::colorProperty).holds<int>())
        return static_cast<juce::uint32>(anchor.getProperty<int>(Anchor::colorProperty, 0));
    if (anchor.getVariant(Anchor::colorProperty).holds<long long>())
        return static_cast<juce::uint32>(anchor.getProperty<long long>(Anchor::colorProperty, 0));
    return anchor.getProperty<unsigned int>(Anchor::colorProperty, 0xffffffffu);
}

std::string nameOf(const Anchor& anchor)
{
    return anchor.getProperty<std::string>(Anchor::nameProperty, std::string());
}
} // namespace

// A host that is not a BaseEditor leaves m_editor null; the overlay then works as usual, but no
// selection follows a dragged anchor.
AnchorOverlay::AnchorOverlay(juce::Component* hostComponent, AnchorSupport* anchorSupport, ChangeManager* changeManager)
    : OverlayComponent(hostComponent), m_editor(dynamic_cast<BaseEditor*>(hostComponent)),
      m_anchorSupport(anchorSupport), m_changeManager(changeManager), m_textEditor(defaultTextEditor)
{
}

AnchorOverlay::~AnchorOverlay()
{
    // A move cut short by the overlay's end records nothing; the anchor goes back when the clip
    // is free.
    if (m_pressedAnchor != nullptr && m_draggedAnchor != m_pressedAnchor && tryLockContent())
        restorePressedAnchor();
    unlockContent();
}

// Region types have a second edge at m_position + m_length, which paint draws and tints,
// labelLimit respects and a drag of the start keeps in place. Other types are treated as a single
// line.
bool AnchorOverlay::isRegionType(int type)
{
    return type == 1 || type == 2 || type == 4 || type == 5;
}

juce::Colour AnchorOverlay::getAnchorColour(const Anchor& anchor)
{
    switch (static_cast<int>(anchor.m_type))
    {
    case 0:
        return juce::Colour(0xffff00ff);
    case 1:
        return juce::Colour(0xff4682b4);
    case 2:
        return juce::Colour(0xffffa500);
    case 3:
        return juce::Colour(0xff2e8b57);
    case 4:
        return juce::Colour(0xff808080);
    case 5:
        return juce::Colour(anchorColourProperty(anchor));
    default:
        return juce::Colour(0xffffffff);
    }
}

// Types outside 0 to 3 give an empty string, so an undo text for them is just the verb.
std::string AnchorOverlay::getTypeName(int type)
{
    return type >= 0 && type <= 3 ? getAnchorTypeName(static_cast<AnchorType>(type)) : std::string();
}

// Returns a sorted copy and leaves the clip's own order alone. The sort is stable, so anchors at
// one position keep their list order and paint and labelTextHitTest agree on which comes first.
std::vector<std::shared_ptr<Anchor>> AnchorOverlay::getSortedAnchors() const
{
    auto anchors = m_anchorSupport != nullptr ? m_anchorSupport->getAnchorList() : AnchorSupport::AnchorList();
    std::stable_sort(anchors.begin(), anchors.end(),
                     [](const auto& a, const auto& b) { return a->m_position < b->m_position; });
    return anchors;
}

// The sample at which the label of sorted[i] must end: the nearest of the view's end, the region's
// own end and the next anchor. A region at 1000 with length 5000 and a next anchor at 3000 gets
// 3000. A next anchor at the same position does not count, as it would leave no room at all. The
// list must come from getSortedAnchors, since only the direct successor is looked at.
int64_t AnchorOverlay::labelLimit(const std::vector<std::shared_ptr<Anchor>>& sorted, size_t i) const
{
    const auto& anchor = *sorted[i];
    int64_t limit = viewRectangle.getWidth() == 0 ? viewRange.start : viewRange.end;
    if (isRegionType(static_cast<int>(anchor.m_type)))
        limit = std::min<int64_t>(limit, anchor.m_position + anchor.m_length);
    if (i + 1 < sorted.size())
    {
        const int64_t next = sorted[i + 1]->m_position;
        if (anchor.m_position < next && next < limit)
            limit = next;
    }
    return limit;
}

void AnchorOverlay::paint(juce::Graphics& g)
{
    const auto r = viewRectangle;
    const auto sorted = getSortedAnchors();
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        const auto& anchor = *sorted[i];
        const auto colour = getAnchorColour(anchor);
        const bool region = isRegionType(static_cast<int>(anchor.m_type));
        const int64_t xs = pixelOfSample(anchor.m_position);
        // Pixels stay 64-bit until they are known to lie in the view, because an anchor far
        // outside a narrow view can exceed the range of int.
        const auto line = [&](int64_t x)
        {
            if (r.getX() <= x && x <= r.getRight() && r.getHeight() > 0)
                g.fillRect(juce::Rectangle<int>(int(x), r.getY(), 1, r.getHeight()));
        };
        g.setColour(colour);
        line(xs);
        if (region)
        {
            const int64_t xe = pixelOfSample(anchor.m_position + anchor.m_length);
            line(xe);
            // Clamped before the cast for the same reason. The fill is at least one pixel wide, so
            // a very short region still shows its tint.
            const int64_t xl = std::clamp<int64_t>(xs, r.getX(), r.getRight());
            const int64_t xr = std::clamp<int64_t>(xe, r.getX(), r.getRight());
            g.setColour(colour.withAlpha(juce::uint8(0x33)));
            g.fillRect(juce::Rectangle<int>(int(xl), r.getY(), int(std::max<int64_t>(1, xr - xl)), r.getHeight()));
        }

        const int64_t w = pixelOfSample(labelLimit(sorted, i)) - xs;
        // Labels with less than 25 pixels of room are left out. An anchor left of the view keeps
        // its label until it is a full overlay width away, so long text scrolls out gradually: at
        // a width of 800, xs = -799 still draws and -800 does not.
        if (w < 25 || xs + bounds.getWidth() <= 0)
            continue;
        g.setColour(juce::Colours::white);
        int top = r.getY() + 2;
        // Type 5 has an extra line with the actor above the name, which moves the name down by 16
        // pixels.
        if (static_cast<int>(anchor.m_type) == 5)
        {
            g.setFont(m_labelFont.boldened().withHeight(16.0f));
            g.drawText(juce::String(anchor.getProperty<std::string>(Anchor::actorProperty, std::string())),
                       juce::Rectangle<int>(int(xs) + 4, top, int(w) - 8, 16), juce::Justification::centredLeft, true);
            top = r.getY() + 18;
        }
        const auto name = nameOf(anchor);
        g.setFont(m_labelFont);
        // drawMultiLineText takes the baseline of the first line, hence the 12 pixels added to
        // top.
        if (!name.empty() && xs + 4 < g.getClipBounds().getRight())
            g.drawMultiLineText(juce::String(name), int(xs) + 4, top + 12, int(w) - 8, juce::Justification::topLeft);
    }
}

void AnchorOverlay::resized()
{
    // Local coordinates: the origin is the overlay's own corner, not its place in the host.
    viewRectangle = {0, 0, bounds.getWidth(), bounds.getHeight()};
}

void AnchorOverlay::timeRangeChanged(const Range&, const Range&)
{
    repaintHost({0, 0, bounds.getWidth(), bounds.getHeight()});
}

// Near an anchor position any height counts, while a label counts only in the strip at the top.
// Alt is passed on because mouseDown takes locked anchors only while it is held.
bool AnchorOverlay::hitTest(int x, int y)
{
    if (m_anchorSupport == nullptr)
        return false;
    const bool alt = juce::ModifierKeys::currentModifiers.isAltDown();
    for (const int64_t position : m_anchorSupport->getPositionList(alt))
        if (std::abs(pixelOfSample(position) - x) < grabDistance)
            return true;
    return labelTextHitTest(x, y) != nullptr;
}

// Finds the anchor whose name lies under a point in the top strip, one text line plus 4 pixels
// high. Locked anchors are skipped unless Alt is down, and if several match, the earliest in time
// wins.
std::shared_ptr<Anchor> AnchorOverlay::labelTextHitTest(int x, int y)
{
    if (y < 0 || y >= juce::roundToInt(m_labelFont.getHeight() + 4.0f))
        return nullptr;
    const bool alt = juce::ModifierKeys::currentModifiers.isAltDown();
    const auto r = viewRectangle;
    const auto sorted = getSortedAnchors();
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        const auto& anchor = sorted[i];
        if (anchor->m_locked && !alt)
            continue;
        const int64_t limit = labelLimit(sorted, i);
        if (viewRange.end == viewRange.start)
            continue;
        const int64_t xs = pixelOfSample(anchor->m_position);
        const int64_t w = pixelOfSample(limit) - xs;
        if (xs < r.getX() || xs > r.getRight() || w <= 16)
            continue;
        // The hit area ends with the text or with the room it has, whichever is shorter, plus the
        // 4-pixel inset. With 40 pixels of room and a 60-pixel name it runs from xs to xs + 44; an
        // unnamed anchor keeps a strip from xs to xs + 4, so it can still be given a name.
        const auto tw = int64_t(std::ceil(m_labelFont.getStringWidthFloat(juce::String(nameOf(*anchor)))));
        if (xs <= x && x <= xs + std::min(w, tw) + 4)
            return anchor;
    }
    return nullptr;
}

// True means that the content may be changed now, not that this call took the lock: it is also
// true when the lock is already held or when the support is not an AudioClip and needs none. A
// caller that must leave an outer lock in place therefore checks owns_lock first.
bool AnchorOverlay::tryLockContent()
{
    auto* clip = dynamic_cast<audio::AudioClip*>(m_anchorSupport);
    if (clip == nullptr || m_contentLock.owns_lock())
        return true;
    auto lock = clip->tryLockContent();
    if (!lock.owns_lock())
        return false;
    m_contentLock = std::move(lock);
    return true;
}

void AnchorOverlay::unlockContent()
{
    m_contentLock = {};
}

bool AnchorOverlay::mouseDown(const juce::MouseEvent& event)
{
    // Labels go before edges, so in the top strip a press on the line or just right of it takes
    // the label, and a press just left of it takes the edge.
    m_draggedAnchor = labelTextHitTest(event.x, event.y);
    if (m_draggedAnchor != nullptr)
    {
        m_dragMode = dragLabel;
        return true;
    }
    if (m_anchorSupport == nullptr)
        return false;
    std::shared_ptr<Anchor> taken;
    int mode = dragStart;
    for (const auto& anchor : m_anchorSupport->getAnchorList())
    {
        if (anchor->m_locked && !event.mods.isAltDown())
            continue;
        // The start is tested before the end, so a region too short to tell them apart is moved by
        // its start. Here the first match in the clip's own order wins, not the nearest.
        if (std::abs(pixelOfSample(anchor->m_position) - event.x) < grabDistance)
        {
            taken = anchor;
            mode = dragStart;
            break;
        }
        if (std::abs(pixelOfSample(anchor->m_position + anchor->m_length) - event.x) < grabDistance)
        {
            taken = anchor;
            mode = dragEnd;
            break;
        }
    }
    // A clip that a task or an undo is changing cannot be edited now. The lock is taken for each
    // step only: a task waits no longer than one step, and a lost release holds nothing.
    if (taken == nullptr || !tryLockContent())
        return false;
    unlockContent();
    // Both point to the same object until the first real move; the release and the destructor
    // compare them to see whether anything changed.
    m_draggedAnchor = taken;
    m_pressedAnchor = taken;
    m_dragMode = mode;
    return true;
}

// Compares pointers, not contents: an equal anchor put there by an undo is a different object and
// counts as gone.
bool AnchorOverlay::holdsDraggedAnchor() const
{
    const auto list = m_anchorSupport->getAnchorList();
    return std::find(list.begin(), list.end(), m_draggedAnchor) != list.end();
}

// Puts the anchor back as it was at the press. The caller must hold the content lock. If the
// dragged anchor is no longer in the list, only the member is reset and the clip stays as it is.
void AnchorOverlay::restorePressedAnchor()
{
    if (holdsDraggedAnchor())
        replaceAnchor(m_draggedAnchor, m_pressedAnchor);
    m_draggedAnchor = m_pressedAnchor;
}

// Records a finished move as one undo step. The anchors come as arguments because mouseUp clears
// the members right after the call, while a busy clip makes this function try again later.
void AnchorOverlay::commitMove(const std::shared_ptr<Anchor>& pressed, const std::shared_ptr<Anchor>& moved)
{
    if (!tryLockContent())
    {
        // The timer can fire after the overlay is gone; the weak pointer has then expired and this
        // is not touched.
        std::weak_ptr<const bool> alive = m_alive;
        juce::Timer::callAfterDelay(retryDelayMs,
                                    [this, alive, pressed, moved]
                                    {
                                        if (alive.lock() != nullptr)
                                            commitMove(pressed, moved);
                                    });
        return;
    }
    const auto list = m_anchorSupport->getAnchorList();
    // Gone when something else replaced the anchors meanwhile (an undo): then there is no move.
    if (std::find(list.begin(), list.end(), moved) != list.end())
    {
        // The step holds the clip as it is now with the anchor where it was pressed, so that
        // undo takes back this move and nothing a task did meanwhile.
        replaceAnchor(moved, pressed);
        if (m_changeManager != nullptr)
            m_changeManager->initChange(true, localization::translate("Moved ") +
                                                  getTypeName(static_cast<int>(pressed->m_type)));
        replaceAnchor(pressed, moved);
        if (m_changeManager != nullptr)
            m_changeManager->endChange();
    }
    unlockContent();
}

// Edits a copy of the list and sets it as a whole, keeping the anchor's place in the order.
// Callers hold the content lock.
void AnchorOverlay::replaceAnchor(const std::shared_ptr<Anchor>& anchor, const std::shared_ptr<Anchor>& replacement)
{
    auto list = m_anchorSupport->getAnchorList();
    std::replace(list.begin(), list.end(), anchor, replacement);
    m_anchorSupport->setAnchorList(std::move(list));
}

bool AnchorOverlay::mouseDrag(const juce::MouseEvent& event)
{
    if (m_draggedAnchor == nullptr || m_anchorSupport == nullptr)
        return true;
    // The lower bound is the start of the clip, not of the view, so an anchor can be dragged out
    // to the left but not past the view's right end.
    int64_t t = std::clamp<int64_t>(sampleAtPixel(event.x), 0, viewRange.end);

    // Snap to the nearest edge of any other anchor.
    double best = std::numeric_limits<double>::infinity();
    int64_t candidate = 0;
    bool found = false;
    for (const auto& other : m_anchorSupport->getAnchorList())
    {
        if (other == m_draggedAnchor)
            continue;
        // The nearest edge is searched in samples, but whether it is close enough is decided in
        // pixels below, so snapping feels the same at every zoom. The anchor's own edges are left
        // out, or it would stick to where it is.
        for (const int64_t edge : {other->m_position, other->m_position + other->m_length})
        {
            const double distance = std::abs(double(edge) - double(t));
            if (distance < best)
            {
                best = distance;
                candidate = edge;
                found = true;
            }
        }
    }
    if (found && std::abs(pixelOfSample(t) - pixelOfSample(candidate)) < grabDistance)
        t = candidate;

    if (event.y < -16)
    {
        // Dragged off the overlay: the move is dropped and the removal is the only step.
        removeDraggedAnchor();
        return true;
    }

    // A reference into m_draggedAnchor: it must not be used once that member is reassigned below,
    // since the old object may be freed then. The selection is therefore compared here, before the
    // move.
    const auto& anchor = *m_draggedAnchor;
    const bool selectionFollows = m_editor != nullptr &&
                                  m_editor->getSelection().m_timeRange.start == anchor.m_position &&
                                  m_editor->getSelection().m_timeRange.end == anchor.m_position + anchor.m_length;

    // A held label does not move. This comes after the test above, so pulling a label off the
    // overlay still removes its anchor.
    if (m_dragMode == dragLabel)
        return true;
    // A copy is changed so that m_pressedAnchor keeps the values from the press. An anchor moved
    // by hand no longer counts as automatic.
    auto moved = std::make_shared<Anchor>(anchor);
    moved->m_automatic = false;
    if (m_dragMode == dragEnd)
    {
        moved->m_length = std::max<int64_t>(0, t - anchor.m_position);
    }
    else
    {
        // Dragging a region's start keeps its end fixed. For a region at 1000 with length 500, t =
        // 1200 gives length 300, and t = 1800 is cut to 1500 with length 0. Other types move as a
        // whole.
        if (isRegionType(static_cast<int>(anchor.m_type)))
        {
            const int64_t end = anchor.m_position + anchor.m_length;
            t = std::min<int64_t>(t, end);
            moved->m_length = end - t;
        }
        moved->m_position = t;
    }
    // Mouse motion within one sample or a snap changes nothing, so neither lock nor repaint is
    // needed.
    if (moved->m_position == anchor.m_position && moved->m_length == anchor.m_length)
        return true;
    // While a task changes the clip this step is left out; the next one tries again.
    if (!tryLockContent())
        return true;
    if (!holdsDraggedAnchor())
    {
        // Something else replaced the anchors (an undo): the gesture has nothing left to move.
        unlockContent();
        m_draggedAnchor = nullptr;
        m_pressedAnchor = nullptr;
        return true;
    }
    replaceAnchor(m_draggedAnchor, moved);
    unlockContent();
    m_draggedAnchor = moved;
    repaintHost({0, 0, bounds.getWidth(), bounds.getHeight()});

    if (selectionFollows)
    {
        Selection followed = m_editor->getSelection();
        followed.m_timeRange = {moved->m_position, moved->m_position + moved->m_length};
        followed.m_hasTimeRange = true;
        m_editor->setSelection(followed);
    }
    return true;
}

bool AnchorOverlay::mouseUp(const juce::MouseEvent&)
{
    if (m_draggedAnchor != nullptr && m_dragMode == dragLabel)
    {
        // The dialog edits a copy; the clip changes only when the user accepts it.
        auto edited = std::make_shared<Anchor>(*m_draggedAnchor);
        edited->m_automatic = false;
        // The dialog edits this property, so an anchor without a name gets an empty one first.
        if (!edited->hasProperty(Anchor::nameProperty))
            edited->setProperty(Anchor::nameProperty, std::string(), true);
        if (m_textEditor && m_textEditor(*edited, host))
            applyRename(m_draggedAnchor, edited);
    }
    else if (m_draggedAnchor != nullptr && m_pressedAnchor != nullptr && m_draggedAnchor != m_pressedAnchor)
        commitMove(m_pressedAnchor, m_draggedAnchor);
    m_draggedAnchor = nullptr;
    m_pressedAnchor = nullptr;
    return true;
}

// Puts the renamed copy in place of the pressed anchor as one undo step. If the clip is busy it
// tries again later and checks anew that the anchor is still there, so a rename overtaken by
// another change is dropped. Until then the old name stays visible.
void AnchorOverlay::applyRename(const std::shared_ptr<Anchor>& pressed, const std::shared_ptr<Anchor>& renamed)
{
    const auto anchors = m_anchorSupport->getAnchorList();
    if (std::find(anchors.begin(), anchors.end(), pressed) == anchors.end())
        return;
    const bool heldBefore = m_contentLock.owns_lock();
    if (!tryLockContent())
    {
        std::weak_ptr<const bool> alive = m_alive;
        juce::Timer::callAfterDelay(retryDelayMs,
                                    [this, alive, pressed, renamed]
                                    {
                                        if (alive.lock() != nullptr)
                                            applyRename(pressed, renamed);
                                    });
        return;
    }
    if (m_changeManager != nullptr)
        m_changeManager->initChange(true, localization::translate("Renamed ") +
                                              getTypeName(static_cast<int>(pressed->m_type)));
    replaceAnchor(pressed, renamed);
    if (m_changeManager != nullptr)
        m_changeManager->endChange();
    if (!heldBefore)
        unlockContent();
}

void AnchorOverlay::removeDraggedAnchor()
{
    if (m_draggedAnchor == nullptr || m_anchorSupport == nullptr)
        return;
    // The removal waits for no task.
    const bool heldBefore = m_contentLock.owns_lock();
    // On a busy clip the gesture stays as it is, so the next drag event above the overlay tries
    // again.
    if (!tryLockContent())
        return;
    {
        // A move under way is dropped: undoing the removal brings the anchor back where it was.
        if (m_pressedAnchor != nullptr && m_draggedAnchor != m_pressedAnchor)
            restorePressedAnchor();
        if (m_changeManager != nullptr)
            m_changeManager->initChange(true, localization::translate("Removed anchor"));
        // Read only now, because restoring may just have changed the list; m_draggedAnchor is then
        // the pressed anchor and is found in it.
        auto list = m_anchorSupport->getAnchorList();
        list.erase(std::remove(list.begin(), list.end(), m_draggedAnchor), list.end());
        m_anchorSupport->setAnchorList(std::move(list));
        if (m_changeManager != nullptr)
            m_changeManager->endChange();
    }
    if (!heldBefore)
        unlockContent();
    // With both cleared, the remaining drag events and the release of this gesture do nothing.
    m_draggedAnchor = nullptr;
    m_pressedAnchor = nullptr;
}

// Uses the same order as mouseDown, label before edge, so the pointer shows what a press would do.
// When nothing is hit, cursor is left untouched.
bool AnchorOverlay::getMouseCursor(const juce::Point<int>& position, juce::MouseCursor& cursor)
{
    if (!hitTest(position.x, position.y))
        return false;
    cursor = labelTextHitTest(position.x, position.y) != nullptr ? juce::MouseCursor::PointingHandCursor
                                                                 : juce::MouseCursor::LeftRightResizeCursor;
    return true;
}
} // namespace velmor

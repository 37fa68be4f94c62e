/*
 * Lines components up along one axis and lets the user drag the gaps between them. Each entry in
 * m_panels holds a wished length and the length now shown. validatePanelSizes turns the wishes
 * into shown lengths and updateLayout turns those into component bounds and splitter areas, so the
 * two run in that order after an insert, a removal, a drag step or a resize. The splitter areas
 * point into m_panels, a list whose entries keep their addresses while others come and go.
 */
#include "gui/docking/SplitPane.h"

#include <cmath>

namespace velmor::ui
{

SplitPane::SplitPane(SplitType type) : m_splitType(type) {}

void SplitPane::insertPanel(int index, juce::Component* component, ResizeMode mode, float length)
{
    const auto count = static_cast<int>(m_panels.size());
    // Negative indices count from the end: with 3 panels, -1 becomes 3 and appends, while -2
    // becomes 2 and lands before the last one. Anything further back ends up at 0.
    if (index < 0)
        index = std::max(0, count + 1 + index);
    index = std::min(index, count);
    auto at = m_panels.begin();
    std::advance(at, index);
    m_panels.insert(at, PanelInfo{component, mode, length, length});
    component->setVisible(true);
    addAndMakeVisible(component);
    validatePanelSizes();
    updateLayout();
}

bool SplitPane::removePanel(juce::Component* component)
{
    for (auto it = m_panels.begin(); it != m_panels.end(); ++it)
    {
        if (it->component == component)
        {
            // The splitter areas point into the list: forget them before the entry goes.
            m_splitterAreas.clear();
            // Splitter indices shift with the removal, so a drag in progress ends here instead of
            // carrying on with another splitter.
            m_draggedSplitter = -1;
            m_panels.erase(it);
            validatePanelSizes();
            updateLayout();
            return true;
        }
    }
    return false;
}

SplitPane::PanelInfo* SplitPane::findPanel(juce::Component* component)
{
    for (auto& panel : m_panels)
        if (panel.component == component)
            return &panel;
    return nullptr;
}

// The minimum holds even when there is no room for it, so clamped lengths can add up to more than
// the pane.
float SplitPane::clampLength(float length) const
{
    const auto low = static_cast<float>(m_minimumSize);
    const auto high = static_cast<float>(m_maximumSize);
    if (!(length >= low)) // NaN included
        return low;
    return length > high ? high : length;
}

float SplitPane::axisLength() const
{
    return static_cast<float>(m_splitType == Horizontal ? getHeight() : getWidth());
}

int SplitPane::axisCoordinate(juce::Point<int> point) const
{
    return m_splitType == Horizontal ? point.y : point.x;
}

// Reads desiredSize but does not write it, so a pane that shrinks and grows again returns to its
// earlier lengths.
void SplitPane::validatePanelSizes()
{
    if (m_panels.empty())
        return;
    const auto length = axisLength();
    // Lengths from a saved layout can be anything: a negative or non-finite wish counts as none.
    const auto wish = [](PanelInfo const& panel)
    { return std::isfinite(panel.desiredSize) && panel.desiredSize > 0.0f ? panel.desiredSize : 0.0f; };
    auto fixedSum = 0.0f;
    auto stretching = false;
    for (const auto& panel : m_panels)
    {
        if (panel.resizeMode == ResizeMode::Stretch)
            stretching = true;
        else
            fixedSum += wish(panel);
    }
    if (!stretching)
    {
        // Nothing stretches: the wishes are scaled to fill the pane; without any wish the
        // panels share it equally.
        if (fixedSum > 0.0f)
        {
            // In a pane of 600, wishes of 100 and 200 give k = 2 and lengths of 200 and 400.
            const auto k = length / fixedSum;
            for (auto& panel : m_panels)
                panel.currentSize = clampLength(wish(panel) * k);
        }
        else
        {
            const auto share = length / static_cast<float>(m_panels.size());
            for (auto& panel : m_panels)
                panel.currentSize = clampLength(share);
        }
        return;
    }
    // Beside a stretching panel the wishes are scaled down but never up. In a pane of 600, a wish
    // of 150 stays 150 and leaves 450 to stretch; a wish of 800 gives k = 0.75 and fills the 600,
    // and the stretching panel falls back to the minimum.
    const auto k = length > 0.0f && fixedSum > 0.0f ? std::min(length / fixedSum, 1.0f) : 1.0f;
    for (auto& panel : m_panels)
        panel.currentSize =
            panel.resizeMode == ResizeMode::Stretch ? clampLength(length - fixedSum) : clampLength(wish(panel) * k);
}

// Centres each splitter on the boundary between two panels and takes half its thickness from
// either side. Lengths of 200 and 400 with a thickness of 4 put the panels at 0 to 198 and 202 to
// 600, and the splitter at 198 to 202.
void SplitPane::updateLayout()
{
    const auto n = m_panels.size();
    m_splitterAreas.resize(n < 2 ? 0 : n - 1);
    auto pos = 0;
    const auto h = m_splitterThickness / 2;
    size_t i = 0;
    PanelInfo* previous = nullptr;
    for (auto& panel : m_panels)
    {
        // The fraction is dropped before pos advances, so both neighbours are placed from the same
        // whole-pixel boundary.
        const auto c = static_cast<int>(panel.currentSize);
        const auto start = i > 0 ? pos + h : pos;
        const auto end = i + 1 < n ? pos + c - h : pos + c;
        if (i > 0)
        {
            auto& splitter = m_splitterAreas[i - 1];
            splitter.bounds = m_splitType == Horizontal
                                  ? juce::Rectangle<int>(0, pos - h, getWidth(), m_splitterThickness)
                                  : juce::Rectangle<int>(pos - h, 0, m_splitterThickness, getHeight());
            splitter.before = previous;
            splitter.after = &panel;
        }
        const auto bounds = m_splitType == Horizontal ? juce::Rectangle<int>(0, start, getWidth(), end - start)
                                                      : juce::Rectangle<int>(start, 0, end - start, getHeight());
        if (panel.component->getBounds() != bounds)
            panel.component->setBounds(bounds);
        pos += c;
        previous = &panel;
        ++i;
    }
}

void SplitPane::mouseDown(juce::MouseEvent const& e)
{
    m_draggedSplitter = -1;
    for (size_t i = 0; i < m_splitterAreas.size(); ++i)
        if (m_splitterAreas[i].bounds.contains(e.getPosition()))
            m_draggedSplitter = static_cast<int>(i);
}

void SplitPane::mouseDrag(juce::MouseEvent const& e)
{
    if (m_draggedSplitter < 0 || m_draggedSplitter >= static_cast<int>(m_splitterAreas.size()))
        return;
    auto& splitter = m_splitterAreas[static_cast<size_t>(m_draggedSplitter)];
    auto* before = splitter.before;
    auto* after = splitter.after;
    if (before == nullptr)
        return;
    const auto pointer = axisCoordinate(e.getPosition());
    if (before->resizeMode == ResizeMode::Fixed)
    {
        // The ratio is the scale between the wish and the shown length; dividing by it below
        // stores the dragged length as an unscaled wish.
        const auto ratio = before->desiredSize > 0.0f ? before->currentSize / before->desiredSize : 1.0f;
        const auto old = before->currentSize;
        const auto x = static_cast<float>(pointer - axisCoordinate(before->component->getPosition()));
        before->currentSize = clampLength(x);
        if (after != nullptr)
        {
            // Whatever the left or upper panel gains, the other must give up without going below
            // its minimum. With 150 and 450 shown, dragging to 590 would leave 10; that is clamped
            // to 24, and the first panel stops at 450 - 24 + 150 = 576.
            const auto d = before->currentSize - old;
            const auto a = clampLength(after->currentSize - d);
            before->currentSize = after->currentSize - a + old;
        }
        before->desiredSize = ratio > 0.0f ? before->currentSize / ratio : before->currentSize;
    }
    else if (after != nullptr && after->resizeMode == ResizeMode::Fixed)
    {
        const auto ratio = after->desiredSize > 0.0f ? after->currentSize / after->desiredSize : 1.0f;
        const auto& bounds = after->component->getBounds();
        const auto length = m_splitType == Horizontal ? bounds.getHeight() : bounds.getWidth();
        // Measures from the pointer to the panel's far edge, which stays put: a panel from 402 to
        // 600 with the pointer at 380 gets 402 - 380 + 198 = 220.
        const auto x = static_cast<float>(axisCoordinate(bounds.getPosition()) - pointer + length);
        after->currentSize = clampLength(x);
        after->desiredSize = ratio > 0.0f ? after->currentSize / ratio : after->currentSize;
    }
    else
    {
        // Two stretching neighbours have no wish of their own to change, so this splitter stays
        // where it is.
        return;
    }
    validatePanelSizes();
    updateLayout();
}

void SplitPane::mouseUp(juce::MouseEvent const&)
{
    m_draggedSplitter = -1;
}

juce::MouseCursor SplitPane::getMouseCursor()
{
    // During a drag the resize cursor stays, even when a clamped length lets the pointer run ahead
    // of the splitter.
    auto over = m_draggedSplitter >= 0;
    if (!over)
    {
        const auto mouse =
            getLocalPoint(nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition()).roundToInt();
        for (const auto& splitter : m_splitterAreas)
            over = over || splitter.bounds.contains(mouse);
    }
    if (!over)
        return {};
    return m_splitType == Horizontal ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::LeftRightResizeCursor;
}

void SplitPane::paint(juce::Graphics& g)
{
    g.setColour(findColour(dividerColourId));
    for (const auto& splitter : m_splitterAreas)
        g.fillRect(splitter.bounds);
}

void SplitPane::resized()
{
    validatePanelSizes();
    updateLayout();
}

} // namespace velmor::ui

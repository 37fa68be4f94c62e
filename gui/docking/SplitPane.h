#pragma once

#include "gui/docking/DockableComponent.h"

#include <climits>
#include <list>
#include <vector>

namespace velmor::ui
{

/** Lays components out along one axis with a thin splitter between neighbours that the user drags
    to change their lengths. A Fixed panel keeps a length of its own, a Stretch panel takes what the
    others leave. */
class SplitPane : public DockableComponent
{
public:
    enum SplitType
    {
        Horizontal = 0, ///< stacked top to bottom; lengths are heights
        Vertical = 1    ///< side by side; lengths are widths
    };

    enum ColourIds
    {
        dividerColourId = 0x2001c00
    };

    struct PanelInfo
    {
        juce::Component* component = nullptr;
        ResizeMode resizeMode = ResizeMode::Stretch;
        float desiredSize = 0.0f;
        float currentSize = 0.0f;
    };

    struct SplitterArea
    {
        juce::Rectangle<int> bounds;
        PanelInfo* before = nullptr;
        PanelInfo* after = nullptr;
    };

    explicit SplitPane(SplitType type);

    /** Inserts before the panel at index; an index equal to the count or negative (-1) appends. */
    void insertPanel(int index, juce::Component* component, ResizeMode mode, float length);
    /** Takes the component's entry out (the component stays a child); false when it had none. */
    bool removePanel(juce::Component* component);
    PanelInfo* findPanel(juce::Component* component);
    int getNumPanels() const { return static_cast<int>(m_panels.size()); }

    /** Computes every panel's current length from the desired ones and the pane's length. */
    void validatePanelSizes();
    /** Places the panels and the splitter areas. */
    void updateLayout();

    void mouseDown(juce::MouseEvent const&) override;
    void mouseDrag(juce::MouseEvent const&) override;
    void mouseUp(juce::MouseEvent const&) override;
    juce::MouseCursor getMouseCursor() override;
    void paint(juce::Graphics&) override;
    void resized() override;

    SplitType m_splitType;
    std::vector<SplitterArea> m_splitterAreas;
    std::list<PanelInfo> m_panels;
    int m_splitterThickness = 4;
    int m_minimumSize = 24;
    int m_maximumSize = INT_MAX;
    /** Index into m_splitterAreas of the splitter being dragged, or -1. */
    int m_draggedSplitter = -1;

private:
    float clampLength(float length) const;
    float axisLength() const;
    int axisCoordinate(juce::Point<int> point) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SplitPane)
};

} // namespace velmor::ui

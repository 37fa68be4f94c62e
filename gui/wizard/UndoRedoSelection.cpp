/*
 * Shows a modal drop-down of step names and returns how many of them, counted from the top, the
 * user picked. choose opens the popup and waits in its modal loop. Moving the mouse over the list
 * sets the chosen count, which drives both the highlighted rows and the status line. A release on
 * the list ends the loop with that count, and an input attempt outside the popup ends it with 0.
 */
#include "gui/wizard/UndoRedoSelection.h"

#include "core/localization/TranslatedText.h"

#include <cmath>

namespace velmor::wizard
{

UndoRedoSelection::CommandListComponent::CommandListComponent(UndoRedoSelection& owner, juce::StringArray names)
    : m_owner(owner), m_names(std::move(names))
{
}

juce::Rectangle<int> UndoRedoSelection::CommandListComponent::preferredBounds() const
{
    auto widest = 0;
    for (auto const& name : m_names)
        widest = juce::jmax(widest, static_cast<int>(std::ceil(m_font.getStringWidthFloat(name))));
    return {0, 0, widest + 16, rowHeight * m_names.size() + 2 * topMargin};
}

void UndoRedoSelection::CommandListComponent::setChosenCount(int count)
{
    m_chosenCount = count;
    juce::String text;
    // Builds texts such as Undo 1 action or Redo 3 actions. The spaces belong to the translated
    // pieces, so a translation has to keep them.
    if (count > 0)
        text = translatedText(m_owner.m_mode == undoMode ? "Undo " : "Redo ") + juce::String(count) +
               translatedText(count == 1 ? " action" : " actions");
    m_owner.m_status.setText(text, juce::dontSendNotification);
    repaint();
}

// The cap covers the space below the last row: with 3 names, y = 3 * rowHeight gives 4, cut to 3.
// An empty list gives 0.
void UndoRedoSelection::CommandListComponent::mouseMove(juce::MouseEvent const& event)
{
    // Rows start 4 pixels down while the count divides by the row height: the margin counts as
    // the first row.
    setChosenCount(juce::jmin(event.getPosition().y / rowHeight + 1, m_names.size()));
}

void UndoRedoSelection::CommandListComponent::mouseExit(juce::MouseEvent const&)
{
    setChosenCount(0);
}

void UndoRedoSelection::CommandListComponent::mouseUp(juce::MouseEvent const& event)
{
    if (getLocalBounds().contains(event.getPosition()))
        m_owner.exitModalState(m_chosenCount);
}

void UndoRedoSelection::CommandListComponent::paint(juce::Graphics& g)
{
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
    g.setFont(m_font);
    for (auto i = 0; i < m_names.size(); ++i)
    {
        const auto y = topMargin + rowHeight * i;
        // Steps are taken in order from the top, so the rows above the pointer are highlighted
        // along with the one under it.
        if (i < m_chosenCount)
        {
            g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
            g.fillRect(1, y, juce::jmax(0, getWidth() - 2), rowHeight);
            g.setColour(findColour(juce::PopupMenu::highlightedTextColourId));
        }
        else
        {
            g.setColour(findColour(juce::PopupMenu::textColourId));
        }
        g.drawText(m_names[i], 8, y, juce::jmax(0, getWidth() - 16), rowHeight, juce::Justification::centredLeft, true);
    }
}

UndoRedoSelection::UndoRedoSelection(Mode mode, juce::StringArray const& names) : m_mode(mode)
{
    m_rows = std::make_unique<CommandListComponent>(*this, names);
    m_rows->setBounds(m_rows->preferredBounds());
    m_viewport.setScrollBarsShown(true, false, false, false);
    // False leaves ownership with m_rows; the destructor detaches the list so that the viewport
    // holds no pointer to it during teardown.
    m_viewport.setViewedComponent(m_rows.get(), false);
    addAndMakeVisible(m_viewport);
    addAndMakeVisible(m_status);
    m_status.setColour(juce::Label::backgroundColourId, findColour(juce::TextButton::buttonColourId));
    m_status.setColour(juce::Label::textColourId, findColour(juce::TextButton::textColourOffId));
    setSize(juce::jmax(200, m_rows->getWidth()), 200);
    // Widens a narrow list to the popup, which is at least 200 wide, so that the highlight spans
    // it: rows 120 wide become 200.
    m_rows->setSize(getWidth(), m_rows->getHeight());
}

UndoRedoSelection::~UndoRedoSelection()
{
    m_viewport.setViewedComponent(nullptr, false);
}

void UndoRedoSelection::paint(juce::Graphics& g)
{
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
}

void UndoRedoSelection::resized()
{
    m_viewport.setBounds(0, 0, getWidth(), juce::jmax(0, getHeight() - 20));
    m_status.setBounds(0, getHeight() - 20, getWidth(), 20);
}

void UndoRedoSelection::inputAttemptWhenModal()
{
    exitModalState(0);
}

int UndoRedoSelection::choose(juce::Component* anchor, Mode mode, juce::StringArray const& names)
{
    UndoRedoSelection popup(mode, names);
    popup.addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow);
    popup.setVisible(true);
    popup.enterModalState(false);
    popup.toFront(false);
    if (anchor != nullptr)
    {
        const auto area = anchor->getScreenBounds();
        popup.setTopLeftPosition(area.getX(), area.getBottom());
    }
    // Messages are still dispatched while this waits, so other code may run before it returns.
    return popup.runModalLoop();
}

} // namespace velmor::wizard

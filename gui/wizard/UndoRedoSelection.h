#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmor::wizard
{

/** The drop-down below an undo or redo button: the step names, newest first; the rows from the
    top down to the one under the mouse are chosen, a status line counts them, and a click ends
    the modal state with that count (0 for a click outside). */
class UndoRedoSelection : public juce::Component
{
public:
    enum Mode
    {
        undoMode = 0,
        redoMode = 1 ///< every value other than 0 counts as redo
    };

    /** The rows. */
    class CommandListComponent : public juce::Component
    {
    public:
        static constexpr int rowHeight = 18;
        static constexpr int topMargin = 4;

        CommandListComponent(UndoRedoSelection& owner, juce::StringArray names);

        void mouseMove(juce::MouseEvent const&) override;
        void mouseExit(juce::MouseEvent const&) override;
        void mouseUp(juce::MouseEvent const&) override;
        void paint(juce::Graphics&) override;

        /** As wide as the widest name plus 16, as high as the rows plus 8. */
        juce::Rectangle<int> preferredBounds() const;
        int getChosenCount() const { return m_chosenCount; }
        juce::StringArray const& getNames() const { return m_names; }

    private:
        void setChosenCount(int count);

        UndoRedoSelection& m_owner;
        juce::Font m_font{14.4f};
        juce::StringArray m_names;
        int m_chosenCount = 0;
    };

    UndoRedoSelection(Mode mode, juce::StringArray const& names);
    ~UndoRedoSelection() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void inputAttemptWhenModal() override;

    juce::Label& getStatusLabel() { return m_status; }
    CommandListComponent& getRowList() { return *m_rows; }
    juce::Viewport& getViewport() { return m_viewport; }

    /** Shows the drop-down below anchor, waits for the user and returns the number of steps
        chosen, 0 when none. */
    static int choose(juce::Component* anchor, Mode mode, juce::StringArray const& names);

private:
    Mode m_mode;
    juce::Label m_status;
    juce::Viewport m_viewport;
    std::unique_ptr<CommandListComponent> m_rows;
};

} // namespace velmor::wizard

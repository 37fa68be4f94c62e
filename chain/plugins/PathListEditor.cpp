/*
 * Shows a list of folders in a list box and changes it through six buttons and double-clicks. The
 * vector of folders is the single source for the rows, so code that changes it must afterwards
 * tell the list box to update. Edits stay inside the component until the OK button joins the
 * folders and passes them to the listeners. Both OK and Cancel merely hide the component; its
 * owner decides when it is destroyed.
 */
#include "chain/plugins/PathListEditor.h"

#include "core/localization/TranslatedText.h"
#include "gui/themes/BaseTheme.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/IconButton.h"

using velmor::ui::BaseTheme;
using velmor::ui::IconButton;

namespace velmor
{
namespace
{
std::unique_ptr<IconButton> iconButton(const char* name, juce::CharPointer_UTF8 icon, const char* text,
                                       const char* tooltip, int joinedEdges)
{
    // The tooltip is translated here, so callers pass the untranslated text. With a null text the
    // button keeps its icon alone, because the text style flag is then never added.
    auto button = std::make_unique<IconButton>(name, translatedText(tooltip));
    button->setIconText(juce::String(icon));
    if (text != nullptr)
    {
        button->setButtonText(translatedText(text));
        button->setFlags(button->getFlags() | IconButton::styleText);
    }
    button->setConnectedEdges(joinedEdges);
    return button;
}
} // namespace

PathListEditor::PathListEditor(const juce::String& folders)
{
    juce::StringArray pieces;
    // The quote argument keeps a semicolon inside double quotes from splitting a folder. Empty
    // pieces are skipped below, so "a;;b;" gives two rows, a and b, in that order.
    pieces.addTokens(folders, ";", "\"");
    for (const auto& piece : pieces)
        if (piece.isNotEmpty())
            m_folders.push_back(piece);

    m_list = std::make_unique<juce::ListBox>(juce::String(), this);
    addAndMakeVisible(*m_list);
    m_ok = std::make_unique<juce::TextButton>(translatedText("OK"));
    m_cancel = std::make_unique<juce::TextButton>(translatedText("Cancel"));
    using B = juce::Button;
    m_down = iconButton("", FontAwesomeIcons::CHEVRON_DOWN, nullptr, "Move folder down in list",
                        B::ConnectedOnLeft | B::ConnectedOnTop);
    m_up = iconButton("", FontAwesomeIcons::CHEVRON_UP, nullptr, "Move folder up in list",
                      B::ConnectedOnLeft | B::ConnectedOnRight | B::ConnectedOnTop);
    m_remove = iconButton("removeButton", FontAwesomeIcons::MINUS, "-", "Removes the selected VST folder",
                          B::ConnectedOnLeft | B::ConnectedOnRight | B::ConnectedOnTop);
    m_add = iconButton("addButton", FontAwesomeIcons::PLUS, "+", "Adds a new VST folder",
                       B::ConnectedOnRight | B::ConnectedOnTop);
    // The casts give the braced list one element type; a range-for cannot deduce it from a mix of
    // text and icon button pointers.
    for (juce::Button* button : {static_cast<juce::Button*>(m_ok.get()), static_cast<juce::Button*>(m_cancel.get()),
                                 static_cast<juce::Button*>(m_down.get()), static_cast<juce::Button*>(m_up.get()),
                                 static_cast<juce::Button*>(m_remove.get()), static_cast<juce::Button*>(m_add.get())})
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }
}

// Defined here because the header only forward-declares IconButton, and destroying the unique
// pointers needs the complete type.
PathListEditor::~PathListEditor() = default;

juce::Button& PathListEditor::getOkButton()
{
    return *m_ok;
}
juce::Button& PathListEditor::getCancelButton()
{
    return *m_cancel;
}
juce::Button& PathListEditor::getAddButton()
{
    return *m_add;
}
juce::Button& PathListEditor::getRemoveButton()
{
    return *m_remove;
}
juce::Button& PathListEditor::getUpButton()
{
    return *m_up;
}
juce::Button& PathListEditor::getDownButton()
{
    return *m_down;
}

void PathListEditor::paint(juce::Graphics& g)
{
    // Under a look-and-feel that is not a BaseTheme nothing is painted here.
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
}

void PathListEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    // At 600 by 400 the list is 568 by 336 and ends at y 352, exactly where the icon buttons begin
    // (400 - 48). That shared edge is why they are flagged as connected on top.
    m_list->setBounds(16, 16, std::max(0, w - 32), std::max(0, h - 64));
    m_ok->setBounds(16, h - 40, 96, 28);
    m_cancel->setBounds(120, h - 40, 96, 28);
    // The four icon buttons abut from right to left in steps of 32, with the first one ending at
    // the list's right edge. A changed width or order must be matched by the connected edges set
    // in the constructor.
    m_down->setBounds(w - 48, h - 48, 32, 28);
    m_up->setBounds(w - 80, h - 48, 32, 28);
    m_remove->setBounds(w - 112, h - 48, 32, 28);
    m_add->setBounds(w - 144, h - 48, 32, 28);
}

void PathListEditor::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // A list box may ask for rows past the end of the model, so the index is checked before the
    // vector is read.
    if (row < 0 || row >= getNumRows())
        return;
    if (selected)
    {
        g.fillAll(findColour(BaseTheme::highlightColourId));
        g.setColour(juce::Colours::black);
    }
    else
    {
        g.setColour(juce::Colours::white);
    }
    g.drawText(m_folders[static_cast<size_t>(row)], 4, 0, std::max(0, width - 8), height,
               juce::Justification::centredLeft, true);
}

void PathListEditor::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    if (row < 0 || row >= getNumRows())
        return;
    // An empty answer means the user cancelled, and the row then keeps its old folder.
    const auto chosen = m_chooseFolder();
    if (chosen.isNotEmpty())
        m_folders[static_cast<size_t>(row)] = chosen;
    m_list->updateContent();
    repaint();
}

void PathListEditor::buttonClicked(juce::Button* button)
{
    if (button == m_ok.get())
    {
        // Listeners are told before the component hides. An emptied list is reported too, as an
        // empty text.
        const auto text = juce::StringArray(m_folders.data(), static_cast<int>(m_folders.size())).joinIntoString(";");
        for (auto* listener : m_listeners)
            listener->pathListChanged(text);
        setVisible(false);
        return;
    }
    if (button == m_cancel.get())
    {
        setVisible(false);
        return;
    }
    // The row is -1 when nothing is selected; the range tests below then turn up, down and remove
    // into no-ops, while add still works.
    const int row = m_list->getSelectedRow(0);
    const int count = getNumRows();
    if (button == m_up.get() && row > 0 && row < count)
    {
        // The selection follows the moved folder, so repeated clicks carry it further. With row 2
        // selected, entries 2 and 1 swap and row 1 becomes selected; at row 0 the test above fails
        // and nothing moves.
        std::swap(m_folders[static_cast<size_t>(row)], m_folders[static_cast<size_t>(row - 1)]);
        m_list->selectRow(row - 1, false, true);
    }
    else if (button == m_down.get() && row >= 0 && row < count - 1)
    {
        std::swap(m_folders[static_cast<size_t>(row)], m_folders[static_cast<size_t>(row + 1)]);
        m_list->selectRow(row + 1, false, true);
    }
    else if (button == m_remove.get() && row >= 0 && row < count)
    {
        m_folders.erase(m_folders.begin() + row);
    }
    else if (button == m_add.get())
    {
        const auto chosen = m_chooseFolder();
        if (chosen.isNotEmpty())
            m_folders.push_back(chosen);
    }
    m_list->updateContent();
    repaint();
}

juce::String PathListEditor::chooseWithSystemDialog()
{
    juce::FileChooser chooser(translatedText("Import Folder"), juce::File(), juce::String(), true, false, nullptr);
    // Blocks until the dialog is closed. Cancelling yields an empty string, which both callers
    // take as "no change".
    if (!chooser.showDialog(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                            nullptr))
        return {};
    return chooser.getResult().getFullPathName();
}
} // namespace velmor

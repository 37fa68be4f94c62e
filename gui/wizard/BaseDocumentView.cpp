/*
 * Supplies the defaults and shared dialogs of a document view. The defaults describe a view with
 * no file, no menu and no changes, so queryClose lets it close without asking; a view with
 * editable content has to override isContentModified for the save question to appear. That
 * question goes through the virtual askYesNoCancel. showUndoRedoSelection turns a choice from a
 * list into one undo or redo call.
 */
#include "gui/wizard/BaseDocumentView.h"

#include "core/localization/TranslatedText.h"
#include "core/undo/ChangeManager.h"
#include "gui/menus/AbstractMenuItem.h"

using velmor::translatedText;

using velmor::ui::AbstractMenuItem;

namespace velmor::wizard
{

std::unique_ptr<AbstractMenuItem> BaseDocumentView::createMenu()
{
    return nullptr;
}

bool BaseDocumentView::queryClose()
{
    if (!isContentModified())
        return true;
    // The name goes in after translation, so a translation can place it freely but must keep the
    // #NAME# mark.
    const auto message = translatedText("Save changes to #NAME#?").replace("#NAME#", getName());
    switch (askYesNoCancel(translatedText("You might lose some changes!"), message))
    {
    case answerYes:
        // A false result keeps the view open, just as cancelling does.
        return saveToDefault();
    case answerNo:
        return true;
    default:
        return false;
    }
}

juce::File BaseDocumentView::getSourceFile()
{
    return juce::File();
}

bool BaseDocumentView::isContentModified()
{
    return false;
}

bool BaseDocumentView::createDynamicItems(AbstractMenuItem*, juce::String const&)
{
    return false;
}

juce::Array<int> BaseDocumentView::getToolbarItems()
{
    return {};
}

void BaseDocumentView::notifyContentChanged()
{
    m_contentListeners.call([this](Listener& listener) { listener.documentContentChanged(this); });
}

BaseDocumentView::Answer BaseDocumentView::askYesNoCancel(juce::String const& title, juce::String const& message)
{
    const auto result = juce::AlertWindow::showYesNoCancelBox(juce::MessageBoxIconType::QuestionIcon, title, message,
                                                              juce::String(), juce::String(), juce::String(), this);
    // Any result but 1 and 2 counts as cancel, which in queryClose leaves the view open.
    return result == 1 ? answerYes : result == 2 ? answerNo : answerCancel;
}

bool BaseDocumentView::askOkCancel(juce::String const& title, juce::String const& message)
{
    return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, title, message, juce::String(),
                                              juce::String(), this);
}

void BaseDocumentView::showUndoRedoSelection(juce::Component* anchor, velmor::ChangeManager* manager,
                                             UndoRedoSelection::Mode mode)
{
    if (manager == nullptr)
        return;
    const auto redo = mode != UndoRedoSelection::undoMode;
    // The manager lists the step it acts on first last; the drop-down shows it at the top.
    juce::StringArray names;
    // Steps listed as A, B, C become C, B, A; choosing the second row returns 2 and leads to
    // undo(2) or redo(2).
    for (auto const& name : redo ? manager->getRedoNames() : manager->getUndoNames())
        names.insert(0, juce::String::fromUTF8(name.c_str()));
    const auto count =
        UndoRedoSelection::choose(anchor, redo ? UndoRedoSelection::redoMode : UndoRedoSelection::undoMode, names);
    if (count <= 0)
        return;
    if (redo)
        manager->redo(count);
    else
        manager->undo(count);
}

} // namespace velmor::wizard

#pragma once

#include "core/types/ListenerList.h"
#include "gui/docking/DockableComponent.h"
#include "gui/menus/AbstractMenuItem.h"
#include "gui/wizard/UndoRedoSelection.h"

#include <list>
#include <memory>

namespace velmor
{
class ChangeManager;
}

namespace velmor::wizard
{

class BaseDocumentView;

/** What shows documents: the main window's content. */
class BaseDocumentViewContainer
{
public:
    virtual ~BaseDocumentViewContainer() = default;
    virtual void documentNameUpdated() {}
    virtual bool closeDocument(BaseDocumentView*) = 0;
    virtual std::list<BaseDocumentView*> getDocumentViews() = 0;
};

/** A document shown in the main window's dock. */
class BaseDocumentView : public velmor::ui::DockableComponent
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void documentContentChanged(BaseDocumentView*) = 0;
    };

    /** Answers of askYesNoCancel, as the framework's alert boxes return them. */
    enum Answer
    {
        answerCancel = 0,
        answerYes = 1,
        answerNo = 2
    };

    BaseDocumentView() = default;
    ~BaseDocumentView() override = default;

    virtual std::unique_ptr<velmor::ui::AbstractMenuItem> createMenu();
    /** Whether the view may close: unmodified content closes at once, otherwise the user is
        asked whether to save. */
    virtual bool queryClose();
    virtual juce::File getSourceFile();
    virtual bool isContentModified();
    virtual void updateCommandStatus() {}
    virtual bool saveToDefault() = 0;
    virtual bool createDynamicItems(velmor::ui::AbstractMenuItem*, juce::String const&);
    /** Ids of the toolbar items the view brings, for the host's toolbar item factory. */
    virtual juce::Array<int> getToolbarItems();
    /** Tells every content listener, in registration order. */
    virtual void notifyContentChanged();

    void addContentListener(Listener* listener) { m_contentListeners.add(listener); }
    void removeContentListener(Listener* listener) { m_contentListeners.remove(listener); }

    void setContainer(BaseDocumentViewContainer* container) { m_container = container; }
    BaseDocumentViewContainer* getContainer() const { return m_container; }

    /** Shows the drop-down of the manager's undo (or redo) steps below anchor and undoes (or
        redoes) as many steps as the user chooses, after the drop-down has closed. */
    static void showUndoRedoSelection(juce::Component* anchor, velmor::ChangeManager* manager,
                                      velmor::wizard::UndoRedoSelection::Mode mode);

protected:
    /** A modal yes/no/cancel question with the question icon. */
    virtual Answer askYesNoCancel(juce::String const& title, juce::String const& message);
    /** A modal OK/cancel question; true for OK. */
    virtual bool askOkCancel(juce::String const& title, juce::String const& message);

private:
    BaseDocumentViewContainer* m_container = nullptr;
    velmor::ListenerList<Listener> m_contentListeners;
};

} // namespace velmor::wizard

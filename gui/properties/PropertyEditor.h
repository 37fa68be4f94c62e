#pragma once

#include "core/properties/BasePropertyRepresentation.h"
#include "core/properties/PropertyContainer.h"
#include "core/types/ListenerList.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <list>
#include <memory>
#include <vector>

namespace velmor::ui
{

/** A page that writes its edits into its container when applied. */
class PropertyPageComponent : public juce::Component
{
public:
    virtual void apply() = 0;
};

/** A page of rows built from property representations: text fields (editable lists when the
    representation has preset texts), choice lists, icon buttons and section headers. The rows
    show the container's values and follow its changes; edits reach the container only when
    applied (Apply, OK or Return). A text that does not read as a value of the property's type
    is not written: the field shows the held value again, outlined as refused. */
class PropertyEditor : public PropertyPageComponent,
                       public juce::Button::Listener,
                       public juce::KeyListener,
                       public velmor::PropertyContainer::Listener
{
public:
    enum UsageMode
    {
        pageMode = 0,    ///< own window or panel; closing hides the page
        modalMode = 1,   ///< modal dialog; closing ends the modal state with 1 (OK) or 2 (Cancel)
        embeddedMode = 2 ///< inside another component: no buttons, no background
    };

    enum ColourIds
    {
        refusedOutlineColourId = 0x2001f00
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onApply(PropertyEditor* editor, velmor::PropertyContainer* container) = 0;
        virtual void onDisplayedValueChanged(PropertyEditor* editor, int id, const velmor::Variant& value) {}
    };

    PropertyEditor(const juce::String& name, velmor::PropertyContainer* container, UsageMode mode);
    ~PropertyEditor() override;

    void addRepresentation(std::shared_ptr<velmor::BasePropertyRepresentation> representation);
    void addRepresentations(const velmor::PropertyRepresentationList& representations);
    void removeAllRows();
    void updateLayout();
    void setAutoResize(bool autoResize) { m_autoResize = autoResize; }

    void apply() override;
    /** Drops what was not applied: every control shows its container's value again. */
    void revert();
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    virtual void displayValueChanged(int id, const velmor::Variant& value);

    /** The control of the first row for the property, or null. */
    juce::Component* getControlFor(int propertyId) const;
    juce::TextButton* getOkButton() const { return m_okButton.get(); }
    juce::TextButton* getCancelButton() const { return m_cancelButton.get(); }
    juce::TextButton* getApplyButton() const { return m_applyButton.get(); }
    UsageMode getUsageMode() const { return m_mode; }
    /** 1 after OK or Return, 2 after Cancel, Escape or the close box, 0 while open. */
    int getResult() const { return m_result; }

    /** Runs the page as a modal dialog and returns 1 (OK, Return) or 2 (Cancel, Escape, the
        close box, or the dialog ended any other way, such as its window being hidden). With a
        listener, the Apply button shows and applies without closing. */
    static int showModalDialog(const juce::String& title, velmor::PropertyContainer* container,
                               juce::Component* focusOwner, const velmor::PropertyRepresentationList& representations,
                               Listener* listener = nullptr);

    void buttonClicked(juce::Button* button) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    using juce::Component::keyPressed;
    void propertyChanged(int id, const velmor::Variant& value) override;
    void userTriedToCloseWindow() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    class Row;

protected:
    /** The two halves of apply, for a page that acts on the values before its listeners hear. */
    void commitRows();
    void notifyApplied();

private:
    void close(int result);

    velmor::PropertyContainer* m_container;
    std::vector<std::unique_ptr<Row>> m_rows;
    velmor::ListenerList<Listener> m_listeners;
    std::unique_ptr<juce::TextButton> m_okButton;
    std::unique_ptr<juce::TextButton> m_cancelButton;
    std::unique_ptr<juce::TextButton> m_applyButton;
    UsageMode m_mode;
    bool m_autoResize;
    int m_result = 0;
};

} // namespace velmor::ui

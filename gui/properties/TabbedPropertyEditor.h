#pragma once

#include "core/properties/BasePropertyRepresentation.h"
#include "core/types/ListenerList.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmor::ui
{

/** Several property pages as tabs above one row of OK, Cancel and Apply; applying applies
    every tab that is a property page at once. */
class TabbedPropertyEditor : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onApply(TabbedPropertyEditor* editor) = 0;
    };

    TabbedPropertyEditor();
    ~TabbedPropertyEditor() override;

    /** An embedded property page for the container, owned by the tabs. */
    void addPage(const juce::String& name, velmor::PropertyContainer* container,
                 const velmor::PropertyRepresentationList& representations);
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    void apply();

    /** 1 after OK, 2 after Cancel, 0 while open or after the close box. */
    int getResult() const { return m_result; }

    juce::TabbedComponent& getTabs() { return *m_tabs; }
    juce::TextButton& getOkButton() { return *m_okButton; }
    juce::TextButton& getCancelButton() { return *m_cancelButton; }
    juce::TextButton& getApplyButton() { return *m_applyButton; }

    void userTriedToCloseWindow() override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

private:
    void close(int result);

    velmor::ListenerList<Listener> m_listeners;
    std::unique_ptr<juce::TabbedComponent> m_tabs;
    std::unique_ptr<juce::TextButton> m_applyButton;
    std::unique_ptr<juce::TextButton> m_okButton;
    std::unique_ptr<juce::TextButton> m_cancelButton;
    int m_result = 0;
};

} // namespace velmor::ui

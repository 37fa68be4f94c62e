/*
 * Builds a dialog that stacks property pages as tabs over one shared row of buttons. The pages are
 * made in embedded mode and so bring no buttons of their own; a click on the shared row goes to
 * handleDialogButton, which is given apply and close as callbacks. Applying writes the pages into
 * their containers before the listeners are told, and cancelling makes the pages show their
 * containers' values again.
 */
#include "gui/properties/TabbedPropertyEditor.h"

#include "core/localization/Translator.h"
#include "gui/properties/DialogButtons.h"
#include "gui/properties/PropertyEditor.h"
#include "gui/themes/BaseTheme.h"

#include <algorithm>

namespace velmor::ui
{

TabbedPropertyEditor::TabbedPropertyEditor()
{
    m_tabs = std::make_unique<juce::TabbedComponent>(juce::TabbedButtonBar::TabsAtTop);
    m_tabs->setTabBarDepth(30);
    addAndMakeVisible(*m_tabs);
    const auto makeButton = [this](const char* text)
    {
        auto button =
            std::make_unique<juce::TextButton>(juce::String::fromUTF8(velmor::localization::translate(text).c_str()));
        button->addListener(this);
        addAndMakeVisible(*button);
        return button;
    };
    m_applyButton = makeButton("Apply");
    m_okButton = makeButton("OK");
    m_cancelButton = makeButton("Cancel");
    // The size comes last because it leads to resized(), which uses the tabs and all three
    // buttons.
    setSize(720, 580);
}

TabbedPropertyEditor::~TabbedPropertyEditor() = default;

void TabbedPropertyEditor::addPage(const juce::String& name, velmor::PropertyContainer* container,
                                   const velmor::PropertyRepresentationList& representations)
{
    auto* page = new PropertyEditor(name, container, PropertyEditor::embeddedMode);
    page->addRepresentations(representations);
    m_tabs->addTab(name, juce::Colour(0x1affffff), page, true);
}

void TabbedPropertyEditor::addListener(Listener* listener)
{
    m_listeners.add(listener);
}

void TabbedPropertyEditor::removeListener(Listener* listener)
{
    m_listeners.remove(listener);
}

void TabbedPropertyEditor::apply()
{
    for (int i = 0; i < m_tabs->getNumTabs(); ++i)
        if (auto* page = dynamic_cast<PropertyPageComponent*>(m_tabs->getTabContentComponent(i)))
            page->apply();
    m_listeners.call([this](Listener& listener) { listener.onApply(this); });
}

void TabbedPropertyEditor::close(int result)
{
    m_result = result;
    // Cancel drops the edits of every page, so that the dialog shown again starts from the containers.
    if (result == 2)
        for (int i = 0; i < m_tabs->getNumTabs(); ++i)
            if (auto* page = dynamic_cast<PropertyEditor*>(m_tabs->getTabContentComponent(i)))
                page->revert();
    // With false, the dialog also counts as modal while another modal component lies in front of
    // it. A dialog shown without a modal state is just hidden.
    if (isCurrentlyModal(false))
        exitModalState(result);
    else
        setVisible(false);
}

void TabbedPropertyEditor::userTriedToCloseWindow()
{
    setVisible(false);
}

void TabbedPropertyEditor::paint(juce::Graphics& g)
{
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
}

void TabbedPropertyEditor::resized()
{
    const int width = std::max(0, getWidth() - 32);
    const int height = std::max(0, getHeight() - 32);
    const int b = std::min(28, height);
    m_tabs->setBounds(16, 16, width, std::max(0, height - b - 16));
    int x = 16;
    const int right = 16 + width;
    for (auto* button : {m_okButton.get(), m_cancelButton.get(), m_applyButton.get()})
    {
        // A button gets at most 116 pixels of what is left before the margin. At 720 pixels wide
        // they start at 16, 140 and 264; in a narrow dialog the last ones shrink, down to zero
        // width, instead of running over the edge.
        const int w = std::max(0, std::min(116, right - x));
        button->setBounds(x, getHeight() - b - 16, w, b);
        x = std::min(right, x + w + 8);
    }
}

void TabbedPropertyEditor::buttonClicked(juce::Button* button)
{
    handleDialogButton(
        button, m_okButton.get(), m_cancelButton.get(), m_applyButton.get(), [this] { apply(); },
        [this](int result) { close(result); });
}

} // namespace velmor::ui

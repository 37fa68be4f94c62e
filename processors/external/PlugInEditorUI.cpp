/*
 * Keeps the panel and the plug-in's editor at one size: the constructor takes the editor's size,
 * and childBoundsChanged repeats this whenever the editor resizes itself. A panel without an
 * editor stays as the base class made it.
 */
#include "processors/external/PlugInEditorUI.h"

#include <algorithm>

namespace velmor::audio
{
PlugInEditorUI::PlugInEditorUI(BaseAudioProcessor* processor, std::unique_ptr<juce::Component> editor)
    : ProcessorUI(processor), m_editor(std::move(editor))
{
    getResizer().setVisible(false);
    if (m_editor != nullptr)
    {
        setName(m_editor->getName().isNotEmpty() ? m_editor->getName() : getName());
        m_editor->setTopLeftPosition(0, 0);
        addAndMakeVisible(*m_editor);
        setSize(std::max(1, m_editor->getWidth()), std::max(1, m_editor->getHeight()));
    }
}

PlugInEditorUI::~PlugInEditorUI()
{
    m_editor.reset();
}

void PlugInEditorUI::resized()
{
    ProcessorUI::resized();
    getResizer().setVisible(false);
}

void PlugInEditorUI::childBoundsChanged(juce::Component* child)
{
    if (child != m_editor.get() || m_editor == nullptr)
        return;
    // Moving the editor makes JUCE call childBoundsChanged again from within; that inner call
    // finds it at the origin, so the recursion ends there.
    if (m_editor->getPosition() != juce::Point<int>())
        m_editor->setTopLeftPosition(0, 0);
    setSize(std::max(1, m_editor->getWidth()), std::max(1, m_editor->getHeight()));
}

void PlugInEditorUI::onPropertyChanged(int id, const Variant& value)
{
    if (id == widthPropertyId || id == heightPropertyId)
        return;
    ProcessorUI::onPropertyChanged(id, value);
}
} // namespace velmor::audio

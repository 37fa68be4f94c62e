#pragma once

#include "gui/panels/ProcessorUI.h"

#include <memory>

namespace velmor::audio
{
/** The panel of an external plug-in: the plug-in's own editor (or the stand-in the wrapper
    made for it) as its only child, the panel always the editor's size. The editor draws and
    sizes itself, so the panel has no header, grip or controls of its own. */
class PlugInEditorUI : public ProcessorUI
{
public:
    PlugInEditorUI(BaseAudioProcessor* processor, std::unique_ptr<juce::Component> editor);
    /** The editor goes first, while the plug-in it shows still exists. */
    ~PlugInEditorUI() override;

    void updateParameterControls() override {}
    void resized() override;
    void childBoundsChanged(juce::Component* child) override;

    juce::Component* getEditor() const { return m_editor.get(); }

protected:
    /** The stored panel size does not apply: the editor decides it. */
    void onPropertyChanged(int id, const Variant& value) override;

private:
    std::unique_ptr<juce::Component> m_editor;
};
} // namespace velmor::audio

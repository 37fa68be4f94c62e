#pragma once

#include "core/files/FileFilter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <list>
#include <memory>

namespace velmor::audio
{
class BaseAudioProcessor;
}

namespace velmor::audio
{
class TransportPanelComponent;
} // namespace velmor::audio

namespace velmor::ui
{
/** The content of a processor window: the processor's editor panel at the top and the transport
    strip below it. Play, stop, bypass and close reach a target, which plays the preview and, in
    the apply mode, receives the processor when the window closes. */
class ApplyProcessorComponent : public juce::Component, public juce::KeyListener
{
public:
    using Processor = std::shared_ptr<velmor::audio::BaseAudioProcessor>;

    /** Receives the window's preview and apply requests; editor is the editor panel. */
    class TargetListener
    {
    public:
        virtual ~TargetListener() = default;
        /** The window was closed in the apply mode. */
        virtual void applyProcessor(juce::Component* editor, Processor processor) {}
        virtual void previewProcessor(juce::Component* editor, Processor processor, bool bypass) = 0;
        /** targetReplaced: the window moved to another target. */
        virtual void stopPreviewProcessor(juce::Component* editor, Processor processor, bool targetReplaced) = 0;
        /** The window is going; the editor still exists. */
        virtual void componentClosed(juce::Component* editor, Processor processor) {}
        virtual void bypassModeChanged(juce::Component* editor, Processor processor, bool bypass) = 0;
    };

    static constexpr int minimumWidth = 280;
    static constexpr int transportHeight = 44;

    /** The editor is the processor's editor panel; it keeps its own bounds at the origin. */
    ApplyProcessorComponent(Processor processor, std::shared_ptr<juce::Component> editor);
    ~ApplyProcessorComponent() override;

    /** The old target is told to stop; the buttons start again from stop. */
    void setTarget(TargetListener* target);
    TargetListener* getTarget() const { return m_target; }
    void setApplyMode(bool apply) { m_apply = apply; }
    bool isApplyMode() const { return m_apply; }

    void play();
    void stop();
    /** Applies the processor in the apply mode, then hides the panel, which closes its window. */
    void process();

    /** The file types of the hosted plug-in's preset files; none for other processors. */
    std::list<velmor::files::FileFilter> getPresetFileFilters() const;

    juce::Component* getEditor() const { return m_editor.get(); }
    const Processor& getProcessor() const { return m_processor; }
    velmor::audio::TransportPanelComponent& getTransportPanel() const { return *m_transport; }

    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    using juce::Component::keyPressed;
    void paint(juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged(juce::Component* child) override;
    void visibilityChanged() override;

private:
    std::unique_ptr<velmor::audio::TransportPanelComponent> m_transport;
    std::shared_ptr<juce::Component> m_editor;
    Processor m_processor;
    bool m_apply = false;
    int m_editorWidth = 0;
    int m_editorHeight = 0;
    TargetListener* m_target = nullptr;

    bool isPlaying() const;
    void takeEditorSize();
};
} // namespace velmor::ui

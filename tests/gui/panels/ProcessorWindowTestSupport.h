#pragma once

// Stand-ins for the processor window tests and the gallery: an editor panel, a processor, a
// processor that hosts the test VST3 plug-in, and a target that records what it is told.

#include "dsp/processor/BaseAudioProcessor.h"
#include "gui/panels/ApplyProcessorComponent.h"
#include "gui/panels/HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace zelvane::test
{
/** A plain editor panel: a labelled box of a given size. */
class StandInEditor : public juce::Component
{
public:
    StandInEditor(int width, int height) { setSize(width, height); }
    void paint(juce::Graphics& g) override
    {
        g.setColour(juce::Colour(0xff2d5f8b));
        g.fillRoundedRectangle(getLocalBounds().reduced(8).toFloat(), 6.0f);
        g.setColour(juce::Colours::white);
        g.drawText("Editor panel", getLocalBounds(), juce::Justification::centred);
    }
};

class StandInProcessor : public velmor::audio::BaseAudioProcessor
{
public:
    explicit StandInProcessor(int processingKind = velmor::audio::ProcessingInfo::streaming) : m_kind(processingKind) {}
    std::string getName() const override { return "Stand-in"; }
    velmor::audio::ProcessingInfo getProcessingInfo() const override
    {
        velmor::audio::ProcessingInfo info;
        info.processingKind = m_kind;
        return info;
    }

private:
    int m_kind;
};

/** A processor that says it hosts a plug-in of a format, with or without an instance. */
class HostedStandIn : public StandInProcessor, public velmor::audio::HostedPlugin
{
public:
    HostedStandIn(int formatCode, std::unique_ptr<juce::AudioPluginInstance> instance = nullptr)
        : m_formatCode(formatCode), m_instance(std::move(instance))
    {
    }
    juce::AudioPluginInstance* getPluginInstance() const override { return m_instance.get(); }
    int getPluginFormatCode() const override { return m_formatCode; }

private:
    int m_formatCode;
    std::unique_ptr<juce::AudioPluginInstance> m_instance;
};

/** The test plug-in, instantiated through the VST3 format; null with the error in error. */
inline std::unique_ptr<juce::AudioPluginInstance> loadTestPlugin(juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, ZELVANE_TEST_PLUGIN);
    if (types.isEmpty())
    {
        error = "no plug-in in " + juce::String(ZELVANE_TEST_PLUGIN);
        return nullptr;
    }
    return format.createInstanceFromDescription(*types[0], 44100.0, 512, error);
}

/** Every call a window makes on its target, as text, in order. */
class RecordingTarget : public velmor::ui::ApplyProcessorComponent::TargetListener
{
public:
    std::vector<std::string> calls;
    juce::Component* expectedEditor = nullptr;
    const velmor::audio::BaseAudioProcessor* expectedProcessor = nullptr;
    /** Whether the editor was still a live component when componentClosed came. */
    bool editorAliveAtClose = false;

    void applyProcessor(juce::Component* editor, velmor::ui::ApplyProcessorComponent::Processor processor) override
    {
        record("apply", editor, processor);
    }
    void previewProcessor(juce::Component* editor, velmor::ui::ApplyProcessorComponent::Processor processor,
                          bool bypass) override
    {
        record(bypass ? "preview bypass" : "preview", editor, processor);
    }
    void stopPreviewProcessor(juce::Component* editor, velmor::ui::ApplyProcessorComponent::Processor processor,
                              bool targetReplaced) override
    {
        record(targetReplaced ? "stop replaced" : "stop", editor, processor);
    }
    void componentClosed(juce::Component* editor, velmor::ui::ApplyProcessorComponent::Processor processor) override
    {
        editorAliveAtClose = editor != nullptr && editor->getWidth() > 0;
        record("closed", editor, processor);
    }
    void bypassModeChanged(juce::Component* editor, velmor::ui::ApplyProcessorComponent::Processor processor,
                           bool bypass) override
    {
        record(bypass ? "bypass on" : "bypass off", editor, processor);
    }

private:
    void record(std::string call, juce::Component* editor,
                const velmor::ui::ApplyProcessorComponent::Processor& processor)
    {
        if (editor != expectedEditor)
            call += " (other editor)";
        if (processor.get() != expectedProcessor)
            call += " (other processor)";
        calls.push_back(call);
    }
};
} // namespace zelvane::test

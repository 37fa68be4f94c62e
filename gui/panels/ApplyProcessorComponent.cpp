/*
 * Stacks a processor's editor above a transport strip and passes preview and apply requests to one
 * target at a time. The play button's toggle state is the only record here of a running preview:
 * play and stop set it before they call the target, and the space key, hiding and destruction read
 * it. Size flows from the editor to this component, which follows each change of the editor's
 * bounds. The target is held as a plain pointer, so it must outlive this component or be replaced
 * while it still exists.
 */
#include "gui/panels/ApplyProcessorComponent.h"

#include "core/editing/EditingProperties.h"
#include "core/localization/TranslatedText.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "gui/panels/HostedPlugin.h"
#include "gui/panels/TransportPanelComponent.h"
#include "gui/themes/BaseTheme.h"

#include <juce_audio_processors/juce_audio_processors.h>

using velmor::translatedText;

using velmor::audio::TransportPanelComponent;

namespace velmor::ui
{
ApplyProcessorComponent::ApplyProcessorComponent(Processor processor, std::shared_ptr<juce::Component> editor)
    : m_editor(std::move(editor)), m_processor(std::move(processor))
{
    setName(juce::String::fromUTF8(m_processor->getName().c_str()));
    takeEditorSize();
    m_editor->setVisible(true);
    m_editor->setTopLeftPosition(0, 0);
    addChildComponent(*m_editor);
    m_transport = std::make_unique<TransportPanelComponent>(*this);
    m_transport->setVisible(true);
    addChildComponent(*m_transport);
    // The strip must exist by now, because setSize leads to resized, which places it. An editor of
    // 200 x 150 gives 280 x 194, one of 500 x 150 gives 500 x 194.
    setSize(std::max(minimumWidth, m_editorWidth), m_editorHeight + transportHeight);
    // The component listens to itself, so the two-argument keyPressed also gets keys that a
    // focused child leaves unused.
    addKeyListener(this);
}

ApplyProcessorComponent::~ApplyProcessorComponent()
{
    removeKeyListener(this);
    if (m_target != nullptr)
    {
        // A window closed while its preview plays must not leave the target playing.
        if (isPlaying())
            stop();
        // This comes before the resets below, so that the target still receives a live editor and
        // processor.
        m_target->componentClosed(m_editor.get(), m_processor);
    }
    // Left to the declaration order, the processor would go first and the strip last; these resets
    // turn that round. For the two shared pointers they only give up this component's share.
    m_transport.reset();
    m_editor.reset();
    m_processor.reset();
}

bool ApplyProcessorComponent::isPlaying() const
{
    return m_transport->getPlayButton().getToggleState();
}

void ApplyProcessorComponent::takeEditorSize()
{
    m_editorWidth = m_editor->getWidth();
    m_editorHeight = m_editor->getHeight();
    // A plug-in's editor reports physical pixels.
    if (dynamic_cast<juce::AudioProcessorEditor*>(m_editor.get()) != nullptr)
    {
        // At a scale of 1.5, an editor reporting 900 x 600 counts as 600 x 400.
        const auto scale = getDesktopScaleFactor();
        m_editorWidth = juce::roundToInt(m_editorWidth / scale);
        m_editorHeight = juce::roundToInt(m_editorHeight / scale);
    }
}

void ApplyProcessorComponent::setTarget(TargetListener* target)
{
    // Setting the same target again must not interrupt its preview.
    if (target == m_target)
        return;
    // The old target is told even when nothing is playing; true tells it that it was replaced.
    if (m_target != nullptr)
        m_target->stopPreviewProcessor(m_editor.get(), m_processor, true);
    m_target = target;
    // Button listeners are not notified, so showing the stopped state sends no further request.
    m_transport->getPlayButton().setToggleState(false, juce::dontSendNotification);
    m_transport->getStopButton().setToggleState(true, juce::dontSendNotification);
    const auto enabled = m_target != nullptr;
    m_transport->getPlayButton().setEnabled(enabled);
    m_transport->getStopButton().setEnabled(enabled);
    m_transport->getCloseButton().setEnabled(enabled);
}

void ApplyProcessorComponent::play()
{
    if (m_target == nullptr)
        return;
    m_transport->getPlayButton().setToggleState(true, juce::dontSendNotification);
    m_transport->getStopButton().setToggleState(false, juce::dontSendNotification);
    // Bypass is read at this moment. A call during a running preview sends the request again.
    m_target->previewProcessor(m_editor.get(), m_processor, m_transport->getBypassButton().getToggleState());
}

void ApplyProcessorComponent::stop()
{
    if (m_target == nullptr)
        return;
    m_transport->getPlayButton().setToggleState(false, juce::dontSendNotification);
    m_transport->getStopButton().setToggleState(true, juce::dontSendNotification);
    m_target->stopPreviewProcessor(m_editor.get(), m_processor, false);
}

void ApplyProcessorComponent::process()
{
    if (m_apply && m_target != nullptr)
    {
        m_target->applyProcessor(m_editor.get(), m_processor);
        // With the property off the window stays open after applying, and nothing here stops a
        // running preview.
        const auto hide = velmor::editing::properties::_gPropertiesContainer.getProperty<bool>(
            velmor::editing::properties::hideProcessorWindowAfterApply, true);
        if (hide)
            setVisible(false);
        return;
    }
    // Outside the apply mode, or without a target, this only hides; visibilityChanged then stops a
    // running preview.
    setVisible(false);
}

bool ApplyProcessorComponent::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    // Only the key code is compared, so Return counts with modifiers held too. Returning true
    // keeps the key from going further, even when space finds no target to play.
    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        process();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::spaceKey)
    {
        if (isPlaying())
            stop();
        else
            play();
        return true;
    }
    return false;
}

std::list<velmor::files::FileFilter> ApplyProcessorComponent::getPresetFileFilters() const
{
    // The cast gives null for a processor that is not a hosted plug-in, which then has no filters.
    const auto* hosted = dynamic_cast<const velmor::audio::HostedPlugin*>(m_processor.get());
    if (hosted == nullptr || hosted->getPluginFormatCode() != velmor::audio::HostedPlugin::vst3)
        return {};
    return {velmor::files::FileFilter(translatedText("VST3 Preset File").toStdString(), "vstpreset")};
}

void ApplyProcessorComponent::paint(juce::Graphics& g)
{
    g.fillAll(findColour(BaseTheme::displayBackgroundColourId, true));
}

void ApplyProcessorComponent::resized()
{
    // The strip takes the bottom 44 pixels over the full width; the editor is not touched here.
    m_transport->setBounds(0, getHeight() - transportHeight, getWidth(), transportHeight);
}

void ApplyProcessorComponent::childBoundsChanged(juce::Component* child)
{
    // Placing the strip in resized also reports here and must not start another sizing round. The
    // null test covers the time when there is no strip.
    if (child != m_editor.get() || m_transport == nullptr)
        return;
    takeEditorSize();
    setSize(std::max(minimumWidth, m_editorWidth), m_editorHeight + transportHeight);
}

void ApplyProcessorComponent::visibilityChanged()
{
    // Hiding closes the window; the preview ends with it.
    if (!isVisible() && m_target != nullptr && isPlaying())
        stop();
}
} // namespace velmor::ui

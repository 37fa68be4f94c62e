#pragma once

#include "core/properties/PropertyContainer.h"
#include "core/text/TimeString.h"
#include "engine/analyzers/AudioTap.h"
#include "gui/docking/DockableComponent.h"
#include "gui/properties/PropertyEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmor::ui
{
class IconButton;
} // namespace velmor::ui

namespace velmor::analyzers
{

/** The base of every analyzer panel and level meter: an audio tap that is a dockable panel,
    repaints after each analysis step, and offers its settings behind a button in its lower left
    corner. */
class BaseAnalyzer : public audio::AudioTap,
                     public velmor::PropertyContainer::Listener,
                     public ui::DockableComponent,
                     public ui::PropertyEditor::Listener,
                     public juce::Button::Listener
{
public:
    BaseAnalyzer();
    ~BaseAnalyzer() override;

    /** For analyzers that show times; repaints. */
    virtual void setTimeFormat(const velmor::TimeFormatSettings& settings);
    virtual bool hasSettings() const { return false; }
    /** The rows of the settings dialog. */
    virtual velmor::PropertyRepresentationList getSettingsRepresentations() { return {}; }
    /** Re-applies every setting. */
    virtual void settingsChanged() {}
    /** The settings dialog's Apply: re-applies the settings under the lock. */
    void onApply(ui::PropertyEditor* editor, velmor::PropertyContainer* container) override;
    void propertyChanged(int id, const velmor::Variant& value) override;
    void buttonClicked(juce::Button* button) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void resized() override;

    const velmor::TimeFormatSettings& getTimeFormat() const { return m_timeFormat; }
    juce::Button& getSettingsButton();

    velmor::PropertyContainer m_settings;
    std::vector<std::pair<int, std::string>> m_persistentProperties;

protected:
    void analysisStepDone() override;

    velmor::TimeFormatSettings m_timeFormat;

private:
    std::unique_ptr<ui::IconButton> m_settingsButton;
};

} // namespace velmor::analyzers

#pragma once

#include "gui/dialogs/NativeFileChooser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace velmor::ui
{
/** The content of the file dialog: a file browser, for saving a "Save as type:" pop-up below it,
    and OK and Cancel. `onClose` is told how the user left it. */
class FilePanelComponent : public juce::Component, private juce::FileBrowserListener
{
public:
    explicit FilePanelComponent(const FilePanelRequest& request);
    ~FilePanelComponent() override;

    std::function<void(const FilePanelAnswer&)> onClose;
    /** Told when the user picks another type, whether or not the panel is confirmed later. */
    std::function<void(int)> onTypeSelected;
    /** Asked before an existing file is chosen in the save panel; the default asks the user. */
    std::function<bool(const juce::File&)> confirmReplace;

    juce::FileBrowserComponent& getBrowser() { return *m_browser; }
    juce::ComboBox& getTypeBox() { return m_typeBox; }
    juce::Button& getOkButton() { return m_ok; }
    juce::Button& getCancelButton() { return m_cancel; }

    /** Picks a type as the pop-up does: the allowed extensions and the proposed name follow. */
    void selectType(int index);

    void resized() override;

private:
    void selectionChanged() override {}
    void fileClicked(const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked(const juce::File&) override { confirm(); }
    void browserRootChanged(const juce::File&) override {}

    void confirm();
    void close(bool confirmed);
    void applyTypeFilter();

    FilePanelRequest m_request;
    std::unique_ptr<juce::WildcardFileFilter> m_filter;
    // Filters replaced by a type change: the browser's scanning thread may still be asking one
    // when it is replaced, so they go with the panel, after the browser.
    std::vector<std::unique_ptr<juce::WildcardFileFilter>> m_replacedFilters;
    std::unique_ptr<juce::FileBrowserComponent> m_browser;
    juce::Label m_typeLabel;
    juce::ComboBox m_typeBox;
    juce::TextButton m_ok;
    juce::TextButton m_cancel;
};
} // namespace velmor::ui

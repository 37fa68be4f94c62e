/*
 * Builds and runs the bar above a processor's panel: logo, undo and redo, A/B settings, preset
 * controls, search and menu. attach connects it to a panel, from which it takes the processor, the
 * settings manager and the title; without a manager the settings buttons do nothing. Clicks are
 * passed to the manager, while historyChanged and presetNameChanged bring the buttons up to date.
 * updateLayout derives all positions from the width and the hidden buttons, and leaves in
 * m_titleRight where paint must end the title. A search fills m_searchResults, which the result
 * list reads through this class as its model.
 */
#include "gui/panels/ProcessorHeaderComponent.h"

#include "core/localization/TranslatedText.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "gui/panels/DesktopOpener.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/themes/BaseTheme.h"
#include "gui/themes/FontAwesome.h"

#include <algorithm>

using velmor::translatedText;

namespace velmor::ui
{
namespace
{
// The maker's mark: a ring with a wave through it and the initial, in dark tones of the palette
// so that it reads on the light tag it sits on.
const char* const logoSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="80" height="40" viewBox="0 0 80 40">
<circle cx="20" cy="20" r="15" fill="none" stroke="#8a5f00" stroke-width="3"/>
<path d="M7 22 C12 10 16 10 20 20 S28 30 33 18" fill="none" stroke="#454954" stroke-width="2.5"/>
<path d="M42 12 L50 30 L58 12" fill="none" stroke="#454954" stroke-width="3" stroke-linejoin="round"/>
<rect x="62" y="27" width="12" height="3" fill="#8a5f00"/></svg>)svg";

// Drawn in black, which the button replaces with its icon colour.
const char* const undoSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="96" viewBox="0 0 128 96">
<path d="M8 40 L48 8 L48 28 C88 28 120 44 120 88 C104 64 84 54 48 54 L48 74 Z" fill="#000000"/></svg>)svg";

// The undo arrow mirrored: scaling by -1 and shifting by 128 takes x to 128 - x, so the tip at 8
// lands at 120.
const char* const redoSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="96" viewBox="0 0 128 96">
<g transform="translate(128 0) scale(-1 1)">
<path d="M8 40 L48 8 L48 28 C88 28 120 44 120 88 C104 64 84 54 48 54 L48 74 Z" fill="#000000"/></g></svg>)svg";

const char* const menuSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">
<rect x="12" y="18" width="72" height="10" rx="4" fill="#000000"/>
<rect x="12" y="43" width="72" height="10" rx="4" fill="#000000"/>
<rect x="12" y="68" width="72" height="10" rx="4" fill="#000000"/></svg>)svg";

std::unique_ptr<juce::Drawable> drawableFromSvg(const char* svg)
{
    return juce::Drawable::createFromImageData(svg, std::strlen(svg));
}

// The name identifies the component and stays untranslated; only the tooltip is translated. Edges
// are flags for the sides on which the button joins a neighbour.
std::unique_ptr<IconButton> iconButton(const char* name, const char* tooltip, int edges)
{
    auto button = std::make_unique<IconButton>(name, translatedText(tooltip));
    button->setConnectedEdges(edges);
    return button;
}

std::unique_ptr<IconButton> glyphButton(const char* name, const char* tooltip, int edges,
                                        const juce::CharPointer_UTF8& glyph)
{
    auto button = iconButton(name, tooltip, edges);
    // The glyph comes as a UTF-8 pointer, so the string decodes it as one character and not as
    // separate bytes.
    button->setIconText(juce::String(glyph));
    return button;
}

// The text is shown as given, so a caller that wants it translated does so itself: "Reset" is, "A"
// and "B" are not.
std::unique_ptr<juce::TextButton> textButton(const char* name, const juce::String& text, const char* tooltip, int edges)
{
    auto button = std::make_unique<juce::TextButton>(name, translatedText(tooltip));
    button->setButtonText(text);
    button->setConnectedEdges(edges);
    return button;
}

constexpr int left = juce::Button::ConnectedOnLeft;
constexpr int right = juce::Button::ConnectedOnRight;
} // namespace

ProcessorHeaderComponent::ProcessorHeaderComponent()
{
    m_logoButton = std::make_unique<juce::DrawableButton>(juce::String(), juce::DrawableButton::ImageFitted);
    {
        const auto logo = drawableFromSvg(logoSvg);
        // The button keeps its own copy of the image, so the drawable may go at the end of this
        // block.
        m_logoButton->setImages(logo.get());
    }
    m_logoButton->setTooltip(translatedText("Velmor Digital"));
    m_logoButton->setWantsKeyboardFocus(false);

    m_undoButton = iconButton("undoButton", "Undo last changes", right);
    m_undoButton->setIconDrawable(drawableFromSvg(undoSvg));
    m_undoButton->setButtonText(translatedText("<-"));
    m_redoButton = iconButton("redoButton", "Redo changes", left);
    m_redoButton->setIconDrawable(drawableFromSvg(redoSvg));
    m_redoButton->setButtonText(translatedText("->"));
    m_aButton = textButton("aSettingsButton", "A", "Load A settings", right);
    m_bButton = textButton("bSettingsButton", "B", "Load B settings", left);
    m_copyButton = glyphButton("copyButton", "Copy settings", left | right, FontAwesomeIcons::ARROW_RIGHT);
    m_menuButton = iconButton("menuButton", "Display menu", 0);
    m_menuButton->setIconDrawable(drawableFromSvg(menuSvg));
    m_nextPresetButton = glyphButton("nextPresetButton", "Load next preset", left, FontAwesomeIcons::CHEVRON_RIGHT);
    m_previousPresetButton =
        glyphButton("previousPresetButton", "Load previous preset", right, FontAwesomeIcons::CHEVRON_LEFT);
    m_searchButton = glyphButton("searchPresetButton", "Search for presets", left | right, FontAwesomeIcons::SEARCH);
    m_presetButton = textButton("currentPresetButton", translatedText("Reset"), "Show available presets", left | right);
    m_searchField = std::make_unique<juce::TextEditor>("presetSearchField");

    // Exactly one of A and B is lit at any time, and buttonClicked relies on it: each of the two
    // reacts only while the other is lit.
    m_aButton->setToggleState(true, juce::dontSendNotification);
    for (juce::Button* button :
         {static_cast<juce::Button*>(m_logoButton.get()), static_cast<juce::Button*>(m_undoButton.get()),
          static_cast<juce::Button*>(m_redoButton.get()), static_cast<juce::Button*>(m_aButton.get()),
          static_cast<juce::Button*>(m_bButton.get()), static_cast<juce::Button*>(m_copyButton.get()),
          static_cast<juce::Button*>(m_menuButton.get()), static_cast<juce::Button*>(m_nextPresetButton.get()),
          static_cast<juce::Button*>(m_previousPresetButton.get()), static_cast<juce::Button*>(m_searchButton.get()),
          static_cast<juce::Button*>(m_presetButton.get())})
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }
    addChildComponent(*m_searchField);
    // The bar itself lets clicks through to what lies beneath it, while its buttons still receive
    // theirs.
    setInterceptsMouseClicks(false, true);
    // This triggers resized and with it updateLayout, which uses every button and the search
    // field, so it has to come after they are created.
    setSize(800, 200);

    // A default that can be replaced or emptied from outside; for that reason callers test it
    // before each use.
    showWarning = [](const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message,
                                               translatedText("OK"));
    };
}

// Hands its argument back, so it can wrap a manager call inside a condition. It must follow that
// call directly, as the reason is read from the manager's last error.
bool ProcessorHeaderComponent::reportPresetResult(bool succeeded)
{
    if (!succeeded && m_settingsManager != nullptr && showWarning)
    {
        auto reason = juce::String::fromUTF8(m_settingsManager->getLastError().c_str());
        if (reason.isEmpty())
            reason = translatedText("The preset could not be applied.");
        showWarning(translatedText("Sorry, an error occurred :("), reason);
    }
    return succeeded;
}

ProcessorHeaderComponent::~ProcessorHeaderComponent()
{
    // The manager must forget this listener before it is destroyed. The result list goes next,
    // while the header it uses as its model still exists.
    detach();
    m_searchResultsList.reset();
}

// Lets go of the manager only; panel and processor stay set. A second call does nothing.
void ProcessorHeaderComponent::detach()
{
    if (m_settingsManager != nullptr)
        m_settingsManager->removeListener(this);
    m_settingsManager = nullptr;
}

// The panel must not be null. It can be called again for another panel: the detach first takes
// this header off the old manager, which would otherwise go on notifying it.
void ProcessorHeaderComponent::attach(velmor::audio::ProcessorUI* panel)
{
    detach();
    m_panel = panel;
    m_processor = panel->getProcessor();
    m_settingsManager = panel->getSettingsManager();
    m_title = translatedText(m_processor->getName().c_str());
    if (m_settingsManager != nullptr)
    {
        m_presetButton->setButtonText(m_settingsManager->getCurrentPresetName());
        m_settingsManager->addListener(this);
    }
    historyChanged();
    // The new title may have another width, and the preset controls start after it.
    updateLayout();
}

void ProcessorHeaderComponent::addListener(Listener* listener)
{
    // A listener entered twice would receive each menu command twice.
    if (listener != nullptr)
        m_listeners.addIfNotAlreadyThere(listener);
}

void ProcessorHeaderComponent::historyChanged()
{
    m_undoButton->setEnabled(m_settingsManager != nullptr && m_settingsManager->getNumUndoSteps() > 0);
    m_redoButton->setEnabled(m_settingsManager != nullptr && m_settingsManager->getNumRedoSteps() > 0);
}

void ProcessorHeaderComponent::presetNameChanged(const juce::String& name)
{
    if (m_presetButton->getButtonText() != name)
        m_presetButton->setButtonText(name);
}

void ProcessorHeaderComponent::resized()
{
    updateLayout();
}

void ProcessorHeaderComponent::updateLayout()
{
    // Wide bars keep the classic places: the right-hand controls at fixed distances from the
    // right edge, the preset controls after the title or centred. Narrow bars first shrink the
    // preset name down to minimumPresetWidth, then hide the lesser buttons one by one (search,
    // previous, next, copy, redo), and only then clip the title.
    const auto w = getWidth();
    auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel());
    // The real width can only be measured with a BaseTheme and a processor; until then 120 stands
    // in.
    const auto titleWidth =
        theme == nullptr || m_processor == nullptr ? 120 : static_cast<int>(theme->getTitleWidth(m_title));
    // At a width of 800 the centred start is (800 - 520) * 0.5 = 140. A title of 120 leaves it
    // there, one of 150 pushes it to 150.
    const auto x0 = std::max(titleWidth, static_cast<int>((w - 520) * 0.5));

    juce::Button* const lesser[] = {m_searchButton.get(), m_previousPresetButton.get(), m_nextPresetButton.get(),
                                    m_copyButton.get(), m_redoButton.get()};
    const auto shown = [](const juce::Button* button) { return button->isVisible(); };
    // Starts from all buttons shown, since an earlier and narrower layout may have hidden some.
    // Without this they would not come back when the bar widens.
    for (auto* button : lesser)
        button->setVisible(true);

    const auto rightPart = [&]
    {
        // From the end of the preset area to the bar's right edge.
        return 16 + (shown(m_redoButton.get()) ? 48 : 24) + 8 + (shown(m_copyButton.get()) ? 72 : 48) + 8 + 32 + 8;
    };
    const auto presetButtons = [&]
    {
        return (shown(m_previousPresetButton.get()) ? 24 : 0) + (shown(m_searchButton.get()) ? 24 : 0) +
               (shown(m_nextPresetButton.get()) ? 24 : 0);
    };
    int areaStart = x0 + 152;
    // Worked out anew at each call from areaStart and the visible buttons. For width 800 and title
    // 120, areaStart is 292 and the name gets 800 - 292 - 72 - 192 = 244.
    auto nameWidth = [&] { return w - areaStart - presetButtons() - rightPart(); };
    // Hides in array order and stops as soon as the name fits. For width 520 and title 120 the
    // name starts at -16; hiding search also moves areaStart from 272 to 256 and gives 24, and
    // each further button adds 24, up to 120.
    for (auto* button : lesser)
    {
        if (nameWidth() >= minimumPresetWidth)
            break;
        if (button == m_searchButton.get() && isSearching())
            continue; // it ends the search
        button->setVisible(false);
        // Without its buttons the title needs only its own width and a margin.
        areaStart = std::min(x0 + 152, 120 + titleWidth + 16);
    }
    // Even without the lesser buttons the name is too narrow, so the title gives way: the area
    // starts just far enough left for the minimum name width, but never before 120 +
    // minimumTitleWidth.
    if (nameWidth() < minimumPresetWidth)
        areaStart = std::max(120 + minimumTitleWidth, w - rightPart() - presetButtons() - minimumPresetWidth);
    const auto name = std::max(nameWidth(), 0);

    // Left to right: previous | name (or search field) | search | next, undo | redo, A | copy | B, menu.
    int x = areaStart;
    // Hidden components take no room, so whatever follows them closes up.
    const auto place = [&x](juce::Component& c, int width)
    {
        if (c.isVisible())
        {
            c.setBounds(x, 8, width, 24);
            x += width;
        }
    };
    place(*m_previousPresetButton, 24);
    // The preset button and the search field share this area and only one is visible at a time, so
    // it is reserved here without asking for visibility.
    const juce::Rectangle<int> presetArea(x, 8, name, 24);
    x += name;
    place(*m_searchButton, 24);
    place(*m_nextPresetButton, 24);
    x += 16;
    place(*m_undoButton, 24);
    place(*m_redoButton, 24);
    x += 8;
    place(*m_aButton, 24);
    place(*m_copyButton, 24);
    place(*m_bButton, 24);
    // Fixed to the right edge. It starts 8 pixels after the B button when the name has not been
    // clamped to 0, because rightPart counts 8 + 32 + 8 at its end.
    m_menuButton->setBounds(w - 40, 8, 32, 24);
    m_logoButton->setBounds(8, 0, 80, 40);

    // A side is joined only where a visible neighbour touches it, so the flags must be set after
    // the hiding is settled.
    m_previousPresetButton->setConnectedEdges(right);
    m_nextPresetButton->setConnectedEdges(left);
    m_searchButton->setConnectedEdges(left | (shown(m_nextPresetButton.get()) ? right : 0));
    m_presetButton->setConnectedEdges((shown(m_previousPresetButton.get()) ? left : 0) |
                                      (shown(m_searchButton.get()) || shown(m_nextPresetButton.get()) ? right : 0));
    m_undoButton->setConnectedEdges(shown(m_redoButton.get()) ? right : 0);
    m_aButton->setConnectedEdges(right);
    m_bButton->setConnectedEdges(left);
    m_copyButton->setConnectedEdges(left | right);

    m_titleRight = areaStart - 16;
    m_presetButton->setBounds(presetArea);
    m_searchField->setBounds(presetArea);
    if (m_searchResultsList != nullptr)
    {
        // Wide enough for preset names even when the name field is narrow, and no taller than
        // its rows need.
        const int rows = std::max(getNumRows(), 1);
        // Widened to searchListMinimumWidth if need be, but not beyond the bar's right edge.
        const int width = std::max(presetArea.getWidth(), std::min(searchListMinimumWidth, w - presetArea.getX()));
        const int height = std::min(rows * m_searchResultsList->getRowHeight() + 2, searchListMaximumHeight);
        // The list is a child of the bar's parent, so the bar's own position is added. 32 is the
        // lower edge of the search field, 8 + 24.
        m_searchResultsList->setBounds(presetArea.getX() + getX(), 32 + getY(), width, height);
    }
}

void ProcessorHeaderComponent::paint(juce::Graphics& g)
{
    const auto w = getWidth();
    // A shadow of 6 pixels under the 40-pixel bar, fading from y = 40 to 46. It shows only if the
    // component is higher than the bar.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0x32000000), static_cast<float>(w) / 2.0f, 40.0f,
                                           juce::Colours::transparentBlack, static_cast<float>(w) / 2.0f, 46.0f,
                                           false));
    g.fillRect(0, 40, w, 6);

    auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel());
    // With a foreign look-and-feel there is nothing to draw the title with, so a plain white bar
    // has to do.
    if (theme == nullptr)
    {
        g.setColour(juce::Colours::white);
        g.fillRect(0, 0, w, 40);
        return;
    }
    // Without a processor the marker stays transparent and the subtitle empty.
    juce::Colour marker;
    juce::String subtitle;
    if (m_processor != nullptr)
    {
        marker = juce::Colour(m_processor->getProperty<juce::uint32>(9, 0u));
        subtitle = juce::String::fromUTF8(m_processor->getProperty<std::string>(8, {}).c_str());
    }
    theme->paintHeaderBackground(g, w, 40, m_titleRight, m_title, subtitle, marker);
}

void ProcessorHeaderComponent::buttonClicked(juce::Button* button)
{
    if (button == m_logoButton.get())
    {
        DesktopOpener::openWebPage(translatedText(makerAddress));
        return;
    }
    if (button == m_menuButton.get())
    {
        // showMenu waits for the choice and returns its id, so the result is handled before this
        // click ends.
        handleMainMenuResult(
            buildMainMenu().showMenu(juce::PopupMenu::Options().withTargetComponent(m_menuButton.get())));
        return;
    }
    if (button == m_searchButton.get())
    {
        if (isSearching())
            endSearch();
        else
            beginSearch();
        return;
    }
    // Logo, menu and search are dealt with above because they work without a manager; everything
    // below needs one.
    if (m_settingsManager == nullptr)
        return;
    if (button == m_undoButton.get())
        m_settingsManager->undo();
    else if (button == m_redoButton.get())
        m_settingsManager->redo();
    else if (button == m_aButton.get() && m_bButton->getToggleState())
    {
        // The call swaps the two settings, whichever is active. That is why a click on the button
        // already lit must not get here: it would load the other settings. The arrow then points
        // from the active letter to the other, the direction of the copy.
        m_settingsManager->switchToAlternateSettings();
        m_aButton->setToggleState(true, juce::dontSendNotification);
        m_bButton->setToggleState(false, juce::dontSendNotification);
        m_copyButton->setIconText(juce::String(FontAwesomeIcons::ARROW_RIGHT));
    }
    else if (button == m_bButton.get() && m_aButton->getToggleState())
    {
        m_settingsManager->switchToAlternateSettings();
        m_aButton->setToggleState(false, juce::dontSendNotification);
        m_bButton->setToggleState(true, juce::dontSendNotification);
        m_copyButton->setIconText(juce::String(FontAwesomeIcons::ARROW_LEFT));
    }
    else if (button == m_copyButton.get())
        m_settingsManager->copyToAlternateSettings();
    else if (button == m_nextPresetButton.get() || button == m_previousPresetButton.get())
    {
        const auto n = m_settingsManager->getNumPresets();
        if (n > 0)
        {
            // Going back is done as n - 1 steps forward, which keeps the sum from turning
            // negative. With 5 presets, back from 0 gives (0 + 4) % 5 = 4, and forward from 4
            // gives 0.
            const auto step = button == m_nextPresetButton.get() ? 1 : n - 1;
            reportPresetResult(
                m_settingsManager->setCurrentPresetIndex((m_settingsManager->getCurrentPresetIndex() + step) % n));
        }
    }
    else if (button == m_presetButton.get() && m_panel != nullptr)
    {
        // Refreshed before each display, so that the menu matches the presets of the moment.
        m_panel->updatePresetMenu();
        handlePresetMenuResult(
            m_panel->getPresetMenu().showMenu(juce::PopupMenu::Options().withTargetComponent(m_presetButton.get())));
    }
}

void ProcessorHeaderComponent::beginSearch()
{
    auto* parent = getParentComponent();
    if (parent != nullptr)
    {
        // The list hangs below the bar and would be clipped as its child, so the parent takes it
        // in. A header without a parent gets the search field but no list.
        m_searchResultsList = std::make_unique<juce::ListBox>("presetSearchResults", this);
        parent->addAndMakeVisible(*m_searchResultsList);
        m_searchResultsList->setColour(juce::ListBox::backgroundColourId, findColour(BaseTheme::backgroundColourId));
        m_searchResultsList->setMouseMoveSelectsRows(true);
    }
    m_searchButton->setToggleState(true, juce::dontSendNotification);
    updateLayout();
    m_searchField->clear();
    m_searchField->setVisible(true);
    m_searchField->addListener(this);
    m_presetButton->setVisible(false);
    // JUCE expects a component to be on screen when it takes the keyboard focus, which is not so
    // while the window is still closed.
    if (m_searchField->isShowing())
        m_searchField->grabKeyboardFocus();
}

void ProcessorHeaderComponent::endSearch()
{
    // For callers outside the list's own event handling, where it can be deleted at once.
    endSearch(false);
}

void ProcessorHeaderComponent::endSearch(bool deferListDeletion)
{
    if (m_searchResultsList != nullptr)
    {
        // Released first, so that the member is null and the updateLayout below no longer deals
        // with the list.
        auto* list = m_searchResultsList.release();
        list->setVisible(false);
        if (auto* parent = list->getParentComponent())
            parent->removeChildComponent(list);
        // A list awaiting its deferred deletion may outlive this header, so it must lose its
        // pointer to it now.
        list->setModel(nullptr);
        // The list may be inside its own click handling: it goes once that has returned.
        if (deferListDeletion)
            juce::MessageManager::callAsync([list] { delete list; });
        else
            delete list;
    }
    m_searchButton->setToggleState(false, juce::dontSendNotification);
    m_searchField->setVisible(false);
    m_searchField->removeListener(this);
    m_presetButton->setVisible(true);
    // The search button was kept visible during the search; in a narrow bar it may now be hidden.
    updateLayout();
}

void ProcessorHeaderComponent::textEditorTextChanged(juce::TextEditor& editor)
{
    // The results must be there before updateContent, which asks getNumRows for the new count; the
    // layout then fits the list's height to it.
    if (m_settingsManager != nullptr)
        m_settingsManager->searchForPresets(editor.getText(), m_searchResults);
    if (m_searchResultsList != nullptr)
    {
        m_searchResultsList->updateContent();
        updateLayout();
    }
}

int ProcessorHeaderComponent::getNumRows()
{
    return static_cast<int>(m_searchResults.size());
}

void ProcessorHeaderComponent::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    g.fillAll(findColour(selected ? BaseTheme::highlightColourId : BaseTheme::backgroundColourId));
    // JUCE may ask for rows past the last one to fill the list's empty space, so these get the
    // background only.
    if (row < 0 || row >= getNumRows())
        return;
    g.setColour(selected ? juce::Colours::black : juce::Colours::white);
    // The result's first element is the preset name, the second its path. The text keeps 4 pixels
    // free on each side, and the limits stop a tiny row from giving a negative size.
    g.drawText(std::get<0>(m_searchResults[static_cast<size_t>(row)]), 4, 0, std::max(width - 8, 0),
               std::max(height, 0), juce::Justification::centredLeft, true);
}

// A click on a valid row applies its preset. A path that is neither the reset mark nor absolute is
// passed over, as juce::File needs an absolute one.
void ProcessorHeaderComponent::listBoxItemClicked(int row, const juce::MouseEvent&)
{
    if (row >= 0 && row < getNumRows() && m_settingsManager != nullptr)
    {
        const auto& [name, path] = m_searchResults[static_cast<size_t>(row)];
        // Reset has no file: it stands for the defaults.
        if (path == velmor::ProcessorSettingsManager::resetPath)
            m_settingsManager->resetAsStep();
        else if (juce::File::isAbsolutePath(path))
            reportPresetResult(m_settingsManager->importPresetFileAsStep(juce::File(path)));
    }
    // Any click on a row ends the search, even when nothing was applied. The deletion is deferred
    // because the list is still running this very call.
    endSearch(true);
}
} // namespace velmor::ui

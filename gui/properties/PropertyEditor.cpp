/*
 * Shows the properties of a container as rows of labels and controls, and writes them back on
 * request. addRepresentation() picks a row class by type. Values flow from the container to the
 * controls through update(), on construction, on a property change and on revert, and back only
 * through apply(), after which the listeners are told once. A new choice in a combo box is
 * announced to listeners without being written. The mode decides whether the editor has its own
 * buttons and what closing does; the container is not owned and must outlive the editor.
 */
#include "gui/properties/PropertyEditor.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/properties/DialogButtons.h"
#include "gui/themes/BaseTheme.h"
#include "gui/widgets/IconButton.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace velmor::ui
{

namespace
{
// A ComboBox reserves id 0 for "nothing selected", so a choice with the value 0 is stored under
// this id and mapped back when read. No choice may use 2147483647 as its own value.
constexpr int zeroChoiceItemId = 0x7fffffff;

// The counterpart of valueOf(): both use the same translated words for a bool, so what is shown
// can be read back. An empty value, or a type not listed, gives an empty text.
juce::String textOf(const velmor::Variant& value)
{
    if (value.holds<bool>())
        return translatedText(value.get<bool>() ? "On" : "Off");
    if (value.holds<double>())
        return juce::String(value.get<double>());
    if (value.holds<float>())
        return juce::String(value.get<float>());
    if (value.holds<int>())
        return juce::String(value.get<int>());
    if (value.holds<juce::String>())
        return value.get<juce::String>();
    if (value.holds<std::string>())
        return juce::String::fromUTF8(value.get<std::string>().c_str());
    return {};
}

/** The text as a value of the held value's type; false when it does not read as one. A
    property the container does not hold (or of a type text cannot give) reads as empty. */
bool valueOf(const juce::String& text, const velmor::Variant& held, velmor::Variant& value)
{
    const std::string utf8 = text.trim().toStdString();
    if (held.holds<bool>())
    {
        // Case does not matter, but only the two translated words count: with English texts "on"
        // is accepted, while "1" and "true" are refused.
        if (!text.trim().equalsIgnoreCase(translatedText("On")) && !text.trim().equalsIgnoreCase(translatedText("Off")))
            return false;
        value = velmor::Variant(text.trim().equalsIgnoreCase(translatedText("On")));
        return true;
    }
    if (held.holds<double>() || held.holds<float>())
    {
        char* end = nullptr;
        const double number = std::strtod(utf8.c_str(), &end);
        // The whole text has to be used up, so "12abc" is refused. The empty text needs its own
        // test because there the end pointer also equals the end of the text. The last test
        // refuses "nan", "inf" and numbers too large for a double, such as 1e999.
        if (utf8.empty() || end != utf8.c_str() + utf8.size() || !std::isfinite(number))
            return false;
        if (held.holds<float>())
        {
            // A number such as 1e39 is finite as a double but beyond the range of a float, so it
            // is refused before the cast.
            if (std::fabs(number) > 3.4028234663852886e38)
                return false;
            value = velmor::Variant(static_cast<float>(number));
        }
        else
            value = velmor::Variant(number);
        return true;
    }
    if (held.holds<int>())
    {
        char* end = nullptr;
        // strtol() sets errno on overflow but never clears it, so an old error would make a good
        // number look refused.
        errno = 0;
        const long number = std::strtol(utf8.c_str(), &end, 10);
        // The range test matters where long is wider than int: 3000000000 then parses without an
        // error but does not fit. Where both have 32 bits, errno reports it instead. "1.5" fails
        // because parsing stops at the point.
        if (utf8.empty() || end != utf8.c_str() + utf8.size() || errno != 0 || number < INT_MIN || number > INT_MAX)
            return false;
        value = velmor::Variant(static_cast<int>(number));
        return true;
    }
    // Strings take the text as typed, with the outer spaces that the number and bool cases trim
    // away.
    if (held.holds<juce::String>())
        value = velmor::Variant(text);
    else if (held.holds<std::string>())
        value = velmor::Variant(text.toStdString());
    else
        value = velmor::Variant();
    return true;
}
} // namespace

/** One row: its label, its control and how it shows and writes its property. */
class PropertyEditor::Row
{
public:
    // m_id is read from the member, not from the parameter, which has been moved from by then.
    // This relies on m_representation being declared before m_id.
    Row(PropertyEditor& editor, std::shared_ptr<velmor::BasePropertyRepresentation> representation)
        : m_editor(editor), m_representation(std::move(representation)), m_id(m_representation->getPropertyId())
    {
        const juce::String text = juce::String::fromUTF8(m_representation->getLabel().c_str());
        // A button shows its label on itself, so its row gets none, and updateLayout() then puts
        // it beside the control before it. A header shows its text as it is in bold; other rows
        // add a colon.
        if (text.isNotEmpty() && m_representation->getType() != velmor::BasePropertyRepresentation::button)
        {
            const bool header = m_representation->getType() == velmor::BasePropertyRepresentation::header;
            m_label = std::make_unique<juce::Label>(text, header ? text : text + ":");
            if (header)
                m_label->setFont(juce::Font(16.0f, juce::Font::bold));
        }
    }
    virtual ~Row() = default;

    virtual juce::Component* getControl() { return nullptr; }
    juce::Label* getLabel() { return m_label.get(); }
    virtual void apply() {}
    virtual void update() {}
    int getId() const { return m_id; }

protected:
    velmor::PropertyContainer* container() const { return m_editor.m_container; }
    // Empty without a container or when the container lacks the property, so callers need no
    // checks of their own.
    velmor::Variant held() const
    {
        return container() != nullptr && container()->hasProperty(m_id) ? container()->getVariant(m_id)
                                                                        : velmor::Variant();
    }

    PropertyEditor& m_editor;
    std::shared_ptr<velmor::BasePropertyRepresentation> m_representation;
    std::unique_ptr<juce::Label> m_label;
    int m_id;
};

namespace
{
class TextRow : public PropertyEditor::Row
{
public:
    // Exactly one of m_combo and m_text is created, depending on whether there are presets. The
    // cast relies on addRepresentation() making this row only for types 0 and 1.
    TextRow(PropertyEditor& editor, std::shared_ptr<velmor::BasePropertyRepresentation> representation)
        : Row(editor, representation)
    {
        const auto& text = static_cast<const velmor::TextEditorRepresentation&>(*representation);
        if (!text.getPresets().empty())
        {
            m_combo = std::make_unique<juce::ComboBox>();
            m_combo->setEditableText(true);
            // Ids start at 1 because 0 means "nothing selected" in a ComboBox.
            int itemId = 1;
            for (const auto& preset : text.getPresets())
                m_combo->addItem(juce::String::fromUTF8(preset.c_str()), itemId++);
            m_combo->addKeyListener(&editor);
        }
        else
        {
            m_text = std::make_unique<juce::TextEditor>();
            m_text->setReadOnly(text.isReadOnly());
            // Lets Return and Escape in the field reach keyPressed() of the editor. In embedded
            // mode this is the only way there, since the constructor does not register the editor
            // on itself.
            m_text->addKeyListener(&editor);
        }
        // Read once, so a later change of this colour on the editor does not reach rows that
        // already exist.
        m_refusedLook = editor.findColour(PropertyEditor::refusedOutlineColourId);
        update();
    }
    ~TextRow() override
    {
        if (auto* control = getControl())
            control->removeKeyListener(&m_editor);
    }

    juce::Component* getControl() override
    {
        return m_combo != nullptr ? static_cast<juce::Component*>(m_combo.get()) : m_text.get();
    }

    void update() override
    {
        const velmor::Variant value = held();
        const juce::String text = textOf(value);
        if (m_text != nullptr)
        {
            // Without a change message: the framework would also queue a text-value update
            // that later puts this text back over what the user typed meanwhile.
            m_text->setText(text, false);
            return;
        }
        for (int i = 0; i < m_combo->getNumItems(); ++i)
        {
            // A preset matches by value, not by spelling: a held double of 0.5 selects the preset
            // "0.50". The test for an empty value is needed because valueOf() then succeeds with
            // an empty result for any text, and the first preset would always match.
            velmor::Variant item;
            if (!value.isEmpty() && valueOf(m_combo->getItemText(i), value, item) &&
                item.toBinary() == value.toBinary())
            {
                m_combo->setSelectedId(m_combo->getItemId(i), juce::sendNotificationAsync);
                return;
            }
        }
        // No preset has the held value, so it is shown as free text.
        m_combo->setText(text, juce::sendNotificationAsync);
    }

    void apply() override
    {
        if (container() == nullptr)
            return;
        const juce::String text = m_text != nullptr ? m_text->getText() : m_combo->getText();
        velmor::Variant value;
        // The type already held decides how the text is read, so an int property stays an int.
        if (!valueOf(text, held(), value))
        {
            // The held value stays; the field shows it again, outlined as refused.
            showRefused(true);
            update();
            return;
        }
        showRefused(false);
        container()->setProperty(m_id, value, true);
    }

private:
    // Sets the colours for both kinds of control, as the ids a control does not use have no effect
    // on it. Removing them gives the control back the look of its theme.
    void showRefused(bool refused)
    {
        auto* control = getControl();
        if (refused)
        {
            control->setColour(juce::TextEditor::outlineColourId, m_refusedLook);
            control->setColour(juce::TextEditor::focusedOutlineColourId, m_refusedLook);
            control->setColour(juce::ComboBox::outlineColourId, m_refusedLook);
        }
        else
        {
            control->removeColour(juce::TextEditor::outlineColourId);
            control->removeColour(juce::TextEditor::focusedOutlineColourId);
            control->removeColour(juce::ComboBox::outlineColourId);
        }
        control->repaint();
    }

    std::unique_ptr<juce::ComboBox> m_combo;
    std::unique_ptr<juce::TextEditor> m_text;
    juce::Colour m_refusedLook;
};

class ChoiceRow : public PropertyEditor::Row, private juce::ComboBox::Listener
{
public:
    // m_choice refers into the representation, which the shared_ptr in Row keeps alive as long as
    // the row.
    ChoiceRow(PropertyEditor& editor, std::shared_ptr<velmor::BasePropertyRepresentation> representation)
        : Row(editor, representation), m_choice(static_cast<const velmor::MultipleChoiceBase&>(*representation))
    {
        for (const auto& [value, label] : m_choice.getChoices())
            m_combo.addItem(juce::String::fromUTF8(label.c_str()), value == 0 ? zeroChoiceItemId : value);
        m_combo.addListener(this);
        update();
    }

    juce::Component* getControl() override { return &m_combo; }

    void update() override
    {
        if (container() == nullptr)
            return;
        // Without an item for this id the box shows nothing and getSelectedId() gives 0, so
        // apply() leaves the property alone.
        const int id = m_choice.getChoiceId(container());
        m_combo.setSelectedId(id == 0 ? zeroChoiceItemId : id, juce::sendNotificationAsync);
    }

    void apply() override
    {
        if (container() != nullptr && m_combo.getSelectedId() != 0)
            container()->setProperty(m_id, picked(), true);
    }

private:
    velmor::Variant picked() const
    {
        const int id = m_combo.getSelectedId();
        return m_choice.convertToVariant(id == zeroChoiceItemId ? 0 : id);
    }

    // Also runs, later, after update() has set the box, because that notification is asynchronous.
    // The value then equals the held one and nothing is announced; only a choice that differs, or
    // one for a property not held yet, goes to the listeners.
    void comboBoxChanged(juce::ComboBox*) override
    {
        if (m_combo.getSelectedId() == 0)
            return;
        const velmor::Variant value = picked();
        const velmor::Variant current = held();
        if (current.isEmpty() || current.toBinary() != value.toBinary())
            m_editor.displayValueChanged(m_id, value);
    }

    const velmor::MultipleChoiceBase& m_choice;
    juce::ComboBox m_combo;
};

class ButtonRow : public PropertyEditor::Row, private juce::Button::Listener
{
public:
    ButtonRow(PropertyEditor& editor, std::shared_ptr<velmor::BasePropertyRepresentation> representation)
        : Row(editor, representation), m_button({}, {})
    {
        m_button.setIconText(juce::String::fromUTF8(representation->getLabel().c_str()));
        m_button.addListener(this);
    }
    juce::Component* getControl() override { return &m_button; }

private:
    // A click acts at once through the representation and does not wait for OK or Apply; apply()
    // and update() stay the empty ones of Row.
    void buttonClicked(juce::Button*) override
    {
        static_cast<const velmor::ButtonRepresentation&>(*m_representation).click();
    }
    IconButton m_button;
};
} // namespace

PropertyEditor::PropertyEditor(const juce::String& name, velmor::PropertyContainer* container, UsageMode mode)
    : m_container(container), m_mode(mode), m_autoResize(mode != embeddedMode)
{
    setName(name);
    // Has to be set before any row is added, as TextRow reads it in its constructor.
    setColour(refusedOutlineColourId, juce::Colour(0xffe04040));
    if (m_container != nullptr)
        m_container->addListener(this);
    // An embedded editor has no buttons, so their pointers stay null and resized() has to skip
    // them.
    if (mode == embeddedMode)
        return;

    setSize(600, 100);
    const auto makeButton = [this](const char* text, const char* tooltip)
    {
        auto button = std::make_unique<juce::TextButton>(translatedText(text), translatedText(tooltip));
        button->addListener(this);
        addChildComponent(*button);
        return button;
    };
    m_okButton = makeButton("OK", "Applies changes and closes window");
    m_cancelButton = makeButton("Cancel", "Closes window without applying any changes");
    // Stays hidden until showModalDialog() finds a listener to tell about it.
    m_applyButton = makeButton("Apply", "Applies changes");
    m_okButton->setVisible(true);
    m_cancelButton->setVisible(true);
    setOpaque(true);
    addKeyListener(this);
    // The first layout ran before the buttons existed, and a page whose rows keep its size would
    // never run another.
    resized();
}

PropertyEditor::~PropertyEditor()
{
    // Unregistering comes first so that no property change reaches an editor being taken apart.
    // The rows go while the editor is still whole, because ~TextRow() takes it off its control as
    // key listener.
    if (m_container != nullptr)
        m_container->removeListener(this);
    removeKeyListener(this);
    m_rows.clear();
}

void PropertyEditor::addRepresentation(std::shared_ptr<velmor::BasePropertyRepresentation> representation)
{
    if (representation == nullptr)
        return;
    std::unique_ptr<Row> row;
    // The row classes cast the representation without a check, so each case must pair a type with
    // the row class that expects it.
    switch (representation->getType())
    {
    case 0:
    case 1:
        row = std::make_unique<TextRow>(*this, representation);
        break;
    case velmor::BasePropertyRepresentation::multipleChoice:
        row = std::make_unique<ChoiceRow>(*this, representation);
        break;
    case velmor::BasePropertyRepresentation::button:
        row = std::make_unique<ButtonRow>(*this, representation);
        break;
    case velmor::BasePropertyRepresentation::header:
        row = std::make_unique<Row>(*this, representation);
        break;
    default:
        return; // no row kind for it
    }
    // The row owns its control and label; the editor only shows them as children. This has to come
    // before the move below, which leaves row empty.
    if (auto* control = row->getControl())
        addAndMakeVisible(*control);
    if (auto* label = row->getLabel())
        addAndMakeVisible(*label);
    m_rows.push_back(std::move(row));
    updateLayout();
}

void PropertyEditor::addRepresentations(const velmor::PropertyRepresentationList& representations)
{
    for (const auto& representation : representations)
        addRepresentation(representation);
    updateLayout();
}

void PropertyEditor::removeAllRows()
{
    // Destroying the controls also takes them out of the editor. No layout follows, so the size
    // stays until the next one.
    m_rows.clear();
}

void PropertyEditor::updateLayout()
{
    const int width = getWidth();
    int y = 16;
    juce::Component* previous = nullptr;
    for (const auto& row : m_rows)
    {
        auto* label = row->getLabel();
        auto* control = row->getControl();
        if (label != nullptr && control == nullptr)
        {
            label->setBounds(16, y, width, 32);
            y += 40;
            // Keeps an unlabelled control after the header from being attached to a control above
            // it.
            previous = nullptr;
        }
        else if (label != nullptr)
        {
            // A control not sized yet has height 0 and gets 24; a taller one keeps its height on
            // each pass.
            const int h = std::max(24, control->getHeight());
            label->setBounds(16, y, 224, h);
            // Sets the full width again on every pass, so controls placed beside it below do not
            // shrink it further each time.
            control->setBounds(240, y, width - 256, h);
            y += h + 8;
            previous = control;
        }
        else if (control != nullptr && previous != nullptr)
        {
            // Takes space from the right end of the control before it. At a width of 600 that
            // control spans 240 to 584; a button gets 552 to 584 and the control shrinks to 304,
            // which leaves a gap of 8. previous is kept, so a second button goes to the left of
            // the first.
            const auto at = previous->getBounds();
            const int m = std::min(32, at.getWidth());
            control->setBounds(at.getRight() - m, at.getY(), m, at.getHeight());
            previous->setSize(std::max(0, at.getWidth() - m - 8), at.getHeight());
        }
        else if (control != nullptr)
        {
            control->setBounds(width - 48, y, 32, std::max(24, control->getHeight()));
        }
    }
    // setSize() calls resized(), which calls this method again; the recursion ends because the
    // second pass arrives at the same size. The extra 48 make room for the buttons: one row of
    // height 24 gives 16 + 32 + 48 = 96.
    if (m_autoResize)
        setSize(600, m_mode == embeddedMode ? y : y + 48);
}

void PropertyEditor::apply()
{
    // All rows are written before listeners are called, so onApply() sees the complete container.
    // A refused text does not hold up the other rows.
    commitRows();
    notifyApplied();
}

void PropertyEditor::commitRows()
{
    // Code reached from setProperty() must not add or remove rows, since this loop is walking
    // through m_rows.
    for (const auto& row : m_rows)
        row->apply();
}

void PropertyEditor::notifyApplied()
{
    m_listeners.call([this](Listener& listener) { listener.onApply(this, m_container); });
}

void PropertyEditor::revert()
{
    for (const auto& row : m_rows)
        row->update();
}

void PropertyEditor::addListener(Listener* listener)
{
    // Listeners are not owned and have to be removed before they are destroyed.
    m_listeners.add(listener);
}

void PropertyEditor::removeListener(Listener* listener)
{
    m_listeners.remove(listener);
}

void PropertyEditor::displayValueChanged(int id, const velmor::Variant& value)
{
    // Only announces what a control shows; the container still holds the old value until apply().
    m_listeners.call([&](Listener& listener) { listener.onDisplayedValueChanged(this, id, value); });
}

juce::Component* PropertyEditor::getControlFor(int propertyId) const
{
    // Headers have no control and are passed over; if several rows share the id, the first one
    // wins.
    for (const auto& row : m_rows)
        if (row->getId() == propertyId && row->getControl() != nullptr)
            return row->getControl();
    return nullptr;
}

int PropertyEditor::showModalDialog(const juce::String& title, velmor::PropertyContainer* container,
                                    juce::Component* focusOwner,
                                    const velmor::PropertyRepresentationList& representations, Listener* listener)
{
    // The editor lives on the stack for as long as the dialog runs, so the container and the
    // listener need to last only until this call returns.
    PropertyEditor editor(title, container, modalMode);
    if (listener != nullptr)
    {
        editor.m_applyButton->setVisible(true);
        editor.addListener(listener);
    }
    if (representations.empty())
        editor.addRepresentation(std::make_shared<velmor::HeaderRepresentation>(
            -1, velmor::localization::translate("No properties to edit... :(")));
    else
        editor.addRepresentations(representations);

    editor.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
    editor.setAlwaysOnTop(true);
    // Comes after the rows are added, as each of them changes the height that is centred here.
    editor.centreWithSize(editor.getWidth(), editor.getHeight());
    editor.setVisible(true);
    const int loopResult = editor.runModalLoop();

    juce::Component::SafePointer<juce::Component> focus(focusOwner);
    if (focus != nullptr && (focus->isShowing() || focus->isOnDesktop()))
        focus->grabKeyboardFocus();
    // The framework ends the loop with 0 when the window is hidden or the loop is cancelled;
    // whatever button or key ended the dialog, the caller gets its result, and Cancel otherwise.
    if (editor.m_result != 0)
        return editor.m_result;
    return loopResult == 1 ? 1 : 2;
}

void PropertyEditor::close(int result)
{
    // Stored before the modal loop ends, because showModalDialog() reads it right after the loop.
    m_result = result;
    // What was not applied is dropped: the controls show the container again.
    if (result == 2 && m_mode != embeddedMode)
        revert();
    if (m_mode == pageMode)
        setVisible(false);
    else if (m_mode == modalMode)
    {
        // Passing false also counts the dialog as modal when another modal component is in front
        // of it. An editor in this mode that is not running a loop is just hidden.
        if (isCurrentlyModal(false))
            exitModalState(result);
        else
            setVisible(false);
    }
}

void PropertyEditor::buttonClicked(juce::Button* button)
{
    handleDialogButton(
        button, m_okButton.get(), m_cancelButton.get(), m_applyButton.get(), [this] { apply(); },
        [this](int result) { close(result); });
}

bool PropertyEditor::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto modifiers = juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier |
                           juce::ModifierKeys::altModifier | juce::ModifierKeys::commandModifier;
    // One of these modifiers is enough to leave the key to others, so Shift+Return does not apply
    // anything.
    if (key.getModifiers().testFlags(modifiers))
        return false;
    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        // The same order as for the OK button: apply first, then close with 1.
        apply();
        close(1);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        close(2);
        return true;
    }
    return false;
}

void PropertyEditor::propertyChanged(int id, const velmor::Variant&)
{
    // The row reads the value from the container again instead of using the parameter. Rows with
    // other ids are left alone, so text typed there but not yet applied survives.
    for (const auto& row : m_rows)
        if (row->getId() == id)
            row->update();
}

void PropertyEditor::userTriedToCloseWindow()
{
    // The close box of the dialog counts as Cancel: nothing is applied and the caller gets 2.
    if (m_mode == modalMode)
        close(2);
    else
        setVisible(false);
}

void PropertyEditor::paint(juce::Graphics& g)
{
    // An embedded editor is not made opaque and lets the background of its parent show through.
    if (m_mode == embeddedMode)
        return;
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
}

void PropertyEditor::resized()
{
    // May resize the editor and so run this method again inside the call; only afterwards is
    // getHeight() final for placing the buttons.
    updateLayout();
    int x = 16;
    for (auto* button : {m_okButton.get(), m_cancelButton.get(), m_applyButton.get()})
    {
        if (button == nullptr)
            continue;
        // Buttons start at x 16, 120 and 224. At a height of 96 they span y 52 to 80. The hidden
        // Apply button is placed too, so showing it later needs no new layout.
        button->setBounds(x, getHeight() - 44, 96, 28);
        x += 104;
    }
}

} // namespace velmor::ui

#pragma once

#include "core/properties/PropertyContainer.h"

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace velmor
{
/** How one property of a PropertyContainer is edited; the property editor builds
    one control per representation. Immutable once made. */
class BasePropertyRepresentation
{
public:
    enum Type
    {
        textEditor = 0,
        multipleChoice = 2,
        button = 3,
        header = 4
    };

    BasePropertyRepresentation(int id, std::string label) : m_id(id), m_label(std::move(label)) {}
    virtual ~BasePropertyRepresentation() = default;

    virtual int getType() const = 0;

    int getPropertyId() const { return m_id; }
    /** Already translated by the producer. */
    const std::string& getLabel() const { return m_label; }

private:
    int m_id;
    std::string m_label;
};

using PropertyRepresentationList = std::list<std::shared_ptr<BasePropertyRepresentation>>;

/** A free text field, or an editable list when there are preset texts. */
class TextEditorRepresentation : public BasePropertyRepresentation
{
public:
    TextEditorRepresentation(int id, std::string label, std::list<std::string> presets = {})
        : BasePropertyRepresentation(id, std::move(label)), m_presets(std::move(presets))
    {
    }

    int getType() const override { return textEditor; }
    bool isReadOnly() const { return m_readOnly; }
    const std::list<std::string>& getPresets() const { return m_presets; }

private:
    bool m_readOnly = false;
    std::list<std::string> m_presets;
};

/** A list of choices, each an int id with a label, in display order. */
class MultipleChoiceBase : public BasePropertyRepresentation
{
public:
    using Choice = std::tuple<int, std::string>;

    MultipleChoiceBase(int id, std::string label, std::vector<Choice> choices)
        : BasePropertyRepresentation(id, std::move(label)), m_choices(std::move(choices))
    {
    }

    int getType() const override { return multipleChoice; }
    const std::vector<Choice>& getChoices() const { return m_choices; }

    /** The value to store for a choice. */
    virtual Variant convertToVariant(int choiceId) const = 0;
    /** The choice id of the container's current value (0 when it is missing or of another type). */
    virtual int getChoiceId(const PropertyContainer* container) const = 0;

private:
    std::vector<Choice> m_choices;
};

/** Choices over a property of type T (int, bool, float or an enumeration); the
    choice id is the value as int (floats truncated toward zero). */
template <typename T> class MultipleChoiceRepresentation : public MultipleChoiceBase
{
public:
    MultipleChoiceRepresentation(int id, std::string label, const std::vector<std::tuple<T, std::string>>& values)
        : MultipleChoiceBase(id, std::move(label), toChoices(values))
    {
    }

    Variant convertToVariant(int choiceId) const override { return Variant(fromChoiceId(choiceId)); }

    int getChoiceId(const PropertyContainer* container) const override
    {
        return toChoiceId(container->getProperty<T>(getPropertyId(), T{}));
    }

    static int toChoiceId(T value)
    {
        if constexpr (std::is_same_v<T, bool>)
            return value ? 1 : 0;
        else
            return static_cast<int>(value);
    }

    static T fromChoiceId(int choiceId)
    {
        if constexpr (std::is_same_v<T, bool>)
            return choiceId != 0;
        else
            return static_cast<T>(choiceId);
    }

private:
    static std::vector<Choice> toChoices(const std::vector<std::tuple<T, std::string>>& values)
    {
        std::vector<Choice> choices;
        choices.reserve(values.size());
        for (const auto& [value, text] : values)
            choices.emplace_back(toChoiceId(value), text);
        return choices;
    }
};

/** A button; the label is its text and the id plays no part. */
class ButtonRepresentation : public BasePropertyRepresentation
{
public:
    ButtonRepresentation(int id, std::string label, std::function<void()> action, bool flag = false)
        : BasePropertyRepresentation(id, std::move(label)), m_action(std::move(action)), m_flag(flag)
    {
    }

    int getType() const override { return button; }
    void click() const
    {
        if (m_action)
            m_action();
    }
    bool getFlag() const { return m_flag; }

private:
    std::function<void()> m_action;
    bool m_flag;
};

/** A section heading. */
class HeaderRepresentation : public BasePropertyRepresentation
{
public:
    HeaderRepresentation(int id, std::string label) : BasePropertyRepresentation(id, std::move(label)) {}
    int getType() const override { return header; }
};
} // namespace velmor

#pragma once

#include "core/properties/PropertyContainer.h"
#include "gui/properties/PropertyEditor.h"

#include <string>
#include <vector>

namespace zelvane::test
{
/** Each change a container announces, as "id=value"; with a prefix, as "prefix.id=value" into a
    list that several logs share. */
class ChangeLog : public velmor::PropertyContainer::Listener
{
public:
    ChangeLog() = default;
    ChangeLog(std::vector<std::string>& shared, const std::string& prefix) : m_into(&shared), m_prefix(prefix + ".") {}
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;

    void propertyChanged(int id, const velmor::Variant& value) override
    {
        m_into->push_back(m_prefix + std::to_string(id) + "=" + value.toString());
    }

    std::vector<std::string> m_lines;

private:
    std::vector<std::string>* m_into = &m_lines;
    std::string m_prefix;
};

/** What a property editor told its listener: how many applies, and each displayed value. */
class ApplyLog : public velmor::ui::PropertyEditor::Listener
{
public:
    void onApply(velmor::ui::PropertyEditor*, velmor::PropertyContainer*) override { ++m_applies; }
    void onDisplayedValueChanged(velmor::ui::PropertyEditor*, int id, const velmor::Variant& value) override
    {
        m_shown.push_back(std::to_string(id) + "=" + value.toString());
    }
    int m_applies = 0;
    std::vector<std::string> m_shown;
};
} // namespace zelvane::test

/*
 * Turns a saved docking layout into XML that the dock tree can be rebuilt from. Reading parses the
 * bytes and checks only that the root element is "MAIN"; cleaning is a separate step that builds a
 * new document and leaves its input unchanged. One cleaner object serves a whole cleaning pass,
 * because its record of placed panels is what keeps a panel from appearing twice across the tree
 * and the floating windows. The tree is therefore cleaned first and the windows after it, and a
 * layout whose tree lacks the main panel yields null.
 */
#include "gui/docking/DockingState.h"

#include "core/localization/Translator.h"
#include "core/xml/XmlReader.h"

#include <cctype>
#include <set>
#include <vector>

namespace velmor::ui
{

namespace
{
// Picks out the tree among the children of "MAIN". The match is case-sensitive and must list the
// same tags that node() handles, since node() returns null for any other tag.
bool isNodeTag(juce::String const& tag)
{
    return tag == "HORIZONTAL-SPLIT" || tag == "VERTICAL-SPLIT" || tag == "TABS" || tag == "CONTENT";
}

class Cleaner
{
public:
    Cleaner(std::map<juce::String, void const*> const& panels, juce::String const& mainName)
        : m_panels(panels), m_mainName(mainName)
    {
    }

    // Copies one element and its subtree in document order, so the first mention of a panel wins
    // and later ones vanish. Null means nothing in the subtree could be placed, and the caller
    // then omits it.
    std::unique_ptr<juce::XmlElement> node(juce::XmlElement const& element, int depth)
    {
        // The top node has depth 1; a node below the limit is dropped with its whole subtree,
        // which bounds the recursion.
        if (depth > DockingState::maxDepth)
            return nullptr;
        const auto tag = element.getTagName();
        std::unique_ptr<juce::XmlElement> out;
        if (tag == "HORIZONTAL-SPLIT" || tag == "VERTICAL-SPLIT")
        {
            out = std::make_unique<juce::XmlElement>(tag);
            setSizes(*out, element);
            for (auto* child : element.getChildIterator())
                if (auto clean = node(*child, depth + 1))
                    out->addChildElement(clean.release());
            // A split that lost all its children is dropped too, so emptiness travels upwards. One
            // with a single child left stays a split.
            if (out->getNumChildElements() == 0)
                return nullptr;
        }
        else if (tag == "TABS")
        {
            std::vector<juce::String> names;
            for (auto* child : element.getChildIterator())
            {
                const auto name = child->getStringAttribute("NAME");
                // The tag is tested before take(), so a child of another kind does not use up the
                // panel's name.
                if (child->getTagName().equalsIgnoreCase("CONTENT") && take(name))
                    names.push_back(name);
            }
            if (names.empty())
                return nullptr;
            // A group with one remaining tab becomes a plain content node, which keeps the sizes
            // of the group and not those of the tab.
            if (names.size() == 1)
            {
                out = std::make_unique<juce::XmlElement>("CONTENT");
                out->setAttribute("NAME", names.front());
                setSizes(*out, element);
                return out;
            }
            out = std::make_unique<juce::XmlElement>("TABS");
            for (const auto& name : names)
                out->createNewChildElement("CONTENT")->setAttribute("NAME", name);
            const auto count = static_cast<int>(names.size());
            // The upper limit is count itself, one past the last tab, so that an index too large
            // stays recognisable. With 3 tabs, "7" is clamped to 3 and stored as -1, while a
            // missing index gives 0.
            const auto selected = DockingState::readNumber(element.getStringAttribute("SELECTEDINDEX"), -1, count, 0);
            out->setAttribute("SELECTEDINDEX", selected < count ? selected : -1);
            setSizes(*out, element);
        }
        else if (tag == "CONTENT")
        {
            const auto name = element.getStringAttribute("NAME");
            if (!take(name))
                return nullptr;
            out = std::make_unique<juce::XmlElement>("CONTENT");
            out->setAttribute("NAME", name);
            setSizes(*out, element);
        }
        return out;
    }

    std::unique_ptr<juce::XmlElement> floating(juce::XmlElement const& element)
    {
        const auto name = element.getStringAttribute("NAME");
        // The main panel is refused before take() is called; a panel already in the tree or in an
        // earlier window fails in take().
        if (name == m_mainName || !take(name))
            return nullptr;
        auto out = std::make_unique<juce::XmlElement>("FLOATING");
        out->setAttribute("NAME", name);
        const auto position = windowPosition(element.getStringAttribute("POSITION"));
        // Without a usable position the window entry is still kept, just without the attribute.
        if (position.isNotEmpty())
            out->setAttribute("POSITION", position);
        return out;
    }

    bool placed(juce::String const& name) const { return m_used.count(identity(name)) != 0; }

private:
    // The panel a name stands for, null for a name that places nothing.
    void const* identity(juce::String const& name) const
    {
        // The main panel is recognised by name and needs no entry in the map. The address of the
        // member serves as its unique key.
        if (name == m_mainName)
            return &m_mainName;
        const auto found = m_panels.find(name);
        return found != m_panels.end() ? found->second : nullptr;
    }

    // Whether the name places a panel that is not placed yet; it is placed from now on.
    bool take(juce::String const& name)
    {
        const auto* panel = identity(name);
        // Panels are recorded by pointer, so two names registered for the same panel count as one.
        // Callers write out each name they take, which lets placed() answer for the cleaned
        // output.
        return panel != nullptr && m_used.insert(panel).second;
    }

    static void setSizes(juce::XmlElement& out, juce::XmlElement const& element)
    {
        const auto modeText = element.getStringAttribute("RESIZE-MODE");
        // A missing mode becomes 0, but unreadable text falls back to 1. Any number other than 0
        // also ends as 1: "5" is clamped to 1, and "-3" to -1, which the next line maps to 1.
        const auto mode = DockingState::readNumber(modeText, -1, 1, modeText.isEmpty() ? 0 : 1);
        out.setAttribute("RESIZE-MODE", mode == 0 ? 0 : 1);
        out.setAttribute("WIDTH",
                         DockingState::readNumber(element.getStringAttribute("WIDTH"), 0, DockingState::maxLength, 0));
        out.setAttribute("HEIGHT",
                         DockingState::readNumber(element.getStringAttribute("HEIGHT"), 0, DockingState::maxLength, 0));
    }

    // A window state as the window writes it: an optional "fs", x, y, width, height and, on X11,
    // "frame" with the four frame sizes; a position that could not be shown sensibly gives none,
    // so the window keeps its own.
    static juce::String windowPosition(juce::String const& text)
    {
        juce::StringArray tokens;
        tokens.addTokens(text, false);
        tokens.removeEmptyStrings();
        const auto fullScreen = tokens.size() > 0 && tokens[0] == "fs";
        const auto first = fullScreen ? 1 : 0;
        juce::String frame;
        if (tokens.size() == first + 9 && tokens[first + 4] == "frame")
        {
            for (int i = first + 5; i < first + 9; ++i)
            {
                // The limits lie one step outside the accepted 0 to 256, so clamping cannot make a
                // bad size look valid: "300" becomes 257 and is rejected.
                const auto size = DockingState::readNumber(tokens[i], -1, 257, -1);
                if (size < 0 || size > 256)
                    return {};
                frame << " " << size;
            }
            frame = " frame" + frame;
        }
        else if (tokens.size() != first + 4)
        {
            return {};
        }
        const auto big = DockingState::maxLength;
        // The same trick applies here: out-of-range values land just past the limit, and the
        // fallbacks for unreadable text are themselves values the check below rejects.
        const int x = DockingState::readNumber(tokens[first], -big - 1, big + 1, big + 1);
        const int y = DockingState::readNumber(tokens[first + 1], -big - 1, big + 1, big + 1);
        const int w = DockingState::readNumber(tokens[first + 2], 0, big + 1, 0);
        const int h = DockingState::readNumber(tokens[first + 3], 0, big + 1, 0);
        if (std::abs(x) > big || std::abs(y) > big || w < 1 || w > big || h < 1 || h > big)
            return {};
        return (fullScreen ? "fs " : "") + juce::String(x) + " " + juce::String(y) + " " + juce::String(w) + " " +
               juce::String(h) + frame;
    }

    std::map<juce::String, void const*> const& m_panels;
    juce::String m_mainName;
    // Shared by all node() and floating() calls of one pass.
    std::set<void const*> m_used;
};
} // namespace

std::unique_ptr<juce::XmlElement> DockingState::read(void const* data, std::size_t size, std::string& error)
{
    velmor::xml::XmlReader reader;
    auto root = reader.parse(data, size);
    if (root == nullptr)
    {
        error = reader.getLastError();
        return nullptr;
    }
    if (root->getTagName() != "MAIN")
    {
        error = velmor::localization::translate("The docking layout is not valid.");
        return nullptr;
    }
    error.clear();
    return root;
}

std::unique_ptr<juce::XmlElement> DockingState::read(juce::String const& text, std::string& error)
{
    const auto utf8 = text.toStdString();
    return read(utf8.data(), utf8.size(), error);
}

std::unique_ptr<juce::XmlElement> DockingState::clean(juce::XmlElement const& main,
                                                      std::map<juce::String, void const*> const& panels,
                                                      juce::String const& mainName)
{
    if (main.getTagName() != "MAIN")
        return nullptr;
    Cleaner cleaner(panels, mainName);
    auto out = std::make_unique<juce::XmlElement>("MAIN");
    for (auto* child : main.getChildIterator())
    {
        // Only the first node element counts. If nothing of it survives, later ones are not tried
        // and the result is null.
        if (isNodeTag(child->getTagName()))
        {
            if (auto tree = cleaner.node(*child, 1))
                out->addChildElement(tree.release());
            break;
        }
    }
    if (out->getNumChildElements() == 0 || !cleaner.placed(mainName))
        return nullptr;
    // This second pass makes the tree win over a floating entry for the same panel, even when that
    // entry comes first in the document.
    for (auto* child : main.getChildIterator())
        if (child->getTagName().equalsIgnoreCase("FLOATING"))
            if (auto window = cleaner.floating(*child))
                out->addChildElement(window.release());
    return out;
}

// Accepts an optional sign followed by digits only, after trimming. Empty text, a lone sign or
// "12px" gives the fallback, which is returned without clamping; a readable number is clamped to
// low and high.
int DockingState::readNumber(juce::String const& text, int low, int high, int fallback)
{
    const auto utf8 = text.trim().toStdString();
    std::size_t at = 0;
    auto negative = false;
    if (at < utf8.size() && (utf8[at] == '+' || utf8[at] == '-'))
        negative = utf8[at++] == '-';
    if (at == utf8.size())
        return fallback;
    long long value = 0;
    for (; at < utf8.size(); ++at)
    {
        if (!std::isdigit(static_cast<unsigned char>(utf8[at])))
            return fallback;
        // Capping at 2^40 after each digit keeps the next multiplication by ten within long long,
        // however many digits follow. The cap exceeds any int, so the final clamp still gives the
        // right limit.
        value = std::min(value * 10 + (utf8[at] - '0'), 1LL << 40);
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::max<long long>(low, std::min<long long>(high, value)));
}

} // namespace velmor::ui

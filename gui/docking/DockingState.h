#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace velmor::ui
{

/** The saved docking layout as it comes back from the settings file: outside input, read through
    the hardened XML reader and reduced to what a dock tree can place before anything changes. */
class DockingState
{
public:
    /** Node elements nested deeper than this are left out. */
    static constexpr int maxDepth = 32;
    /** Sizes and window coordinates are clamped to this many pixels. */
    static constexpr int maxLength = 16384;

    /** The layout document's "MAIN" element, or null with the reason in error. */
    static std::unique_ptr<juce::XmlElement> read(void const* data, std::size_t size, std::string& error);
    static std::unique_ptr<juce::XmlElement> read(juce::String const& text, std::string& error);

    /** A copy of a "MAIN" element holding only what can be placed: node elements of known kinds
        naming known panels, each panel once (the first mention wins; the main document may also be
        a tab), sizes and resize modes in
        range, at most maxDepth levels, no empty splits or tab groups, a tab group of one panel as
        that panel, and floating windows of known panels not already in the tree with a usable
        window position or none. Null when the copy would not place the main document. */
    /** panels maps every dock name that can be placed to the panel it names (several names may
        name one panel, which is still placed once); mainName names the main document. */
    static std::unique_ptr<juce::XmlElement> clean(juce::XmlElement const& main,
                                                   std::map<juce::String, void const*> const& panels,
                                                   juce::String const& mainName);

    /** Reads a whole number the way the layout writes it; anything else gives the fallback. The
        result is clamped to [low, high]. */
    static int readNumber(juce::String const& text, int low, int high, int fallback);
};

} // namespace velmor::ui

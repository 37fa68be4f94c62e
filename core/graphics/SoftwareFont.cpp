#include "core/graphics/SoftwareFont.h"

#include <juce_graphics/juce_graphics.h>

#include <map>

namespace velmor::graphics
{
namespace
{
constexpr const char* fontFolder = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* fallbackFile = "DejaVuSans.ttf";

// "DejaVu Sans Mono" -> "DejaVuSansMono.ttf"; other names fall back to DejaVu Sans.
std::string fontFileFor(const std::string& name)
{
    std::string file;
    for (char c : name)
        if (c != ' ')
            file += c;
    file += ".ttf";
    const auto lower = juce::String(file).toLowerCase();
    if (lower.startsWith("dejavu") && juce::File(juce::String(fontFolder) + file).existsAsFile())
        return file;
    return fallbackFile;
}

// Call with the text lock held.
juce::Typeface::Ptr typefaceFromFile(const std::string& file)
{
    static std::map<std::string, juce::Typeface::Ptr> cache;
    auto found = cache.find(file);
    if (found != cache.end())
        return found->second;

    juce::Typeface::Ptr typeface;
    juce::MemoryBlock data;
    if (juce::File(juce::String(fontFolder) + file).loadFileAsData(data) && data.getSize() > 0)
    {
        typeface = juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
        // A file FreeType cannot read gives a typeface without a family name.
        if (typeface != nullptr && typeface->getName().isEmpty())
            typeface = nullptr;
    }
    cache.emplace(file, typeface);
    return typeface;
}
} // namespace

SoftwareFont::SoftwareFont(const std::string& name, float size)
{
    std::lock_guard<std::mutex> lock(getTextLock());
    auto typeface = typefaceFromFile(fontFileFor(name));
    m_hasTypeface = typeface != nullptr;
    m_font = m_hasTypeface ? std::make_unique<juce::Font>(typeface) : std::make_unique<juce::Font>();
    // Our sizes are em sizes, as in point sizes of a typesetter; JUCE heights include the descent.
    if (size > 0.0f)
        *m_font = m_font->withPointHeight(size);
}

SoftwareFont::~SoftwareFont() = default;

Size SoftwareFont::measureText(const std::string&) const
{
    return {};
}

bool SoftwareFont::hasTypeface() const noexcept
{
    return m_hasTypeface;
}

std::mutex& SoftwareFont::getTextLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace velmor::graphics

#pragma once

#include "core/graphics/Font.h"

#include <memory>
#include <mutex>
#include <string>

namespace juce
{
class Font;
}

namespace velmor::graphics
{
/** A font of the software back end. Typefaces come only from font files the program relies on
    (the DejaVu family of Debian's fonts-dejavu-core): a DejaVu family name picks that family,
    every other name DejaVu Sans. */
class SoftwareFont : public Font
{
public:
    SoftwareFont(const std::string& name, float size);
    ~SoftwareFont() override;

    SoftwareFont(const SoftwareFont&) = delete;
    SoftwareFont& operator=(const SoftwareFont&) = delete;

    /** Always a zero size: callers lay text out through drawText. */
    Size measureText(const std::string& utf8Text) const override;

    /** False when no font file could be loaded; such a font draws nothing. */
    bool hasTypeface() const noexcept;
    const juce::Font& getJuceFont() const noexcept { return *m_font; }

    /** The glyph outlines of a typeface are loaded lazily and are not safe to load from two
        threads at once, so every text layout and glyph drawing holds this lock. */
    static std::mutex& getTextLock();

private:
    std::unique_ptr<juce::Font> m_font;
    bool m_hasTypeface = false;
};
} // namespace velmor::graphics

#pragma once

// Panels written into the PNG gallery, and their repaints timed, for every gallery test.

#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace zelvane::test
{
/** Writes the image as name.png into the folder. */
inline void writeGalleryImage(const juce::Image& image, const juce::File& folder, const juce::String& name)
{
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    EXPECT_TRUE(out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out)) << file.getFullPathName();
}

/** The component on the theme's background with a margin of 8 pixels, as it stands in a window. */
inline juce::Image framedSnapshot(juce::Component& c)
{
    return render(c.getWidth() + 16, c.getHeight() + 16,
                  [&](juce::Graphics& g)
                  {
                      theme().paintBackground(g, c.getWidth() + 16, c.getHeight() + 16);
                      g.drawImageAt(snapshot(c), 8, 8);
                  });
}

/** The slowest of ten whole repaints, in milliseconds. */
inline double worstFrame(juce::Component& c)
{
    double worst = 0.0;
    for (int i = 0; i < 10; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        snapshot(c);
        worst = std::max(worst,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return worst;
}

/** The gallery folder the build names, or else one named by ZELVANE_GALLERY_DIR in the
    environment, or else one of this run's own, removed with everything in it at exit. */
inline juce::File galleryFolder()
{
#ifdef ZELVANE_GALLERY_DIR
    return juce::File(ZELVANE_GALLERY_DIR);
#else
    const auto named = juce::SystemStats::getEnvironmentVariable("ZELVANE_GALLERY_DIR", {});
    if (named.isNotEmpty())
        return juce::File(named);
    struct Own
    {
        juce::File folder = juce::File::createTempFile("gallery");
        ~Own() { folder.deleteRecursively(); }
    };
    static const Own own;
    return own.folder;
#endif
}

/** A snapshot of the component, written to the gallery as name.png. */
inline juce::Image writeShot(juce::Component& c, const juce::String& name)
{
    const auto image = snapshot(c);
    writeGalleryImage(image, galleryFolder(), name);
    return image;
}

/** As writeShot, framed on the theme's background. */
inline juce::Image writeFramedShot(juce::Component& c, const juce::String& name)
{
    const auto image = framedSnapshot(c);
    writeGalleryImage(image, galleryFolder(), name);
    return image;
}
} // namespace zelvane::test

// The content shipped beside the program: the help pages, the tile pictures, the application
// icon and the desktop entry. Help pages are checked as XML, so they must be well-formed XHTML.

#include "tests/gui/harness/GalleryShots.h"
#include "wizard/WizardPageIds.h"
#include "wizard/pages/TilePictures.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <set>

using namespace velmor::wizard;

namespace helpContentTest
{
namespace
{
// Each code is both the name of a folder under help/ and the lang value its pages must carry. The
// loops below pick up a new code by themselves, but the comparison of page names spells out "en"
// and "de".
const char* const languages[] = {"en", "de"};

// The parent of this folder must also hold processors/, because the first test finds the processor
// families there.
juce::File resources()
{
    return juce::File(ZELVANE_SOURCE_RESOURCES_FOLDER);
}

juce::File helpFolder(const juce::String& code)
{
    return resources().getChildFile("help").getChildFile(code);
}

// Bare file names without their folder, so the sets of two languages can be compared directly.
// Subfolders are not searched, and a folder without pages gives an empty set.
std::set<juce::String> pageNames(const juce::File& folder)
{
    std::set<juce::String> names;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*.html"))
        names.insert(entry.getFile().getFileName());
    return names;
}

// Adds to the set it is given, from the element and everything below it. An id used twice
// collapses into one entry, so duplicates go unreported.
void collectIds(const juce::XmlElement& element, std::set<juce::String>& ids)
{
    if (element.hasAttribute("id"))
        ids.insert(element.getStringAttribute("id"));
    for (const auto* child : element.getChildIterator())
        collectIds(*child, ids);
}

/** Every fault of one page: elements or attributes that run code or load from elsewhere, and
    links whose file or anchor is missing. */
void checkElement(const juce::XmlElement& element, const juce::File& page, juce::StringArray& faults)
{
    // XML keeps the case of names, so lowering it lets the list below catch <SCRIPT> as well as
    // <script>.
    const auto tag = element.getTagName().toLowerCase();
    // A forbidden tag is noted but does not end the check: its attributes and children are still
    // examined.
    for (const char* forbidden : {"script", "iframe", "object", "embed", "base", "form"})
        if (tag == forbidden)
            faults.add(page.getFileName() + ": <" + tag + ">");
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto name = element.getAttributeName(i).toLowerCase();
        const auto value = element.getAttributeValue(i).trim();
        // The prefix covers the event handlers, such as onclick and onload, without listing them.
        // It also refuses any other attribute that begins with "on".
        if (name.startsWith("on") || (name == "style" && value.containsIgnoreCase("url(")))
            faults.add(page.getFileName() + ": attribute " + name);
        if (name != "href" && name != "src")
            continue;
        // Local means relative: no scheme (http:, file:, javascript:, ...), no "//host", no root.
        if (value.isEmpty() || value.containsChar(':') || value.startsWithChar('/') || value.containsChar('\\'))
        {
            faults.add(page.getFileName() + ": link " + value);
            continue;
        }
        // "a.html#top" splits into the path "a.html" and the anchor "top". Without a "#" the path
        // is the whole value and the anchor is empty; "#top" alone has an empty path and so means
        // the page itself.
        const auto path = value.upToFirstOccurrenceOf("#", false, false);
        const auto anchor = value.fromFirstOccurrenceOf("#", false, false);
        const auto target = path.isEmpty() ? page : page.getParentDirectory().getChildFile(path);
        if (!target.existsAsFile())
        {
            faults.add(page.getFileName() + ": missing " + value);
            continue;
        }
        if (anchor.isNotEmpty())
        {
            // The target is parsed anew for each link with an anchor. If it does not parse, the
            // set stays empty and the anchor is reported as missing.
            std::set<juce::String> ids;
            if (const auto xml = juce::parseXML(target))
                collectIds(*xml, ids);
            if (ids.count(anchor) == 0)
                faults.add(page.getFileName() + ": no anchor " + value);
        }
    }
    // The page is passed down unchanged, since links at any depth are relative to its folder. Text
    // nodes come by here too, but have no attributes or children to fault.
    for (const auto* child : element.getChildIterator())
        checkElement(*child, page, faults);
}

/** The help page of each wizard page. */
const std::map<int, const char*> wizardPageHelp = {
    {wizardpages::start, "wizard-start.html"},         {wizardpages::importFiles, "wizard-import.html"},
    {wizardpages::record, "wizard-record.html"},       {wizardpages::restoration, "wizard-repair.html"},
    {wizardpages::exportChoice, "wizard-export.html"}, {wizardpages::exportFiles, "wizard-export-files.html"},
    {wizardpages::burn, "wizard-burn.html"},           {wizardpages::progress, "wizard-progress.html"}};

/** The help page of a processor family, a folder of processors/; the hosted plug-ins are
    "plugins" to the user. */
juce::String familyPage(const juce::String& folder)
{
    // "effects" gives "processors-effects.html", while "external" gives "processors-plugins.html".
    return "processors-" + (folder == "external" ? juce::String("plugins") : folder) + ".html";
}

// Returns the validator's exit code, or -1 with the output left untouched when the start is
// reported as failed.
int runValidator(const juce::File& file, juce::String& output)
{
    juce::ChildProcess validator;
    if (!validator.start(juce::StringArray{"desktop-file-validate", file.getFullPathName()}))
        return -1;
    // Reading goes on until the process closes its output, so it must come before the wait: a
    // process blocked on a full pipe would never finish. The 30 seconds limit only the wait after
    // that.
    output = validator.readAllProcessOutput();
    validator.waitForProcessToFinish(30000);
    return static_cast<int>(validator.getExitCode());
}

juce::File desktopEntry()
{
    return resources().getChildFile("desktop/com.velmordigital.Zelvane.desktop");
}
} // namespace

TEST(HelpContent, EveryWizardPageAndProcessorFamilyHasAPageLinkedFromTheIndexInEachLanguage)
{
    std::set<juce::String> expected;
    for (const auto& [id, page] : wizardPageHelp)
        expected.insert(page);
    const auto processors = resources().getParentDirectory().getChildFile("processors");
    int families = 0;
    // Each direct subfolder counts as a family, so a new folder in processors/ needs a help page,
    // and a link to it in index.html, in every language.
    for (const auto& entry : juce::RangedDirectoryIterator(processors, false, "*", juce::File::findDirectories))
    {
        expected.insert(familyPage(entry.getFile().getFileName()));
        ++families;
    }
    // If the folder were not found, the loop would add nothing and the test would pass on the
    // wizard pages alone.
    ASSERT_GE(families, 10);

    for (const char* code : languages)
    {
        const auto index = helpFolder(code).getChildFile("index.html");
        const auto xml = juce::parseXML(index);
        ASSERT_NE(xml, nullptr) << index.getFullPathName();
        std::set<juce::String> linked;
        // A std::function, because the lambda calls itself by name, which one declared with auto
        // cannot do in its own initializer.
        std::function<void(const juce::XmlElement&)> walk = [&](const juce::XmlElement& e)
        {
            // The anchor is cut off, so "page.html#part" counts as a link to "page.html". An <a>
            // without href adds an empty string, which matches no expected page.
            if (e.hasTagName("a"))
                linked.insert(e.getStringAttribute("href").upToFirstOccurrenceOf("#", false, false));
            for (const auto* child : e.getChildIterator())
                walk(*child);
        };
        walk(*xml);
        for (const auto& page : expected)
        {
            EXPECT_TRUE(helpFolder(code).getChildFile(page).existsAsFile()) << code << "/" << page;
            EXPECT_EQ(linked.count(page), 1u) << code << "/index.html does not link " << page;
        }
    }
    // Both languages have the same pages, so a link never leads from one into nothing in the other.
    EXPECT_EQ(pageNames(helpFolder("en")), pageNames(helpFolder("de")));
}

TEST(HelpContent, EveryPageIsWellFormedAndLinksOnlyToLocalFilesThatExist)
{
    int pages = 0;
    for (const char* code : languages)
        for (const auto& name : pageNames(helpFolder(code)))
        {
            const auto page = helpFolder(code).getChildFile(name);
            // The document object is kept, rather than calling parseXML, because it holds the
            // parse error for the message below.
            juce::XmlDocument document(page);
            const auto xml = document.getDocumentElement();
            ASSERT_NE(xml, nullptr) << page.getFullPathName() << ": " << document.getLastParseError();
            EXPECT_TRUE(xml->hasTagName("html")) << name;
            EXPECT_EQ(xml->getStringAttribute("lang"), code) << name;
            const auto* head = xml->getChildByName("head");
            ASSERT_NE(head, nullptr) << name;
            EXPECT_NE(head->getChildByName("title"), nullptr) << name;
            // Gathered over the whole page, so one failure lists all its faults.
            juce::StringArray faults;
            checkElement(*xml, page, faults);
            EXPECT_TRUE(faults.isEmpty()) << code << ": " << faults.joinIntoString("; ");
            ++pages;
        }
    // Counted over both languages together, 38 pages at the least. With empty help folders the
    // loops would check nothing, and only this would fail.
    EXPECT_GE(pages, 2 * 19);
    // Style sheets load nothing from elsewhere either.
    for (const auto& entry : juce::RangedDirectoryIterator(resources().getChildFile("help"), true, "*.css"))
    {
        // A plain text search, so these words are refused even inside a CSS comment.
        const auto text = entry.getFile().loadFileAsString();
        EXPECT_FALSE(text.containsIgnoreCase("url(") || text.containsIgnoreCase("@import"))
            << entry.getFile().getFullPathName();
    }
}

TEST(HelpContent, TilePicturesAreTheEmbeddedDrawingsAtTheirSizes)
{
    struct Case
    {
        const char* name;
        juce::Image (*picture)();
        int width, height;
        juce::Colour expected; // a spot of the drawing: the record's label, the screen, the disc's hub
        juce::Point<int> spot;
    };
    const Case cases[] = {
        {"tile-record-player", tilepictures::recordPlayer, 400, 267, juce::Colour(0xffd84b2a), {170, 110}},
        {"tile-computer", tilepictures::computer, 400, 250, juce::Colour(0xff0c2233), {200, 130}},
        {"tile-cd-burner", tilepictures::cdBurner, 400, 267, juce::Colour(0xff5c6068), {200, 92}},
    };
    for (const auto& c : cases)
    {
        const auto image = c.picture();
        ASSERT_TRUE(image.isValid()) << c.name;
        EXPECT_EQ(image.getWidth(), c.width) << c.name;
        EXPECT_EQ(image.getHeight(), c.height) << c.name;
        const auto pixel = image.getPixelAt(c.spot.x, c.spot.y);
        // Compared exactly, without tolerance, so a spot must lie in a flat area of the drawing,
        // away from smoothed edges.
        EXPECT_EQ(pixel.getARGB(), c.expected.getARGB()) << c.name << " " << pixel.toDisplayString(true);
        EXPECT_TRUE(resources().getChildFile("images").getChildFile(juce::String(c.name) + ".svg").existsAsFile());
        // Written even when a size or colour above was wrong, so the picture can be looked at.
        zelvane::test::writeGalleryImage(image, zelvane::test::galleryFolder(), c.name);
    }
}

TEST(HelpContent, DesktopEntryPassesTheValidatorAndNamesAnIconThatIsShipped)
{
    const auto entry = desktopEntry();
    ASSERT_TRUE(entry.existsAsFile());
    juce::String output;
    const auto exitCode = runValidator(entry, output);
    ASSERT_NE(exitCode, -1) << "desktop-file-validate could not be started (package desktop-file-utils)";
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_FALSE(output.contains("error:")) << output;

    juce::StringPairArray keys;
    // Split at the first "=", so a value may contain more of them. Group headers without "=" drop
    // out, and the keys of all groups share one table, where a later duplicate replaces the
    // earlier.
    for (const auto& line : juce::StringArray::fromLines(entry.loadFileAsString()))
        if (line.containsChar('=') && !line.startsWithChar('#'))
            keys.set(line.upToFirstOccurrenceOf("=", false, false), line.fromFirstOccurrenceOf("=", false, false));
    EXPECT_EQ(keys["Exec"], "zelvane");
    // The entry's file name is the application id, and the icon carries the same name.
    EXPECT_EQ(keys["Icon"] + ".desktop", entry.getFileName());
    // Icon holds the bare name without an extension, so ".svg" is added here just as ".desktop"
    // was above.
    const auto icon = resources().getChildFile("icons").getChildFile(keys["Icon"] + ".svg");
    ASSERT_TRUE(icon.existsAsFile());
    const auto drawable = juce::Drawable::createFromSVGFile(icon);
    ASSERT_NE(drawable, nullptr);
    EXPECT_FALSE(drawable->getDrawableBounds().isEmpty());
    // Cleared to transparent at the start, so opacity found later can only come from the drawing.
    juce::Image rendered(juce::Image::ARGB, 128, 128, true);
    {
        // The inner scope ends the drawing context before the pixels are read.
        juce::Graphics g(rendered);
        drawable->drawWithin(g, rendered.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }
    EXPECT_EQ(rendered.getPixelAt(64, 64).getAlpha(), 255);
    zelvane::test::writeGalleryImage(rendered, zelvane::test::galleryFolder(), "application-icon");
}

TEST(HelpContent, ValidatorCatchesAFaultyEntry)
{
    // The check above means something only if the validator fails on a broken entry.
    const juce::TemporaryFile temporary(".desktop");
    // The Type key, which the desktop entry specification requires, is left out, so the validator
    // has an error to report.
    ASSERT_TRUE(temporary.getFile().replaceWithText("[Desktop Entry]\nName=Zelvane\nExec=zelvane\n"));
    juce::String output;
    EXPECT_NE(runValidator(temporary.getFile(), output), 0) << output;
}
} // namespace helpContentTest

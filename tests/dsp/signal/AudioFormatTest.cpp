/*
 * Checks a format made of a sample rate and an ordered list of speakers, along with the
 * descriptions derived from those speakers. The tests build formats through default layouts or
 * explicit lists, then compare speaker ids, equality and description fields. Descriptions must
 * follow the current speakers, yet they play no part in equality. Long names pass through a global
 * translator, which one test replaces for its own duration.
 */
#include "dsp/signal/AudioFormat.h"
#include "core/localization/Translator.h"

#include <gtest/gtest.h>

#include <vector>

using velmor::audio::AudioFormat;
using velmor::audio::SpeakerDescription;
using velmor::audio::SpeakerId;

namespace
{
// Plain integers let the results be compared with the number tables below and printed readably
// when a test fails.
std::vector<int> ids(const AudioFormat& format)
{
    std::vector<int> out;
    for (SpeakerId id : format.getSpeakers())
        out.push_back(static_cast<int>(id));
    return out;
}

AudioFormat stereoAt(double sampleRate)
{
    AudioFormat format;
    format.setSampleRate(sampleRate);
    format.createDefaultChannelMapping(2);
    return format;
}

/** Installs a translator for one test and removes it again. */
struct ScopedTranslator
{
    // The translator is a global shared by every test in the process, so only one of these objects
    // should be alive at a time.
    explicit ScopedTranslator(std::function<std::string(const std::string&)> translator)
    {
        velmor::localization::g_translator = std::move(translator);
    }
    // The destructor also runs when a failed assertion leaves the test early. Otherwise later
    // tests would see names such as "<Left>".
    ~ScopedTranslator() { velmor::localization::g_translator = nullptr; }
};
} // namespace

TEST(AudioFormat, EmptyFormat)
{
    const AudioFormat format;
    EXPECT_EQ(format.getNumChannels(), 0);
    EXPECT_EQ(format.getSampleRate(), 0.0);
}

TEST(AudioFormat, DefaultLayouts)
{
    // The position in this table is the channel count. One channel is the mono speaker, not left,
    // and the counts 6, 8 and 10 add speaker 5, the low frequency one, to the layout before them.
    const std::vector<std::vector<int>> layouts = {
        {},
        {1},
        {2, 3},
        {2, 3, 4},
        {2, 3, 6, 7},
        {2, 3, 4, 6, 7},
        {2, 3, 4, 5, 6, 7},
        {2, 3, 4, 6, 7, 11, 12},
        {2, 3, 4, 5, 6, 7, 11, 12},
        {2, 3, 4, 6, 7, 11, 12, 20, 21},
        {2, 3, 4, 5, 6, 7, 11, 12, 20, 21},
    };
    for (int n = 0; n < static_cast<int>(layouts.size()); ++n)
    {
        // Starting from stereo at an unusual rate shows that the speakers are replaced, even by
        // none at all, while the rate is carried over.
        const AudioFormat format = stereoAt(96000).withNumOfChannels(n);
        EXPECT_EQ(ids(format), layouts[n]) << n;
        EXPECT_EQ(format.getSampleRate(), 96000.0);
        EXPECT_EQ(format.getNumChannels(), n);
    }
}

TEST(AudioFormat, MoreThanTenChannelsKeepTheRetainedSpeakers)
{
    const AudioFormat twelve = stereoAt(44100).withNumOfChannels(12);
    // Beyond ten channels there is no default layout: left and right stay and the other ten become
    // 0, the undefined speaker.
    std::vector<int> expected(12, 0);
    expected[0] = 2;
    expected[1] = 3;
    EXPECT_EQ(ids(twelve), expected);

    AudioFormat custom;
    // Twelve identical speakers, id 13, match no default layout. Asking for 12 must leave them
    // alone and asking for 11 must only drop the last.
    std::vector<SpeakerId> speakers(12, SpeakerId::topMiddle);
    custom.setSpeakers(speakers);
    EXPECT_EQ(custom.withNumOfChannels(12).getSpeakers(), speakers);
    EXPECT_EQ(ids(custom.withNumOfChannels(11)), std::vector<int>(11, 13));
}

TEST(AudioFormat, Equality)
{
    EXPECT_EQ(stereoAt(44100), stereoAt(44100));
    EXPECT_NE(stereoAt(44100), stereoAt(48000));
    AudioFormat swapped = stereoAt(44100);
    // The same speakers in another order are a different format, because the order assigns the
    // channels.
    swapped.setSpeakers({SpeakerId::right, SpeakerId::left});
    EXPECT_NE(swapped, stereoAt(44100));
    AudioFormat withCache = stereoAt(44100);
    // Building the descriptions must not make a format unequal to one that has the same rate and
    // speakers but never built them.
    withCache.updateSpeakerDescriptions();
    AudioFormat withoutCache;
    withoutCache.setSampleRate(44100);
    withoutCache.setSpeakers({SpeakerId::left, SpeakerId::right});
    EXPECT_EQ(withCache, withoutCache);
}

TEST(AudioFormat, SpeakerDescriptions)
{
    struct Case
    {
        // A plain int lets the table hold 22 and -3, which name no speaker. Those get the
        // undefined description but keep the id they were given.
        int id;
        const char* shortName;
        const char* longName;
        // A limit of -1 stands for no upper frequency. Of these cases only speaker 5 has a real
        // one, 120, and only it counts as low frequency only.
        float x, y, z, limit;
    };
    const Case cases[] = {
        {1, "M", "Mono", 0, 1, 0, -1},
        {5, "LFE", "Low frequency effects", 0, -1, 0, 120},
        {8, "LC", "Left of center", -0.5f, 1, 0, -1},
        {17, "TRL", "Top rear left", -1, -1, 1, -1},
        {19, "TRR", "Top rear right", 1, -1, 1, -1},
        {21, "TSR", "Top side right", 1, 0, 1, -1},
        {0, "N/A", "Undefined", 0, 0, 0, -1},
        {22, "N/A", "Undefined", 0, 0, 0, -1},
        {-3, "N/A", "Undefined", 0, 0, 0, -1},
    };
    for (const Case& c : cases)
    {
        const SpeakerDescription d(static_cast<SpeakerId>(c.id));
        EXPECT_EQ(static_cast<int>(d.id), c.id);
        EXPECT_EQ(d.shortName, c.shortName) << c.id;
        EXPECT_EQ(d.longName, c.longName) << c.id;
        EXPECT_EQ(d.x, c.x) << c.id;
        EXPECT_EQ(d.y, c.y) << c.id;
        EXPECT_EQ(d.z, c.z) << c.id;
        EXPECT_EQ(d.upperFrequencyLimit, c.limit) << c.id;
        EXPECT_EQ(d.isLowFrequencyOnly(), c.id == 5);
    }
}

TEST(AudioFormat, DescriptionsFollowTheSpeakers)
{
    const AudioFormat mono = AudioFormat().withNumOfChannels(1);
    EXPECT_EQ(mono.getSpeakerDescription(0).longName, "Mono");

    AudioFormat format = AudioFormat().withNumOfChannels(6);
    EXPECT_EQ(format.getSpeakerDescription(3).shortName, "LFE");
    // Six descriptions existed before this call and one must remain: index 0 changes to the new
    // speaker and index 1 is out of range.
    format.setSpeakers({SpeakerId::topFrontCenter});
    EXPECT_EQ(format.getSpeakerDescription(0).shortName, "TFC");
    EXPECT_THROW(format.getSpeakerDescription(1), std::out_of_range);

    // Copies share the description objects.
    const AudioFormat copy = format;
    EXPECT_EQ(&copy.getSpeakerDescription(0), &format.getSpeakerDescription(0));
}

TEST(AudioFormat, LongNamesAreTranslatedButShortNamesAndUndefinedAreNot)
{
    // The brackets mark whatever went through the translator, so an untouched name is told apart
    // from a translated one.
    ScopedTranslator translator([](const std::string& english) { return "<" + english + ">"; });
    const AudioFormat format = AudioFormat().withNumOfChannels(2);
    EXPECT_EQ(format.getSpeakerDescription(0).longName, "<Left>");
    EXPECT_EQ(format.getSpeakerDescription(0).shortName, "L");
    EXPECT_EQ(SpeakerDescription(SpeakerId::undefined).longName, "Undefined");
}

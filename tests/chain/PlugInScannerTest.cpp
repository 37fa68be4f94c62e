// The plug-in scanner with the real validator over the fixture plug-ins (the aborting and the
// hanging one included) and with fake validators (shell scripts) that sleep, crash, talk a lot or
// write garbage. Each test runs in its own TMPDIR and ends with no child process left.
#include "chain/plugins/PlugInScanner.h"
#include "core/editing/EditingProperties.h"
#include "tests/chain/ChildProcesses.h"
#include "tests/support/TestFolders.h"
#include "tests/support/WaitBound.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/wait.h>

using velmor::PlugInScanner;
using namespace velmor::editing::properties;

namespace plugInScannerTest
{
namespace
{
// Callbacks may come from a thread other than the test's, so they write under the mutex and wake
// the waiting test. The tests read the string arrays without the lock once a wait has told them
// that the scan completed.
class Recorder : public PlugInScanner::Listener
{
public:
    void scanStarted() override { add("started"); }
    void plugInDiscovered(const juce::String& name) override { add("found " + name); }
    // The failed names are stored before done is set, all under one lock, so a test that sees done
    // also sees the full result.
    void scanCompleted(const juce::StringArray& failed) override
    {
        std::lock_guard lock(mutex);
        events.add("completed");
        failedNames = failed;
        done = true;
        wake.notify_all();
    }
    void scanProblem(const juce::String& message) override
    {
        std::lock_guard lock(mutex);
        problems.add(message);
        wake.notify_all();
    }
    // The predicate covers a scan that completed before the wait began. The result is false when
    // the time runs out. Since done stays true afterwards, a further scan needs a fresh Recorder
    // or a reset flag.
    bool waitForCompletion(int seconds)
    {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return done; });
    }
    void add(const juce::String& event)
    {
        std::lock_guard lock(mutex);
        events.add(event);
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    juce::StringArray events, failedNames, problems;
};

// Falls back to a text that matches none of the expected reasons, so an assertion on a plug-in
// that did not fail prints something readable.
juce::String reasonFor(const PlugInScanner& scanner, const juce::String& name)
{
    for (const auto& failure : scanner.getFailures())
        if (failure.name == name)
            return failure.reason;
    return "(not failed)";
}

// Gives each test a scratch TMPDIR, a format manager that knows VST3 alone, an empty plug-in list
// and a short time-out. The tests create their scanners as locals, so a scanner is already
// destroyed when TearDown looks for leftover processes and folders, while the scratch folder, a
// member, still exists.
class PlugInScannerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The value is copied because setenv may invalidate the pointer that getenv returned. The
        // separate flag tells an unset variable from an empty one, so that TearDown can restore
        // either state.
        const char* previous = std::getenv("TMPDIR");
        m_previousTmp = previous != nullptr ? previous : "";
        m_hadTmp = previous != nullptr;
        ::setenv("TMPDIR", m_tmp.path().c_str(), 1);
        formats.addFormat(new juce::VST3PluginFormat());
        // Half a second keeps the time-out case quick. Tests whose validators need longer set
        // their own value after this, and TearDown removes the property again.
        _gPropertiesContainer.setProperty(pluginValidationTimeout, 0.5, false);
    }
    void TearDown() override
    {
        _gPropertiesContainer.removeProperty(pluginValidationTimeout, false);
        if (m_hadTmp)
            ::setenv("TMPDIR", m_previousTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        // Every validator was reaped: this process has no child left.
        EXPECT_EQ(zelvane::test::childProcessesLeft(), juce::StringArray());
        // The scan's private result folders went with it.
        EXPECT_EQ(juce::File(m_tmp.path()).findChildFiles(juce::File::findDirectories, false, "zelvane-scan-*").size(),
                  0);
    }

    juce::File tmp() const { return juce::File(m_tmp.path()); }

    // A fake validator: a shell script whose body sees the arguments as $2 (format), $4
    // (identifier) and $6 (result file).
    juce::File fakeValidator(const juce::String& body)
    {
        // The counter gives each script its own file, so a later validator does not overwrite one
        // made earlier in the same test.
        const auto file = tmp().getChildFile("validator-" + juce::String(++m_scripts));
        // The line feed is given explicitly because JUCE would otherwise write "\r\n", and the
        // carriage return would become part of the interpreter's name in the first line.
        file.replaceWithText("#!/bin/sh\n" + body + "\n", false, false, "\n");
        file.setExecutePermission(true);
        return file;
    }

    // A folder of fake plug-ins: empty bundle folders that the VST3 format recognises by name.
    juce::File fakePlugins(const juce::StringArray& names)
    {
        // The folder is the same on each call, so bundles add up within a test. Tests that loop
        // over cases delete it first when they want just the new names.
        const auto folder = tmp().getChildFile("plugins");
        for (const auto& name : names)
            folder.getChildFile(name + ".vst3").createDirectory();
        return folder;
    }

    // Shell text that writes a successful result with one match. The EOF marker is unquoted, so
    // the shell puts the real identifier in place of $4. The name is inserted without XML
    // escaping, so it must not contain a double quote, "&" or "<". The fixed uniqueId means that
    // results of different bundles differ by their fileOrIdentifier.
    static juce::String goodResult(const juce::String& name, bool instrument = false)
    {
        return "cat > \"$6\" <<EOF\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<validation success=\"1\">"
               "<match name=\"" +
               name + "\" descriptiveName=\"" + name +
               "\" pluginFormatName=\"VST3\" "
               "fileOrIdentifier=\"$4\" uniqueId=\"7\" isInstrument=\"" +
               (instrument ? "1" : "0") + "\" numInputChannels=\"2\" numOutputChannels=\"2\"/></validation>\nEOF";
    }

    // Scanners get both objects and the tests read the scan's outcome from known. As fixture
    // members they outlive the scanners that the tests create.
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    Recorder recorder;

private:
    zelvane::test::ScratchFolder m_tmp;
    std::string m_previousTmp;
    bool m_hadTmp = false;
    int m_scripts = 0;
};

// Signal 0 sends nothing and just tests whether the pid exists. ESRCH means gone, while another
// error, such as missing permission, means that a process is still there.
bool processGone(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    // Reparented and not yet reaped by the system's first process: dead all the same.
    juce::String stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
    // The command name stands in parentheses and may itself hold spaces or ")", so the state is
    // read after the last one: "123 (sleep) Z 1" leaves "Z 1", a zombie.
    return stat.fromLastOccurrenceOf(")", false, false).trim().startsWith("Z");
}
} // namespace

TEST_F(PlugInScannerTest, RealValidatorSurvivesTheAbortingAndTheHangingPlugIn)
{
    // Loading a plug-in takes several times longer in a sanitizer build.
    const double timeout = zelvane::test::waitBound(3000) / 1000.0;
    _gPropertiesContainer.setProperty(pluginValidationTimeout, timeout, false);
    // The order matters below: index 2 is the instrument, 3 the aborting plug-in and 4 the hanging
    // one.
    const juce::File bundles[] = {juce::File(ZELVANE_FIXTURE_EFFECT), juce::File(ZELVANE_FIXTURE_STEREO),
                                  juce::File(ZELVANE_FIXTURE_INSTRUMENT), juce::File(ZELVANE_FIXTURE_ABORT),
                                  juce::File(ZELVANE_FIXTURE_HANG)};
    juce::FileSearchPath path;
    for (const auto& bundle : bundles)
    {
        ASSERT_TRUE(bundle.exists()) << bundle.getFullPathName();
        // A search path holds folders to look in, so the bundle's parent goes in and not the
        // bundle itself.
        path.add(bundle.getParentDirectory());
    }
    PlugInScanner scanner(formats, known, juce::File(ZELVANE_PLUGIN_VALIDATOR));
    scanner.addListener(&recorder);
    scanner.setVstFileSearchPath(path);
    scanner.scanForChanges();
    ASSERT_TRUE(recorder.waitForCompletion(zelvane::test::waitBound(60000) / 1000));

    juce::StringArray listed;
    for (const auto& type : known.getTypes())
        listed.add(type.name);
    // Validators run side by side and may finish in any order, so this list and the ones below are
    // sorted before they are compared.
    listed.sort(false);
    EXPECT_EQ(listed, juce::StringArray("Zelvane Fixture Effect", "Zelvane Fixture Stereo"))
        << listed.joinIntoString(", ") << " / " << known.getBlacklistedFiles().joinIntoString(", ");
    // The instrument is kept out of the menus, and the two bad plug-ins are listed as bad.
    auto blacklisted = known.getBlacklistedFiles();
    blacklisted.sort(false);
    juce::StringArray expectedBlacklist(bundles[3].getFullPathName(), bundles[4].getFullPathName(),
                                        bundles[2].getFullPathName());
    expectedBlacklist.sort(false);
    EXPECT_EQ(blacklisted, expectedBlacklist);
    // The VST3 format names a plug-in by its bundle's path.
    const auto abortName = bundles[3].getFullPathName(), hangName = bundles[4].getFullPathName();
    auto failed = recorder.failedNames;
    failed.sort(false);
    // The instrument is missing here although it is blacklisted: it validated correctly and is
    // merely unwanted, so it does not count as a failure.
    EXPECT_EQ(failed, juce::StringArray(abortName, hangName)) << failed.joinIntoString("|");
    // Signal 6 is SIGABRT, which abort() raises.
    EXPECT_TRUE(reasonFor(scanner, abortName).contains("signal 6")) << reasonFor(scanner, abortName);
    // The reason gives the time-out with one decimal, so a limit of 3 seconds has to appear as
    // "3.0 s".
    EXPECT_TRUE(reasonFor(scanner, hangName).contains(juce::String(timeout, 1) + " s")) << reasonFor(scanner, hangName);
    EXPECT_EQ(recorder.events[0], "started");
    EXPECT_EQ(recorder.events.size(), 2 + 3); // started, three found (two effects, the instrument), completed

    // Nothing is new the second time: no validator runs, nothing fails.
    Recorder again;
    scanner.addListener(&again);
    recorder.done = false;
    scanner.scanForChanges();
    ASSERT_TRUE(again.waitForCompletion(30));
    // The two effects are in the known list and the other three bundles are on the blacklist, so
    // the second scan has nothing left to discover.
    EXPECT_EQ(again.events, juce::StringArray("started", "completed"));
    EXPECT_TRUE(again.failedNames.isEmpty());
    EXPECT_EQ(known.getNumTypes(), 2);
}

// Each script stands for one way in which a validator can end. The reason is matched as a part of
// the reported text, and an empty reason marks a case that must succeed.
TEST_F(PlugInScannerTest, FakeValidatorsFailWithTheirReason)
{
    // Both files are written by scripts inside the loop and read after it, when the scanners that
    // ran them are gone.
    const auto grandchild = tmp().getChildFile("grandchild.pid").getFullPathName();
    const auto output = tmp().getChildFile("output.txt").getFullPathName();
    struct Case
    {
        const char* what;
        juce::String script;
        juce::String reason; // empty: a success
    } cases[] = {
        {"sleeps past the time-out, with a child of its own", "sleep 30 &\necho $! > '" + grandchild + "'\nwait",
         "Did not finish within 0.5 s"},
        {"crashes", "kill -SEGV $$", "signal 11"},
        {"writes garbage", "printf 'not a result' > \"$6\"", "no usable result"},
        {"writes a damaged result",
         "printf '<?xml version=\"1.0\" encoding=\"UTF-8\"?><v success=\"1\"><match' > \"$6\"", "damaged"},
        {"reports a failed load",
         "printf '<?xml version=\"1.0\" encoding=\"UTF-8\"?><v success=\"no\" error=\"bad bus\"/>' > \"$6\"",
         "bad bus"},
        {"exits without a result", "exit 0", "wrote no result"},
        {"writes bytes that are not text",
         "printf '<?xml version=\"1.0\" encoding=\"UTF-8\"?><v success=\"1\"><match name=\"\\377\"/></v>' > \"$6\"",
         "no usable result"},
        // A pipe would fill up and block this one until the time-out.
        {"talks a lot before a good result",
         "head -c 4000000 /dev/zero\nhead -c 4000000 /dev/zero >&2\n" + goodResult("Loud"), ""},
        {"sees its arguments intact", "printf '%s|%s|%s|%s|%s|%s' \"$@\" > '" + output + "'\n" + goodResult("Intact"),
         ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Without this reset the plug-in would already be listed or blacklisted from the case
        // before, and the scan would skip it without running the script.
        known.clear();
        known.clearBlacklistedFiles();
        tmp().getChildFile("plugins").deleteRecursively();
        // The apostrophe and the spaces would break the identifier if it passed unquoted through a
        // shell on its way to the validator.
        const auto folder = fakePlugins({"It's odd name"});
        const auto identifier = folder.getChildFile("It's odd name.vst3").getFullPathName();
        // Declared before the scanner, so it is destroyed after it and is still there for a
        // callback during the scanner's shutdown.
        Recorder events;
        PlugInScanner scanner(formats, known, fakeValidator(c.script));
        scanner.addListener(&events);
        scanner.setVstFileSearchPath(juce::FileSearchPath(folder.getFullPathName()));
        scanner.scanForChanges();
        ASSERT_TRUE(events.waitForCompletion(20));
        if (c.reason.isEmpty())
        {
            EXPECT_TRUE(events.failedNames.isEmpty()) << reasonFor(scanner, events.failedNames[0]);
            ASSERT_EQ(known.getNumTypes(), 1);
            // The script wrote its $4 into the result, so this also shows that the path made the
            // round trip unchanged.
            EXPECT_EQ(known.getTypes()[0].fileOrIdentifier, identifier);
            EXPECT_TRUE(known.getBlacklistedFiles().isEmpty());
        }
        else
        {
            ASSERT_EQ(events.failedNames.size(), 1);
            EXPECT_TRUE(reasonFor(scanner, events.failedNames[0]).contains(c.reason))
                << reasonFor(scanner, events.failedNames[0]);
            EXPECT_EQ(known.getNumTypes(), 0);
            // A failed validation blacklists the plug-in by its path, and that keeps later scans
            // from trying it again.
            EXPECT_EQ(known.getBlacklistedFiles(), juce::StringArray(identifier));
        }
    }
    // The sleeping validator's own child went with it.
    const auto pid = juce::File(grandchild).loadFileAsString().trim().getIntValue();
    // An empty or absent file would read as 0, and kill with pid 0 addresses the test's own
    // process group, so it would report a live process.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(processGone(pid));
    // The name of the result file cannot be known in advance, so that last piece is taken from the
    // output itself. This line therefore checks the other five arguments and their order, and the
    // next one checks the file's ending.
    EXPECT_EQ(juce::File(output).loadFileAsString(),
              "-f|VST3|-id|" + tmp().getChildFile("plugins/It's odd name.vst3").getFullPathName() + "|-out|" +
                  juce::File(output).loadFileAsString().fromLastOccurrenceOf("|", false, false));
    EXPECT_TRUE(juce::File(output).loadFileAsString().fromLastOccurrenceOf("|", false, false).endsWith(".xml"));
}

// Each script appends "start" and "end" to one shared log around a short sleep, so the order of
// the lines shows how many were running together.
TEST_F(PlugInScannerTest, AtMostTwoValidatorsRunAtOnce)
{
    const auto log = tmp().getChildFile("log.txt").getFullPathName();
    const auto validator =
        fakeValidator("echo start >> '" + log + "'\nsleep 0.2\necho end >> '" + log + "'\n" + goodResult("P"));
    const auto folder = fakePlugins({"a", "b", "c", "d", "e"});
    // Counted here is how many run at once, not whether one is late: none times out.
    _gPropertiesContainer.setProperty(pluginValidationTimeout, 10.0, false);
    PlugInScanner scanner(formats, known, validator);
    scanner.addListener(&recorder);
    scanner.setVstFileSearchPath(juce::FileSearchPath(folder.getFullPathName()));
    scanner.scanForChanges();
    ASSERT_TRUE(recorder.waitForCompletion(20));
    // A log of start, start, end, start takes the running count through 1, 2, 1, 2, so most ends
    // as 2. A line other than "start" counts as an end.
    int runningNow = 0, most = 0, starts = 0;
    for (const auto& line : juce::StringArray::fromLines(juce::File(log).loadFileAsString().trim()))
    {
        runningNow += line == "start" ? 1 : -1;
        starts += line == "start" ? 1 : 0;
        most = std::max(most, runningNow);
    }
    EXPECT_EQ(starts, 5);
    // Equality also fails a scanner that runs one validator at a time, not just one that runs too
    // many.
    EXPECT_EQ(most, 2);
    // All five results carry the same name and uniqueId and stay separate entries because their
    // paths differ.
    EXPECT_EQ(known.getNumTypes(), 5);
}

// The script sleeps 0.7 s, longer than the 0.5 s set in SetUp. A success therefore shows that the
// default replaced the unusable value, or, in the last case, that the whole number 5 was taken as
// seconds.
TEST_F(PlugInScannerTest, UnusableTimeOutSettingIsReportedAndTheDefaultUsed)
{
    struct Case
    {
        const char* what;
        velmor::Variant value;
        bool reported;
    } cases[] = {
        {"text", velmor::Variant(std::string("fast")), true},
        {"negative", velmor::Variant(-1.0), true},
        {"not a number", velmor::Variant(std::nan("")), true},
        {"whole seconds", velmor::Variant(5), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The bundle has the same path in each case, so it must leave the list or the next scan
        // would not validate it. The blacklist needs no reset because no case is expected to fail.
        known.clear();
        tmp().getChildFile("plugins").deleteRecursively();
        _gPropertiesContainer.setProperty(pluginValidationTimeout, c.value, false);
        // Slower than the time-out of the other tests, well within the default.
        const auto folder = fakePlugins({"slowish"});
        Recorder events;
        PlugInScanner scanner(formats, known, fakeValidator("sleep 0.7\n" + goodResult("Slowish")));
        scanner.addListener(&events);
        scanner.setVstFileSearchPath(juce::FileSearchPath(folder.getFullPathName()));
        scanner.scanForChanges();
        ASSERT_TRUE(events.waitForCompletion(20));
        // The setting is reported once for the scan, and the scan still goes on to complete.
        EXPECT_EQ(events.problems.size(), c.reported ? 1 : 0);
        EXPECT_TRUE(events.failedNames.isEmpty());
        EXPECT_EQ(known.getNumTypes(), 1);
    }
}

TEST_F(PlugInScannerTest, MissingValidatorIsReportedAndNothingStarts)
{
    const auto folder = fakePlugins({"x"});
    PlugInScanner scanner(formats, known, tmp().getChildFile("no-such-validator"));
    scanner.addListener(&recorder);
    scanner.setVstFileSearchPath(juce::FileSearchPath(folder.getFullPathName()));
    scanner.scanForChanges();
    {
        // Waits for a problem and not for completion: no scan starts, so a completion never comes
        // and waitForCompletion would just run out its time.
        std::unique_lock lock(recorder.mutex);
        ASSERT_TRUE(
            recorder.wake.wait_for(lock, std::chrono::seconds(10), [this] { return !recorder.problems.isEmpty(); }));
    }
    EXPECT_TRUE(recorder.problems[0].contains("no-such-validator"));
    EXPECT_TRUE(recorder.events.isEmpty());
}

// The script appends the identifier it was given to the marker file, so the file's content tells
// exactly which plug-ins were validated.
TEST_F(PlugInScannerTest, SkipsListedAndBlacklistedButValidatesDroppedFiles)
{
    const auto marker = tmp().getChildFile("validated.txt").getFullPathName();
    const auto folder = fakePlugins({"bad", "good"});
    const auto bad = folder.getChildFile("bad.vst3").getFullPathName();
    known.addToBlacklist(bad);
    PlugInScanner scanner(formats, known, fakeValidator("echo \"$4\" >> '" + marker + "'\n" + goodResult("Good")));
    scanner.addListener(&recorder);
    scanner.setVstFileSearchPath(juce::FileSearchPath(folder.getFullPathName()));
    scanner.scanForChanges();
    ASSERT_TRUE(recorder.waitForCompletion(20));
    // A single path means one run: the bundle blacklisted beforehand was skipped.
    EXPECT_EQ(juce::File(marker).loadFileAsString().trim(), folder.getChildFile("good.vst3").getFullPathName());

    // Dropping the blacklisted file asks for it to be checked again, out of process too.
    juce::File(marker).deleteFile();
    // The first recorder is already done, so a new one is needed to wait for the second scan.
    Recorder dropped;
    scanner.addListener(&dropped);
    scanner.scanFiles(juce::StringArray(bad, tmp().getChildFile("not-a-plugin.txt").getFullPathName()));
    ASSERT_TRUE(dropped.waitForCompletion(20));
    // The text file was dropped together with the bundle but reached no validator.
    EXPECT_EQ(juce::File(marker).loadFileAsString().trim(), bad);
    // The successful check takes the bundle off the blacklist. It then counts as a second entry
    // next to the good one, although both results carry the name "Good", because their paths
    // differ.
    EXPECT_TRUE(known.getBlacklistedFiles().isEmpty());
    EXPECT_EQ(known.getNumTypes(), 2);
}

TEST_F(PlugInScannerTest, DestroyingTheScannerEndsARunningScan)
{
    const auto folder = fakePlugins({"a", "b", "c"});
    // The time-out is as long as the script's sleep, so it cannot be what ends the scan within the
    // 20 second bound.
    _gPropertiesContainer.setProperty(pluginValidationTimeout, 60.0, false);
    const auto started = std::chrono::steady_clock::now();
    {
        // With exec the shell becomes the sleep itself, so the validator is one process with no
        // child. The scanner is destroyed at the end of this block, before the elapsed time is
        // measured.
        PlugInScanner scanner(formats, known, fakeValidator("exec sleep 60"));
        scanner.addListener(&recorder);
        scanner.setVstFileSearchPath(juce::FileSearchPath(folder.getFullPathName()));
        scanner.scanForChanges();
        // Gives the first validators time to start, so that the destructor meets running processes
        // and not an idle queue.
        juce::Thread::sleep(300);
    }
    // Generous bound: only tells "killed" from "waited for the validators".
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(known.getNumTypes(), 0);
}

// Text before the XML declaration is skipped, but the declaration itself is required. Names and
// the success value ignore case: "1", "T" and " yes" count as true, while "0", "false" or no
// attribute at all is a failure even if matches follow. Success with no match is valid and gives
// an empty list, which differs from a failure. A document type is refused.
TEST(PlugInValidationResult, ParsesOnlyUsableResults)
{
    const juce::String declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    struct Case
    {
        const char* what;
        juce::String text;
        int matches; // -1: a failure
    } cases[] = {
        {"empty", "", -1},
        {"no declaration", "<v success=\"1\"/>", -1},
        {"log lines before", "loading...\nok\n" + declaration + "<v success=\"1\"><match name=\"A\"/></v>", 1},
        {"declaration in other case", "<?XML VERSION=\"1.0\" ENCODING=\"utf-8\"?><v success=\" yes\"/>", 0},
        {"success false", declaration + "<v success=\"false\"><match/></v>", -1},
        {"success 0", declaration + "<v success=\"0\"/>", -1},
        {"no success", declaration + "<v><match/></v>", -1},
        {"two matches and other children", declaration + "<v success=\"T\"><match/><other/><MATCH/></v>", 2},
        {"truncated", declaration + "<v success=\"1\"><match name=", -1},
        {"document type", declaration + "<!DOCTYPE v [<!ENTITY e \"x\">]><v success=\"1\"/>", -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::String reason;
        const auto found = PlugInScanner::parseResultText(c.text, reason);
        if (c.matches < 0)
        {
            // A failure has to come with a reason as well, since that text is what a user of the
            // scanner gets to see.
            EXPECT_FALSE(found.has_value());
            EXPECT_TRUE(reason.isNotEmpty());
        }
        else
        {
            ASSERT_TRUE(found.has_value()) << reason;
            EXPECT_EQ(static_cast<int>(found->size()), c.matches);
        }
    }
}

TEST(PlugInValidationResult, BytesThatAreNotUtf8AreRefused)
{
    // The bytes c3 a9 form one valid character. The second text stops after c3, in the middle of
    // that character, and ff cannot occur anywhere in UTF-8.
    const char good[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><v success=\"1\"><match name=\"\xc3\xa9\"/></v>";
    const char cut[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><v success=\"1\"><match name=\"\xc3";
    const char stray[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><v success=\"1\"><match name=\"\xff\"/></v>";
    juce::String reason;
    // The size is passed without the terminating zero, which sizeof counts for a character array.
    const auto found = PlugInScanner::parseResultBytes(good, sizeof(good) - 1, reason);
    ASSERT_TRUE(found.has_value()) << reason;
    EXPECT_EQ(found->front().name, juce::String::fromUTF8("\xc3\xa9"));
    for (const auto* bytes : {cut, stray})
    {
        EXPECT_FALSE(PlugInScanner::parseResultBytes(bytes, std::strlen(bytes), reason).has_value());
        EXPECT_TRUE(reason.contains("no usable result"));
    }
}

// Gives each attribute a value that differs from its default where possible, and mixes in odd ones
// to fix how they are read.
TEST(PlugInValidationResult, ReadsEveryAttribute)
{
    juce::String reason;
    const auto found = PlugInScanner::parseResultText(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><v success=\"1\"><match name=\"N\" descriptiveName=\"D\" "
        "pluginFormatName=\"VST3\" category=\"Fx\" manufacturerName=\"M\" version=\"1.2\" fileOrIdentifier=\"/p.vst3\" "
        "lastFileModTime=\"2020-01-02T03:04:05.000Z\" lastInfoUpdateTime=\"rubbish\" uniqueId=\"42abc\" "
        "isInstrument=\"yes\" numInputChannels=\"6\" numOutputChannels=\"-2\" hasSharedContainer=\"no\"/></v>",
        reason);
    ASSERT_TRUE(found.has_value()) << reason;
    ASSERT_EQ(found->size(), 1u);
    const auto& d = found->front();
    EXPECT_EQ(d.name, "N");
    EXPECT_EQ(d.descriptiveName, "D");
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_EQ(d.category, "Fx");
    EXPECT_EQ(d.manufacturerName, "M");
    EXPECT_EQ(d.version, "1.2");
    EXPECT_EQ(d.fileOrIdentifier, "/p.vst3");
    EXPECT_EQ(d.lastFileModTime, juce::Time::fromISO8601("2020-01-02T03:04:05.000Z"));
    // A time that cannot be parsed becomes 0, the epoch, and does not make the whole result fail.
    EXPECT_EQ(d.lastInfoUpdateTime.toMilliseconds(), 0);
    // The leading digits are used and the rest ignored, so "42abc" gives 42.
    EXPECT_EQ(d.uniqueId, 42);
    EXPECT_TRUE(d.isInstrument);
    EXPECT_EQ(d.numInputChannels, 6);
    EXPECT_EQ(d.numOutputChannels, -2);
    EXPECT_FALSE(d.hasSharedContainer);
}

// The list is split at ";" except inside quotes, and a piece that is unusable is dropped without
// losing its neighbours. An unbalanced quote protects the rest of the text, so "/a;/b" stays one
// folder. "/a/" equals "/a" and is kept once, at its first position.
TEST(PlugInFolderList, DamagedListsKeepOnlySoundAbsoluteFolders)
{
    // Worked out at run time because "~" in a list is expanded to the home folder of whoever runs
    // the test.
    const juce::String home = juce::File("~").getFullPathName();
    struct Case
    {
        const char* what;
        juce::String text;
        juce::StringArray folders;
    } cases[] = {
        {"plain", "/a;/b/c", {"/a", "/b/c"}},
        {"empty pieces and blanks", ";; /a ;;", {"/a"}},
        {"quoted piece with a separator", "\"/x;y\";/z", {"/x;y", "/z"}},
        {"unbalanced quote", "\"/a;/b", {"/a;/b"}},
        {"relative pieces", "relative;./here;../up;/kept", {"/kept"}},
        {"home", "~/.vst3", {home + "/.vst3"}},
        {"duplicates", "/a;/a/;/a", {"/a"}},
        {"another user's home", "~ /;~other/x;/../~a;/e", {"/e"}},
        {"quote inside a name", ";;/c\"/a;b\";/d", {"/d"}},
        {"control characters", juce::String("/bad\nline;/ok;/tab\there"), {"/ok"}},
        {"too long", "/" + juce::String::repeatedString("x", 5000) + ";/ok", {"/ok"}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto path = PlugInScanner::searchPathFromText(c.text);
        juce::StringArray folders;
        for (int i = 0; i < path.getNumPaths(); ++i)
            folders.add(path[i].getFullPathName());
        EXPECT_EQ(folders, c.folders) << folders.joinIntoString("|");
    }
    juce::String many;
    for (int i = 0; i < 1000; ++i)
        many << "/f" << i << ";";
    // The 1000 distinct folders show the cap only while maximumFolders is below that number.
    EXPECT_EQ(PlugInScanner::searchPathFromText(many).getNumPaths(), PlugInScanner::maximumFolders);
}

// One entry matches its bundle, one carries a modification time an hour older than its bundle's,
// and one has neither a bundle in the folder nor a registered format. Only the first may stay.
TEST_F(PlugInScannerTest, StaleEntriesArePurgedEvenWhenTheValidatorIsMissing)
{
    const auto folder = fakePlugins({"current", "changed"});
    const auto entry = [&](const char* name, const char* format, juce::Time modified)
    {
        juce::PluginDescription d;
        d.name = d.descriptiveName = name;
        d.pluginFormatName = format;
        d.fileOrIdentifier = folder.getChildFile(juce::String(name) + ".vst3").getFullPathName();
        d.lastFileModTime = modified;
        // The id comes from the name, so the three entries are told apart by id as well as by
        // path.
        d.uniqueId = d.deprecatedUid = static_cast<int>(juce::String(name).hashCode());
        return d;
    };
    const auto current = folder.getChildFile("current.vst3").getLastModificationTime();
    known.addType(entry("current", "VST3", current));
    known.addType(entry("changed", "VST3", current - juce::RelativeTime::hours(1)));
    known.addType(entry("gone", "AudioUnit", current));
    PlugInScanner scanner(formats, known, tmp().getChildFile("no-such-validator"));
    scanner.addListener(&recorder);
    scanner.setVstFileSearchPath(juce::FileSearchPath(folder.getFullPathName()));
    scanner.scanForChanges();
    // Read straight after the call with no wait, so the purge has to happen inside scanForChanges
    // itself, before the missing validator is reported.
    ASSERT_EQ(known.getNumTypes(), 1);
    EXPECT_EQ(known.getTypes()[0].name, "current");
    // Declared after the scanner, so the lock is released before the scanner is destroyed and
    // cannot hold up a callback that its shutdown waits for.
    std::unique_lock lock(recorder.mutex);
    ASSERT_TRUE(
        recorder.wake.wait_for(lock, std::chrono::seconds(10), [this] { return !recorder.problems.isEmpty(); }));
}
} // namespace plugInScannerTest

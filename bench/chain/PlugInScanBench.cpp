// A scan of 20 plug-ins whose validator takes 200 ms each: with two validators at once the scan
// should take about 20 × 0.2 s / 2 = 2.0 s; the excess is the scanner's own cost (start-up of
// the processes, the 10 ms polls).
#include "chain/plugins/PlugInScanner.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace
{
struct Done : velmor::PlugInScanner::Listener
{
    void scanStarted() override {}
    void plugInDiscovered(const juce::String&) override {}
    void scanCompleted(const juce::StringArray&) override
    {
        // The flag changes under the mutex, so the notification cannot fall between the waiting
        // thread's check and its sleep.
        std::lock_guard lock(mutex);
        done = true;
        wake.notify_all();
    }
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
};

void scanOfTwentySlowPlugIns(benchmark::State& state)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zelvane-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so from here on the pattern is the folder's real path.
    if (mkdtemp(pattern.data()) == nullptr)
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const juce::File folder(pattern);
    const auto plugins = folder.getChildFile("plugins");
    for (int i = 0; i < 20; ++i)
        plugins.getChildFile("P" + juce::String(i) + ".vst3").createDirectory();
    const auto validator = folder.getChildFile("validator");
    validator.replaceWithText("#!/bin/sh\nsleep 0.2\nprintf '<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                              "<v success=\"1\"/>' > \"$6\"\n",
                              false, false, "\n");
    validator.setExecutePermission(true);

    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    for (auto _ : state)
    {
        // A fresh list for each iteration, so that no scan starts with the previous one's results.
        juce::KnownPluginList known;
        // Declared before the scanner, so it is destroyed after it and the listener pointer stays
        // valid for the scanner's whole life.
        Done done;
        velmor::PlugInScanner scanner(formats, known, validator);
        scanner.addListener(&done);
        scanner.setVstFileSearchPath(juce::FileSearchPath(plugins.getFullPathName()));
        scanner.scanForChanges();
        std::unique_lock lock(done.mutex);
        // The predicate also covers a scan that completes before the wait begins, and spurious
        // wake-ups.
        done.wake.wait(lock, [&] { return done.done; });
    }
    folder.deleteRecursively();
}
} // namespace

// Wall-clock time, because this thread mostly sleeps while other processes work; three iterations
// take about 3 × 2.0 = 6 s.
BENCHMARK(scanOfTwentySlowPlugIns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

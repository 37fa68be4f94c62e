// Loading a settings file of 100,000 keys (about 3.4 MB, under the reader's size limit): a file
// anyone can write must load in well under a second. Reported time is per load.
#include "core/settings/SettingsFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{
void loadSettingsOfManyKeys(benchmark::State& state)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zelvane-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const juce::File folder(pattern);
    const auto file = folder.getChildFile("settings.xml");
    const auto keys = static_cast<int>(state.range(0));
    // Made as a standard string: a framework string grows by copying itself on every append.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
    for (int i = 0; i < keys; ++i)
        text += "  <VALUE name=\"key" + std::to_string(i) + "\" val=\"" + std::to_string(i * 7) + "\"/>\n";
    text += "</PROPERTIES>\n";
    file.replaceWithText(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    for (auto _ : state)
    {
        velmor::settings::SettingsFile settings(file);
        if (settings.getAllProperties().size() != keys)
            state.SkipWithError("keys lost");
        benchmark::DoNotOptimize(settings.getAllProperties().size());
    }
    state.counters["bytes"] = static_cast<double>(file.getSize());
    folder.deleteRecursively();
}
} // namespace

BENCHMARK(loadSettingsOfManyKeys)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

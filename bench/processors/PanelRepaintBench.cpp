// Repaint of every built-in processor's panel at its default size, drawn by the software
// renderer, one benchmark per known type (a type without a class or a panel yet is skipped).
// Pending messages (timers of live displays) run between frames. Run under xvfb-run, pinned to
// one core (taskset -c N); the counters give the median and the worst frame in the thread's own
// processor time, which a busy machine does not inflate.
#include "chain/factory/ProcessorFactory.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/themes/DarkTheme.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using velmor::ui::DarkTheme;

namespace
{
double threadMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

void panelFrames(benchmark::State& state, velmor::UUID type)
{
    juce::ScopedJuceInitialiser_GUI init;
    DarkTheme theme;
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    {
        velmor::audio::ProcessorFactory factory(nullptr, nullptr);
        auto processor = factory.createProcessor(type);
        auto panel = processor != nullptr && processor->hasUserInterface() ? processor->createUserInterface() : nullptr;
        if (panel == nullptr)
        {
            state.SkipWithError("no class or no panel yet");
            juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
            return;
        }
        juce::Image image(juce::Image::ARGB, std::max(1, panel->getWidth()), std::max(1, panel->getHeight()), true,
                          juce::SoftwareImageType());
        for (auto _ : state)
        {
            std::vector<double> cpu;
            for (int frame = 0; frame < 210; ++frame)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
                const auto start = threadMilliseconds();
                {
                    juce::Graphics g(image);
                    panel->paintEntireComponent(g, true);
                }
                if (frame >= 10)
                    cpu.push_back(threadMilliseconds() - start);
            }
            std::sort(cpu.begin(), cpu.end());
            state.counters["median_cpu_ms"] = cpu[cpu.size() / 2];
            state.counters["max_cpu_ms"] = cpu.back();
        }
        panel.reset();
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

const int registered = []
{
    for (const auto& known : velmor::audio::getProcessorTypes())
    {
        const auto type = known.type;
        benchmark::RegisterBenchmark((std::string("BM_PanelRepaint/") + known.englishName).c_str(),
                                     [type](benchmark::State& state) { panelFrames(state, type); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();
} // namespace

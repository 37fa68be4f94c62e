// Repaint of a full-screen equalizer editor: ten bands and a spectrum that changes every frame,
// drawn by the software renderer. Run pinned to one core (taskset -c N) under xvfb-run.
#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/themes/DarkTheme.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

using velmor::audio::EqualizerCurveEditor;
using velmor::ui::DarkTheme;

namespace
{
struct EqualizerScene
{
    EqualizerScene()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&theme);
        editor = std::make_unique<EqualizerCurveEditor>();
        editor->setSize(1920, 1080);
        editor->gainRange = {-18.0f, 18.0f};
        editor->sampleRate = 32000.0;
        for (int id = 0; id < 10; ++id)
        {
            EqualizerCurveEditor::BandDefinition b;
            b.type = id == 0 ? EqualizerCurveEditor::lowCut
                             : (id == 9 ? EqualizerCurveEditor::highCut : EqualizerCurveEditor::peak);
            b.frequency = 30.0f * std::pow(2.0f, float(id));
            b.gain = (id % 2 == 0 ? 1.0f : -1.0f) * float(3 + id);
            b.bandwidth = 0.7f;
            b.slope = 24.0f;
            b.channelMode = id == 4 ? 3 : 0;
            b.colour = juce::Colour::fromHSV(float(id) / 10.0f, 0.7f, 0.9f, 1.0f);
            editor->setBand(id, b);
        }
        editor->updateGrid();
        editor->updateNyquistIndicator();
        spectrum = velmor::audio::Signal32(velmor::audio::Signal<float>(2, 4096, 0.0f));
    }
    ~EqualizerScene() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    void nextSpectrum(int frame)
    {
        for (int c = 0; c < 2; ++c)
        {
            auto* s = spectrum.getWritePointer(c);
            for (int b = 0; b < 4096; ++b)
                s[b] = 0.2f / std::sqrt(1.0f + float(b)) * (1.2f + std::sin(0.05f * float(b + frame * 7 + c)));
        }
        editor->setMagnitudesCurve(100, spectrum, {-90.0f, 0.0f}, 32000.0, juce::Colour(0x80a0a0a0),
                                   juce::Colour(0x30a0a0a0), 1.0f);
    }

    juce::ScopedJuceInitialiser_GUI init;
    DarkTheme theme;
    std::unique_ptr<EqualizerCurveEditor> editor;
    velmor::audio::Signal32 spectrum;
    juce::Image image{juce::Image::ARGB, 1920, 1080, true, juce::SoftwareImageType()};
};

// One frame at 30 per second: a new spectrum, then the whole editor painted.
void BM_EqualizerEditorFrame(benchmark::State& state)
{
    EqualizerScene scene;
    int frame = 0;
    for (auto _ : state)
    {
        scene.nextSpectrum(frame++);
        juce::Graphics g(scene.image);
        scene.editor->paintEntireComponent(g, true);
    }
}
BENCHMARK(BM_EqualizerEditorFrame)->Unit(benchmark::kMillisecond);

double threadMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// 300 frames in a row, each timed alone: the median and the worst frame, which the mean hides.
// On a shared machine the thread's own processor time shows the work without the waits.
void BM_EqualizerEditorFrameTimes(benchmark::State& state)
{
    EqualizerScene scene;
    for (auto _ : state)
    {
        std::vector<double> wall, cpu;
        for (int frame = 0; frame < 310; ++frame)
        {
            const auto start = std::chrono::steady_clock::now();
            const auto startCpu = threadMilliseconds();
            scene.nextSpectrum(frame);
            {
                juce::Graphics g(scene.image);
                scene.editor->paintEntireComponent(g, true);
            }
            if (frame < 10)
                continue;
            wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            cpu.push_back(threadMilliseconds() - startCpu);
        }
        std::sort(wall.begin(), wall.end());
        std::sort(cpu.begin(), cpu.end());
        state.counters["median_ms"] = wall[wall.size() / 2];
        state.counters["max_ms"] = wall.back();
        state.counters["median_cpu_ms"] = cpu[cpu.size() / 2];
        state.counters["max_cpu_ms"] = cpu.back();
    }
}
BENCHMARK(BM_EqualizerEditorFrameTimes)->Iterations(1)->Unit(benchmark::kMillisecond);

// A frame while a band is dragged: every response and sum is evaluated again as well.
void BM_EqualizerEditorDragFrame(benchmark::State& state)
{
    EqualizerScene scene;
    int frame = 0;
    for (auto _ : state)
    {
        scene.nextSpectrum(frame);
        auto b = scene.editor->bands[5];
        b.gain = float(frame++ % 12) - 6.0f;
        scene.editor->setBand(5, b);
        juce::Graphics g(scene.image);
        scene.editor->paintEntireComponent(g, true);
    }
}
BENCHMARK(BM_EqualizerEditorDragFrame)->Unit(benchmark::kMillisecond);
} // namespace

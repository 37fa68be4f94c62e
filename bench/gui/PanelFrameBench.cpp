// Frame times at full-screen size: every processor panel the factory makes, the equalizer panels
// with live spectra, and the clip editor zooming and scrolling one- and three-hour clips, each
// drawn 300 times at 1920 x 1080 by the software renderer into an image. Prints the median and
// the worst frame: wall time, and processor time of the drawing thread and of the whole process
// (the clip editor renders its picture on a thread of its own). Run pinned to one core:
//   taskset -c 3 scripts/run-under-xvfb build/bench/zelvane_bench --benchmark_filter=Frames
#include "chain/factory/ProcessorFactory.h"
#include "chain/factory/ProcessorTypes.h"
#include "core/editing/EditingProperties.h"
#include "dsp/blocks/FftPlanner.h"
#include "dsp/signal/AudioFormat.h"
#include "editor/clip/ClipEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "gui/themes/DarkTheme.h"
#include "model/clip/AudioClip.h"
#include "model/content/EnvelopeEncoder.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"
#include "processors/equalizer/EqualizeLightProcessor.h"
#include "processors/equalizer/EqualizeLightUI.h"
#include "processors/equalizer/EqualizeProcessor.h"
#include "processors/equalizer/EqualizeUI.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using velmor::ui::DarkTheme;

namespace panelFrameBench
{
namespace
{
using namespace velmor::audio;

constexpr int width = 1920, height = 1080;
constexpr int warmUpFrames = 10, measuredFrames = 300;
constexpr double rate = 48000.0;

double clockMilliseconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

/** Pages this thread has faulted in so far without reading the disk: memory handed back to the
    system and asked for again costs one each. */
double minorFaults(int who = RUSAGE_THREAD)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_minflt);
}

/** The framework, the dark theme as the application's look, and the picture drawn into. */
struct Screen
{
    Screen()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&theme);
        juce::Typeface::clearTypefaceCache();
    }
    ~Screen() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    void draw(juce::Component& c)
    {
        juce::Graphics g(image);
        c.paintEntireComponent(g, true);
    }

    juce::ScopedJuceInitialiser_GUI init;
    DarkTheme theme;
    juce::Image image{juce::Image::ARGB, width, height, true, juce::SoftwareImageType()};
};

/** Runs frame(i) for the warm-up and measured frames, each timed alone; prepare(i) runs before
    each frame outside the timing (the audio a live display is fed with). With ZELVANE_FRAME_LOG
    set, every measured frame's times go to the error stream, with what describe(i) says of the
    frame, to find the frames that are worst. */
void timeFrames(benchmark::State& state, const std::function<void(int)>& frame,
                const std::function<void(int)>& prepare = {}, const std::function<std::string(int)>& describe = {})
{
    const bool log = std::getenv("ZELVANE_FRAME_LOG") != nullptr;
    for (auto _ : state)
    {
        std::vector<double> wall, cpu, process, faults, processFaults;
        for (int i = 0; i < warmUpFrames + measuredFrames; ++i)
        {
            if (prepare)
                prepare(i);
            // The faults of all threads first: adding them up over the threads is not the frame's.
            const double startProcessFaults = minorFaults(RUSAGE_SELF);
            const auto start = std::chrono::steady_clock::now();
            const double startCpu = clockMilliseconds(CLOCK_THREAD_CPUTIME_ID);
            const double startProcess = clockMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
            const double startFaults = minorFaults();
            frame(i);
            if (i < warmUpFrames)
                continue;
            wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            cpu.push_back(clockMilliseconds(CLOCK_THREAD_CPUTIME_ID) - startCpu);
            process.push_back(clockMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - startProcess);
            faults.push_back(minorFaults() - startFaults);
            processFaults.push_back(minorFaults(RUSAGE_SELF) - startProcessFaults);
            if (log)
                std::fprintf(stderr, "frame %d wall %.3f cpu %.3f process %.3f faults %.0f%s\n", i, wall.back(),
                             cpu.back(), process.back(), processFaults.back(),
                             describe ? (" " + describe(i)).c_str() : "");
        }
        for (auto* v : {&wall, &cpu, &process, &faults, &processFaults})
            std::sort(v->begin(), v->end());
        state.counters["median_ms"] = wall[wall.size() / 2];
        state.counters["max_ms"] = wall.back();
        state.counters["median_cpu_ms"] = cpu[cpu.size() / 2];
        state.counters["max_cpu_ms"] = cpu.back();
        state.counters["median_process_cpu_ms"] = process[process.size() / 2];
        state.counters["max_process_cpu_ms"] = process.back();
        state.counters["median_faults"] = faults[faults.size() / 2];
        state.counters["max_faults"] = faults.back();
        state.counters["median_process_faults"] = processFaults[processFaults.size() / 2];
        state.counters["max_process_faults"] = processFaults.back();
    }
}

AudioFormat stereo()
{
    AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(2);
    return format;
}

/** A processor type's panel as it opens on a new processor, stretched to the screen and
    repainted whole every frame. */
void panelFrames(benchmark::State& state, velmor::UUID type)
{
    Screen screen;
    ProcessorFactory factory(nullptr, nullptr);
    auto processor = factory.createProcessor(type);
    if (processor == nullptr)
    {
        state.SkipWithError("no class for this type");
        return;
    }
    if (auto* settings = dynamic_cast<velmor::ProcessorSettingsManager*>(processor.get()))
        settings->initializePresetHandling(processor.get());
    processor->setFormat(stereo(), stereo());
    auto panel = processor->hasUserInterface() ? processor->createUserInterface() : nullptr;
    if (panel == nullptr)
    {
        state.SkipWithError("no panel");
        return;
    }
    panel->setSize(width, height);
    // The processor's transforms are planned patiently on a thread of their own, which would
    // count in the frames' process time: the frames are timed once it is done.
    FftPlanner::waitForPatientPlans();
    // Pending messages (the timers of live displays) run between frames.
    timeFrames(
        state, [&](int) { screen.draw(*panel); },
        [](int) { juce::MessageManager::getInstance()->runDispatchLoopUntil(1); });
}

/** An equalizer panel with five bands and both spectra live: every frame a sixtieth of a second
    of tones over noise goes through the processor (not timed), then the panel's timer work and a
    whole repaint. */
template <typename Processor, typename Panel> void liveEqualizerFrames(benchmark::State& state)
{
    using Eq = FirEqualizer;
    Screen screen;
    Processor processor;
    processor.initializePresetHandling(&processor);
    processor.setFormat(stereo(), stereo());
    const std::pair<float, float> bands[] = {
        {120.0f, 4.0f}, {600.0f, -5.0f}, {2000.0f, 3.0f}, {5000.0f, 6.0f}, {9000.0f, -4.0f}};
    for (int b = 0; b < 5; ++b)
    {
        processor.setParameterValue(Eq::filterTypeId + b, Eq::peak, nullptr, false);
        processor.setParameterValue(Eq::frequencyId + b, bands[b].first, nullptr, false);
        processor.setParameterValue(Eq::gainId + b, bands[b].second, nullptr, false);
    }
    processor.setParameterValue(Eq::analyzerMode1Id, float(Eq::inputMid), nullptr, false);
    processor.setParameterValue(Eq::analyzerMode2Id, float(Eq::outputMid), nullptr, false);
    Panel panel(&processor);
    panel.setSize(width, height);
    FftPlanner::waitForPatientPlans();
    std::minstd_rand noise(7);
    long long position = 0;
    const auto feed = [&](int)
    {
        const int block = 800;
        Signal32 input(2, block, 0.0f);
        for (int i = 0; i < block; ++i, ++position)
        {
            const double t = double(position) / rate;
            const float v = float(0.2 * std::sin(2.0 * 3.141592653589793 * 440.0 * t) +
                                  0.1 * std::sin(2.0 * 3.141592653589793 * 3100.0 * t) +
                                  0.02 * (double(noise()) / double(std::minstd_rand::max()) - 0.5));
            input.getWritePointer(0)[i] = v;
            input.getWritePointer(1)[i] = v;
        }
        processor.process(input, false);
    };
    timeFrames(
        state,
        [&](int)
        {
            panel.updateAnalyzerDisplay();
            screen.draw(panel);
        },
        feed);
}

/** A stereo clip of the given minutes that repeats one ten-minute region, so that three hours
    need only the disk of ten minutes; every segment is read through its envelope files. */
std::shared_ptr<AudioClip> makeClip(int minutes)
{
    constexpr long long regionLength = 10LL * 60 * 48000;
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(stereo());
    auto region = clip->create(NumberFormat::float32);
    region->setFormat(stereo());
    auto writer = region->createAudioWriter();
    std::minstd_rand noise(1);
    for (long long done = 0; done < regionLength; done += 8192)
    {
        const int n = int(std::min<long long>(8192, regionLength - done));
        Signal32 block(2, n);
        for (int i = 0; i < n; ++i)
        {
            const double t = double(done + i) / rate;
            const double swell = 0.3 + 0.25 * std::sin(t * 0.05) + 0.15 * std::sin(t * 1.3);
            const double hiss = double(noise()) / double(std::minstd_rand::max()) - 0.5;
            const float v = float(swell * std::sin(2.0 * 3.141592653589793 * 220.0 * t) + 0.05 * hiss);
            block.getWritePointer(0)[i] = v;
            block.getWritePointer(1)[i] = 0.8f * v;
        }
        writer->write(block);
    }
    writer.reset();
    const auto segments = clip->getTemporaryManager()->commit(region);
    for (int r = 0; r < std::max(1, minutes / 10); ++r)
    {
        const long long at = clip->getLength();
        for (const auto& segment : segments)
            clip->insertSegment(clip->getSingleChannelSelection(segment.m_sourceChannel), at, segment, false);
    }
    return clip;
}

/** A temporary folder of the process's own for the clips' audio, removed at the end. */
struct TemporaryAudioFolder
{
    TemporaryAudioFolder()
    {
        folder.createDirectory();
        velmor::editing::properties::_gPropertiesContainer.setProperty(velmor::editing::properties::temporaryFolder,
                                                                       folder.getFullPathName().toStdString(), false);
    }
    ~TemporaryAudioFolder() { folder.deleteRecursively(); }
    juce::File folder = juce::File::createTempFile("zelvane-frames");
};

/** The view of frame i: zooming moves the span from the whole clip down to 10 ms and back while
    its centre drifts; scrolling moves a ten-minute span by a fiftieth of itself. */
velmor::BaseViewRange::Range viewOfFrame(int i, long long length, bool zoom)
{
    if (zoom)
    {
        const int half = (warmUpFrames + measuredFrames) / 2;
        const double t = double(i < half ? i : 2 * half - i) / double(half);
        const double span = std::max(480.0, double(length) * std::pow(480.0 / double(length), t));
        const double centre = double(length) * (0.5 + 0.3 * std::sin(double(i) * 0.05));
        const long long start = std::clamp<long long>((long long)(centre - span / 2), 0, length - (long long)span);
        return {start, start + (long long)span};
    }
    const long long span = 10LL * 60 * 48000;
    const long long start = (long long)((double(span) / 50.0) * i) % (length - span);
    return {start, start + span};
}

void clipEditorFrames(benchmark::State& state, int minutes, bool zoom)
{
    Screen screen;
    TemporaryAudioFolder folder;
    auto clip = makeClip(minutes);
    velmor::ClipEditor editor(nullptr);
    editor.setBounds(0, 0, width, height);
    editor.setAudioClip(clip);
    const auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(1); };
    for (int tries = 0; tries < 5000 && (editor.getRenderCount() == 0 || editor.getLength() != clip->getLength());
         ++tries)
        pump();
    const long long length = clip->getLength();
    // What a frame's picture is drawn from: the envelope levels when there are as many as
    // columns, else the samples, as outline or, below a sample a column, as a line.
    const long long columns = editor.getChannelRect(0).getWidth();
    const long long perLevel = velmor::audio::getSamplesPerEnvelopeLevel(rate);
    const auto describe = [&](int i)
    {
        const auto view = viewOfFrame(i, length, zoom);
        const long long span = view.end - view.start;
        const char* from = span / perLevel >= columns ? "levels" : span >= columns ? "samples" : "line";
        return "span " + std::to_string(span) + " at " + std::to_string(view.start) + " from " + from;
    };
    // One frame: the new view, its picture rendered, then the editor repainted whole.
    timeFrames(
        state,
        [&](int i)
        {
            const int before = editor.getRenderCount();
            editor.setViewRange(viewOfFrame(i, length, zoom));
            for (int tries = 0; tries < 5000 && editor.getRenderCount() == before; ++tries)
                pump();
            screen.draw(editor);
        },
        {}, describe);
}

const bool registered = []
{
    for (const auto& type : getProcessorTypes())
        benchmark::RegisterBenchmark((std::string("PanelFrames/") + type.englishName).c_str(), panelFrames, type.type)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LiveFrames/Equalizer", liveEqualizerFrames<EqualizeProcessor, EqualizeUI>)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LiveFrames/EqualizerLight",
                                 liveEqualizerFrames<EqualizeLightProcessor, EqualizeLightUI>)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    for (const int minutes : {60, 180})
        for (const bool zoom : {true, false})
            benchmark::RegisterBenchmark(
                ("ClipEditorFrames/" + std::to_string(minutes) + "min/" + (zoom ? "zoom" : "scroll")).c_str(),
                clipEditorFrames, minutes, zoom)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    return true;
}();
} // namespace
} // namespace panelFrameBench

// What a parameter change costs the processing thread, for every type the program's factory
// makes: stereo 48 kHz in blocks of 512 samples (10.7 ms each) through the many-input form with
// the caller's vectors kept, as a chain calls it, every parameter moved through
// its values (each value of a discrete one with few, else its ends, middle and default), and
// for each change the eight blocks after it measured, and four more after a pause of 5 ms in
// which a rebuild on another thread comes in: the largest process() CPU time (this thread's CPU
// clock) and the calls into the C allocator. The first eight blocks after the
// format count as a change too ("first use").
//   zelvane_parameter_changes [RUNS] [NAME]
// RUNS (default 1) repeats the whole measurement, the table keeping the largest figures; NAME
// limits it to the types whose name contains it. With several runs, "repeat ms" is the largest
// block after a change that took at least that long in every run (the least over the runs of
// each block, then the largest, the first use counted as a change): what the processor's own work
// costs, where "first ms" and "change ms" also hold what the machine added to one run. One line per type: its name, the
// largest time over the first blocks, the largest after a parameter change and which change it was, the allocations
// over all changes and the change with the most. "settled ms" is the largest block of the change with the largest time
// once 16 more blocks have passed: what that setting costs every block, so that the difference is what the change
// itself costs. A last line times loading a three second impulse response into the convolution processor as its panel
// does: what the calling (message) thread does, and what its worker does. ZELVANE_TRACE_ALLOCATIONS=1 prints the call
// stack of every allocation counted, to stderr. ZELVANE_TRACE_BLOCKS=1 prints the CPU time of each block measured after
// each change, to stderr, the settling and settled blocks too, with "/N" after a block that took N page faults (first
// touches of memory: costly on a busy machine, and something a processor can do where it is prepared instead). Every
// block over 1 ms is printed to stderr with its wall time and this thread's page faults and context switches during it,
// and a last stderr line tallies how many blocks, and how many of those over 1 ms, were switched away from or faulted:
// a slow block that was switched away from and that the same setting does not repeat is the machine's load, not the
// processor's work. ZELVANE_CONTROL_WORK=1 also times a fixed piece of arithmetic after every block, to show what the
// machine does to work that never changes.

#include "chain/factory/ProcessorFactory.h"
#include "chain/factory/ProcessorTypes.h"
#include "core/files/File.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "processors/effects/ConvolveProcessor.h"
#include "tests/support/MallocCount.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <execinfo.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace velmor::audio;

constexpr int blockSize = 512;
constexpr int blocksAfterAChange = 8;

void printCallStack()
{
    void* frames[48];
    const int count = backtrace(frames, 48);
    const char line[] = "-- allocation\n";
    static_cast<void>(write(2, line, sizeof(line) - 1));
    backtrace_symbols_fd(frames, count, 2);
}

rusage threadUsage()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage;
}

long threadPageFaults()
{
    const rusage usage = threadUsage();
    return usage.ru_minflt + usage.ru_majflt;
}

/** Set by the caller: the type and change being measured, for the line of a slow block. */
std::string currentlyMeasuring;

/** How often a block over 1 ms coincides with a fault or a switch of this thread, against how
    often any block does: whether slow blocks are the processor's work or the machine's. */
struct BlockTally
{
    long blocks = 0;
    long switched = 0;
    long faulted = 0;
    long slow = 0;
    long slowSwitched = 0;
    long slowFaulted = 0;
    long controls = 0;
    long slowControls = 0;
    long slowControlsSwitched = 0;
    double largestControl = 0.0;
    double controlTotal = 0.0;
};
BlockTally tally;

/** ZELVANE_CONTROL_WORK=1 runs the same fixed piece of arithmetic after every block and times it
    the same way: a stand-in whose work never changes, so any slow one is the machine's doing. */
const bool controlWork = std::getenv("ZELVANE_CONTROL_WORK") != nullptr;

float runControlWork()
{
    static std::vector<float> data(8192, 0.5f);
    float sum = 0.0f;
    for (int pass = 0; pass < 40; ++pass)
        for (float& x : data)
        {
            x = x * 0.999f + 0.0005f;
            sum += x;
        }
    return sum;
}

double threadMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

struct Figures
{
    double firstUse = 0.0;
    double largest = 0.0;
    std::string largestAt;
    /** The largest block of the same setting once settled: what the setting itself costs. */
    double settledAtLargest = 0.0;
    long allocations = 0;
    long mostAllocations = 0;
    std::string mostAt;
    /** Each change and the times of the blocks measured after it, in order. */
    std::vector<std::string> changes;
    std::vector<std::vector<double>> changeBlocks;
};

class Driver
{
public:
    explicit Driver(BaseAudioProcessor& processor) : m_processor(processor)
    {
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        for (auto& block : m_blocks)
        {
            block = Signal32(2, blockSize);
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < blockSize; ++n)
                    block.getWritePointer(c)[n] = noise(random);
        }
    }

    /** The largest CPU time of the blocks, and the allocations they made. */
    std::pair<double, long> run(int blocks, const char* label = nullptr)
    {
        if (label != nullptr && traceBlocks)
            std::fprintf(stderr, "%s:", label);
        double largest = 0.0;
        long allocations = 0;
        for (int b = 0; b < blocks; ++b)
        {
            m_inputs[0] = m_blocks[m_next++ % m_blocks.size()];
            const zelvane::test::MallocCount count;
            const long faults = traceBlocks ? threadPageFaults() : 0;
            const rusage before = threadUsage();
            const auto wallStart = std::chrono::steady_clock::now();
            const double start = threadMilliseconds();
            m_processor.process(m_inputs, m_outputs, false);
            const double took = threadMilliseconds() - start;
            // Read before anything below can allocate.
            allocations += count.getAllocations();
            const double wall =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
            const rusage after = threadUsage();
            const long switches = (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
            const long faultsHere = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
            ++tally.blocks;
            tally.switched += switches > 0 ? 1 : 0;
            tally.faulted += faultsHere > 0 ? 1 : 0;
            if (took > 1.0)
            {
                ++tally.slow;
                tally.slowSwitched += switches > 0 ? 1 : 0;
                tally.slowFaulted += faultsHere > 0 ? 1 : 0;
                std::fprintf(stderr,
                             "slow block %.3f ms cpu %.3f ms wall: %s / %s block %d: minflt %ld majflt %ld nvcsw %ld "
                             "nivcsw %ld\n",
                             took, wall, currentlyMeasuring.c_str(), label != nullptr ? label : "(unlabelled)", b,
                             after.ru_minflt - before.ru_minflt, after.ru_majflt - before.ru_majflt,
                             after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw);
            }
            largest = std::max(largest, took);
            if (m_record != nullptr)
                m_record->push_back(took);
            if (controlWork)
            {
                const rusage controlBefore = threadUsage();
                const double controlStart = threadMilliseconds();
                volatile float sink = runControlWork();
                static_cast<void>(sink);
                const double control = threadMilliseconds() - controlStart;
                const rusage controlAfter = threadUsage();
                ++tally.controls;
                tally.controlTotal += control;
                tally.largestControl = std::max(tally.largestControl, control);
                if (control > 1.0)
                {
                    ++tally.slowControls;
                    const long controlSwitches = (controlAfter.ru_nvcsw - controlBefore.ru_nvcsw) +
                                                 (controlAfter.ru_nivcsw - controlBefore.ru_nivcsw);
                    tally.slowControlsSwitched += controlSwitches > 0 ? 1 : 0;
                }
            }
            if (label != nullptr && traceBlocks)
            {
                const long faulted = threadPageFaults() - faults;
                if (faulted > 0)
                    std::fprintf(stderr, " %.2f/%ld", took, faulted);
                else
                    std::fprintf(stderr, " %.2f", took);
            }
        }
        if (label != nullptr && traceBlocks)
            std::fprintf(stderr, "\n");
        return {largest, allocations};
    }

    /** Blocks measured from now on append their times here (none with nullptr). */
    void recordInto(std::vector<double>* times) { m_record = times; }

    static inline const bool traceBlocks = std::getenv("ZELVANE_TRACE_BLOCKS") != nullptr;

private:
    BaseAudioProcessor& m_processor;
    std::vector<Signal32> m_blocks = std::vector<Signal32>(4);
    std::vector<Signal32> m_inputs = std::vector<Signal32>(1);
    std::vector<Signal32> m_outputs;
    size_t m_next = 0;
    std::vector<double>* m_record = nullptr;
};

std::vector<float> valuesToVisit(const ParameterDescription& description)
{
    std::vector<float> values;
    const float span = description.maximum - description.minimum;
    if (description.discrete && span <= 16.0f)
        for (float v = description.minimum; v <= description.maximum; v += 1.0f)
            values.push_back(v);
    else
        values = {description.maximum, description.minimum, description.minimum + 0.5f * span};
    values.push_back(description.defaultValue);
    return values;
}

std::string currentType;

Figures measure(ProcessorFactory& factory, const velmor::UUID& type)
{
    currentlyMeasuring = currentType + ": first use";
    Figures figures;
    auto processor = factory.createProcessor(type);
    if (!processor)
        return figures;
    if (auto* chain = dynamic_cast<CompositeAudioProcessor*>(processor.get()))
        chain->setProcessorFactory(&factory);
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    if (!processor->setFormat(format, format))
        return figures;
    processor->setEstimatedBlockSize(blockSize);
    processor->reset();
    Driver driver(*processor);
    figures.changes.push_back("first use");
    figures.changeBlocks.emplace_back();
    figures.changeBlocks.back().reserve(blocksAfterAChange);
    driver.recordInto(&figures.changeBlocks.back());
    const auto first = driver.run(blocksAfterAChange, "first use");
    driver.recordInto(nullptr);
    figures.firstUse = first.first;
    driver.run(24);
    for (int i = 0; i < processor->getNumOfParameters(); ++i)
    {
        if (!processor->hasParameter(i))
            continue;
        const auto description = processor->getParameterDescription(i);
        for (float value : valuesToVisit(description))
        {
            processor->setParameterValue(i, value, nullptr, false);
            const std::string change = description.name + " " + processor->formatParameterValue(i, value);
            currentlyMeasuring = currentType + ": " + change;
            figures.changes.push_back(change);
            figures.changeBlocks.emplace_back();
            figures.changeBlocks.back().reserve(blocksAfterAChange + 4);
            driver.recordInto(&figures.changeBlocks.back());
            auto [largest, allocations] = driver.run(blocksAfterAChange, change.c_str());
            // A rebuild handed to another thread is taken over a few blocks later: counted too.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto takenOver = driver.run(4, "  after 5 ms");
            driver.recordInto(nullptr);
            largest = std::max(largest, takenOver.first);
            allocations += takenOver.second;
            // Time for rebuilds handed to another thread to come in, then the same setting settled.
            driver.run(8, "  more");
            const double settled = driver.run(blocksAfterAChange, "  settled").first;
            if (largest > figures.largest)
            {
                figures.largest = largest;
                figures.largestAt = change;
                figures.settledAtLargest = settled;
            }
            figures.allocations += allocations;
            if (allocations > figures.mostAllocations)
            {
                figures.mostAllocations = allocations;
                figures.mostAt = change;
            }
        }
    }
    return figures;
}

/** The largest block after a change that every run took at least as long as: for each block,
    the least time over the runs, then the largest of those, and its change. The same blocks get
    the same work in every run, while a block that another process or the host's preemption of
    this virtual processor made slow in one run (the thread's CPU clock counts both here) is not
    slow in all of them. */
std::pair<double, std::string> largestRepeated(const std::vector<Figures>& runs)
{
    std::pair<double, std::string> largest{0.0, ""};
    if (runs.empty())
        return largest;
    const Figures& first = runs.front();
    for (size_t c = 0; c < first.changeBlocks.size(); ++c)
        for (size_t b = 0; b < first.changeBlocks[c].size(); ++b)
        {
            double least = first.changeBlocks[c][b];
            for (const auto& run : runs)
                if (c < run.changeBlocks.size() && b < run.changeBlocks[c].size())
                    least = std::min(least, run.changeBlocks[c][b]);
            if (least > largest.first)
                largest = {least, first.changes[c]};
        }
    return largest;
}

struct LoadFigures
{
    double read = -1.0;
    double installed = -1.0;
    double built = -1.0;
};

/** Loading a three second impulse response as the convolution panel does: read and converted on
    a worker, put into its slot on the calling (message) thread, the filter built on the worker. */
LoadFigures impulseResponseLoadMilliseconds()
{
    LoadFigures figures;
    // Three seconds of decaying noise, written where the processor reads it.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime != nullptr ? runtime : ".";
    const std::string path = folder + "/zelvane-bench-impulse.wav";
    const std::string make = "sox -q -n -r 48000 -c 2 -b 24 '" + path + "' synth 3 whitenoise fade q 0 3 3 gain -6";
    if (std::system(make.c_str()) != 0)
        return figures;
    ConvolveProcessor convolve;
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    convolve.setFormat(format, format);
    convolve.setEstimatedBlockSize(blockSize);
    using Clock = std::chrono::steady_clock;
    const auto milliseconds = [](Clock::time_point from)
    { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); };
    auto start = Clock::now();
    auto prepared = convolve.prepareFiles({velmor::files::File(path)});
    figures.read = milliseconds(start);
    start = Clock::now();
    convolve.installPrepared(std::move(prepared), 0);
    figures.installed = milliseconds(start);
    start = Clock::now();
    convolve.buildFilter();
    figures.built = milliseconds(start);
    std::remove(path.c_str());
    return figures;
}
} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    if (std::getenv("ZELVANE_TRACE_ALLOCATIONS") != nullptr)
    {
        // The unwinder is loaded by its first use, which allocates: not inside the count.
        void* frame[1];
        backtrace(frame, 1);
        zelvane::test::MallocCount::setObserver(&printCallStack);
    }
    const std::string only = argc > 2 ? argv[2] : "";
    ProcessorFactory factory(nullptr, nullptr);
    std::printf("%-28s %10s %10s  %-40s %10s %7s  %-30s %10s  %s\n", "type", "first ms", "change ms", "at",
                "settled ms", "allocs", "most at", "repeat ms", "at");
    for (const auto& type : getProcessorTypes())
    {
        if (!factory.canCreate(type.type))
            continue;
        const std::string name = type.englishName;
        if (!only.empty() && name.find(only) == std::string::npos)
            continue;
        Figures worst;
        currentType = name;
        std::vector<Figures> all;
        for (int run = 0; run < runs; ++run)
        {
            all.push_back(measure(factory, type.type));
            const Figures& f = all.back();
            worst.firstUse = std::max(worst.firstUse, f.firstUse);
            if (f.largest > worst.largest)
            {
                worst.largest = f.largest;
                worst.largestAt = f.largestAt;
                worst.settledAtLargest = f.settledAtLargest;
            }
            if (f.allocations > worst.allocations)
            {
                worst.allocations = f.allocations;
                worst.mostAllocations = f.mostAllocations;
                worst.mostAt = f.mostAt;
            }
        }
        const auto repeated = largestRepeated(all);
        std::printf("%-28s %10.3f %10.3f  %-40s %10.3f %7ld  %-30s %10.3f  %s\n", name.c_str(), worst.firstUse,
                    worst.largest, worst.largestAt.c_str(), worst.settledAtLargest, worst.allocations,
                    worst.mostAt.c_str(), repeated.first, repeated.second.c_str());
        std::fflush(stdout);
    }
    std::fprintf(stderr, "blocks %ld: %ld switched, %ld faulted; over 1 ms %ld: %ld switched, %ld faulted\n",
                 tally.blocks, tally.switched, tally.faulted, tally.slow, tally.slowSwitched, tally.slowFaulted);
    if (controlWork)
        std::fprintf(stderr, "control work %ld times, mean %.3f ms, largest %.3f ms, over 1 ms %ld (%ld switched)\n",
                     tally.controls, tally.controlTotal / static_cast<double>(std::max(1L, tally.controls)),
                     tally.largestControl, tally.slowControls, tally.slowControlsSwitched);
    if (only.empty())
    {
        const LoadFigures load = impulseResponseLoadMilliseconds();
        std::printf("impulse response of 3 s: %.3f ms on the calling thread; read in %.3f ms and its filter built in "
                    "%.3f ms on a worker\n",
                    load.installed, load.read, load.built);
    }
    return 0;
}

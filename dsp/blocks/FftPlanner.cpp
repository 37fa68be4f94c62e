#include "dsp/blocks/FftPlanner.h"

#include "core/files/SystemFolders.h"
#include "core/streams/AtomicFileWriter.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace velmor::audio
{
namespace
{
// Wisdom of every size we use is a few kilobytes; anything far larger is not ours.
constexpr std::streamsize maximumWisdomBytes = 1 << 20;

std::mutex& plannerMutex()
{
    // FFTW's wisdom calls are not covered by its thread-safe planner hooks, so every planner
    // call of ours goes through this one lock.
    static std::mutex mutex;
    return mutex;
}

// Patient planning finds plans a few percent faster than measuring does (a fifth at 65536 points,
// where measured plans tend to spill out of the second-level cache), but takes seconds per size,
// about half a minute at 65536 and far longer above; each size is planned once per machine.
constexpr int largestPatientLength = 65536;

FftPlanner::Rigour rigourFromEnvironment()
{
    const char* value = std::getenv("ZELVANE_FFT_PLANNING");
    if (value != nullptr && std::strcmp(value, "estimate") == 0)
        return FftPlanner::Rigour::estimate;
    if (value != nullptr && std::strcmp(value, "measure") == 0)
        return FftPlanner::Rigour::measure;
    return FftPlanner::Rigour::patient;
}

unsigned measuredFlags(FftPlanner::Rigour rigour, int n)
{
    return rigour == FftPlanner::Rigour::patient && n <= largestPatientLength ? FFTW_PATIENT : FFTW_MEASURE;
}

std::atomic<FftPlanner::Rigour>& rigour()
{
    static std::atomic<FftPlanner::Rigour> value{rigourFromEnvironment()};
    return value;
}

std::atomic<long> planCount{0};
std::atomic<long> plansWhileProcessing{0};
std::atomic<long> destroysWhileProcessing{0};
std::atomic<long> measuredPlans{0};
std::atomic<long> drawnPlans{0};
thread_local int processingDepth = 0;
bool wisdomLoaded = false; // guarded by plannerMutex
std::string wisdomFile;    // guarded by plannerMutex; empty: the caches folder's

void makePlannerThreadSafe()
{
    // Other code may call FFTW's planner directly; its own lock keeps that safe.
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       fftwf_make_planner_thread_safe();
                       fftw_make_planner_thread_safe();
                   });
}

bool loadWisdomLocked(const std::string& path)
{
    fftwf_forget_wisdom();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    // Read in pieces rather than into a buffer of the largest size: every program start loads
    // the file, and touching a megabyte costs more than reading a few kilobytes.
    std::string text;
    char piece[16384];
    while (file.read(piece, sizeof(piece)) || file.gcount() > 0)
    {
        text.append(piece, static_cast<size_t>(file.gcount()));
        if (text.size() > static_cast<size_t>(maximumWisdomBytes))
            return false;
    }
    if (text.empty())
        return false;
    if (fftwf_import_wisdom_from_string(text.c_str()) != 0)
        return true;
    // Whatever a damaged file left behind is dropped with it.
    fftwf_forget_wisdom();
    return false;
}

/** Copies and frees a string that FFTW allocated. */
std::string takeFftwString(char* text)
{
    if (text == nullptr)
        return {};
    std::string copy(text);
    std::free(text);
    return copy;
}

std::string exportWisdomLocked()
{
    return takeFftwString(fftwf_export_wisdom_to_string());
}

bool saveWisdomLocked(const std::string& path)
{
    const std::string wisdom = exportWisdomLocked();
    if (wisdom.empty())
        return false;
    try
    {
        files::AtomicFileWriter writer{files::File(path)};
        const int size = static_cast<int>(wisdom.size());
        if (writer.getStream()->write(wisdom.data(), size) != size)
            return false;
        return writer.commit();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

std::string wisdomFileLocked()
{
    return wisdomFile.empty() ? files::SystemFolders::getCacheFolder() + "/fftwf-wisdom" : wisdomFile;
}

void replaceWisdomLocked(const std::string& wisdom)
{
    fftwf_forget_wisdom();
    if (!wisdom.empty())
        fftwf_import_wisdom_from_string(wisdom.c_str());
}

// FFTW times each candidate algorithm once and briefly, so on a busy machine its pick varies from
// run to run: at 1024 points one in three patient plans ran a fifth slower than the best one.
// Several plans are drawn and the fastest kept; above 16384 points a draw takes many seconds and
// the spread is smaller.
int drawsFor(FftPlanner::Rigour rigour, int n)
{
    if (rigour != FftPlanner::Rigour::patient || n > 16384)
        return 1;
    return n <= 4096 ? 4 : 2;
}

/** Seconds per execution of plan, the lower quartile of interleaved rounds per plan. */
std::vector<double> timePlans(const std::vector<fftwf_plan>& plans)
{
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    // Enough executions per round that the clock's resolution and a stray interrupt weigh little.
    long repeats = 1;
    for (;;)
    {
        const auto start = Clock::now();
        for (long i = 0; i < repeats; ++i)
            fftwf_execute(plans.front());
        if (seconds(Clock::now() - start) >= 2.5e-4 || repeats >= (1L << 20))
            break;
        repeats *= 2;
    }
    constexpr int rounds = 48;
    std::vector<std::vector<double>> times(plans.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t p = 0; p < plans.size(); ++p)
        {
            const auto start = Clock::now();
            for (long i = 0; i < repeats; ++i)
                fftwf_execute(plans[p]);
            times[p].push_back(seconds(Clock::now() - start) / static_cast<double>(repeats));
        }
    std::vector<double> quartiles;
    for (auto& t : times)
    {
        std::nth_element(t.begin(), t.begin() + rounds / 4, t.end());
        quartiles.push_back(t[rounds / 4]);
    }
    return quartiles;
}

std::string describeLocked(fftwf_plan plan)
{
    return takeFftwString(fftwf_sprint_plan(plan));
}

/** Draws plans from the same starting wisdom and keeps the fastest, with the wisdom that made it.
    Input and output are the plan's arrays; the input is cleared so that timing never meets
    denormals or infinities. */
fftwf_plan drawFastestLocked(int draws, const std::function<fftwf_plan()>& make, void* input, size_t inputBytes)
{
    const std::string start = draws > 1 ? exportWisdomLocked() : std::string();
    std::vector<fftwf_plan> plans;
    std::vector<std::string> wisdom;
    for (int d = 0; d < draws; ++d)
    {
        if (d > 0)
            replaceWisdomLocked(start);
        fftwf_plan plan = make();
        if (plan == nullptr)
            continue;
        ++drawnPlans;
        if (draws == 1)
            return plan;
        plans.push_back(plan);
        wisdom.push_back(exportWisdomLocked());
        // When the first two draws agree, FFTW's pick is steady on this machine at present, and
        // there is nothing to time.
        if (plans.size() == 2 && describeLocked(plans[0]) == describeLocked(plans[1]))
        {
            fftwf_destroy_plan(plans.back());
            plans.pop_back();
            wisdom.pop_back();
            break;
        }
    }
    if (plans.empty())
        return nullptr;
    if (plans.size() == 1)
    {
        replaceWisdomLocked(wisdom.front());
        return plans.front();
    }
    std::memset(input, 0, inputBytes);
    const std::vector<double> times = timePlans(plans);
    const size_t best = static_cast<size_t>(std::min_element(times.begin(), times.end()) - times.begin());
    for (size_t p = 0; p < plans.size(); ++p)
        if (p != best)
            fftwf_destroy_plan(plans[p]);
    replaceWisdomLocked(wisdom[best]);
    return plans[best];
}

/** Plans under the lock: from wisdom when it has the size, else measured and the wisdom saved. */
fftwf_plan makePlan(int n, const std::function<fftwf_plan(unsigned)>& make, void* input, size_t inputBytes)
{
    makePlannerThreadSafe();
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_plan plan = nullptr;
    const FftPlanner::Rigour current = rigour().load();
    if (current == FftPlanner::Rigour::estimate)
    {
        plan = make(FFTW_ESTIMATE);
    }
    else
    {
        const bool processing = processingDepth > 0;
        if (!wisdomLoaded && !processing)
        {
            wisdomLoaded = true;
            loadWisdomLocked(wisdomFileLocked());
        }
        // Wisdom of a lower rigour than asked for does not count, so it is planned again.
        const unsigned flags = measuredFlags(current, n);
        plan = make(flags | FFTW_WISDOM_ONLY);
        if (plan == nullptr && processing)
        {
            // A plan missed on the processing thread costs an estimate (microseconds), never a
            // measurement (up to seconds) nor a wisdom file written.
            plan = make(FFTW_ESTIMATE);
        }
        else if (plan == nullptr)
        {
            plan = drawFastestLocked(
                drawsFor(current, n), [&] { return make(flags); }, input, inputBytes);
            if (plan != nullptr)
            {
                ++measuredPlans;
                saveWisdomLocked(wisdomFileLocked());
            }
        }
    }
    if (plan != nullptr)
    {
        ++planCount;
        if (processingDepth > 0)
            ++plansWhileProcessing;
    }
    return plan;
}
} // namespace

void FftPlanner::setRigour(Rigour value)
{
    rigour().store(value);
}

FftPlanner::Rigour FftPlanner::getRigour()
{
    return rigour().load();
}

void* FftPlanner::planForward(int n, float* in, std::complex<float>* out)
{
    auto* spectrum = reinterpret_cast<fftwf_complex*>(out);
    return makePlan(
        n, [&](unsigned flags) { return fftwf_plan_dft_r2c_1d(n, in, spectrum, flags); }, in,
        sizeof(float) * static_cast<size_t>(n));
}

void* FftPlanner::planInverse(int n, std::complex<float>* in, float* out)
{
    auto* spectrum = reinterpret_cast<fftwf_complex*>(in);
    return makePlan(
        n, [&](unsigned flags) { return fftwf_plan_dft_c2r_1d(n, spectrum, out, flags); }, in,
        sizeof(std::complex<float>) * static_cast<size_t>(n / 2 + 1));
}

void FftPlanner::destroy(void* plan) noexcept
{
    if (plan == nullptr)
        return;
    if (processingDepth > 0)
        ++destroysWhileProcessing;
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan));
}

std::string FftPlanner::getWisdomFile()
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    return wisdomFileLocked();
}

void FftPlanner::setWisdomFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    wisdomFile = path;
}

bool FftPlanner::loadWisdom(const std::string& path)
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    wisdomLoaded = true;
    return loadWisdomLocked(path);
}

bool FftPlanner::saveWisdom(const std::string& path)
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    return saveWisdomLocked(path);
}

long FftPlanner::getPlanCount() noexcept
{
    return planCount.load();
}

long FftPlanner::getPlansWhileProcessing() noexcept
{
    return plansWhileProcessing.load();
}

long FftPlanner::getDestroysWhileProcessing() noexcept
{
    return destroysWhileProcessing.load();
}

long FftPlanner::getMeasuredPlanCount() noexcept
{
    return measuredPlans.load();
}

long FftPlanner::getDrawnPlanCount() noexcept
{
    return drawnPlans.load();
}

std::string FftPlanner::describe(const void* plan)
{
    if (plan == nullptr)
        return {};
    std::lock_guard<std::mutex> lock(plannerMutex());
    return describeLocked(static_cast<fftwf_plan>(const_cast<void*>(plan)));
}

FftPlanner::ProcessingScope::ProcessingScope() noexcept
{
    ++processingDepth;
}

FftPlanner::ProcessingScope::~ProcessingScope()
{
    --processingDepth;
}
} // namespace velmor::audio

#include "dsp/blocks/FftPlanner.h"

#include "core/files/SystemFolders.h"
#include "core/streams/AtomicFileWriter.h"

#include <fftw3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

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
std::atomic<long> measuredPlans{0};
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

bool saveWisdomLocked(const std::string& path)
{
    char* text = fftwf_export_wisdom_to_string();
    if (text == nullptr)
        return false;
    const std::string wisdom(text);
    std::free(text);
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

/** Plans under the lock: from wisdom when it has the size, else measured and the wisdom saved. */
template <typename MakePlan> void* makePlan(int n, MakePlan make)
{
    makePlannerThreadSafe();
    std::lock_guard<std::mutex> lock(plannerMutex());
    void* plan = nullptr;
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
            plan = make(flags);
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
    return makePlan(n, [&](unsigned flags) { return static_cast<void*>(fftwf_plan_dft_r2c_1d(n, in, spectrum, flags)); });
}

void* FftPlanner::planInverse(int n, std::complex<float>* in, float* out)
{
    auto* spectrum = reinterpret_cast<fftwf_complex*>(in);
    return makePlan(n, [&](unsigned flags) { return static_cast<void*>(fftwf_plan_dft_c2r_1d(n, spectrum, out, flags)); });
}

void FftPlanner::destroy(void* plan) noexcept
{
    if (plan == nullptr)
        return;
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

long FftPlanner::getMeasuredPlanCount() noexcept
{
    return measuredPlans.load();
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

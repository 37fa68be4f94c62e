#include "dsp/blocks/FftPlanner.h"

#include "dsp/blocks/PlannerGate.h"

#include "core/files/SystemFolders.h"
#include "core/streams/AtomicFileWriter.h"

#include <fftw3.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::audio
{
namespace
{
// Wisdom of every size we use is a few kilobytes; anything far larger is not ours.
constexpr std::streamsize maximumWisdomBytes = 1 << 20;

PlannerGate& plannerMutex()
{
    // FFTW's wisdom calls are not covered by its thread-safe planner hooks, so every planner
    // call of ours goes through this one lock. Never destroyed: a detached pool worker may still
    // be planning while the program's static objects are destroyed at exit.
    static PlannerGate& gate = *new PlannerGate;
    return gate;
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
std::atomic<long> plansInProgress{0};
std::atomic<long> destroyedPlans{0};
thread_local int processingDepth = 0;
thread_local int planAheadDepth = 0;
thread_local unsigned long processingBlock = 0;
std::atomic<FftPlanner::FirstUse> firstUse{FftPlanner::FirstUse::quickThenPatient};
thread_local long destroyedOnThisThread = 0;
bool wisdomLoaded = false; // guarded by plannerMutex
std::string wisdomFile;    // guarded by plannerMutex; empty: the caches folder's
// Plans made since the program started, under plannerMutex: tells a draw whether another plan
// added wisdom while the lock was let go for timing.
long planGeneration = 0;

void destroyPlan(void* plan) noexcept
{
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan));
    ++destroyedPlans;
    ++destroyedOnThisThread;
}

/** Releases plans and other objects on a thread of its own. FFTW destroys a plan under the lock
    of its planner, which a patient plan holds for seconds; a processing thread hands the plan
    over without waiting, allocating or locking. The slots are fixed: when all are taken, the
    caller releases the object itself. */
class Retirement
{
public:
    using Release = void (*)(void*) noexcept;

    /** At the program's end: stops the thread and releases what is left, unless a plan is being
        made. FFTW destroys a plan under its planner's lock, which a patient plan holds for seconds
        (half a minute at 65536 points); the program then ends without waiting for it, leaving
        the thread where it is and the plans to the end of the process. */
    void stop() noexcept
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (!m_thread.joinable())
            return;
        if (plansInProgress.load() > 0)
        {
            m_thread.detach();
            return;
        }
        m_thread.join();
        releaseAll();
    }

    void start()
    {
        std::call_once(m_started,
                       [this]
                       {
                           // Running from here on: what is handed over before the thread
                           // starts waits in its slot.
                           m_running.store(true);
                           m_thread = std::thread([this] { run(); });
                       });
    }

    void retire(void* object, Release release) noexcept
    {
        if (object == nullptr)
            return;
        if (m_stopping.load() && plansInProgress.load() > 0)
            return; // the program is ending: it need not wait for the planner's lock
        if (m_stopping.load() || !m_running.load())
        {
            release(object);
            return;
        }
        for (auto& slot : m_slots)
        {
            void* expected = nullptr;
            if (slot.object.load(std::memory_order_relaxed) == nullptr &&
                slot.object.compare_exchange_strong(expected, claimed(), std::memory_order_acquire))
            {
                slot.release = release;
                slot.object.store(object, std::memory_order_release);
                m_pending.fetch_add(1);
                m_wake.notify_one();
                return;
            }
        }
        release(object);
    }

    /** Returns once everything retired before the call has been released. */
    void flush()
    {
        if (!m_running.load())
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.notify_all();
        m_idle.wait(lock, [this] { return m_pending.load() == 0 || !m_running.load(); });
    }

private:
    struct Slot
    {
        std::atomic<void*> object{nullptr};
        Release release = nullptr;
    };

    static void* claimed() noexcept
    {
        static char marker;
        return &marker;
    }

    void releaseAll() noexcept
    {
        for (auto& slot : m_slots)
        {
            void* object = slot.object.load(std::memory_order_acquire);
            if (object == nullptr || object == claimed())
                continue;
            const Release release = slot.release;
            slot.object.store(nullptr, std::memory_order_release);
            release(object);
            m_pending.fetch_sub(1);
        }
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping)
        {
            // A timed wait: a hand-over races the wait without taking the mutex.
            m_wake.wait_for(lock, std::chrono::milliseconds(100),
                            [this] { return m_stopping || m_pending.load() > 0; });
            lock.unlock();
            releaseAll();
            lock.lock();
            if (m_pending.load() == 0)
                m_idle.notify_all();
        }
        m_running.store(false);
        m_idle.notify_all();
    }

    static constexpr int slotCount = 1024;
    Slot m_slots[slotCount];
    std::atomic<long> m_pending{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_running{false};
    std::once_flag m_started;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::thread m_thread;
};

/** Stops the retirement thread at the program's end. */
struct RetirementEnd
{
    Retirement& retirement;
    ~RetirementEnd() { retirement.stop(); }
};

Retirement& retirement()
{
    // Never destroyed: its thread may still be inside FFTW when the program ends.
    static auto* instance = new Retirement;
    static RetirementEnd end{*instance};
    return *instance;
}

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
    // Opened without waiting and read only when it is a regular file: a FIFO or device under the
    // name would block the program's start.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(descriptor);
        return false;
    }
    // Read in pieces rather than into a buffer of the largest size: every program start loads
    // the file, and touching a megabyte costs more than reading a few kilobytes.
    std::string text;
    char piece[16384];
    for (;;)
    {
        const ssize_t got = ::read(descriptor, piece, sizeof(piece));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(piece, static_cast<size_t>(got));
        if (text.size() > static_cast<size_t>(maximumWisdomBytes))
        {
            ::close(descriptor);
            return false;
        }
    }
    ::close(descriptor);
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
fftwf_plan drawFastestLocked(std::unique_lock<PlannerGate>& lock, int draws, const std::function<fftwf_plan()>& make,
                             void* input, size_t inputBytes)
{
    const std::string start = draws > 1 ? exportWisdomLocked() : std::string();
    std::vector<fftwf_plan> plans;
    std::vector<std::string> wisdom;
    // Set when another thread changed the wisdom while this one gave way between two draws.
    bool othersPlanned = false;
    for (int d = 0; d < draws; ++d)
    {
        if (d > 0)
        {
            // A patient planner lets waiting threads plan first; a draw from the starting wisdom
            // would then drop what they added, so the draws so far are all there will be.
            if (plannerMutex().giveWay(lock) && exportWisdomLocked() != (wisdom.empty() ? start : wisdom.back()))
            {
                othersPlanned = true;
                break;
            }
            replaceWisdomLocked(start);
        }
        fftwf_plan plan = make();
        if (plan == nullptr)
            continue;
        ++drawnPlans;
        if (draws == 1)
            return plan;
        plans.push_back(plan);
        wisdom.push_back(exportWisdomLocked());
        // The first draw is kept at once: the process may end before the others are made.
        if (plans.size() == 1)
            saveWisdomLocked(wisdomFileLocked());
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
        if (!othersPlanned)
            replaceWisdomLocked(wisdom.front());
        return plans.front();
    }
    std::memset(input, 0, inputBytes);
    // Executing plans needs no lock: other threads plan and destroy meanwhile.
    const long generation = planGeneration;
    lock.unlock();
    const std::vector<double> times = timePlans(plans);
    const size_t best = static_cast<size_t>(std::min_element(times.begin(), times.end()) - times.begin());
    for (size_t p = 0; p < plans.size(); ++p)
        if (p != best)
            fftwf_destroy_plan(plans[p]);
    lock.lock();
    if (planGeneration == generation && !othersPlanned)
        replaceWisdomLocked(wisdom[best]);
    else
        // Keeps what the other plans added; the kept draw's wisdom replaces this size's.
        fftwf_import_wisdom_from_string(wisdom[best].c_str());
    return plans[best];
}

/** Plans under the lock: from wisdom when it has the size, else measured and the wisdom saved. */
fftwf_plan makePlan(int n, const std::function<fftwf_plan(unsigned)>& make, void* input, size_t inputBytes,
                    bool* missed = nullptr)
{
    makePlannerThreadSafe();
    retirement().start();
    ++plansInProgress;
    std::unique_lock<PlannerGate> lock(plannerMutex());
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
        if (plan == nullptr && missed != nullptr)
        {
            // The caller has the patient plan made in the background meanwhile.
            *missed = true;
            plan = make(FFTW_ESTIMATE);
        }
        else if (plan == nullptr && processing)
        {
            // A plan missed on the processing thread costs an estimate (microseconds), never a
            // measurement (up to seconds) nor a wisdom file written.
            plan = make(FFTW_ESTIMATE);
        }
        else if (plan == nullptr)
        {
            plan = drawFastestLocked(
                lock, drawsFor(current, n), [&] { return make(flags); }, input, inputBytes);
            if (plan != nullptr)
            {
                ++measuredPlans;
                saveWisdomLocked(wisdomFileLocked());
            }
        }
    }
    if (plan != nullptr)
    {
        ++planGeneration;
        ++planCount;
        if (processingDepth > 0)
            ++plansWhileProcessing;
    }
    --plansInProgress;
    return plan;
}
/** Makes the patient plans of lengths first used with quick ones, one after another. Never
    destroyed: at exit it may still be inside FFTW's planner. */
class PatientPlanning
{
public:
    void add(std::shared_ptr<FftPlanUpgrade> upgrade)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(upgrade));
            ++m_asked;
            if (!m_started)
            {
                m_started = true;
                std::thread([this] { run(); }).detach();
            }
        }
        m_wake.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const unsigned long asked = m_asked;
        m_done.wait(lock, [&] { return m_finished >= asked; });
    }

    /** Called whenever a transform plans quickly. */
    static void noteQuickPlan() noexcept { lastQuickPlan().store(now()); }

private:
    using Clock = std::chrono::steady_clock;
    // FFTW plans one plan at a time: a patient plan under way holds every other planning call,
    // an estimate too, for seconds. So patient planning starts only once quick planning has
    // been quiet for a while (a processor being built plans many lengths in a row).
    static constexpr auto quietPeriod = std::chrono::milliseconds(300);

    static long long now() noexcept { return Clock::now().time_since_epoch().count(); }
    static std::atomic<long long>& lastQuickPlan() noexcept
    {
        static std::atomic<long long> value{0};
        return value;
    }

    /** Patient planning runs for seconds per size; on a busy machine it must not take time from
        the work that asked for it, which runs meanwhile on its quick plans. */
    static void lowerPriority() noexcept
    {
        // The lowest nice value rather than SCHED_IDLE, which a machine kept busy starves for good.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
        pthread_setname_np(pthread_self(), "fft-planning");
    }

    void run()
    {
        lowerPriority();
        plannerMutex().markBackgroundThread();
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            m_wake.wait(lock, [this] { return !m_jobs.empty(); });
            for (;;)
            {
                const auto quietFor = Clock::duration(now() - lastQuickPlan().load());
                if (quietFor >= quietPeriod)
                    break;
                m_wake.wait_for(lock, quietPeriod - quietFor);
            }
            auto job = std::move(m_jobs.front());
            m_jobs.erase(m_jobs.begin());
            lock.unlock();
            plan(*job);
            job.reset();
            lock.lock();
            ++m_finished;
            m_done.notify_all();
        }
    }

    static void plan(FftPlanUpgrade& job)
    {
        if (job.isAbandoned() && !job.isPlannedAhead())
            return;
        const int n = job.getLength();
        if (job.isComplex())
        {
            auto* in = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(static_cast<size_t>(n)));
            auto* out = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(static_cast<size_t>(n)));
            if (in != nullptr && out != nullptr)
                deliverOrDrop(job, FftPlanner::planComplex(n, in, out, true),
                              FftPlanner::planComplex(n, in, out, false));
            fftwf_free(in);
            fftwf_free(out);
            return;
        }
        float* real = fftwf_alloc_real(static_cast<size_t>(n));
        auto* complex = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1)));
        if (real != nullptr && complex != nullptr)
            // The plans run later on the transform's own arrays, which are aligned alike.
            deliverOrDrop(job, FftPlanner::planForward(n, real, complex),
                          job.hasInverse() ? FftPlanner::planInverse(n, complex, real) : nullptr);
        fftwf_free(real);
        fftwf_free(complex);
    }

    static void deliverOrDrop(FftPlanUpgrade& job, void* forward, void* inverse)
    {
        if (forward != nullptr && (inverse != nullptr || !job.hasInverse()))
        {
            job.deliver(forward, inverse);
            return;
        }
        FftPlanner::destroy(forward);
        FftPlanner::destroy(inverse);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<std::shared_ptr<FftPlanUpgrade>> m_jobs;
    unsigned long m_asked = 0;
    unsigned long m_finished = 0;
    bool m_started = false;
};

PatientPlanning& patientPlanning()
{
    static auto* instance = new PatientPlanning;
    return *instance;
}
} // namespace

FftPlanUpgrade::~FftPlanUpgrade()
{
    if (m_state.load() == 1)
    {
        FftPlanner::destroy(m_forward);
        FftPlanner::destroy(m_inverse);
    }
}

bool FftPlanUpgrade::take(void*& forward, void*& inverse) noexcept
{
    int ready = 1;
    if (!m_state.compare_exchange_strong(ready, 2, std::memory_order_acquire))
        return false;
    forward = m_forward;
    inverse = m_inverse;
    return true;
}

bool FftPlanUpgrade::takeOver(void*& forward, void*& inverse, unsigned long& lastBlock) noexcept
{
    const unsigned long block = FftPlanner::getProcessingBlock();
    // Inside a block only its first call may switch, so a block runs on one plan throughout.
    if (block != 0)
    {
        if (block == lastBlock)
            return false;
        lastBlock = block;
    }
    void* patientForward = nullptr;
    void* patientInverse = nullptr;
    if (!take(patientForward, patientInverse))
        return false;
    // The quick plans go to the retirement thread like any other; this hand-over is the
    // designed one, not a rebuild inside processing, so it is not counted as one.
    for (void* quick : {std::exchange(forward, patientForward), std::exchange(inverse, patientInverse)})
        if (quick != nullptr)
            retirement().retire(quick, &destroyPlan);
    return true;
}

void FftPlanner::setFirstUse(FirstUse value)
{
    firstUse.store(value);
}

FftPlanner::FirstUse FftPlanner::getFirstUse()
{
    return firstUse.load();
}

namespace
{
/** Plans both directions (the forward one alone when makeInverse is empty), quickly when the
    wisdom lacks them and FirstUse asks for it; the upgrade that will bring the patient plans, or
    null. */
std::shared_ptr<FftPlanUpgrade> planBothQuickly(int n, bool complex,
                                                const std::function<fftwf_plan(unsigned)>& makeForward,
                                                const std::function<fftwf_plan(unsigned)>& makeInverse,
                                                void* forwardInput, size_t forwardBytes, void* inverseInput,
                                                size_t inverseBytes, void*& forward, void*& inverse)
{
    // On the processing thread a miss is estimated anyway, and nothing is started from there.
    const bool quick = firstUse.load() == FftPlanner::FirstUse::quickThenPatient && processingDepth == 0 &&
                       rigour().load() != FftPlanner::Rigour::estimate;
    bool missed = false;
    if (quick)
        PatientPlanning::noteQuickPlan();
    const bool withInverse = static_cast<bool>(makeInverse);
    forward = makePlan(n, makeForward, forwardInput, forwardBytes, quick ? &missed : nullptr);
    inverse = withInverse ? makePlan(n, makeInverse, inverseInput, inverseBytes, quick ? &missed : nullptr) : nullptr;
    if (!missed || forward == nullptr || (withInverse && inverse == nullptr))
        return nullptr;
    PatientPlanning::noteQuickPlan();
    auto upgrade = std::make_shared<FftPlanUpgrade>(n, complex, withInverse);
    if (planAheadDepth > 0)
        upgrade->markPlannedAhead();
    patientPlanning().add(upgrade);
    return upgrade;
}
} // namespace

std::shared_ptr<FftPlanUpgrade> FftPlanner::planQuickly(int n, float* real, std::complex<float>* complex,
                                                        void*& forward, void*& inverse)
{
    auto* spectrum = reinterpret_cast<fftwf_complex*>(complex);
    return planBothQuickly(
        n, false, [&](unsigned flags) { return fftwf_plan_dft_r2c_1d(n, real, spectrum, flags); },
        [&](unsigned flags) { return fftwf_plan_dft_c2r_1d(n, spectrum, real, flags); }, real,
        sizeof(float) * static_cast<size_t>(n), complex, sizeof(std::complex<float>) * static_cast<size_t>(n / 2 + 1),
        forward, inverse);
}

std::shared_ptr<FftPlanUpgrade> FftPlanner::planQuicklyForward(int n, float* real, std::complex<float>* complex,
                                                               void*& forward)
{
    auto* spectrum = reinterpret_cast<fftwf_complex*>(complex);
    void* inverse = nullptr;
    return planBothQuickly(
        n, false, [&](unsigned flags) { return fftwf_plan_dft_r2c_1d(n, real, spectrum, flags); }, {}, real,
        sizeof(float) * static_cast<size_t>(n), nullptr, 0, forward, inverse);
}

std::shared_ptr<FftPlanUpgrade> FftPlanner::planQuicklyComplex(int n, std::complex<float>* in, std::complex<float>* out,
                                                               void*& forward, void*& inverse)
{
    auto* x = reinterpret_cast<fftwf_complex*>(in);
    auto* y = reinterpret_cast<fftwf_complex*>(out);
    const size_t bytes = sizeof(std::complex<float>) * static_cast<size_t>(n);
    return planBothQuickly(
        n, true, [&](unsigned flags) { return fftwf_plan_dft_1d(n, x, y, FFTW_FORWARD, flags); },
        [&](unsigned flags) { return fftwf_plan_dft_1d(n, x, y, FFTW_BACKWARD, flags); }, in, bytes, in, bytes, forward,
        inverse);
}

void FftPlanner::waitForPatientPlans()
{
    patientPlanning().wait();
}

unsigned long FftPlanner::getProcessingBlock() noexcept
{
    return processingDepth > 0 ? processingBlock : 0;
}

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

void* FftPlanner::planComplex(int n, std::complex<float>* in, std::complex<float>* out, bool forward)
{
    auto* x = reinterpret_cast<fftwf_complex*>(in);
    auto* y = reinterpret_cast<fftwf_complex*>(out);
    return makePlan(
        n, [&](unsigned flags) { return fftwf_plan_dft_1d(n, x, y, forward ? FFTW_FORWARD : FFTW_BACKWARD, flags); },
        in, sizeof(std::complex<float>) * static_cast<size_t>(n));
}

void FftPlanner::destroy(void* plan) noexcept
{
    if (plan != nullptr && processingDepth > 0)
        ++destroysWhileProcessing;
    retirement().retire(plan, &destroyPlan);
}

void FftPlanner::retire(void* object, void (*release)(void*) noexcept) noexcept
{
    retirement().retire(object, release);
}

void FftPlanner::waitForRetirement()
{
    retirement().flush();
}

long FftPlanner::getDestroyedPlanCount() noexcept
{
    return destroyedPlans.load();
}

long FftPlanner::getPlansDestroyedOnThisThread() noexcept
{
    return destroyedOnThisThread;
}

long FftPlanner::getPlansInProgress() noexcept
{
    return plansInProgress.load();
}

std::string FftPlanner::getWisdomFile()
{
    std::lock_guard<PlannerGate> lock(plannerMutex());
    return wisdomFileLocked();
}

void FftPlanner::setWisdomFile(const std::string& path)
{
    std::lock_guard<PlannerGate> lock(plannerMutex());
    wisdomFile = path;
}

bool FftPlanner::loadWisdom(const std::string& path)
{
    std::lock_guard<PlannerGate> lock(plannerMutex());
    wisdomLoaded = true;
    return loadWisdomLocked(path);
}

bool FftPlanner::saveWisdom(const std::string& path)
{
    std::lock_guard<PlannerGate> lock(plannerMutex());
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
    std::lock_guard<PlannerGate> lock(plannerMutex());
    return describeLocked(static_cast<fftwf_plan>(const_cast<void*>(plan)));
}

FftPlanner::PlanAheadScope::PlanAheadScope() noexcept
{
    ++planAheadDepth;
}

FftPlanner::PlanAheadScope::~PlanAheadScope()
{
    --planAheadDepth;
}

FftPlanner::ProcessingScope::ProcessingScope() noexcept
{
    if (processingDepth++ == 0)
        ++processingBlock;
}

FftPlanner::ProcessingScope::~ProcessingScope()
{
    --processingDepth;
}
} // namespace velmor::audio

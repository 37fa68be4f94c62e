#pragma once

#include <atomic>
#include <complex>
#include <memory>
#include <string>

namespace velmor::audio
{
/** Plans of one length made patiently in the background for a transform that runs on quickly
    made ones meanwhile (see FftPlanner::planQuickly). */
class FftPlanUpgrade
{
public:
    /** Real-to-complex and complex-to-real plans (the former alone without withInverse), or,
        when complex, forward and backward complex ones. */
    explicit FftPlanUpgrade(int length, bool complex = false, bool withInverse = true)
        : m_length(length), m_complex(complex), m_withInverse(withInverse || complex)
    {
    }
    ~FftPlanUpgrade();
    FftPlanUpgrade(const FftPlanUpgrade&) = delete;
    FftPlanUpgrade& operator=(const FftPlanUpgrade&) = delete;

    int getLength() const noexcept { return m_length; }
    bool isComplex() const noexcept { return m_complex; }
    bool hasInverse() const noexcept { return m_withInverse; }
    /** True once when the plans are ready: they are the caller's from then on. Never waits. */
    bool take(void*& forward, void*& inverse) noexcept;
    /** For the transform's processing thread: when the plans are ready and this is the first
        call in the thread's current block (or outside any block), swaps them into forward and
        inverse, hands the quick ones to the retirement thread and returns true. Never waits. */
    bool takeOver(void*& forward, void*& inverse, unsigned long& lastBlock) noexcept;
    /** The transform went: plans made later are destroyed. */
    void abandon() noexcept { m_abandoned.store(true); }
    bool isAbandoned() const noexcept { return m_abandoned.load(); }
    /** Asked for inside a PlanAheadScope: planned even once abandoned, for the wisdom it leaves. */
    void markPlannedAhead() noexcept { m_plannedAhead.store(true); }
    bool isPlannedAhead() const noexcept { return m_plannedAhead.load(); }
    /** For the planning thread: hands the patient plans over. */
    void deliver(void* forward, void* inverse) noexcept
    {
        m_forward = forward;
        m_inverse = inverse;
        m_state.store(1, std::memory_order_release);
    }

private:
    const int m_length;
    const bool m_complex;
    const bool m_withInverse;
    void* m_forward = nullptr;
    void* m_inverse = nullptr;
    std::atomic<int> m_state{0}; // 0 planning, 1 ready, 2 taken
    std::atomic<bool> m_abandoned{false};
    std::atomic<bool> m_plannedAhead{false};
};

/** Makes and destroys every single-precision FFTW plan of the program, one at a time.

    Plans are made patiently (FFTW_PATIENT) up to 65536 points and measured (FFTW_MEASURE) above;
    up to 16384 points several patient plans are drawn and the one that runs fastest is kept, as
    FFTW's own pick is unreliable on a busy machine (two draws that agree end the search). Unless
    the rigour is set otherwise: ZELVANE_FFT_PLANNING=measure measures every size, and
    ZELVANE_FFT_PLANNING=estimate estimates (tests use it for speed). Measured plans
    are kept as FFTW wisdom in the caches folder: the wisdom file is loaded before the first plan
    and saved, replacing the file atomically, whenever a plan had to be measured, so each size is
    measured once per machine. A damaged or unreadable wisdom file is ignored.

    The planner's lock is held while FFTW plans and while its wisdom is read or replaced, not
    while draws are timed; plans are destroyed on a retirement thread of their own.

    Patient plans are made on one planning thread at the lowest priority, so that it takes only
    time nobody else wants; each plan is saved as soon as it is made, so a process that ends
    meanwhile still leaves its plans to the next one.

    Planning belongs where a format or response is set, never on the processing thread. Processing
    calls open a ProcessingScope; plans made inside one are counted, so tests can check that a
    configured processor never plans while it processes.
*/
class FftPlanner
{
public:
    enum class Rigour
    {
        estimate,
        measure,
        patient
    };

    static void setRigour(Rigour rigour);
    static Rigour getRigour();

    /** What a transform does with a length the wisdom lacks: plan it at once (quickly) and have
        the patient plans made in the background, or wait for them. */
    enum class FirstUse
    {
        quickThenPatient,
        wait
    };
    static void setFirstUse(FirstUse firstUse);
    static FirstUse getFirstUse();

    /** Forward and inverse plans of length n for aligned arrays like real and complex. From the
        wisdom when it has them; otherwise, unless FirstUse::wait, estimated plans at once and an
        upgrade that receives the patient ones when they are made (null when there is none). */
    static std::shared_ptr<FftPlanUpgrade> planQuickly(int n, float* real, std::complex<float>* complex, void*& forward,
                                                       void*& inverse);
    /** planQuickly's forward plan alone, for a transform whose inverse is never run. */
    static std::shared_ptr<FftPlanUpgrade> planQuicklyForward(int n, float* real, std::complex<float>* complex,
                                                              void*& forward);
    /** The same for complex transforms of length n, forward and backward (unnormalised), for
        aligned arrays like in and out. */
    static std::shared_ptr<FftPlanUpgrade> planQuicklyComplex(int n, std::complex<float>* in, std::complex<float>* out,
                                                              void*& forward, void*& inverse);
    /** Returns once every patient plan asked for so far has been made. */
    static void waitForPatientPlans();
    /** Counts the blocks of the calling thread: a new one starts with every outermost
        ProcessingScope; 0 outside any. Transforms take upgraded plans only at a block's start. */
    static unsigned long getProcessingBlock() noexcept;

    /** Out-of-place real-to-complex plan of length n, for arrays aligned like in and out. */
    static void* planForward(int n, float* in, std::complex<float>* out);
    /** Out-of-place complex-to-real plan of length n (destroys its input when executed). */
    static void* planInverse(int n, std::complex<float>* in, float* out);
    /** Out-of-place complex plan of length n: forward (exp(-i...)) or backward, unnormalised. */
    static void* planComplex(int n, std::complex<float>* in, std::complex<float>* out, bool forward);
    /** Hands the plan to the retirement thread, which destroys it; never waits (FFTW destroys
        a plan under its planner's lock, which a patient plan holds for seconds), never
        allocates, so it may be called on the processing thread. */
    static void destroy(void* plan) noexcept;
    /** Has the retirement thread call release(object): for whatever holds plans and memory
        that a processing thread lets go of. The caller releases it itself when the thread is
        not running (no plan made yet, or the program ending) or has no free slot. */
    static void retire(void* object, void (*release)(void*) noexcept) noexcept;
    template <typename T> static void retire(std::unique_ptr<T> object) noexcept
    {
        retire(object.release(), [](void* p) noexcept { delete static_cast<T*>(p); });
    }
    /** Returns once everything retired so far has been released. */
    static void waitForRetirement();
    /** Plans destroyed since the program started, and plans being made at present. */
    static long getDestroyedPlanCount() noexcept;
    /** Plans the calling thread destroyed itself (not handed to the retirement thread). */
    static long getPlansDestroyedOnThisThread() noexcept;
    static long getPlansInProgress() noexcept;

    /** The wisdom file: fftwf-wisdom in the caches folder unless another one is set (the empty
        path restores that). Setting it does not load it. */
    static std::string getWisdomFile();
    static void setWisdomFile(const std::string& path);
    /** Replaces the in-memory wisdom by the file's; false (and no wisdom) when the file is missing,
        too large or not valid wisdom. Called by the first plan with getWisdomFile(). */
    static bool loadWisdom(const std::string& path);
    /** Writes the in-memory wisdom to path atomically; false when that fails. */
    static bool saveWisdom(const std::string& path);

    /** Plans made since the program started, and how many of them inside a ProcessingScope. */
    static long getPlanCount() noexcept;
    static long getPlansWhileProcessing() noexcept;
    /** Plans destroyed inside a ProcessingScope since the program started. */
    static long getDestroysWhileProcessing() noexcept;
    /** Plans that the wisdom did not have and that were measured. */
    static long getMeasuredPlanCount() noexcept;
    /** Plans drawn for them: one each, up to four each when planning patiently (see above). */
    static long getDrawnPlanCount() noexcept;
    /** FFTW's description of a plan's algorithm, for comparing two plans. */
    static std::string describe(const void* plan);

    /** For as long as it lives, transforms set up on the calling thread have their patient plans
        made even when they are gone before: a program builds the processors it will need, drops
        them, and finds their plans in the wisdom when it builds them again. */
    class PlanAheadScope
    {
    public:
        PlanAheadScope() noexcept;
        ~PlanAheadScope();
        PlanAheadScope(const PlanAheadScope&) = delete;
        PlanAheadScope& operator=(const PlanAheadScope&) = delete;
    };

    /** Marks the calling thread as processing a block for as long as it lives. */
    class ProcessingScope
    {
    public:
        ProcessingScope() noexcept;
        ~ProcessingScope();
        ProcessingScope(const ProcessingScope&) = delete;
        ProcessingScope& operator=(const ProcessingScope&) = delete;
    };
};
} // namespace velmor::audio

#pragma once

#include <complex>
#include <string>

namespace velmor::audio
{
/** Makes and destroys every single-precision FFTW plan of the program, one at a time.

    Plans are made patiently (FFTW_PATIENT) up to 65536 points and measured (FFTW_MEASURE) above;
    up to 16384 points several patient plans are drawn and the one that runs fastest is kept, as
    FFTW's own pick is unreliable on a busy machine (two draws that agree end the search). Unless
    the rigour is set otherwise: ZELVANE_FFT_PLANNING=measure measures every size, and
    ZELVANE_FFT_PLANNING=estimate estimates (tests use it for speed). Measured plans
    are kept as FFTW wisdom in the caches folder: the wisdom file is loaded before the first plan
    and saved, replacing the file atomically, whenever a plan had to be measured, so each size is
    measured once per machine. A damaged or unreadable wisdom file is ignored.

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

    /** Out-of-place real-to-complex plan of length n, for arrays aligned like in and out. */
    static void* planForward(int n, float* in, std::complex<float>* out);
    /** Out-of-place complex-to-real plan of length n (destroys its input when executed). */
    static void* planInverse(int n, std::complex<float>* in, float* out);
    static void destroy(void* plan) noexcept;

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

/*
 * Checks FFT planning through its counters, its wisdom file and the numerical results of the
 * plans, then the gate that orders threads at the planner. Rigour, first-use mode, wisdom and
 * counters belong to the whole process, so tests compare counters with a value read at their
 * start, and the fixture resets the settings around each of its tests. Loading a wisdom file
 * stands for a fresh program start. Behaviour at process start or exit is tested by running this
 * same binary again with a filter. The gate tests use real threads and record who entered in which
 * order.
 */
#include "dsp/blocks/FftPlanner.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/PlannerGate.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"
#include "tests/support/TestFolders.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fftPlannerTest
{
using velmor::audio::ComplexSignal32;
using velmor::audio::FftPlanner;
using velmor::audio::FourierTransform;
using velmor::audio::Signal32;

namespace
{
// Gives an empty string for a file that cannot be opened as well as for an empty one; tests use
// that to see that no wisdom was saved.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    // The temporary stream is closed at the end of this statement, so the whole content is on file
    // before the next load reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

/** A cosine on bin 5 gives n/2 there and nothing elsewhere; the inverse gives n times the input. */
void expectCorrectTransform(FourierTransform& fft, int n)
{
    const double pi = 3.14159265358979323846;
    // n must be above 10, so that bin 5 lies below n/2 and holds the full n/2. The allowed error
    // grows with n: for 1024 points the peak is 512 and the tolerance 1.024.
    Signal32 x(1, n);
    for (int i = 0; i < n; ++i)
        x.getWritePointer(0)[i] = static_cast<float>(std::cos(2 * pi * 5 * i / n));
    ComplexSignal32 X(1, n / 2 + 1);
    fft.forwardReal(x, X);
    for (int k = 0; k <= n / 2; ++k)
        ASSERT_NEAR(std::abs(X.getReadPointer(0)[k]), k == 5 ? n / 2.0 : 0.0, 1e-3 * n) << "bin " << k;
    Signal32 y(1, n);
    fft.inverseReal(X, y);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(y.getReadPointer(0)[i], n * x.getReadPointer(0)[i], 1e-3 * n) << "sample " << i;
}

/** Runs a pair of complex plans of length n on seeded noise and compares them with the DFT
    summed in double: forward exp(-2 pi i jk / n), backward exp(+2 pi i jk / n), unnormalised. */
void expectDirectDft(void* forward, void* backward, int n)
{
    const double pi = 3.14159265358979323846;
    ASSERT_NE(forward, nullptr);
    ASSERT_NE(backward, nullptr);
    // fftwf_execute_dft runs a plan on other arrays than it was made with, which FFTW permits only
    // if they are aligned alike and the transform stays out of place. Its own allocator gives that
    // alignment.
    auto* in = fftwf_alloc_complex(static_cast<size_t>(n));
    auto* out = fftwf_alloc_complex(static_cast<size_t>(n));
    // Seeding with n gives each length the same noise on every call, so quick and final plans of
    // one length are judged on identical input.
    std::mt19937 random(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<std::complex<double>> x(static_cast<size_t>(n));
    for (auto& v : x)
        v = {value(random), value(random)};
    for (const double sign : {-1.0, 1.0})
    {
        // The input is filled again for each direction, so the backward run does not depend on
        // what the forward one left in it.
        for (int j = 0; j < n; ++j)
        {
            in[j][0] = static_cast<float>(x[static_cast<size_t>(j)].real());
            in[j][1] = static_cast<float>(x[static_cast<size_t>(j)].imag());
        }
        fftwf_execute_dft(static_cast<fftwf_plan>(sign < 0 ? forward : backward), in, out);
        for (int k = 0; k < n; ++k)
        {
            std::complex<double> expected = 0;
            // Taking jk modulo n leaves the phase unchanged but keeps the angle below one turn,
            // where it is most exact: for n = 2048 and j = k = 2047 the product 4190209 becomes 1.
            for (int j = 0; j < n; ++j)
                expected += x[static_cast<size_t>(j)] *
                            std::polar(1.0, sign * 2 * pi * static_cast<double>((static_cast<long>(j) * k) % n) / n);
            ASSERT_NEAR(out[k][0], expected.real(), 1e-5 * n) << (sign < 0 ? "forward" : "backward") << " bin " << k;
            ASSERT_NEAR(out[k][1], expected.imag(), 1e-5 * n) << (sign < 0 ? "forward" : "backward") << " bin " << k;
        }
    }
    fftwf_free(in);
    fftwf_free(out);
}

/** Measured planning against a wisdom file of the test's own, restored afterwards. */
class FftPlannerWisdom : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Kept for TearDown, as the rigour is shared by all tests of the process and the launcher
        // has chosen it.
        m_rigour = FftPlanner::getRigour();
        // These tests look at planning itself: a transform waits for its plans.
        FftPlanner::setFirstUse(FftPlanner::FirstUse::wait);
        FftPlanner::setWisdomFile(m_wisdom);
        FftPlanner::setRigour(FftPlanner::Rigour::measure);
        FftPlanner::loadWisdom(m_wisdom); // missing: starts without wisdom
    }

    void TearDown() override
    {
        // Comes first, so that no background plan is still being made when the settings change and
        // the next test starts counting.
        FftPlanner::waitForPatientPlans();
        FftPlanner::setFirstUse(FftPlanner::FirstUse::quickThenPatient);
        FftPlanner::setRigour(m_rigour);
        // Nothing exists under this name, so the load leaves the planner without wisdom and later
        // tests do not inherit the sizes planned here.
        FftPlanner::loadWisdom(m_folder.child("missing"));
        FftPlanner::setWisdomFile("");
    }

    // Must stay declared above m_wisdom, whose initialiser asks it for a path; members are
    // initialised in order of declaration.
    zelvane::test::ScratchFolder m_folder;
    const std::string m_wisdom = m_folder.child("fftwf-wisdom");
    FftPlanner::Rigour m_rigour = FftPlanner::Rigour::estimate;
};
} // namespace

// Run by the next test in processes of their own, without the launcher's switch.
TEST(FftPlanner, DISABLED_PlansPatientlyByDefault)
{
    EXPECT_EQ(FftPlanner::getRigour(), FftPlanner::Rigour::patient);
}

TEST(FftPlanner, DISABLED_MeasuresWhenAsked)
{
    EXPECT_EQ(FftPlanner::getRigour(), FftPlanner::Rigour::measure);
}

// Each case starts this binary anew, because the rigour under test is the one a process begins
// with. An unset variable and an unknown value must both lead to patient planning.
TEST(FftPlanner, TheProductPlansPatientlyUnlessTheEnvironmentAsksOtherwise)
{
    // The test launcher asks for estimates.
    ASSERT_STREQ(std::getenv("ZELVANE_FFT_PLANNING"), "estimate");
    EXPECT_EQ(FftPlanner::getRigour(), FftPlanner::Rigour::estimate);
    // Resolved here because /proc/self/exe names whichever process reads it; inside the command it
    // would be env or the shell.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::pair<const char*, const char*> cases[] = {
        {"env -u ZELVANE_FFT_PLANNING", "PlansPatientlyByDefault"},
        {"env ZELVANE_FFT_PLANNING=unknown", "PlansPatientlyByDefault"},
        {"env ZELVANE_FFT_PLANNING=measure", "MeasuresWhenAsked"},
    };
    for (const auto& [environment, test] : cases)
        EXPECT_EQ(zelvane::test::runCommand(std::string(environment) + " '" + self +
                                            "' --gtest_also_run_disabled_tests"
                                            " --gtest_filter=FftPlanner.DISABLED_" +
                                            test),
                  0)
            << environment;
}

// Run by the next test in a process of its own, which it leaves with a 65536-point patient plan
// under way and an object with the retirement thread whose release never returns, as a plan's
// destruction waits for FFTW's planner lock all the while that plan is made.
TEST(FftPlanner, DISABLED_EndsWithoutWaitingForAPatientPlan)
{
    FftPlanner::setRigour(FftPlanner::Rigour::patient);
    FftPlanner::setFirstUse(FftPlanner::FirstUse::quickThenPatient);
    // The parent test must set ZELVANE_TEST_FOLDER; making a string from a null pointer is
    // undefined.
    FftPlanner::setWisdomFile(std::string(std::getenv("ZELVANE_TEST_FOLDER")) + "/fftwf-wisdom");
    {
        // Dropping the transform at the end of this block would otherwise cancel its patient
        // plans; the scope keeps the request alive.
        FftPlanner::PlanAheadScope ahead;
        FourierTransform large;
        large.allocate(65536);
    }
    // Waits up to 6000 times 10 ms, one minute, for the planning to begin. If it never does, the
    // assertion fails the child, since an exit with nothing under way would prove nothing.
    for (int i = 0; i < 6000 && FftPlanner::getPlansInProgress() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(FftPlanner::getPlansInProgress(), 0);
    // Static, because the retirement thread still holds this address after the test body has
    // returned.
    static char held;
    FftPlanner::retire(&held,
                       [](void*) noexcept
                       {
                           // pause returns after a signal handler has run, hence the loop.
                           for (;;)
                               ::pause();
                       });
}

TEST(FftPlanner, TheProgramEndsWithoutWaitingForAPatientPlan)
{
    // Lives until the child has ended, since the child's wisdom file is placed in it. If the time
    // runs out, timeout exits with 124 rather than 0 and the expectation fails.
    zelvane::test::ScratchFolder folder;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Bounded only so that a program that waits fails instead of hanging; it ends at once.
    EXPECT_EQ(zelvane::test::runCommand("timeout 300 env ZELVANE_TEST_FOLDER='" + folder.path() + "' '" + self +
                                        "' --gtest_also_run_disabled_tests"
                                        " --gtest_filter=FftPlanner.DISABLED_EndsWithoutWaitingForAPatientPlan"
                                        " > /dev/null"),
              0);
}

TEST(FftPlanner, ComplexPlansAgreeWithTheDirectDft)
{
    // 60 = 4 * 3 * 5 brings in factors other than two; 2 is the smallest length tried.
    for (int n : {2, 8, 60, 256, 2048})
    {
        auto* in = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(static_cast<size_t>(n)));
        auto* out = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(static_cast<size_t>(n)));
        void* forward = nullptr;
        void* backward = nullptr;
        // Fills both pointers with plans that can run at once and may also return an upgrade, the
        // handle to better plans made later. Null means there is nothing to wait for.
        const auto upgrade = FftPlanner::planQuicklyComplex(n, in, out, forward, backward);
        expectDirectDft(forward, backward, n);
        // The quick plans are destroyed next and nobody will take over their successors, so the
        // upgrade is given up first.
        if (upgrade != nullptr)
            upgrade->abandon();
        FftPlanner::destroy(forward);
        FftPlanner::destroy(backward);
        // The last argument picks the direction, true for the negative exponent. Swapped plans
        // would fail the comparison below.
        forward = FftPlanner::planComplex(n, in, out, true);
        backward = FftPlanner::planComplex(n, in, out, false);
        expectDirectDft(forward, backward, n);
        FftPlanner::destroy(forward);
        FftPlanner::destroy(backward);
        fftwf_free(in);
        fftwf_free(out);
        SCOPED_TRACE(n);
    }
}

TEST_F(FftPlannerWisdom, WisdomOfALowerRigourIsPlannedAgain)
{
    // An allocation needs two plans, forward and inverse. The count goes up by 2 for the measured
    // pair and by 2 for the patient pair, then stays at 4 although both rigours allocate once
    // more.
    const long measured = FftPlanner::getMeasuredPlanCount();
    FourierTransform fft;
    fft.allocate(256);
    EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured + 2);

    // Measured wisdom does not answer a patient plan; patient wisdom answers both.
    FftPlanner::setRigour(FftPlanner::Rigour::patient);
    // Loading drops what the planner holds in memory and starts from the file, so the next plans
    // can only be answered by what was really saved.
    ASSERT_TRUE(FftPlanner::loadWisdom(m_wisdom));
    FourierTransform patient;
    patient.allocate(256);
    EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured + 4);
    expectCorrectTransform(patient, 256);
    ASSERT_TRUE(FftPlanner::loadWisdom(m_wisdom));
    patient.allocate(256);
    FftPlanner::setRigour(FftPlanner::Rigour::measure);
    fft.allocate(256);
    EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured + 4);
}

TEST_F(FftPlannerWisdom, AMeasuredSizeIsSavedAndNotMeasuredAgain)
{
    const long measured = FftPlanner::getMeasuredPlanCount();
    FourierTransform fft;
    fft.allocate(1024);
    EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured + 2); // forward and inverse
    expectCorrectTransform(fft, 1024);
    const std::string saved = readFile(m_wisdom);
    // FFTW writes this name into the header of single-precision wisdom, so finding it shows that
    // an export took place and not just an empty file.
    EXPECT_NE(saved.find("fftwf_wisdom"), std::string::npos) << saved;

    // A fresh start from the file measures nothing for that size, but does for a new one.
    ASSERT_TRUE(FftPlanner::loadWisdom(m_wisdom));
    FourierTransform again;
    again.allocate(1024);
    EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured + 2);
    expectCorrectTransform(again, 1024);
    EXPECT_EQ(readFile(m_wisdom), saved); // nothing new, nothing written
    // A length the file lacks must still be measured and must change the file; this rules out that
    // planning had simply stopped after the load.
    again.allocate(2048);
    EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured + 4);
    EXPECT_NE(readFile(m_wisdom), saved);
}

TEST_F(FftPlannerWisdom, APlanMissedWhileProcessingIsEstimatedNotMeasured)
{
    const long measured = FftPlanner::getMeasuredPlanCount();
    const long whileProcessing = FftPlanner::getPlansWhileProcessing();
    FourierTransform fft;
    {
        // Within this scope the thread counts as processing audio, where measuring would take far
        // too long. The two plans are estimated instead, and estimates are not saved, so the
        // wisdom file stays empty.
        FftPlanner::ProcessingScope scope;
        fft.allocate(512);
    }
    EXPECT_EQ(FftPlanner::getPlansWhileProcessing(), whileProcessing + 2); // still counted as a fault
    EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured);
    EXPECT_TRUE(readFile(m_wisdom).empty());
    expectCorrectTransform(fft, 512);
}

TEST_F(FftPlannerWisdom, ADamagedWisdomFileIsIgnoredAndReplaced)
{
    // A real file to damage.
    FourierTransform first;
    first.allocate(1024);
    const std::string good = readFile(m_wisdom);
    ASSERT_FALSE(good.empty());

    // A fixed seed, so a failure on the random bytes can be repeated.
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (auto& c : noise)
        c = static_cast<char>(random());
    // The double-precision library exports well-formed wisdom that does not fit single-precision
    // plans. The string comes from malloc and has to be released with free.
    char* otherPrecision = fftw_export_wisdom_to_string();
    const std::string doubleWisdom = otherPrecision;
    std::free(otherPrecision);

    struct Case
    {
        const char* name;
        std::string content;
    };
    // 2 << 20 is 2097152 brackets, a file of 2 MiB; the last entry starts like real wisdom but
    // never closes its brackets.
    const Case cases[] = {
        {"empty", ""},
        {"text", "not wisdom at all\n"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"random bytes", noise},
        {"other precision", doubleWisdom},
        {"oversized", std::string(2 << 20, '(')},
        {"unbalanced", "(fftw-3.3.10 fftwf_wisdom" + std::string(1000, '(')},
    };
    for (const auto& c : cases)
    {
        writeFile(m_wisdom, c.content);
        // A refused load must also leave no wisdom behind: only then does the same length cost two
        // new measurements in each case. Planning then saves over the damaged file, and the final
        // load shows that the replacement is readable.
        EXPECT_FALSE(FftPlanner::loadWisdom(m_wisdom)) << c.name;
        const long measured = FftPlanner::getMeasuredPlanCount();
        FourierTransform fft;
        fft.allocate(1024);
        EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured + 2) << c.name;
        expectCorrectTransform(fft, 1024);
        EXPECT_TRUE(FftPlanner::loadWisdom(m_wisdom)) << c.name << ": not replaced by good wisdom";
    }
}

TEST_F(FftPlannerWisdom, WisdomNamingOtherAlgorithmsStillGivesCorrectTransforms)
{
    // Valid syntax, but every entry names another algorithm than the one measured.
    FourierTransform first;
    first.allocate(512);
    first.allocate(1024);
    std::string wisdom = readFile(m_wisdom);
    std::vector<std::string> names;
    // Collects the word after each such bracket, up to the next space. The header is not matched,
    // as its bracket is followed by fftw and a hyphen.
    for (size_t open = wisdom.find("(fftwf_"); open != std::string::npos; open = wisdom.find("(fftwf_", open + 1))
        names.push_back(wisdom.substr(open + 1, wisdom.find(' ', open) - open - 1));
    // With a single name the rotation below would put back what was there.
    ASSERT_GE(names.size(), 2u) << wisdom;
    size_t position = wisdom.find("(fftwf_");
    for (size_t i = 0; position != std::string::npos; ++i)
    {
        const size_t end = wisdom.find(' ', position);
        // Entry i takes the name of entry i + 1, and the last takes the first: A, B, C becomes B,
        // C, A. The names differ in length, so the end is looked up anew for each entry, and the
        // search goes on one character past the bracket just handled.
        wisdom.replace(position + 1, end - position - 1, names[(i + 1) % names.size()]);
        position = wisdom.find("(fftwf_", position + 1);
    }
    writeFile(m_wisdom, wisdom);
    // The result is left unchecked on purpose: the planner may refuse or accept such wisdom, and
    // either way the transforms have to be right.
    FftPlanner::loadWisdom(m_wisdom);
    for (int n : {512, 1024})
    {
        FourierTransform fft;
        fft.allocate(n);
        expectCorrectTransform(fft, n);
    }
}

TEST_F(FftPlannerWisdom, ThreadsMayPlanAtOnce)
{
    std::vector<std::thread> threads;
    // One slot per thread, so the counts need no lock; they are read only after the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [t, &failures]
            {
                for (int n = 64; n <= 2048; n *= 2)
                {
                    FourierTransform fft;
                    fft.allocate(n);
                    Signal32 x(1, n, 0.0f);
                    // A unit impulse has the value 1 in every bin, which lets each thread check
                    // its result without a reference transform.
                    x.getWritePointer(0)[0] = 1.0f;
                    ComplexSignal32 X(1, n / 2 + 1);
                    fft.forwardReal(x, X);
                    for (int k = 0; k <= n / 2; ++k)
                        if (std::abs(X.getReadPointer(0)[k] - std::complex<float>(1.0f, 0.0f)) > 1e-5f)
                            ++failures[static_cast<size_t>(t)];
                }
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    // All four threads saved wisdom to the same file; it must still load as a whole.
    EXPECT_TRUE(FftPlanner::loadWisdom(m_wisdom));
}

TEST_F(FftPlannerWisdom, PatientPlanningKeepsOneOfSeveralDrawsAndTheWisdomThatMadeIt)
{
    FftPlanner::setRigour(FftPlanner::Rigour::patient);
    // Puts another size into the wisdom before the draws, to see later that they did not discard
    // it.
    FourierTransform earlier;
    earlier.allocate(128);
    const long measured = FftPlanner::getMeasuredPlanCount();
    const long drawn = FftPlanner::getDrawnPlanCount();

    constexpr int n = 64;
    float* in = fftwf_alloc_real(n);
    auto* out = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(n / 2 + 1));
    // Planned directly rather than through a transform, so there is one plan to follow: the
    // measured count rises by 1, while the draws behind it must number at least two.
    void* kept = FftPlanner::planForward(n, in, out);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured + 1);
    EXPECT_GT(FftPlanner::getDrawnPlanCount(), drawn + 1);

    // A fresh start gives the kept plan from the saved wisdom, and the earlier size's wisdom was
    // not lost to the draws.
    ASSERT_TRUE(FftPlanner::loadWisdom(m_wisdom));
    const long drawnBefore = FftPlanner::getDrawnPlanCount();
    // The draws may end in different plans, so an equal description shows that the wisdom saved is
    // that of the plan kept and not of the last one drawn.
    void* again = FftPlanner::planForward(n, in, out);
    FourierTransform later;
    later.allocate(128);
    EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured + 1);
    EXPECT_EQ(FftPlanner::getDrawnPlanCount(), drawnBefore);
    EXPECT_EQ(FftPlanner::describe(again), FftPlanner::describe(kept));
    expectCorrectTransform(later, 128);

    FftPlanner::destroy(kept);
    FftPlanner::destroy(again);
    fftwf_free(in);
    fftwf_free(out);
}

TEST_F(FftPlannerWisdom, DestroyingAPlanNeverWaitsForAnotherThreadsPlanning)
{
    constexpr int n = 1 << 16;
    FourierTransform kept;
    // Done before the other thread starts, as this planning would otherwise have to wait for the
    // same lock.
    kept.allocate(256);
    // Measuring 65536 points from empty wisdom takes the planner's lock for a second or so.
    std::thread planner(
        []
        {
            FourierTransform large;
            large.allocate(n);
        });
    // The drop below means something only while the other thread is really planning.
    while (FftPlanner::getPlansInProgress() == 0)
        std::this_thread::yield();
    const long destroyedHere = FftPlanner::getPlansDestroyedOnThisThread();
    const auto mainThread = std::this_thread::get_id();
    std::atomic<bool> releasedElsewhere{false};
    // The release function is a lambda without captures, so it reaches the flag through a static
    // pointer. The thread id travels as the retired object, and the function deletes it.
    static std::atomic<bool>* flag = nullptr;
    flag = &releasedElsewhere;
    FftPlanner::retire(new std::thread::id(mainThread),
                       [](void* id) noexcept
                       {
                           auto* main = static_cast<std::thread::id*>(id);
                           flag->store(*main != std::this_thread::get_id());
                           delete main;
                       });
    {
        // Takes the plans over and is destroyed at the closing bracket, which puts the destruction
        // exactly here, before the planner is joined.
        FourierTransform dropped(std::move(kept));
    }
    // Still planning: the destroy handed the plans over and came back at once.
    EXPECT_GT(FftPlanner::getPlansInProgress(), 0);
    EXPECT_EQ(FftPlanner::getPlansDestroyedOnThisThread(), destroyedHere);
    planner.join();
    // Needed before the flag is read, and also because the release writes to a local variable that
    // must still exist then.
    FftPlanner::waitForRetirement();
    EXPECT_TRUE(releasedElsewhere.load());
    EXPECT_EQ(FftPlanner::getPlansDestroyedOnThisThread(), destroyedHere);
}

TEST_F(FftPlannerWisdom, AFirstUseRunsOnQuickPlansAndTakesThePatientOnesAtABlockStart)
{
    FftPlanner::setFirstUse(FftPlanner::FirstUse::quickThenPatient);
    // The first block begins on estimated plans and keeps them even after the patient ones are
    // ready; the second block switches when its first transform runs. A change within a block
    // would mix results of two plans.
    const long measured = FftPlanner::getMeasuredPlanCount();
    const long planned = FftPlanner::getPlanCount();
    FourierTransform fft;
    fft.allocate(2048);
    // Estimated at once; the measuring happens on the planning thread.
    EXPECT_EQ(FftPlanner::getPlanCount(), planned + 2);
    EXPECT_FALSE(fft.hasFinalPlans());
    {
        FftPlanner::ProcessingScope block;
        expectCorrectTransform(fft, 2048);
        FftPlanner::waitForPatientPlans();
        EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured + 2);
        // Ready now, but this block started on the quick plans and ends on them.
        expectCorrectTransform(fft, 2048);
        EXPECT_FALSE(fft.hasFinalPlans());
    }
    {
        FftPlanner::ProcessingScope block;
        // Read anew, because the planning thread has made plans since the test began. From here on
        // the block itself must add none.
        const long planned = FftPlanner::getPlanCount();
        const long destroyed = FftPlanner::getDestroysWhileProcessing();
        expectCorrectTransform(fft, 2048);
        EXPECT_TRUE(fft.hasFinalPlans());
        EXPECT_EQ(FftPlanner::getPlanCount(), planned) << "the block planned";
        // Handing the quick plans over is not a rebuild that the conformance check looks for.
        EXPECT_EQ(FftPlanner::getDestroysWhileProcessing(), destroyed);
    }
    EXPECT_NE(readFile(m_wisdom).find("fftwf_wisdom"), std::string::npos);

    // Once the wisdom has the length, a transform has its final plans from the start.
    FourierTransform again;
    again.allocate(2048);
    EXPECT_TRUE(again.hasFinalPlans());
    EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured + 2);
}

TEST_F(FftPlannerWisdom, AComplexFirstUseIsUpgradedToComplexPlans)
{
    FftPlanner::setFirstUse(FftPlanner::FirstUse::quickThenPatient);
    const int n = 512;
    auto* in = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(n));
    auto* out = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(n));
    void* forward = nullptr;
    void* backward = nullptr;
    const long measured = FftPlanner::getMeasuredPlanCount();
    // The wisdom is empty and the first-use mode asks for quick plans, so an upgrade has to come
    // back.
    const auto upgrade = FftPlanner::planQuicklyComplex(n, in, out, forward, backward);
    ASSERT_NE(upgrade, nullptr);
    EXPECT_TRUE(upgrade->isComplex());
    FftPlanner::waitForPatientPlans();
    EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured + 2);
    unsigned long lastBlock = 0;
    // Called only after the wait, when the measured plans are ready. The pointers are then checked
    // against the direct DFT and belong to the test, which destroys them.
    ASSERT_TRUE(upgrade->takeOver(forward, backward, lastBlock));
    expectDirectDft(forward, backward, n);
    FftPlanner::destroy(forward);
    FftPlanner::destroy(backward);
    fftwf_free(in);
    fftwf_free(out);
}

TEST_F(FftPlannerWisdom, PatientPlansOfManyNewSizesAreMadeByOneThread)
{
    FftPlanner::setFirstUse(FftPlanner::FirstUse::quickThenPatient);
    const auto threads = []
    {
        long count = 0;
        // Linux lists each thread of the process as one entry of this folder.
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
            ++count;
        return count;
    };
    {
        // Starts the planning thread, if this process has not yet.
        FourierTransform first;
        first.allocate(32);
        FftPlanner::waitForPatientPlans();
    }
    const long before = threads();
    std::vector<FourierTransform> transforms(6);
    // 64 << i gives 64 to 2048, six new lengths. A thread started for each would show in the count
    // taken right after, before any waiting.
    for (size_t i = 0; i < transforms.size(); ++i)
        transforms[i].allocate(64 << i);
    EXPECT_EQ(threads(), before);
    FftPlanner::waitForPatientPlans();
    for (size_t i = 0; i < transforms.size(); ++i)
    {
        // Runs before the question about final plans, because finished plans are taken over when a
        // transform is used.
        expectCorrectTransform(transforms[i], 64 << i);
        EXPECT_TRUE(transforms[i].hasFinalPlans()) << i;
    }
}

// Only a regular file is read: a FIFO under the name would block the program's start until some
// other program wrote to it, and a folder holds no wisdom.
TEST_F(FftPlannerWisdom, AWisdomNameThatIsNoRegularFileIsPassedOver)
{
    // mkfifo and mkdir both fail if the name is taken, so it is cleared before each. Removing the
    // folder at the end also lets the allocation below save its wisdom there.
    std::remove(m_wisdom.c_str());
    ASSERT_EQ(::mkfifo(m_wisdom.c_str(), 0600), 0);
    EXPECT_FALSE(FftPlanner::loadWisdom(m_wisdom));
    std::remove(m_wisdom.c_str());
    ASSERT_EQ(::mkdir(m_wisdom.c_str(), 0700), 0);
    EXPECT_FALSE(FftPlanner::loadWisdom(m_wisdom));
    ::rmdir(m_wisdom.c_str());
    FourierTransform fft;
    fft.allocate(256);
    expectCorrectTransform(fft, 256);
}

TEST_F(FftPlannerWisdom, ATransformSetUpAheadAndDroppedStillLeavesItsPlansInTheWisdom)
{
    FftPlanner::setFirstUse(FftPlanner::FirstUse::quickThenPatient);
    const long measured = FftPlanner::getMeasuredPlanCount();
    {
        // A dropped transform's patient plans are not made: nobody waits for them.
        FourierTransform dropped;
        dropped.allocate(1600);
    }
    FftPlanner::waitForPatientPlans();
    EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured);
    {
        FftPlanner::PlanAheadScope ahead;
        // Uses another length than the dropped transform, so the two new measurements can only
        // come from this one.
        FourierTransform fft;
        fft.allocate(1536);
        EXPECT_FALSE(fft.hasFinalPlans());
    }
    FftPlanner::waitForPatientPlans();
    EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured + 2);
    FourierTransform again;
    again.allocate(1536);
    EXPECT_TRUE(again.hasFinalPlans());
    EXPECT_EQ(FftPlanner::getMeasuredPlanCount(), measured + 2);
}

TEST_F(FftPlannerWisdom, PatientPlansAreMadeAtTheLowestPriority)
{
    FftPlanner::setFirstUse(FftPlanner::FirstUse::quickThenPatient);
    {
        FftPlanner::PlanAheadScope ahead;
        FourierTransform fft;
        fft.allocate(96);
    }
    FftPlanner::waitForPatientPlans();
    int nice = 0;
    bool found = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        // The kernel ends the thread's name with a line break, which belongs to the comparison.
        if (readFile(task.path().string() + "/comm") != "fft-planning\n")
            continue;
        // The nice value is the 19th field of stat, counted after the command's closing bracket.
        const std::string stat = readFile(task.path().string() + "/stat");
        // Searching for the last bracket copes with a command name that contains brackets itself.
        // Skipping it and the space makes the first word read field 3, so the loop counts from
        // there to 19.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i)
            if (i == 19)
                nice = std::stoi(field);
        found = true;
    }
    ASSERT_TRUE(found);
    // 19 is the highest nice value on Linux and thus the lowest ordinary priority.
    EXPECT_EQ(nice, 19);
}
} // namespace fftPlannerTest

namespace plannerGateTest
{
using velmor::audio::PlannerGate;

namespace
{
/** Who held the gate, in order. */
class Entries
{
public:
    void add(const std::string& who)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(who);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

void waitUntil(const std::atomic<bool>& flag)
{
    while (!flag.load())
        std::this_thread::yield();
}

// Returns once the gate reports a waiting thread. Tests use it instead of a sleep, so their order
// does not depend on timing.
void waitUntilWaitedFor(PlannerGate& gate)
{
    while (!gate.isWaitedFor())
        std::this_thread::yield();
}
} // namespace

// The patient planner holds the gate for one planner call at a time: a thread that asks meanwhile
// plans before the next call, instead of after the whole job.
TEST(PlannerGate, ABackgroundHolderGivesWayToAWaitingThreadBetweenItsCalls)
{
    PlannerGate gate;
    Entries entries;
    std::atomic<bool> holding{false};
    bool gaveWay = false;
    std::thread background(
        [&]
        {
            // The mark belongs to the calling thread and has to be set before it asks for the
            // gate.
            PlannerGate::markBackgroundThread();
            std::unique_lock<PlannerGate> lock(gate);
            entries.add("background, first call");
            holding.store(true);
            waitUntilWaitedFor(gate);
            // Needs the gate held through this lock. It lets the waiting thread in and comes back
            // holding the gate again, which is why the second entry follows the foreground's.
            gaveWay = gate.giveWay(lock);
            entries.add("background, second call");
        });
    // Without this the foreground could take the gate first and there would be nobody to give way.
    waitUntil(holding);
    {
        std::lock_guard<PlannerGate> lock(gate);
        entries.add("foreground");
    }
    background.join();
    // A plain bool is enough, as join orders the other thread's write before this read.
    EXPECT_TRUE(gaveWay);
    EXPECT_EQ(entries.get(),
              (std::vector<std::string>{"background, first call", "foreground", "background, second call"}));
}

// A background thread never enters while another thread waits for the gate, even when the gate
// comes free while both wait.
TEST(PlannerGate, ABackgroundThreadEntersOnlyWhenNobodyElseWaits)
{
    PlannerGate gate;
    Entries entries;
    // Held here from the start, so that neither thread can enter before both roles are set up.
    std::unique_lock<PlannerGate> first(gate);
    std::thread background(
        [&]
        {
            PlannerGate::markBackgroundThread();
            std::lock_guard<PlannerGate> lock(gate);
            entries.add("background");
        });
    std::thread foreground(
        [&]
        {
            std::lock_guard<PlannerGate> lock(gate);
            entries.add("foreground");
        });
    // The foreground must already be waiting when the gate comes free; otherwise the background
    // thread could rightly enter first.
    waitUntilWaitedFor(gate);
    first.unlock();
    foreground.join();
    background.join();
    EXPECT_EQ(entries.get(), (std::vector<std::string>{"foreground", "background"}));
}

// Giving way is for the background holder, and only when somebody waits: otherwise the holder
// keeps the gate.
TEST(PlannerGate, GivingWayKeepsTheGateWhenNobodyWaitsOrTheHolderIsNotBackground)
{
    struct Case
    {
        const char* name;
        bool background;
    };
    for (const Case c : {Case{"foreground holder", false}, Case{"background holder, nobody waiting", true}})
    {
        PlannerGate gate;
        // Starts as true, so the false expected below can only come from giveWay itself.
        bool gaveWay = true;
        // Each case gets a thread of its own, so the mark set in one cannot reach the other or the
        // main thread.
        std::thread holder(
            [&]
            {
                if (c.background)
                    PlannerGate::markBackgroundThread();
                std::unique_lock<PlannerGate> lock(gate);
                gaveWay = gate.giveWay(lock);
                EXPECT_TRUE(lock.owns_lock()) << c.name;
            });
        holder.join();
        EXPECT_FALSE(gaveWay) << c.name;
        EXPECT_FALSE(PlannerGate::isBackgroundThread()) << c.name << ": the mark stays with its thread";
    }
}
} // namespace plannerGateTest

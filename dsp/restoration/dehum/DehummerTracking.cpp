// The de-hummer's tracking: each analysis frame's presence spectrum, which harmonics stand out
// as hum, the search for it off the tracked fundamental, and the phase-vocoder estimate.

#include "dsp/restoration/dehum/Dehummer.h"

#include "dsp/restoration/dehum/DehummerKernels.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace velmor::audio
{
using namespace dehummer;

namespace
{
/** The value that sorting x (n values, none a NaN) would put at n / 2; by counting, which beats a
    partition on the few values it is given. */
float middleOf(const float* x, int n)
{
    const int k = n / 2;
    for (int i = 0; i < n; ++i)
    {
        int below = 0;
        int same = 0;
        for (int j = 0; j < n; ++j)
        {
            below += x[j] < x[i] ? 1 : 0;
            same += x[j] == x[i] ? 1 : 0;
        }
        if (below <= k && k < below + same)
            return x[i];
    }
    return x[k];
}
} // namespace

void Dehummer::trackFundamental()
{
    const int n1 = m_analysisSize;
    const int n2 = m_blockSize;
    const int bins = n1 / 2 + 1;
    const int channels = m_analysisQueue.getNumChannels();
    // The window carries 1 / channels for the format's count; another count is scaled to it.
    const float channelScale = static_cast<float>(m_channelCount) / static_cast<float>(std::max(channels, 1));
    // Once running, only the new part of the frame is needed, unless its own spectrum is taken.
    const bool wholeFrame = !m_havePreviousSpectrum || isOn(notchFilter) || isOn(autoFineTune);
    const int from = wholeFrame ? 0 : n1 - n2;
    float* mono = m_mono.getWritePointer(0);
    std::fill(mono + from, mono + n1, 0.0f);
    // Read where the queue holds it: its first stretch, then the rest from the ring's start.
    for (int c = 0; c < channels; ++c)
    {
        const float* first = nullptr;
        const float* second = nullptr;
        int firstCount = 0;
        m_analysisQueue.oldest(c, n1, first, firstCount, second);
        const int split = std::clamp(firstCount, from, n1);
        for (int i = from; i < split; ++i)
            mono[i] += first[i];
        for (int i = split; i < n1; ++i)
            mono[i] += second[i - firstCount];
    }
    // The presence spectrum's span, a ring whose oldest sample is at m_historyStart: the new part
    // of the frame, or all of it after a reset.
    const int span = 4 * n1;
    {
        float* history = m_history.data();
        if (!m_havePreviousSpectrum)
        {
            std::fill(history, history + span - n1, 0.0f);
            for (int i = 0; i < n1; ++i)
                history[span - n1 + i] = mono[i] * channelScale;
            m_historyStart = 0;
        }
        else
        {
            const float* fresh = mono + n1 - n2;
            const int first = std::min(n2, span - m_historyStart);
            for (int i = 0; i < first; ++i)
                history[m_historyStart + i] = fresh[i] * channelScale;
            for (int i = first; i < n2; ++i)
                history[i - first] = fresh[i] * channelScale;
            m_historyStart = (m_historyStart + n2) % span;
        }
    }
    const auto historyAt = [&](int i) { return m_history[static_cast<size_t>((m_historyStart + i) % span)]; };
    // The phase-vocoder estimate serves only the notches and a fine-tune: otherwise neither
    // frame's spectrum is taken, and the previous one is made again from the history once needed.
    const float f = m_trackedFundamental;
    float estimate = f;
    if (needsFrameSpectrum() && m_analysisTransform.getLength() == n1)
    {
        if (m_havePreviousSpectrum && !m_previousSpectrumValid)
        {
            float* frame = m_previousFrame.getWritePointer(0);
            for (int i = 0; i < n1; ++i)
                frame[i] = historyAt(span - n2 - n1 + i) * m_analysisWindow[static_cast<size_t>(i)];
            m_analysisTransform.forwardReal(m_previousFrame, m_spectrum);
            std::copy_n(m_spectrum.getReadPointer(0), bins, m_previousSpectrum.getWritePointer(0));
        }
        for (int i = 0; i < n1; ++i)
            mono[i] *= m_analysisWindow[static_cast<size_t>(i)] * channelScale;
        m_analysisTransform.forwardReal(m_mono, m_spectrum);
        estimate = estimateFundamental(m_spectrum.getReadPointer(0), m_havePreviousSpectrum);
        std::copy_n(m_spectrum.getReadPointer(0), bins, m_previousSpectrum.getWritePointer(0));
        m_previousSpectrumValid = true;
    }
    else
        m_previousSpectrumValid = false;

    if (isOn(autoFineTune))
    {
        // The listeners hear of it from deliverPendingNotifications, never from here.
        unsigned changed = 1u << autoFineTune;
        if (m_fineTuneRequested)
        {
            parameterAt(frequency)->setFromFloatValue(estimate);
            changed |= 1u << frequency;
        }
        m_fineTuneRequested = false;
        parameterAt(autoFineTune)->setFromFloatValue(0.0f);
        getParameters()[frequency]->fetchChanged();
        getParameters()[autoFineTune]->fetchChanged();
        m_pendingNotifications.fetch_or(changed);
    }
    // The re-synthesis needs the fundamental far closer than one frame's estimate gives it in
    // noise; there the harmonics' own phases steer it, block by block (followFundamental).
    if (isOn(notchFilter))
        followFundamental(estimate, 1.0f);

    // The display spectrum, over four frames: rises at once, falls at 96 dB per second.
    DecimatedBand* band =
        m_band.factor > 1 && (bandKeepsWhatIsNeeded() || m_whole.transform.getLength() != span) ? &m_band : nullptr;
    const int prefix = band != nullptr ? static_cast<int>(band->taps.size()) - 1 : 0;
    {
        float* padded = band != nullptr ? m_wrapped.data() + prefix : m_whole.samples.getWritePointer(0);
        const float* window = m_presenceWindow.data();
        const float* history = m_history.data();
        const int older = span - m_historyStart;
        multiplied(history + m_historyStart, window, padded, older);
        multiplied(history, window + older, padded + older, span - older);
    }
    const std::complex<float>* fine = nullptr;
    int kept = 2 * n1 + 1;
    if (band == nullptr)
    {
        m_whole.transform.forwardReal(m_whole.samples, m_whole.spectrum);
        fine = std::as_const(m_whole.spectrum).getReadPointer(0);
    }
    else
    {
        // The filter runs round the span, as the transform does: its start sees the span's end.
        std::copy_n(m_wrapped.data() + span, prefix, m_wrapped.data());
        const int decimated = span / band->factor;
        decimate(m_wrapped.data(), decimated, band->factor, band->taps.data(), static_cast<int>(band->taps.size()),
                 band->samples.getWritePointer(0));
        band->transform.forwardReal(band->samples, band->spectrum);
        fine = std::as_const(band->spectrum).getReadPointer(0);
        kept = static_cast<int>(keptShare * decimated / 2) + 1;
    }
    {
        // The display spectrum runs in the editor's copy itself unless a getter holds it just now;
        // then in a spare one, from which the copy is brought up to date next time. Only this
        // thread writes the copy, so it may read it without the lock.
        std::unique_lock<std::mutex> lock(m_spectrumMutex, std::try_to_lock);
        const int count = 2 * n1 + 1;
        float* running = m_runningSpectrum.getWritePointer(0);
        // A spectrum begun afresh is written whole: nothing to bring over, and the spare one is
        // not touched while the copy is free.
        if (lock.owns_lock())
        {
            float* shared = m_humSpectrum.getWritePointer(0);
            if (!m_runningInShared && m_haveRunningSpectrum)
                std::copy(running, running + count, shared);
            running = shared;
        }
        else if (m_runningInShared && m_haveRunningSpectrum)
        {
            const float* shared = std::as_const(m_humSpectrum).getReadPointer(0);
            std::copy(shared, shared + count, running);
        }
        const auto alpha = static_cast<float>(std::pow(10.0, -96.0 * n2 / m_sampleRate / 20.0));
        // Bins the band newly takes in start their average afresh; those it leaves are not shown.
        const int averaged = m_haveAveragedPower ? std::min(m_averagedBins, kept) : 0;
        float* power = m_averagedPower.getWritePointer(0);
        levelsOf(fine, averaged, power, true, powerGain, running, m_haveRunningSpectrum, alpha);
        levelsOf(fine + averaged, kept - averaged, power + averaged, false, powerGain, running + averaged,
                 m_haveRunningSpectrum, alpha);
        if (!m_haveRunningSpectrum || m_averagedBins > kept)
            std::fill(running + kept, running + count, 0.0f);
        m_averagedBins = kept;
        m_runningInShared = lock.owns_lock();
        if (lock.owns_lock())
            m_humSpectrumValid = true;
    }
    m_haveAveragedPower = true;
    m_haveRunningSpectrum = true;
    updatePresence(2 * n1 + 1, kept);
    followPeaks(std::max(static_cast<int>(value(harmonics)), familySize), isHumFamilyPresent(), fine, kept);
    m_havePreviousSpectrum = true;
}

float Dehummer::estimateFundamental(const std::complex<float>* x, bool havePrevious) const
{
    const int n1 = m_analysisSize;
    const int n2 = m_blockSize;
    const float f = m_trackedFundamental;
    float estimate = f;
    // Only the bins around the fundamental are looked at: their magnitudes and phases are taken
    // where needed, from this frame's values and the previous frame's.
    const int k = static_cast<int>(f * n1 / m_sampleRate + 0.5);
    if (k >= 2 && k < n1 / 2)
    {
        const auto a = [&](int i) { return std::abs(x[i]); };
        int p = k - 1;
        if (a(k) > a(k - 1))
            p = k;
        if (a(k + 1) > std::max(a(k - 1), a(k)))
            p = k + 1;
        const float dphi = havePrevious ? std::arg(x[p]) - std::arg(m_previousSpectrum.getReadPointer(0)[p]) : 0.0f;
        constexpr float twoPiF = 6.2831855f;
        float d =
            std::fmod(dphi - static_cast<float>(p) * twoPiF * static_cast<float>(n2) / static_cast<float>(n1), twoPiF);
        if (d < -3.14159265f)
            d += twoPiF;
        estimate = static_cast<float>(m_sampleRate * (static_cast<double>(p) / n1 + d / (twoPi * n2)));
    }
    return estimate;
}

void Dehummer::updatePresence(int bins, int measured)
{
    const float* power = std::as_const(m_averagedPower).getReadPointer(0);
    // Hum is told by its family even where fewer harmonics are removed: a lone tone near the
    // fundamental, a bass note, is no hum.
    const int count = std::max(static_cast<int>(value(harmonics)), familySize);
    const double binWidth = m_sampleRate / (2.0 * (bins - 1));
    const double f = m_trackedFundamental;
    // Clear of the main lobes (four bins each side) of the harmonic and of its neighbours.
    const int near = std::max(5, static_cast<int>(std::ceil(0.3 * f / binWidth)));
    const auto far = std::max(near + 2, static_cast<int>(std::lround(0.7 * f / binWidth)));
    // While no hum is held the tracker rests on "Frequency", and the hum may lie as far off it
    // as the tracker may move in one hop: its upper harmonics then stand beside theirs by that
    // many times over, while the programme's bass may hide the lowest. So the family is looked
    // for along fundamentals that far either side, and the tracker starts on the one found.
    // While hum is held the tracker does not move there: under speech the family drops off the
    // tracker whenever the voice covers its harmonics, and the few that stand clear then agree
    // on a fundamental a tenth of a hertz or more away by chance. The phase loop follows a drift.
    const double range = m_blockSize * value(adaptivity) / m_sampleRate;
    for (int slot = 0; slot < count; ++slot)
    {
        const int h = harmonicNumber(slot);
        const double fh = h * f;
        const double tolerance = std::min(peakTolerance + h * range, (near - 1) * binWidth);
        const int reach = static_cast<int>(std::ceil(tolerance / binWidth)) + 1;
        const auto centre = static_cast<int>(std::lround(fh / binWidth));
        double top = -1.0;
        double nearTop = -1.0;
        if (centre - far >= 0 && centre + far < measured)
        {
            // The highest local maximum near the harmonic, its top within the tolerance of it,
            // and the highest within peakTolerance.
            float level = 0.0f;
            float nearLevel = 0.0f;
            for (int i = std::max(1, centre - reach); i <= centre + reach; ++i)
            {
                if (!(power[i] >= power[i - 1] && power[i] >= power[i + 1]) || !(power[i] > nearLevel))
                    continue;
                double offset = 0.0;
                const double a = std::log(power[i - 1] + 1e-30);
                const double b = std::log(power[i] + 1e-30);
                const double c = std::log(power[i + 1] + 1e-30);
                if (a - 2.0 * b + c < 0.0)
                    offset = 0.5 * (a - c) / (a - 2.0 * b + c);
                const double distance = std::abs((i + offset) * binWidth - fh);
                if (distance <= tolerance && power[i] > level)
                {
                    level = power[i];
                    top = (i + offset) * binWidth;
                }
                if (distance <= peakTolerance)
                {
                    nearLevel = power[i];
                    nearTop = (i + offset) * binWidth;
                }
            }
            float* between = m_between.data();
            int counted = 0;
            for (int d = near; d <= far; ++d)
            {
                between[counted++] = power[centre - d];
                between[counted++] = power[centre + d];
            }
            const float median = middleOf(between, counted);
            if (!(level > peakRatio * median))
                top = -1.0;
            if (!(nearLevel > peakRatio * median))
                nearTop = -1.0;
            m_floor[static_cast<size_t>(slot)] = median;
        }
        m_tops[static_cast<size_t>(slot)] = top;
        m_nearTops[static_cast<size_t>(slot)] = nearTop;
    }
    // A hum's harmonics stand on one fundamental's multiples, as finely as a top is measured;
    // the programme's partials that fall within peakTolerance of a few of them by chance (a bass
    // note near the fundamental, a chord's partials near some others) do not. So the family is
    // told by the harmonics whose peaks agree on one fundamental.
    {
        int most = 0;
        double agreed = 0.0;
        for (int slot = 0; slot < count; ++slot)
        {
            const double top = m_nearTops[static_cast<size_t>(slot)];
            if (top <= 0.0)
                continue;
            const double candidate = top / harmonicNumber(slot);
            int support = 0;
            for (int other = 0; other < count; ++other)
            {
                const double t = m_nearTops[static_cast<size_t>(other)];
                support += t > 0.0 && std::abs(t - harmonicNumber(other) * candidate) <= familyTolerance ? 1 : 0;
            }
            // Among equals the higher harmonic's, which places the fundamental more finely.
            if (support >= most)
            {
                most = support;
                agreed = candidate;
            }
        }
        for (int slot = 0; slot < count; ++slot)
        {
            const double top = m_nearTops[static_cast<size_t>(slot)];
            const bool agrees =
                top > 0.0 && most >= 2 && std::abs(top - harmonicNumber(slot) * agreed) <= familyTolerance;
            auto& presence = m_agreedPresence[static_cast<size_t>(slot)];
            presence += presenceGain * ((agrees ? 1.0f : 0.0f) - presence);
        }
        m_framesSinceReset = std::min(m_framesSinceReset + 1, settledPowerFrames);
        m_previousAgreed = m_agreedFundamental;
        m_agreedFundamental = most >= 2 ? agreed : 0.0;
    }
    // On the tracker a harmonic is taken within peakTolerance, as it stood out. The search off it
    // takes one only within searchTolerance, in steps that move the highest harmonic by half that,
    // and follows its own presence: the fundamental whose harmonics meet the most peaks wins,
    // the nearest to the tracker among equals.
    const auto meets = [&](int slot, double fundamental)
    {
        const double top = m_tops[static_cast<size_t>(slot)];
        return top > 0.0 && std::abs(top - harmonicNumber(slot) * fundamental) <= searchTolerance;
    };
    double found = f;
    if (range > 0.0)
    {
        const double step = 0.5 * searchTolerance / harmonicNumber(count - 1);
        const int steps = std::min(static_cast<int>(std::ceil(range / step)), 64);
        int most = -1;
        for (int k = 0; k <= 2 * steps; ++k)
        {
            const int signedStep = (k + 1) / 2 * (k % 2 == 0 ? 1 : -1);
            const double candidate = f + range * signedStep / steps;
            int met = 0;
            for (int slot = 0; slot < count; ++slot)
                met += meets(slot, candidate) ? 1 : 0;
            if (met > most)
            {
                most = met;
                found = candidate;
            }
        }
    }
    for (int slot = 0; slot < count; ++slot)
    {
        const auto i = static_cast<size_t>(slot);
        const float peak = m_nearTops[i] > 0.0 ? 1.0f : 0.0f;
        m_presence[i] += presenceGain * (peak - m_presence[i]);
        const float searched = range > 0.0 && meets(slot, found) ? 1.0f : 0.0f;
        m_searchPresence[i] += presenceGain * (searched - m_searchPresence[i]);
    }
    // Harmonics that all share a factor but one are one tone's partials, a note at that multiple
    // of a fundamental near the hum's, and a partial of the programme beside another by chance:
    // hum has two outside any factor's multiples. Asked of those found off the tracker, and of
    // those that agree on it where the lowest are masked (a chord's note and its octave).
    const auto isUnlikeANote = [&](const auto& stands)
    {
        for (int factor = 2; factor <= harmonicNumber(count - 1); ++factor)
        {
            int outside = 0;
            for (int slot = 0; slot < count && outside < 2; ++slot)
                outside += stands(slot) && harmonicNumber(slot) % factor != 0 ? 1 : 0;
            if (outside < 2)
                return false;
        }
        return true;
    };
    // On the tracker the peaks must also agree on one fundamental: a bass note near the
    // fundamental and a chord's note and its octave near two other harmonics stand out together
    // by chance. So the lowest count only where they agree, and a share of them all needs
    // familySize that agree. The search counts only peaks within searchTolerance of one
    // fundamental already.
    const auto isFamily = [&](const std::array<float, maximumHarmonics>& presence, bool agreeing)
    {
        int present = 0;
        int lowest = 0;
        int agreed = 0;
        for (int slot = 0; slot < count; ++slot)
        {
            const auto i = static_cast<size_t>(slot);
            const float agreement = agreeing ? m_agreedPresence[i] : presence[i];
            present += presence[i] > 0.5f ? 1 : 0;
            lowest += slot < familyReach && presence[i] > 0.3f && agreement > agreedPresence ? 1 : 0;
            agreed += agreement > agreedPresence ? 1 : 0;
        }
        return present >= familySize &&
               (lowest >= 2 || (present >= count / familyShare && agreed >= familySize &&
                                isUnlikeANote(
                                    [&](int slot)
                                    {
                                        const auto i = static_cast<size_t>(slot);
                                        return (agreeing ? m_agreedPresence[i] : presence[i]) > agreedPresence;
                                    })));
    };
    // Hum starts on the tracker only once the fundamental its tops agree on held still since the
    // previous frame: where one bass note gives way to the next, its partials' averaged tops sweep
    // through the lowest harmonics' places, agreeing with each other on a fundamental that jumps
    // from frame to frame, while a chord's partial they agreed with on the way still counts as
    // agreeing. A young average's tops jump as well, on hum too.
    const bool onTracker = isFamily(m_presence, true);
    const bool steady = m_framesSinceReset < settledPowerFrames ||
                        (m_agreedFundamental > 0.0 && m_previousAgreed > 0.0 &&
                         std::abs(m_agreedFundamental - m_previousAgreed) <= familyTolerance);
    bool family = onTracker && (m_familyHold > 0 || steady);
    if (!family && m_familyHold == 0 && range > 0.0 && isFamily(m_searchPresence, false) &&
        isUnlikeANote([&](int slot) { return m_searchPresence[static_cast<size_t>(slot)] > 0.5f; }))
    {
        // Found off the tracker: it starts there, with what the search saw.
        family = true;
        setTrackedFundamental(static_cast<float>(found));
        m_presence = m_searchPresence;
        m_agreedPresence = m_searchPresence;
    }
    if (family)
    {
        m_familyFrames = std::min(m_familyFrames + 1, 1 << 20);
        const double heldSeconds = m_familyFrames * static_cast<double>(m_blockSize) / m_sampleRate;
        const double hold = familyHoldSeconds + std::min(longestExtraHold, heldSeconds);
        m_familyHold = static_cast<int>(std::lround(hold * m_sampleRate / m_blockSize));
    }
    else if (m_familyHold > 0 && --m_familyHold == 0)
        m_familyFrames = 0;
}

void Dehummer::followPeaks(int count, bool family, const std::complex<float>* fine, int kept)
{
    // The averaged power places the tops a few frames late: each is taken again from this
    // frame's own spectrum, at the highest bin beside the averaged top.
    const double binWidth = m_sampleRate / (4.0 * m_analysisSize);
    for (int slot = 0; slot < count; ++slot)
    {
        double& top = m_tops[static_cast<size_t>(slot)];
        if (top <= 0.0)
            continue;
        const auto centre = static_cast<int>(std::lround(top / binWidth));
        int best = -1;
        float level = 0.0f;
        for (int i = std::max(1, centre - 2); i <= std::min(kept - 2, centre + 2); ++i)
            if (std::norm(fine[i]) > level)
            {
                level = std::norm(fine[i]);
                best = i;
            }
        if (best < 0)
            continue;
        const double a = std::log(std::norm(fine[best - 1]) + 1e-30);
        const double b = std::log(std::norm(fine[best]) + 1e-30);
        const double c = std::log(std::norm(fine[best + 1]) + 1e-30);
        double offset = 0.0;
        if (a - 2.0 * b + c < 0.0)
            offset = std::clamp(0.5 * (a - c) / (a - 2.0 * b + c), -0.5, 0.5);
        top = (best + offset) * binWidth;
    }
    // The fundamental the tops agree on most, each harmonic within a tolerance that grows with
    // its number (a drifting harmonic smears over the span); fitted to all that agree.
    double best = 0.0;
    int most = 0;
    for (int slot = 0; slot < count; ++slot)
    {
        const double top = m_tops[static_cast<size_t>(slot)];
        if (top <= 0.0)
            continue;
        const double candidate = top / harmonicNumber(slot);
        int support = 0;
        for (int other = 0; other < count; ++other)
        {
            const double t = m_tops[static_cast<size_t>(other)];
            const int h = harmonicNumber(other);
            support +=
                t > 0.0 && std::abs(t - h * candidate) <= peakAgreement * (1.0 + h * peakAgreementGrowth) ? 1 : 0;
        }
        if (support >= most)
        {
            most = support;
            best = candidate;
        }
    }
    const double dt = m_blockSize / m_sampleRate;
    // Without a fit the followed fundamental runs on along its slope, but only for a few frames.
    if (!family || most < peakFitSize)
    {
        m_peakFundamental += m_peakSlope * dt;
        m_peakFrames = family ? std::max(0, m_peakFrames - peakFramesMissed) : 0;
        return;
    }
    double num = 0.0;
    double den = 0.0;
    for (int slot = 0; slot < count; ++slot)
    {
        const double t = m_tops[static_cast<size_t>(slot)];
        const int h = harmonicNumber(slot);
        if (t > 0.0 && std::abs(t - h * best) <= peakAgreement * (1.0 + h * peakAgreementGrowth))
        {
            num += h * t;
            den += static_cast<double>(h) * h;
        }
    }
    const double measured = num / den;
    if (m_peakFrames == 0)
    {
        m_peakFundamental = measured;
        m_peakSlope = 0.0;
        m_peakScatter = 0.0;
    }
    else
    {
        const double predicted = m_peakFundamental + m_peakSlope * dt;
        const double innovation = measured - predicted;
        if (m_peakFrames >= peakFramesNeeded &&
            std::abs(innovation) > peakGate + peakGateTimes * std::sqrt(m_peakScatter))
        {
            m_peakFundamental = predicted;
            if (++m_peakRefused > peakFramesNeeded)
            {
                m_peakFrames = 0;
                m_peakRefused = 0;
            }
            return;
        }
        m_peakRefused = 0;
        m_peakScatter += peakScatterGain * (innovation * innovation - m_peakScatter);
        m_peakFundamental = predicted + peakAlpha * innovation;
        m_peakSlope += peakBeta * innovation / dt;
    }
    m_peakFrames = std::min(m_peakFrames + 1, 2 * peakFramesNeeded);
}

int Dehummer::presenceBinsNeeded() const
{
    const int span = 4 * m_analysisSize;
    const double binWidth = m_sampleRate / span;
    const int count = std::max(static_cast<int>(value(harmonics)), familySize);
    const double f = fundamentalMargin * std::max<double>(m_trackedFundamental, value(frequency));
    const double top = std::max(displayTop, (harmonicNumber(count - 1) + 1) * f);
    return std::min(span / 2, static_cast<int>(std::ceil(top / binWidth)) + 2);
}

bool Dehummer::isHumFamilyPresent() const
{
    return m_familyHold > 0;
}

void Dehummer::followFundamental(float estimate, float gain)
{
    const float f = m_trackedFundamental;
    float next = f;
    if (m_blockSize * value(adaptivity) / m_sampleRate > std::abs(f - estimate))
        next = f + gain * (estimate - f);
    else
        next = 0.7f * f + 0.3f * value(frequency);
    // Below the range a period may outgrow the block, which then measures nothing.
    setTrackedFundamental(std::clamp(next, lowestFundamental, highestFundamental));
}
} // namespace velmor::audio

// The de-hummer's removal: the cascade of notches, or the harmonics measured along the tracked
// phase, re-synthesised and subtracted block by block, with the phase loop that follows them.

#include "dsp/restoration/dehum/Dehummer.h"

#include "dsp/restoration/dehum/DehummerKernels.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace velmor::audio
{
using namespace dehummer;

namespace
{
/** e^(i h x) for the harmonics h of the slots in turn: one product a slot instead of a sine
    and a cosine. */
class HarmonicPhasor
{
public:
    HarmonicPhasor(double x, int spacing) : m_value(std::polar(1.0, x)), m_step(std::polar(1.0, spacing * x)) {}
    std::complex<double> operator*() const { return m_value; }
    void next() { m_value *= m_step; }

private:
    std::complex<double> m_value;
    std::complex<double> m_step;
};
} // namespace

void Dehummer::processWithNotchFilters(const Signal32& input, int start, int length)
{
    if (length <= 0)
        return;
    m_removalInput.add(input, start, length);
    const int count = static_cast<int>(value(harmonics));
    const bool solo = isOn(soloHum);
    while (m_removalInput.getNumSamples() > 0)
    {
        const int n = std::min(m_removalInput.getNumSamples(), m_blockSize);
        m_removalInput.get(n, m_block);
        const int channels = m_block.getNumChannels();
        m_block64.ensureDimensions(channels, n);
        m_filtered64.ensureDimensions(channels, n);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = m_block.getReadPointer(c);
            double* y = m_block64.getWritePointer(c);
            for (int i = 0; i < n; ++i)
                y[i] = x[i];
        }
        const bool family = isHumFamilyPresent();
        for (int slot = 0; slot < count; ++slot)
        {
            const float fh = static_cast<float>(harmonicNumber(slot)) * m_trackedFundamental;
            if (!(0.49f * static_cast<float>(m_sampleRate) > fh))
                continue;
            designBandPass(fh, 25.0);
            auto& states = m_notches[static_cast<size_t>(slot)];
            for (auto& state : states)
                state.setCoefficients(m_design);
            // The band-pass runs whether or not it cuts, so that a notch sets in without a start.
            bandPass(states, m_block64, m_filtered64, n);
            float& depth = m_notchDepth[static_cast<size_t>(slot)];
            const float target = family ? 1.0f : 0.0f;
            if (depth == 0.0f && target == 0.0f)
                continue;
            const double step = (target - depth) / static_cast<double>(n);
            for (int c = 0; c < std::min(channels, static_cast<int>(states.size())); ++c)
            {
                double* out = m_block64.getWritePointer(c);
                const double* b = m_filtered64.getReadPointer(c);
                for (int i = 0; i < n; ++i)
                    out[i] -= (depth + step * (i + 1)) * b[i];
            }
            depth = target;
        }
        m_hum.ensureDimensions(channels, n);
        for (int c = 0; c < channels; ++c)
        {
            const double* kept = m_block64.getReadPointer(c);
            const float* x = m_block.getReadPointer(c);
            float* out = m_hum.getWritePointer(c);
            for (int i = 0; i < n; ++i)
                out[i] = solo ? x[i] - static_cast<float>(kept[i]) : static_cast<float>(kept[i]);
        }
        m_removalOutput.add(m_hum);
    }
}

void Dehummer::processWithSinusoidals(const Signal32& input, int start, int length)
{
    if (length <= 0)
        return;
    m_removalInput.add(input, start, length);
    const bool solo = isOn(soloHum);
    while (m_removalInput.getNumSamples() > m_blockSize)
    {
        m_removalInput.get(m_blockSize, m_block);
        m_hum.ensureDimensions(m_block.getNumChannels(), m_blockSize);
        for (int c = 0; c < m_block.getNumChannels(); ++c)
            std::copy_n(m_block.getReadPointer(c), m_blockSize, m_hum.getWritePointer(c));
        removeHum();
        // m_hum holds the input block and m_block what is left of it: the hum is their
        // difference, and the output the block less that.
        for (int c = 0; c < m_block.getNumChannels(); ++c)
        {
            float* original = m_hum.getWritePointer(c);
            float* kept = m_block.getWritePointer(c);
            for (int i = 0; i < m_blockSize; ++i)
            {
                const float hum = original[i] - kept[i];
                kept[i] = solo ? hum : original[i] - hum;
            }
        }
        m_removalOutput.add(m_block);
    }
}

void Dehummer::mixDownAll(const float* x, int n, double omega, const OnePoleBlock& lp, int slots)
{
    // Goertzel recursions: lanes 0 .. slots - 1 plain, the next slots lanes damped by a.
    const double a = 1.0 - lp.gain;
    const int lanes = 2 * slots;
    const int spacing = isOn(oddHarmonics) ? 2 : 1;
    HarmonicPhasor turn(-omega, spacing);
    for (int slot = 0; slot < slots; ++slot, turn.next())
    {
        const double c = 2.0 * (*turn).real();
        m_laneC[static_cast<size_t>(slot)] = c;
        m_laneD[static_cast<size_t>(slot)] = 1.0;
        m_laneC[static_cast<size_t>(slots + slot)] = a * c;
        m_laneD[static_cast<size_t>(slots + slot)] = a * a;
    }
    const int padded = (lanes + 3) / 4 * 4;
    for (int l = lanes; l < padded; ++l)
    {
        m_laneC[static_cast<size_t>(l)] = 0.0;
        m_laneD[static_cast<size_t>(l)] = 0.0;
    }
    resonate(x, n, m_laneC.data(), m_laneD.data(), m_laneS1.data(), m_laneS2.data(), padded);
    // s1 - e^(-i theta) s2 sums x e^(i theta (n - 1 - k)); turned back by theta (n - 1).
    HarmonicPhasor back(-omega * (n - 1), spacing);
    turn = HarmonicPhasor(-omega, spacing);
    for (int slot = 0; slot < slots; ++slot, turn.next(), back.next())
    {
        const auto i = static_cast<size_t>(slot);
        const auto j = static_cast<size_t>(slots + slot);
        m_plainSums[i] = *back * (m_laneS1[i] - *turn * m_laneS2[i]);
        m_dampedSums[i] = *back * (m_laneS1[j] - a * *turn * m_laneS2[j]);
    }
}

bool Dehummer::settle(Baseband& state, std::complex<double> blockMean, int h, double weight,
                      std::complex<double>& settled)
{
    const std::complex<double> lag = std::polar(1.0, h * m_settlePhase);
    state.recent[static_cast<size_t>(state.recentNext)] = blockMean;
    state.recentNext = (state.recentNext + 1) % settleWindowBlocks;
    state.recentHeld = std::min(state.recentHeld + 1, settleWindowBlocks);
    ++state.sinceWindow;
    if (state.recentHeld == settleWindowBlocks && state.sinceWindow >= settleHopBlocks)
    {
        state.sinceWindow = 0;
        std::complex<double> window = 0.0;
        for (int j = 0; j < settleWindowBlocks; ++j)
            window += m_settleTaper[static_cast<size_t>(j)] *
                      state.recent[static_cast<size_t>((state.recentNext + j) % settleWindowBlocks)];
        // Measured against the hum's settled phase: how far the tracked phase has slipped.
        window *= std::conj(lag);
        if (state.windowsHeld >= settleLeast)
        {
            const double turn = std::arg(window * std::conj(state.settled));
            if (std::abs(turn) < settleJump)
            {
                m_settleTurn += weight * turn / h;
                m_settleWeights += weight;
            }
        }
        state.windows[static_cast<size_t>(state.windowNext)] = window;
        state.windowNext = (state.windowNext + 1) % settleWindows;
        state.windowsHeld = std::min(state.windowsHeld + 1, settleWindows);
        // A note on the harmonic swells some windows, far more than it moves their median.
        const int n = state.windowsHeld;
        for (int i = 0; i < n; ++i)
        {
            m_settleRe[static_cast<size_t>(i)] = state.windows[static_cast<size_t>(i)].real();
            m_settleIm[static_cast<size_t>(i)] = state.windows[static_cast<size_t>(i)].imag();
        }
        std::nth_element(m_settleRe.begin(), m_settleRe.begin() + n / 2, m_settleRe.begin() + n);
        std::nth_element(m_settleIm.begin(), m_settleIm.begin() + n / 2, m_settleIm.begin() + n);
        state.settled = {m_settleRe[static_cast<size_t>(n / 2)], m_settleIm[static_cast<size_t>(n / 2)]};
    }
    settled = state.settled * lag;
    return state.windowsHeld >= settleLeast;
}

void Dehummer::removeHum()
{
    Signal32& y = m_block;
    const int channels = y.getNumChannels();
    const int length = y.getNumSamples();
    const int count = static_cast<int>(value(harmonics));
    const double omega = twoPi * m_trackedFundamental / m_sampleRate;
    // Like the notches, the re-synthesis takes nothing off while no hum is there.
    const float target = isHumFamilyPresent() ? 1.0f : 0.0f;
    const auto usable = [&](int slot) { return harmonicNumber(slot) * m_trackedFundamental <= 0.49 * m_sampleRate; };

    // The block is first mixed down along the predicted phase: how far the harmonics that stand
    // out as hum turned from their long-run phases says how far the fundamental's phase is off,
    // for this very block.
    double weightedSum = 0.0;
    double weights = 0.0;
    int slots = 0;
    while (slots < count && usable(slots))
        ++slots;
    // Channels beyond the format's have no state: they pass as they came.
    const int measured = std::min(channels, m_channelCount);
    const int spacing = isOn(oddHarmonics) ? 2 : 1;
    const double wideA = 1.0 - m_wideBlock.gain;
    for (int c = 0; c < measured; ++c)
    {
        int loopCount = 0;
        const float* x = y.getReadPointer(c);
        mixDownAll(x, length, omega, m_wideBlock, slots);
        HarmonicPhasor startPhasor(-m_humPhase, spacing);
        for (int slot = 0; slot < slots; ++slot, startPhasor.next())
        {
            auto& states = m_basebands[static_cast<size_t>(slot)];
            auto& analyser = m_analysers[static_cast<size_t>(slot)];
            const int h = harmonicNumber(slot);
            const std::complex<double> start = *startPhasor;
            auto& state = states[static_cast<size_t>(c)];
            const std::complex<double> plain = m_plainSums[static_cast<size_t>(slot)];
            const std::complex<double> damped = m_dampedSums[static_cast<size_t>(slot)];
            if (analyser.firstBlock)
                state.narrow = state.wide = start * plain / static_cast<double>(length);
            state.current =
                (state.wide * m_wideBlock.sumGain + start * (plain - wideA * damped)) / static_cast<double>(length);
            state.wide = state.wide * m_wideBlock.lastGain + start * (m_wideBlock.gain * damped);
            if (analyser.firstBlock)
                continue;
            if (m_presence[static_cast<size_t>(slot)] > 0.5f)
            {
                const double turn = std::arg(state.current * std::conj(state.narrow));
                // Magnitudes by the square root of the norm: the library's abs guards against
                // overflow at several times the cost.
                const double t = std::sqrt(std::norm(state.current)) / (std::sqrt(std::norm(state.narrow)) + 1e-30);
                const double change = std::max(t, 1.0 / (t + 1e-30));
                if (change * change * change * std::abs(turn) / std::sqrt(h) < largestJump)
                {
                    // Inverse-variance weights: a harmonic's phase scatters as the level between
                    // the harmonics beside it over its own, and measures the fundamental h times
                    // more finely. Its own level counts at most as the level it held lately: a
                    // note on the harmonic swells the measurement by orders of magnitude and
                    // would steer the loop alone, a bass note beside it pulling the phase away.
                    double level = std::norm(state.narrow);
                    if (state.weights > 0.0)
                        level = std::min(level, std::norm(state.weighted / state.weights));
                    const double w = level * h * h / (m_floor[static_cast<size_t>(slot)] + 1e-30);
                    m_loopWeights[static_cast<size_t>(loopCount)] = w;
                    m_loopTurns[static_cast<size_t>(loopCount)] = turn / h;
                    ++loopCount;
                }
            }
        }
        // No one harmonic steers the loop alone: each weighs at most loopWeightTimes the median
        // of those that count, so a note swelling one past what its mean held lately is one
        // voice among the hum's harmonics.
        double most = 0.0;
        if (loopCount > 0)
        {
            std::copy_n(m_loopWeights.begin(), loopCount, m_loopSorted.begin());
            std::nth_element(m_loopSorted.begin(), m_loopSorted.begin() + loopCount / 2,
                             m_loopSorted.begin() + loopCount);
            most = loopWeightTimes * m_loopSorted[static_cast<size_t>(loopCount / 2)];
        }
        for (int k = 0; k < loopCount; ++k)
        {
            const double w = std::min(m_loopWeights[static_cast<size_t>(k)], most);
            weightedSum += w * m_loopTurns[static_cast<size_t>(k)];
            weights += w;
        }
    }
    double phaseStep = 0.0;
    double frequencyStep = 0.0;
    if (!isOn(notchFilter) && target > 0.0f && weights > 0.0)
    {
        const double error = weightedSum / weights;
        m_errorMean += (error - m_errorMean) / errorBlocks;
        m_errorPower += (error * error - m_errorPower) / errorBlocks;
        const double confidence =
            std::clamp(m_errorMean * m_errorMean / (m_errorPower + 1e-30) * leaningScale, leastLeaning, 1.0);
        // The phase is pulled in only as fast as "Adaptivity" lets the frequency move.
        const double limit = twoPi * value(adaptivity) * length / m_sampleRate * length / m_sampleRate;
        phaseStep = std::clamp(confidence * phaseGain * error, -limit, limit);
        frequencyStep = confidence * frequencyGain * error * m_sampleRate / (twoPi * length);
    }
    // The block's own phase error is taken out across it; the tracker's low-passes turn with it.
    const double blockOmega = omega + phaseStep / length;
    const double startPhase = m_humPhase;
    double turnSum = 0.0;
    double turnWeights = 0.0;

    // All harmonics are measured on the block as it came; each then has the sinusoids of the
    // harmonics below it, as they are taken off, taken out of its sums in closed form.
    // After a reset the low-pass would hold on to its first block, noise and all, for its whole
    // memory: until the blocks seen fill that memory it averages them evenly instead.
    const double evenGain = 1.0 / ((static_cast<double>(m_blocksSinceReset) + 1.0) * length);
    const bool starting = evenGain > m_narrowBlock.gain;
    if (starting)
    {
        m_startingBlock.design(evenGain, length);
        ++m_blocksSinceReset;
    }
    const OnePoleBlock& narrowBlock = starting ? m_startingBlock : m_narrowBlock;
    const double narrowA = 1.0 - narrowBlock.gain;
    for (int c = 0; c < measured; ++c)
    {
        mixDownAll(y.getReadPointer(c), length, blockOmega, narrowBlock, slots);
        for (int slot = 0; slot < slots; ++slot)
        {
            const auto i = static_cast<size_t>(slot);
            m_narrowSums[static_cast<size_t>(c) * maximumHarmonics + i] = {m_plainSums[i], m_dampedSums[i]};
        }
    }
    const float depth = m_synthesisDepth;
    const float depthStep = (target - depth) / static_cast<float>(length);
    const double decayBack = std::pow(narrowA, -length);
    const double besideGain = -std::expm1(-length / (besideSeconds * m_sampleRate));
    const double steadyGain = -std::expm1(-length / (steadySeconds * m_sampleRate));
    const double typicalGain = -std::expm1(-length / (typicalSeconds * m_sampleRate));
    const double decayLast = std::pow(narrowA, length - 1);
    HarmonicPhasor startPhasor(-startPhase, spacing);
    HarmonicPhasor turnPhasor(-blockOmega, spacing);
    HarmonicPhasor turnAllPhasor(-blockOmega * length, spacing);
    HarmonicPhasor stepPhasor(-phaseStep, spacing);
    for (int slot = 0; slot < slots;
         ++slot, startPhasor.next(), turnPhasor.next(), turnAllPhasor.next(), stepPhasor.next())
    {
        auto& analyser = m_analysers[static_cast<size_t>(slot)];
        auto& states = m_basebands[static_cast<size_t>(slot)];
        const int h = harmonicNumber(slot);
        const std::complex<double> startRotor = *startPhasor;
        const std::complex<double> turn = *turnPhasor;
        const std::complex<double> turnAll = *turnAllPhasor;
        const std::complex<double> slip = std::polar(1.0, h * m_slipPhase);
        const bool alongSlip = h <= lowestHarmonics;
        // The mean a harmonic's measurements fall back on; the lowest harmonics' along the slip.
        const auto meanOf = [&](const auto& baseband)
        { return alongSlip ? slip * baseband.alongSlip / baseband.weights : baseband.weighted / baseband.weights; };
        for (int c = 0; c < measured; ++c)
        {
            auto& state = states[static_cast<size_t>(c)];
            state.wide *= *stepPhasor;
            // Mixed down by the tracked phase, the harmonic sits at 0 Hz however the
            // fundamental drifts; the low-pass keeps it and little else.
            const auto cell = static_cast<size_t>(c) * maximumHarmonics;
            auto plain = m_narrowSums[cell + static_cast<size_t>(slot)].plain;
            const std::complex<double> blockMean = startRotor * plain / static_cast<double>(length);
            auto damped = m_narrowSums[cell + static_cast<size_t>(slot)].damped;
            if (depth != 0.0f || depthStep != 0.0f)
            {
                takenTerms(m_taken[static_cast<size_t>(c)], slot, turn.real(), turn.imag(), turnAll.real(),
                           turnAll.imag(), narrowA, decayBack, length, depth, depthStep, m_termPlainRe.data(),
                           m_termPlainIm.data(), m_termDampedRe.data(), m_termDampedIm.data());
                std::complex<double> plainTaken = 0.0;
                std::complex<double> dampedTaken = 0.0;
                for (int below = 0; below < slot; ++below)
                {
                    const auto b = static_cast<size_t>(below);
                    plainTaken += std::complex<double>(m_termPlainRe[b], m_termPlainIm[b]);
                    dampedTaken += std::complex<double>(m_termDampedRe[b], m_termDampedIm[b]);
                }
                plain -= 0.5 * plainTaken;
                damped -= 0.5 * decayLast * dampedTaken;
            }
            const std::complex<double> narrowSum =
                state.narrow * narrowBlock.sumGain + startRotor * (plain - narrowA * damped);
            state.narrow = state.narrow * narrowBlock.lastGain + startRotor * (narrowBlock.gain * damped);
            std::complex<double> measured = 2.0 * narrowSum / static_cast<double>(length);
            const double beside = std::norm(2.0 * state.current - measured);
            // A measurement further from the mean than all the programme beside the harmonic
            // could have moved it, for long enough, is the hum itself changing (setting in,
            // stopping): it is taken as it is and counts fully.
            bool changed = false;
            if (starting || analyser.firstBlock)
            {
                state.beside = state.typicalBeside = beside;
                state.weighted = measured;
                state.alongSlip = measured * std::conj(slip);
                state.weights = 1.0;
                state.steadyBlocks = 0;
                state.changingBlocks = 0;
            }
            else
            {
                // Even over the blocks it has, until it reaches its own memory.
                state.steadyBlocks = std::min(state.steadyBlocks + 1, 1 << 20);
                const double gain = std::max(steadyGain, 1.0 / state.steadyBlocks);
                state.beside += besideGain * (beside - state.beside);
                state.typicalBeside += typicalGain * (state.beside - state.typicalBeside);
                changed = std::norm(measured - meanOf(state)) > state.beside;
                state.changingBlocks = changed ? state.changingBlocks + 1 : 0;
                changed = changed && state.changingBlocks * length >= changeSeconds * m_sampleRate;
                // Bounded, so that a pause (nothing beside, nothing measured) cannot outweigh
                // for long what comes after it; silence throughout weighs as much as anything.
                const double weight =
                    changed ? largestWeight
                            : std::min(largestWeight, (state.typicalBeside + 1e-30) / (state.beside + 1e-30));
                state.weighted += gain * (weight * measured - state.weighted);
                state.alongSlip += gain * (weight * measured * std::conj(slip) - state.alongSlip);
                state.weights += gain * (weight - state.weights);
            }
            // A changed hum starts its settled level afresh. The lowest harmonics keep the mean
            // weighted by the programme beside them: a bass there holds a note for longer than a
            // window, and the weights know the blocks it left quiet.
            if (changed)
                state.windowsHeld = state.windowNext = 0;
            std::complex<double> settled;
            const double lagWeight = std::norm(state.settled) * h * h / (m_floor[static_cast<size_t>(slot)] + 1e-30);
            const bool isSettled = settle(state, blockMean, h, lagWeight, settled) && h >= settleFrom;
            const std::complex<double> steady = isSettled ? settled : meanOf(state);
            // A young mean still holds the programme the first blocks took in.
            const double maturity = std::min(1.0, state.steadyBlocks * length / (maturingSeconds * m_sampleRate));
            const double besideLimit = h <= lowestHarmonics && maturity == 1.0 ? lowestBesideRatio : besideRatio;
            const double share =
                changed ? 0.0 : std::clamp(state.beside / (besideLimit * std::norm(steady) + 1e-30) - 1.0, 0.0, 1.0);
            // A harmonic clear of the programme shows how far the hum slipped from its mean along
            // the slip.
            if (!starting && !changed && share == 0.0 && m_presence[static_cast<size_t>(slot)] > 0.5f)
            {
                const std::complex<double> mean = slip * state.alongSlip / state.weights;
                const double turn = std::arg(measured * std::conj(mean));
                if (std::abs(turn) < settleJump)
                {
                    const double w = std::norm(mean) * h * h / (m_floor[static_cast<size_t>(slot)] + 1e-30);
                    m_slipTurn += w * turn / h;
                    m_slipWeights += w;
                }
            }
            measured += share * (steady - measured);
            const double kept = 1.0 - share * (1.0 - maturity);
            float a = 0.0f;
            float theta = 0.0f;
            float ratio = 1.0f;
            float correction = 0.0f;
            analyser.analyseMeasurement(c, static_cast<float>(std::sqrt(std::norm(measured))), std::arg(measured), 0.0,
                                        a, theta, ratio, correction);
            a *= static_cast<float>(kept);
            // A fundamental off the tracked one turns the harmonics' measurements block by block:
            // that finds the hum from a wrong "Frequency", where the phase loop has nothing to
            // lock on. Only harmonics that stand out as hum and that "Sensitivity" takes for
            // steady count: a partial of the programme beside one, or a note striking on it,
            // would pull the tracker off the hum. Nor do those measured from their longer mean,
            // which turns more slowly than the hum does.
            if (!analyser.firstBlock && m_presence[static_cast<size_t>(slot)] > 0.5f && analyser.isStable(c) &&
                share == 0.0)
            {
                const double w =
                    std::pow(analyser.getMeasuredAmplitude(c) * h, 2.0) / (m_floor[static_cast<size_t>(slot)] + 1e-30);
                turnSum += w * analyser.getPhaseDeviation(c) * m_sampleRate / (twoPi * h * length);
                turnWeights += w;
            }
            // A complex rotator in double precision: amplitude and phase glide from the
            // analyser's start values to its prediction for the next block, along the tracked
            // phase.
            const double g = std::pow(static_cast<double>(ratio), 1.0 / length);
            const double increment = correction / static_cast<double>(length) + h * blockOmega;
            const double start = theta + h * startPhase;
            // Interleaved rotators, each stepping rotorLanes samples, so that the multiplications
            // do not wait on one another.
            const std::complex<double> step = std::polar(g, increment);
            const std::complex<double> first = std::polar(static_cast<double>(a), start);
            auto& rotors = m_rotors[cell + static_cast<size_t>(slot)];
            std::complex<double> z = first;
            for (int l = 0; l < rotorLanes; ++l, z *= step)
            {
                rotors.re[l] = z.real();
                rotors.im[l] = z.imag();
            }
            std::complex<double> lanesStep = step * step;
            lanesStep *= lanesStep;
            lanesStep *= lanesStep;
            static_assert(rotorLanes == 8, "the lanes' step is step^8");
            rotors.stepRe = lanesStep.real();
            rotors.stepIm = lanesStep.imag();
            auto& taken = m_taken[static_cast<size_t>(c)];
            const std::complex<double> stepAll = std::polar(static_cast<double>(ratio), length * increment);
            const auto i = static_cast<size_t>(slot);
            taken.startRe[i] = first.real();
            taken.startIm[i] = first.imag();
            taken.stepRe[i] = step.real();
            taken.stepIm[i] = step.imag();
            taken.allRe[i] = stepAll.real();
            taken.allIm[i] = stepAll.imag();
        }
        analyser.firstBlock = false;
    }
    if (m_settleWeights > 0.0)
        m_settlePhase += settleGain * m_settleTurn / m_settleWeights;
    m_settleTurn = 0.0;
    m_settleWeights = 0.0;
    if (m_slipWeights > 0.0)
        m_slipPhase = SinusoidalSynthesis::wrapPhase(m_slipPhase + slipGain * m_slipTurn / m_slipWeights);
    m_slipTurn = 0.0;
    m_slipWeights = 0.0;
    // Taken off only now: the sums above were of the block as it came.
    for (int c = 0; c < measured; ++c)
        subtractRotors(y.getWritePointer(c), length, m_rotors.data() + static_cast<size_t>(c) * maximumHarmonics, slots,
                       depth, depthStep);
    m_synthesisDepth = target;
    m_humPhase = SinusoidalSynthesis::wrapPhase(startPhase + length * blockOmega);
    // Without hum to follow the tracker goes back to "Frequency", as an implausible estimate
    // pulls it there.
    if (!isOn(notchFilter) && target == 0.0f)
        followFundamental(value(frequency), 1.0f);
    if (!isOn(notchFilter) && target > 0.0f && (weights > 0.0 || turnWeights > 0.0))
    {
        const double offset = turnWeights > 0.0 ? followingGain * turnSum / turnWeights : 0.0;
        const double move = frequencyStep + offset;
        const double wander = std::clamp(std::sqrt(m_askedSpread) / steadySpread, leastWander, 1.0);
        double pull = 0.0;
        if (m_peakFrames >= peakFramesNeeded)
        {
            // The span's centre lies two frames back, this block about one.
            const double lead = (2.0 * m_analysisSize - m_blockSize) / m_sampleRate;
            const double off = m_peakFundamental + m_peakSlope * lead - m_trackedFundamental;
            const double slack = peakSlack + peakScatterTimes * std::sqrt(m_peakScatter);
            const double gain = peakGain * std::min(1.0, value(adaptivity) / defaultAdaptivity);
            pull = gain * std::copysign(std::max(0.0, std::abs(off) - slack), off);
        }
        followFundamental(m_trackedFundamental + static_cast<float>(wander * (move + pull)), 1.0f);
        m_asked += move;
        const double deviation = m_asked - m_askedMean;
        const double blocks = std::min(warmingBlocks + m_askedCount, steadyBlocks);
        if (blocks < steadyBlocks)
            ++m_askedCount;
        m_askedMean += deviation / blocks;
        m_askedSpread += (deviation * deviation - m_askedSpread) / blocks;
    }
}
} // namespace velmor::audio

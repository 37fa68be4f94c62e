// The equalizer editor's drawn responses checked against the filters really running, and
// against scipy's freqz of the same biquads; its sums, handles, grid and listeners.
#include "gui/graphs/EqualizerCurveEditor.h"
#include "dsp/blocks/IirCoefficients.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <string>
#include <vector>

using velmor::audio::Axis;
using velmor::audio::CurveEditor;
using velmor::audio::EqualizerCurveEditor;

namespace equalizerCurveEditorTest
{
using Band = EqualizerCurveEditor::BandDefinition;
using velmor::audio::IirChannelState;
using velmor::audio::IirCoefficients;
using zelvane::test::mouseEvent;

namespace
{
constexpr double pi = 3.14159265358979323846;

// The defaults are one octave of bandwidth, 12 dB per octave and no resonance, so a case names
// only what it changes. Solo, bypass, channel mode and fixed slope stay as Band() sets them.
Band band(int type, float frequency, float gain, float bandwidth = 1.0f, float slope = 12.0f, float resonance = 0.0f)
{
    Band b;
    b.type = type;
    b.frequency = frequency;
    b.gain = gain;
    b.bandwidth = bandwidth;
    b.slope = slope;
    b.resonance = resonance;
    b.colour = juce::Colours::orange;
    return b;
}

// Every kind of band, soloed ones included, at settings whose filters settle well within the
// impulse response measured below.
std::vector<std::pair<const char*, Band>> bandTable()
{
    auto soloed = [](Band b)
    {
        b.solo = true;
        return b;
    };
    return {
        {"low shelf", band(EqualizerCurveEditor::lowShelf, 300.0f, 6.0f)},
        {"peak", band(EqualizerCurveEditor::peak, 1000.0f, -8.0f, 0.7f)},
        {"narrow peak", band(EqualizerCurveEditor::peak, 5000.0f, 9.0f, 0.2f)},
        {"high shelf", band(EqualizerCurveEditor::highShelf, 4000.0f, -5.0f)},
        {"low cut 12 dB", band(EqualizerCurveEditor::lowCut, 120.0f, 0.0f, 1.0f, 12.0f)},
        {"low cut 48 dB resonant", band(EqualizerCurveEditor::lowCut, 400.0f, 0.0f, 1.0f, 48.0f, 3.0f)},
        {"notch", band(EqualizerCurveEditor::notch, 2000.0f, 0.0f, 0.5f)},
        {"band pass", band(EqualizerCurveEditor::bandPass, 700.0f, 0.0f, 2.0f)},
        {"high cut 24 dB", band(EqualizerCurveEditor::highCut, 8000.0f, 0.0f, 1.0f, 24.0f)},
        {"tilt", band(EqualizerCurveEditor::tilt, 1000.0f, 6.0f)},
        {"soloed low shelf", soloed(band(EqualizerCurveEditor::lowShelf, 300.0f, 6.0f))},
        {"soloed peak", soloed(band(EqualizerCurveEditor::peak, 1000.0f, -8.0f, 0.7f))},
        {"soloed high cut", soloed(band(EqualizerCurveEditor::highCut, 3000.0f, 0.0f, 1.0f, 24.0f))},
    };
}

// The magnitude of the running filter at each frequency: the cascade's impulse response through
// IirChannelState, then one DFT term per frequency.
std::vector<double> measuredDecibels(std::vector<IirCoefficients> const& sections, std::vector<double> const& freqs,
                                     double fs)
{
    // 16384 samples are 0.37 s at 44100 Hz. What a filter still rings after that is cut off and
    // turns into an error of the measurement, so a narrower or lower band in the table may need
    // more samples.
    const int n = 16384;
    std::vector<double> h(n, 0.0);
    h[0] = 1.0;
    for (const auto& s : sections)
    {
        // Each section starts from a fresh state and filters the output of the one before in
        // place, so h ends as the impulse response of the whole cascade. With no sections it stays
        // the impulse, which measures 0 dB.
        IirChannelState state;
        state.setCoefficients(s);
        state.process(h.data(), h.data(), n);
    }
    std::vector<double> result;
    for (const double f : freqs)
    {
        // z holds e^(-2*pi*i*f*k/fs) and is turned by one step per sample instead of being
        // computed anew. At f = fs / 4 the step is -i, so z runs 1, -i, -1, i. A sum of exactly
        // zero gives minus infinity decibels, which the caller sorts with the quiet columns.
        const std::complex<double> step = std::polar(1.0, -2.0 * pi * f / fs);
        std::complex<double> z = 1.0, sum = 0.0;
        for (int k = 0; k < n; ++k, z *= step)
            sum += h[size_t(k)] * z;
        result.push_back(20.0 * std::log10(std::abs(sum)));
    }
    return result;
}

// Curve points hold y as a share of the gain range, 0 at its start. With -40 to 40 dB, 0.5 is 0 dB
// and 0.575 is -40 + 0.575 * 80 = 6 dB.
double curveDecibels(EqualizerCurveEditor const& e, juce::Point<float> p)
{
    return e.gainRange.start + double(p.y) * e.gainRange.getLength();
}

struct Editor
{
    Editor()
    {
        e.setSize(600, 300);
        e.gainRange = {-40.0f, 40.0f};
        e.sampleRate = 44100.0;
    }
    EqualizerCurveEditor e;
};
} // namespace

TEST(EqualizerCurveEditorResponse, BandCurvesAreTheRunningFiltersAtEveryColumn)
{
    for (const auto& [name, definition] : bandTable())
    {
        Editor ed;
        // setBand() also makes the new band the active one, which is why its curve is found under
        // the active band's id.
        ed.e.setBand(1, definition);
        ASSERT_TRUE(ed.e.hasCurve(EqualizerCurveEditor::activeBandCurveId)) << name;
        const auto curve = ed.e.getCurve(EqualizerCurveEditor::activeBandCurveId);
        const auto freqs = ed.e.getColumnFrequencies();
        ASSERT_EQ(curve.points.size(), 600) << name;
        const auto reference =
            measuredDecibels(EqualizerCurveEditor::getBandSections(definition, 44100.0), freqs, 44100.0);
        for (int i = 0; i < 600; ++i)
        {
            EXPECT_FLOAT_EQ(curve.points[i].x, float(i) / 600.0f);
            // Near a notch or far down a cut a tiny absolute error is a large one in decibels, so
            // columns at -60 dB or below only have to be drawn below -50 dB.
            if (reference[size_t(i)] > -60.0)
            {
                ASSERT_NEAR(curveDecibels(ed.e, curve.points[i]), reference[size_t(i)], 0.01)
                    << name << " at " << freqs[size_t(i)] << " Hz";
            }
            else
                ASSERT_LT(curveDecibels(ed.e, curve.points[i]), -50.0) << name << " at " << freqs[size_t(i)] << " Hz";
        }
    }
}

TEST(EqualizerCurveEditorResponse, BandCurvesMatchScipyFreqzOfTheSameBiquads)
{
    zelvane::test::ScratchFolder folder;
    const auto dataPath = folder.child("bands.txt");
    {
        // One block per band: its sections, then its columns as "frequency drawn-dB".
        std::ofstream out(dataPath);
        // 17 significant digits carry a double through text unchanged, so the script computes with
        // exactly the coefficients written here.
        out.precision(17);
        for (const auto& [name, definition] : bandTable())
        {
            Editor ed;
            ed.e.setBand(1, definition);
            const auto sections = EqualizerCurveEditor::getBandSections(definition, 44100.0);
            const auto curve = ed.e.getCurve(EqualizerCurveEditor::activeBandCurveId);
            const auto freqs = ed.e.getColumnFrequencies();
            // The two counts tell the script how many lines to read next: the sections as b0 b1 b2
            // a0 a1 a2, then the columns. The order must match s[0:3] and s[3:6] in the script.
            out << "band " << sections.size() << " " << freqs.size() << "\n";
            for (const auto& s : sections)
                out << s.b[0] << " " << s.b[1] << " " << s.b[2] << " " << s.a[0] << " " << s.a[1] << " " << s.a[2]
                    << "\n";
            for (size_t i = 0; i < freqs.size(); ++i)
                out << freqs[i] << " " << curveDecibels(ed.e, curve.points[int(i)]) << "\n";
        }
    }
    const auto scriptPath = folder.child("check.py");
    // The temporary stream closes at the end of this statement, and the data file closed with its
    // block, so both are complete before Python starts. The script multiplies the responses of a
    // band's sections and prints the number of bands and the worst difference above -60 dB.
    std::ofstream(scriptPath) << R"(import sys
import numpy as np
from scipy.signal import freqz
lines = open(sys.argv[1]).read().split('\n')
i = 0
worst = 0.0
bands = 0
while i < len(lines) and lines[i].startswith('band'):
    _, ns, nf = lines[i].split(); i += 1
    sections = [list(map(float, lines[i + k].split())) for k in range(int(ns))]; i += int(ns)
    cols = np.array([list(map(float, lines[i + k].split())) for k in range(int(nf))]); i += int(nf)
    h = np.ones(len(cols), dtype=complex)
    for s in sections:
        h *= freqz(s[0:3], s[3:6], worN=cols[:, 0], fs=44100.0)[1]
    with np.errstate(divide='ignore'):
        ref = 20 * np.log10(np.abs(h))
    audible = ref > -60
    worst = max(worst, float(np.max(np.abs(ref[audible] - cols[audible, 1]))))
    bands += 1
print(bands, worst)
)";
    juce::ChildProcess python;
    // Needs Python with numpy and scipy at this path. Only standard output is collected, so a
    // Python traceback is not part of the output and shows as a non-zero exit code.
    ASSERT_TRUE(python.start(juce::StringArray{"/usr/bin/python3", scriptPath.c_str(), dataPath.c_str()},
                             juce::ChildProcess::wantStdOut));
    const auto output = python.readAllProcessOutput().trim();
    ASSERT_EQ(python.getExitCode(), 0u) << output;
    const auto fields = juce::StringArray::fromTokens(output, " ", "");
    ASSERT_EQ(fields.size(), 2) << output;
    // worst starts at 0 in the script, so a run that read no band would pass the limit below; the
    // count proves that all bands were compared.
    EXPECT_EQ(fields[0].getIntValue(), int(bandTable().size()));
    EXPECT_LT(fields[1].getDoubleValue(), 0.01) << output;
}

TEST(EqualizerCurveEditorResponse, MainSumIsTheProductOfTheBands)
{
    Editor ed;
    const Band bands[] = {band(EqualizerCurveEditor::lowShelf, 200.0f, 4.0f),
                          band(EqualizerCurveEditor::peak, 1500.0f, -6.0f, 1.5f),
                          band(EqualizerCurveEditor::highCut, 9000.0f, 0.0f, 1.0f, 24.0f)};
    for (int id = 0; id < 3; ++id)
        ed.e.setBand(id, bands[id]);
    ASSERT_TRUE(ed.e.hasCurve(EqualizerCurveEditor::midSumCurveId));
    for (const int absent : {EqualizerCurveEditor::leftSumCurveId, EqualizerCurveEditor::rightSumCurveId,
                             EqualizerCurveEditor::sideSumCurveId})
        EXPECT_FALSE(ed.e.hasCurve(absent)) << absent;
    const auto sum = ed.e.getCurve(EqualizerCurveEditor::midSumCurveId);
    const auto freqs = ed.e.getColumnFrequencies();
    ASSERT_EQ(sum.points.size(), 600);
    for (size_t i = 0; i < freqs.size(); ++i)
    {
        // The gains multiply along the chain, so their decibels add: +4 dB and -6 dB make -2 dB.
        double expected = 0.0;
        for (const auto& b : bands)
            for (const auto& s : EqualizerCurveEditor::getBandSections(b, 44100.0))
                expected += 20.0 * std::log10(s.getMagnitude(freqs[i], 44100.0));
        ASSERT_NEAR(curveDecibels(ed.e, sum.points[int(i)]), expected, 1e-3) << freqs[i];
    }

    // A bypassed band changes no sum; a band on the left channel adds the left and right sums.
    auto bypassed = band(EqualizerCurveEditor::peak, 500.0f, 9.0f);
    bypassed.bypass = true;
    bypassed.channelMode = 3;
    // The bypassed band's channel mode makes the left and right sums appear, yet the band adds no
    // gain: the points must be exactly those of before, not just close.
    ed.e.setBand(7, bypassed);
    EXPECT_EQ(ed.e.getCurve(EqualizerCurveEditor::midSumCurveId).points, sum.points);
    EXPECT_EQ(ed.e.getCurve(EqualizerCurveEditor::leftSumCurveId).points, sum.points);
    EXPECT_TRUE(ed.e.hasCurve(EqualizerCurveEditor::rightSumCurveId));
    EXPECT_EQ(ed.e.getCurve(EqualizerCurveEditor::leftSumCurveId).lineColour, juce::Colour(0x80ff0000));

    // Any soloed band removes every sum.
    ed.e.setSoloBandState(1, true);
    // The loop counts from leftSumCurveId up to midSumCurveId, so it checks the sums only while
    // left has the lowest of these ids and mid the highest.
    for (int id = EqualizerCurveEditor::leftSumCurveId; id <= EqualizerCurveEditor::midSumCurveId; ++id)
        EXPECT_FALSE(ed.e.hasCurve(id)) << id;
}

TEST(EqualizerCurveEditorResponse, ZeroWidthGivesEmptyCurvesAndNoSums)
{
    EqualizerCurveEditor e;
    e.setSize(0, 100);
    e.setBand(1, band(EqualizerCurveEditor::peak, 1000.0f, 3.0f));
    // With no columns the band's curve exists but holds no points, while the sum is not there at
    // all; code that reads curves has to cope with both.
    EXPECT_TRUE(e.hasCurve(EqualizerCurveEditor::activeBandCurveId));
    EXPECT_TRUE(e.getCurve(EqualizerCurveEditor::activeBandCurveId).points.isEmpty());
    EXPECT_FALSE(e.hasCurve(EqualizerCurveEditor::midSumCurveId));
}

TEST(EqualizerCurveEditorResponse, DegenerateBandsDrawFiniteCurves)
{
    const Band cases[] = {band(EqualizerCurveEditor::peak, 0.0f, 6.0f, 0.0f),
                          band(EqualizerCurveEditor::lowCut, 100.0f, 0.0f, 1.0f, INFINITY),
                          band(EqualizerCurveEditor::highCut, NAN, 0.0f, 1.0f, 0.0f),
                          band(EqualizerCurveEditor::notch, 1000.0f, 0.0f, -3.0f)};
    for (const auto& b : cases)
    {
        Editor ed;
        ed.e.setBand(1, b);
        // The bands above hold zero, infinite, NaN and negative settings. NaN is what must not
        // reach a point; minus infinity is allowed, as the decibels of a magnitude of zero.
        for (const auto& p : ed.e.getCurve(EqualizerCurveEditor::activeBandCurveId).points)
            ASSERT_FALSE(std::isnan(p.y)) << b.type;
    }
}

TEST(EqualizerCurveEditorBands, SetBandTellsListenersOnlyOfChanges)
{
    struct Recorder : EqualizerCurveEditor::Listener
    {
        std::vector<std::string> log;
        void bandDefinitionChanged(EqualizerCurveEditor*, int id, Band&) override
        {
            log.push_back("changed " + std::to_string(id));
        }
        void activeBandChanged(EqualizerCurveEditor*, int id) override
        {
            log.push_back("active " + std::to_string(id));
        }
    } recorder;
    Editor ed;
    ed.e.addListener(&recorder);
    // The second add must have no effect: the log below holds each event once.
    ed.e.addListener(&recorder);
    ed.e.setBand(3, Band()); // equal to the default: not stored
    auto off = band(EqualizerCurveEditor::disabled, 100.0f, 0.0f);
    // A disabled band that differs from the default is stored and reported, but it neither becomes
    // active nor gets a handle.
    ed.e.setBand(4, off);
    ed.e.setBand(5, band(EqualizerCurveEditor::peak, 1000.0f, 2.0f));
    ed.e.setBand(5, band(EqualizerCurveEditor::peak, 1000.0f, 2.0f));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"changed 4", "changed 5", "active 5"}));
    EXPECT_EQ(ed.e.bands.count(3), 0u);
    EXPECT_EQ(ed.e.activeBand, 5);
    EXPECT_EQ(ed.e.handles.count(4), 0u);
    // Removing the active band leaves no active one, shown by -1, and takes its handle and curve
    // along.
    ed.e.removeBand(5);
    EXPECT_EQ(ed.e.activeBand, -1);
    EXPECT_EQ(ed.e.handles.count(5), 0u);
    EXPECT_FALSE(ed.e.hasCurve(EqualizerCurveEditor::activeBandCurveId));
}

TEST(EqualizerCurveEditorBands, AuxiliaryHandlesStandNinePixelsOutsideTheirEdges)
{
    EqualizerCurveEditor e;
    e.setSize(900, 300);
    // Two octaves centred on 1000 Hz put the bandwidth edges at 500 and 2000 Hz. At 12 dB per
    // octave the slope handles stand a further factor of 2 out, at 250 and 4000 Hz.
    e.setBand(1, band(EqualizerCurveEditor::peak, 1000.0f, 0.0f, 2.0f, 12.0f));
    const float spread = 9.0f / 900.0f;
    const std::pair<int, float> expected[] = {
        {EqualizerCurveEditor::lowerBandwidthHandle, e.frequencyToX(500) - spread},
        {EqualizerCurveEditor::upperBandwidthHandle, e.frequencyToX(2000) + spread},
        {EqualizerCurveEditor::lowerSlopeHandle, e.frequencyToX(250) - spread},
        {EqualizerCurveEditor::upperSlopeHandle, e.frequencyToX(4000) + spread}};
    for (const auto& [id, x] : expected)
    {
        ASSERT_EQ(e.handles.count(id), 1u) << id;
        EXPECT_NEAR(e.handles[id].x, x, 1e-6) << id;
    }
    EXPECT_FALSE(e.handles[1].selected);
}

TEST(EqualizerCurveEditorGrid, GainMarkersNyquistAndNoteNames)
{
    Axis gainAxis;
    gainAxis.setSize(60, 400);
    EqualizerCurveEditor e;
    e.setSize(400, 200);
    e.gainAxis = &gainAxis;
    e.updateGrid();
    std::vector<std::string> labels;
    for (const auto& m : gainAxis.getMarkers())
        labels.push_back(m.label.toStdString());
    // 13 labels split the range of -10 to 10 dB into 12 steps of 1.67 dB, rounded to whole
    // numbers: -8.33 shows as -8 and -6.67 as -7, which is why the spacing looks uneven.
    EXPECT_EQ(labels,
              (std::vector<std::string>{"-10", "-8", "-7", "-5", "-3", "-2", "0", "2", "3", "5", "7", "8", "10"}));
    EXPECT_EQ(e.yGridPositions.size(), 11u);
    // 20, 30 ... 90, 100 ... 900, 1000 ... 9000, 10000: every multiple from 20 Hz up to below 20 kHz.
    EXPECT_EQ(e.xGridPositions.size(), 8u + 9u + 9u + 1u);

    e.sampleRate = 32000.0;
    e.updateNyquistIndicator();
    ASSERT_TRUE(e.hasCurve(e.nyquistCurveId));
    const auto shade = e.getCurve(e.nyquistCurveId);
    ASSERT_EQ(shade.points.size(), 4);
    // The axis is logarithmic over the three decades from 20 Hz to 20 kHz: half of 32000 Hz lies
    // at log10(800) / 3 = 0.968 of the width.
    EXPECT_NEAR(shade.points[1].x, std::log10(16000.0 / 20.0) / 3.0, 1e-6);
    EXPECT_EQ(shade.fillColour, juce::Colour(0x33ff0000));
    // There is no shade without a rate, nor when half the rate, 22050 Hz, lies beyond the 20 kHz
    // end of the axis.
    for (const double rate : {0.0, 44100.0})
    {
        e.sampleRate = rate;
        e.updateNyquistIndicator();
        EXPECT_FALSE(e.hasCurve(e.nyquistCurveId)) << rate;
    }

    EXPECT_EQ(e.getFrequencyInfo(440.0f), "440.0 Hz (A4)");
    EXPECT_EQ(e.getFrequencyInfo(261.6f), "261.6 Hz (C4)");
    EXPECT_EQ(e.getFrequencyInfo(25.0f), "25.0 Hz");
}

TEST(EqualizerCurveEditorGrid, MeasuredSpectrumKeepsThePeakOfSkippedBinsAndEndsInSilence)
{
    EqualizerCurveEditor e;
    e.setSize(100, 100);
    e.frequencyRange = {20.0f, 20000.0f};
    // Two channels of 64 bins up to 8 kHz (sample rate 16 kHz); one loud bin among quiet ones.
    velmor::audio::Signal32 spectrum(velmor::audio::Signal<float>(2, 64, 0.01f));
    // Bins are 125 Hz apart, so bin 40 is near 5 kHz. There one of the 100 columns spans a factor
    // of 10^0.03 = 1.07, about 360 Hz or nearly three bins, so a curve that read one bin per
    // column could miss the loud one.
    spectrum.getWritePointer(0)[40] = 1.0f;
    spectrum.getWritePointer(1)[40] = 0.0f;
    e.setMagnitudesCurve(9, spectrum, {-60.0f, 0.0f}, 16000.0, juce::Colours::grey, {}, 1.0f);
    const auto curve = e.getCurve(9);
    ASSERT_FALSE(curve.points.isEmpty());
    // 8 kHz lies at log10(400) / 3 = 0.867 of the axis, so the data ends after about 87 of the 100
    // columns, and the curve stops there.
    EXPECT_LT(curve.points.size(), 100);
    float loudest = -1e9f;
    for (const auto& p : curve.points)
        loudest = std::max(loudest, p.y);
    // The channel average of the loud bin, (1 + 0) / 2, is -6 dB: y = 54 / 60.
    EXPECT_NEAR(loudest, (60.0f + 20.0f * std::log10(0.5f)) / 60.0f, 1e-5f);
    EXPECT_TRUE(std::isinf(curve.points.getLast().y)); // beyond the last bin
    e.setMagnitudesCurve(9, {}, {-60.0f, 0.0f}, 16000.0, juce::Colours::grey, {}, 1.0f);
    EXPECT_FALSE(e.hasCurve(9));
}

namespace
{
struct GestureRecorder : EqualizerCurveEditor::Listener
{
    std::vector<std::string> log;
    Band last;
    void bandDefinitionChanged(EqualizerCurveEditor*, int id, Band& b) override
    {
        last = b;
        log.push_back("changed " + std::to_string(id));
    }
    void bandModeChanged(EqualizerCurveEditor*, bool solo, bool bypass) override
    {
        log.push_back(std::string("mode ") + (solo ? "solo" : "-") + " " + (bypass ? "bypass" : "-"));
    }
    void bandGestureChange(bool starting, EqualizerCurveEditor*, int id) override
    {
        log.push_back((starting ? "start " : "end ") + std::to_string(id));
    }
};

} // namespace

TEST(EqualizerCurveEditorGestures, WheelChangesSlopeBandwidthOrGainByTypeAndModifiers)
{
    struct Case
    {
        int type;
        bool fixedSlope;
        juce::ModifierKeys mods;
        float dx, dy;
        float slope, bandwidth, gain;
        // False where the wheel leaves the band as it was; the gesture is reported even then.
        bool changes = true;
    };
    const auto none = juce::ModifierKeys();
    // Each band starts at slope 12, bandwidth 1 and gain 2. One unit of vertical wheel moves the
    // slope by 6 dB per octave, or the gain by 1 dB with shift on a peak; a horizontal unit widens
    // the notch by 0.5 octave and leaves the high cut's bandwidth alone.
    const Case cases[] = {
        {EqualizerCurveEditor::lowShelf, false, none, 0.0f, 1.0f, 18.0f, 1.0f, 2.0f},
        {EqualizerCurveEditor::lowShelf, true, none, 0.0f, 1.0f, 12.0f, 1.0f, 2.0f, false},
        {EqualizerCurveEditor::highCut, false, none, 1.0f, -1.0f, 6.0f, 1.0f, 2.0f},
        {EqualizerCurveEditor::peak, false, juce::ModifierKeys::ctrlModifier, 0.0f, 1.0f, 18.0f, 1.0f, 2.0f},
        {EqualizerCurveEditor::peak, false, juce::ModifierKeys::shiftModifier, 0.0f, 1.0f, 12.0f, 1.0f, 3.0f},
        {EqualizerCurveEditor::notch, false, none, 1.0f, 1.0f, 18.0f, 1.5f, 2.0f},
    };
    for (const auto& c : cases)
    {
        Editor ed;
        auto b = band(c.type, 1000.0f, 2.0f);
        b.fixedSlope = c.fixedSlope;
        ed.e.setBand(1, b);
        GestureRecorder recorder;
        ed.e.addListener(&recorder);
        juce::MouseWheelDetails wheel{c.dx, c.dy, false, false, false};
        ed.e.mouseWheelMove(mouseEvent(ed.e, {100, 100}, {100, 100}, c.mods), wheel);
        auto expected = std::vector<std::string>{"start 1", "changed 1", "end 1"};
        if (c.changes) // the stored band then changes too, which is told once more
            expected.push_back("changed 1");
        EXPECT_EQ(recorder.log, expected) << c.type;
        EXPECT_FLOAT_EQ(ed.e.bands[1].slope, c.slope) << c.type;
        EXPECT_FLOAT_EQ(ed.e.bands[1].bandwidth, c.bandwidth) << c.type;
        EXPECT_FLOAT_EQ(ed.e.bands[1].gain, c.gain) << c.type;
    }
}

TEST(EqualizerCurveEditorGestures, KeyboardStripSnapsTheActiveBandToTheNearestNote)
{
    Editor ed;
    ed.e.showKeyboard = true;
    ed.e.setBand(1, band(EqualizerCurveEditor::peak, 1000.0f, 2.0f));
    GestureRecorder recorder;
    ed.e.addListener(&recorder);
    // The border between A4 at 440 Hz and the next semitone at 466.16 Hz is 440 * 2^(1/24) = 452.9
    // Hz. 452 Hz lies 0.47 semitones above A4, so it must still snap down.
    const float x = ed.e.frequencyToX(452.0f) * 600.0f;
    ed.e.mouseDown(mouseEvent(ed.e, {x, 290.0f}, {x, 290.0f}, juce::ModifierKeys::leftButtonModifier));
    // A press on the strip reports a single change without a gesture around it, and leaves the
    // editor idle, so no drag begins.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"changed 1"}));
    EXPECT_NEAR(recorder.last.frequency, 440.0f, 1e-3f);
    EXPECT_EQ(ed.e.getDragState(), CurveEditor::idle);
}

TEST(EqualizerCurveEditorGestures, PressRequestsSoloOrBypassAndReleaseRestoresThem)
{
    struct Case
    {
        juce::ModifierKeys mods;
        std::vector<std::string> press;
    };
    using M = juce::ModifierKeys;
    const Case cases[] = {
        {M(M::leftButtonModifier | M::ctrlModifier), {"mode solo -"}},
        {M(M::leftButtonModifier | M::shiftModifier), {"mode - bypass"}},
        {M(M::leftButtonModifier | M::shiftModifier | M::ctrlModifier), {}},
        {M(M::rightButtonModifier | M::shiftModifier), {"mode solo -"}},
        {M(M::leftButtonModifier), {}},
    };
    for (const auto& c : cases)
    {
        Editor ed;
        ed.e.setBand(1, band(EqualizerCurveEditor::peak, 1000.0f, 2.0f));
        GestureRecorder recorder;
        ed.e.addListener(&recorder);
        ed.e.mouseDown(mouseEvent(ed.e, {50, 50}, {50, 50}, c.mods));
        EXPECT_EQ(recorder.log, c.press) << c.mods.getRawFlags();
        recorder.log.clear();
        // The owner solos the band as asked; the release asks for the state of the press again.
        ed.e.setSoloBandState(1, true);
        ed.e.mouseUp(mouseEvent(ed.e, {50, 50}, {50, 50}, c.mods));
        // The press found the band neither soloed nor bypassed, so each release asks for that
        // state, also after presses that asked for nothing themselves.
        EXPECT_EQ(recorder.log, (std::vector<std::string>{"mode - -"})) << c.mods.getRawFlags();
    }
}

TEST(EqualizerCurveEditorGrid, KeyboardStripMarksTheActiveBandsKey)
{
    Editor ed;
    ed.e.showKeyboard = true;
    auto b = band(EqualizerCurveEditor::peak, 440.0f, 2.0f);
    b.colour = juce::Colour(0xffff0000);
    ed.e.setBand(1, b);
    juce::Image image(juce::Image::ARGB, 600, 300, true);
    {
        juce::Graphics g(image);
        ed.e.paintEntireComponent(g, true);
    }
    const int x = int(std::lround(ed.e.frequencyToX(440.0f) * 600.0f));
    EXPECT_EQ(image.getPixelAt(x, 300 - 6).getARGB(), 0xffff0000u);
    // A white key beside it, and the middle of the black key after A (top half of the strip).
    const int c5 = int(std::lround(ed.e.frequencyToX(523.25f) * 600.0f));
    EXPECT_EQ(image.getPixelAt(c5, 300 - 6).getARGB(), 0xffffffffu);
    // Seven white keys share an octave, each 1/7 octave wide. Half a key, 1/14 octave, right of
    // the middle of A is its border with B, at about 462 Hz, where the black key stands; the
    // note's own pitch of 466 Hz is not used.
    const int aSharp = int(std::lround(ed.e.frequencyToX(440.0f * std::pow(2.0f, 1.0f / 14.0f)) * 600.0f));
    EXPECT_EQ(image.getPixelAt(aSharp, 300 - 18).getARGB(), 0xff000000u);
}

TEST(EqualizerCurveEditorGrid, CrosshairTextNamesFrequencyNoteAndGain)
{
    struct Probe : EqualizerCurveEditor
    {
        juce::String at(juce::Point<float> p)
        {
            juce::String text;
            getCursorInfoFromPoint(p, text);
            return text;
        }
    } e;
    // With the range of -10 to 10 dB, 0.75 of the height is -10 + 0.75 * 20 = 5 dB; y 0 is the
    // lower end.
    EXPECT_EQ(e.at({e.frequencyToX(440.0f), 0.75f}), "440.0 Hz (A4), 5.0 dB");
    EXPECT_EQ(e.at({0.0f, 0.0f}), "20.0 Hz, -10.0 dB");
}
} // namespace equalizerCurveEditorTest

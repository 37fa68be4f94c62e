/*
 * Keeps an equalizer's bands, turns each into filter sections and plots their magnitude on a
 * logarithmic frequency axis. The bands map and activeBand are the shared state: band handles,
 * auxiliary handles, response curves and cursor text are all derived from them and must be rebuilt
 * after either changes. Handle drags and the wheel edit a copy of a band, offer it to the
 * listeners and then pass it to setBand, which stores it and rebuilds the rest. Solo and bypass
 * gestures, and clicks on the keyboard strip, only tell the listeners, who have to write the
 * change back. Positions are fractions of the component, mapped through frequencyRange and
 * gainRange.
 */
#include "gui/graphs/EqualizerCurveEditor.h"

#include "core/localization/TranslatedText.h"
#include "gui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>
#include <limits>

using velmor::ui::BaseTheme;

namespace velmor::audio
{

using velmor::audio::IirCoefficients;
using velmor::audio::Signal32;

namespace
{
// The designs need a positive frequency and a finite Q; a band being built may have neither yet.
double designFrequency(float frequency)
{
    // Zero and negative frequencies become 1 Hz; NaN and infinities become 1000 Hz.
    return std::isfinite(frequency) ? std::max(1.0, static_cast<double>(frequency)) : 1000.0;
}

double bandQ(float bandwidth)
{
    // The clamp to 0.001 to 20 octaves also covers a bandwidth of 0, which a width handle dragged
    // onto the band's centre produces.
    const double octaves = std::isfinite(bandwidth) ? juce::jlimit(1.0e-3, 20.0, static_cast<double>(bandwidth)) : 1.0;
    return IirCoefficients::qFromBandwidth(octaves);
}

// Butterworth cascade of second-order sections, the order rounded up to even; the resonance
// raises the Q of the sharpest section.
std::vector<IirCoefficients> cutSections(bool highPass, double frequency, float slope, float resonance, double rate)
{
    // Each order adds 6 dB per octave, so a slope of 18 gives order 3 and, rounded up to whole
    // sections, two sections or 24 dB per octave. An infinite slope, which a slope handle dragged
    // fully inwards produces, takes order 16, the same eight sections that the limit below allows.
    const double order = std::isfinite(slope) ? std::round(slope / 6.0) : 16.0;
    const int sections = juce::jlimit(1, 8, static_cast<int>(std::ceil(std::max(1.0, order) / 2.0)));
    const double boost = std::isfinite(resonance) ? std::pow(10.0, juce::jlimit(-40.0f, 40.0f, resonance) / 20.0) : 1.0;
    std::vector<IirCoefficients> result;
    for (int k = 0; k < sections; ++k)
    {
        // Butterworth pole angles spread over the cascade: one section gets Q 0.707, two sections
        // get 0.541 and 1.307.
        double q = 1.0 / (2.0 * std::cos((2.0 * k + 1.0) * juce::MathConstants<double>::pi / (4.0 * sections)));
        if (k == 0)
            q *= boost;
        result.push_back(highPass ? IirCoefficients::createHighPass(frequency, rate, q)
                                  : IirCoefficients::createLowPass(frequency, rate, q));
    }
    return result;
}

double linearGain(float decibels)
{
    // Dividing by 20 makes this an amplitude factor: 6 dB gives about 1.995. Minus infinity counts
    // as not finite and so gives a factor of 1, not silence.
    return std::pow(10.0, (std::isfinite(decibels) ? juce::jlimit(-200.0f, 200.0f, decibels) : 0.0f) / 20.0);
}

bool multiplies(int source, int mode)
{
    // Rows are the summed curves, columns the channel modes 0 to 4. A band in mode 0 multiplies
    // into all four curves, and each other mode multiplies into exactly one. Only the mode is
    // range checked, so source must be 0 to 3.
    static const bool table[4][5] = {{true, false, false, true, false},
                                     {true, false, false, false, true},
                                     {true, false, true, false, false},
                                     {true, true, false, false, false}};
    return mode >= 0 && mode < 5 && table[source][mode];
}

bool averages(int source, int mode)
{
    // The modes that reach a curve only in part. Where neither table holds true, such as row 0
    // with mode 4, the band leaves that curve untouched. No cell may be true in both tables, as
    // updateSumCurve tests this one second.
    static const bool table[4][5] = {{false, true, true, false, false},
                                     {false, true, true, false, false},
                                     {false, false, false, true, true},
                                     {false, false, false, true, true}};
    return mode >= 0 && mode < 5 && table[source][mode];
}

// A translation is used as a format only when it asks for the same single number as the English
// text; anything else could read arguments that are not there.
juce::String formatTranslated(const char* english, float value)
{
    const juce::String original(english);
    // Cuts the conversion out of the English text: "%.2f oct." yields "%.2f".
    const auto conversion = original.fromFirstOccurrenceOf("%", true, false).upToFirstOccurrenceOf("f", true, false);
    auto format = translatedText(english);
    const auto rest = format.fromFirstOccurrenceOf(conversion, false, false);
    // The translation must hold that exact conversion and no other percent sign before or after
    // it, so even an escaped "%%" sends it back to the English text.
    if (!format.contains(conversion) || format.upToFirstOccurrenceOf(conversion, false, false).contains("%") ||
        rest.contains("%"))
        format = original;
    return juce::String::formatted(format, double(value));
}

float decibelY(float linear, float low, float high)
{
    // Maps low to 0 and high to 1 without clamping: over -24 to 24 dB a magnitude of 1 is 0 dB and
    // lands at 0.5. A magnitude of 0 gives minus infinity.
    return (20.0f * std::log10(linear) - low) / (high - low);
}
} // namespace

EqualizerCurveEditor::EqualizerCurveEditor()
{
    updateGrid();
}

template <typename Call> void EqualizerCurveEditor::tellListeners(Call&& call)
{
    // Last registered first, like the curve editor's own listeners.
    for (auto i = static_cast<int>(m_listeners.size()); --i >= 0;)
    {
        call(*m_listeners[static_cast<size_t>(i)]);
        // A callback may remove listeners, so the index is pulled back to the new size before the
        // loop decrements it. With three listeners, if the call at index 2 removes two, i becomes
        // 1 and the next call goes to index 0.
        i = juce::jmin(i, static_cast<int>(m_listeners.size()));
    }
}

void EqualizerCurveEditor::addListener(Listener* listener)
{
    // Null and repeated listeners are ignored, so one removal is enough to undo any number of
    // additions.
    if (listener == nullptr || std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
        return;
    m_listeners.push_back(listener);
    // A listener that also implements the base interface is registered there too; removeListener
    // mirrors this. The cast looks at the object's dynamic type, so removal has to happen while
    // the listener is still fully constructed.
    if (auto* curveListener = dynamic_cast<CurveEditor::Listener*>(listener))
        CurveEditor::addListener(curveListener);
}

void EqualizerCurveEditor::removeListener(Listener* listener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
    if (auto* curveListener = dynamic_cast<CurveEditor::Listener*>(listener))
        CurveEditor::removeListener(curveListener);
}

float EqualizerCurveEditor::frequencyToX(float frequency) const
{
    // Equal frequency ratios take equal distances: over 20 to 20000 Hz, 200 Hz is one decade of
    // three and lands at 1/3. The frequency and both range ends must be positive; frequencies
    // outside the range land outside 0 to 1.
    return std::log10(frequency / frequencyRange.start) / std::log10(frequencyRange.end / frequencyRange.start);
}

float EqualizerCurveEditor::xToFrequency(float x) const
{
    // The exact inverse of frequencyToX, which lets a dragged handle be turned back into a
    // frequency.
    return frequencyRange.start * std::pow(10.0f, x * std::log10(frequencyRange.end / frequencyRange.start));
}

float EqualizerCurveEditor::gainToY(float gain) const
{
    // Over -24 to 24 dB, a gain of 6 lands at 30 / 48 = 0.625. The range must not have zero
    // length.
    return (gain - gainRange.start) / gainRange.getLength();
}

float EqualizerCurveEditor::yToGain(float y) const
{
    return gainRange.start + gainRange.getLength() * y;
}

void EqualizerCurveEditor::setBand(int id, BandDefinition const& band, bool)
{
    // An unchanged band ends here, which also stops the echo when a listener answers
    // bandDefinitionChanged by setting the same band again. A default band under an unknown id is
    // not stored.
    const auto found = bands.find(id);
    if ((found == bands.end() && band == BandDefinition()) || (found != bands.end() && found->second == band))
        return;
    // Stored before the listeners are called, so that a nested setBand with the same values finds
    // it and returns.
    bands[id] = band;
    auto copy = band;
    tellListeners([&](Listener& l) { l.bandDefinitionChanged(this, id, copy); });
    // The first usable band becomes the active one. This relies on disabled being ordered after
    // the usable types, as do the other comparisons with it.
    if (activeBand < 0 && band.type < disabled)
    {
        activeBand = id;
        tellListeners([&](Listener& l) { l.activeBandChanged(this, id); });
    }
    // Runs after activeBand is settled, because selection, auxiliary handles, the highlighted
    // curve and the cursor text all depend on it.
    updateHandles();
    updateCurves();
    updateCursorText();
}

void EqualizerCurveEditor::removeBand(int id)
{
    bands.erase(id);
    // No other band takes over: activeBand stays at -1 until setBand stores a usable band or a
    // band gets the focus. The listeners are not told.
    if (activeBand == id)
        activeBand = -1;
    updateHandles();
    updateCurves();
}

void EqualizerCurveEditor::setSoloBandState(int id, bool solo)
{
    setBandFlag(id, &BandDefinition::solo, solo);
}

void EqualizerCurveEditor::setBypassBandState(int id, bool bypass)
{
    setBandFlag(id, &BandDefinition::bypass, bypass);
}

// Shared by solo and bypass through a pointer to member. It tells no listener, so a listener can
// answer bandModeChanged by calling the two setters without causing another round. An unknown id
// is ignored.
void EqualizerCurveEditor::setBandFlag(int id, bool BandDefinition::*flag, bool value)
{
    const auto found = bands.find(id);
    if (found == bands.end() || found->second.*flag == value)
        return;
    found->second.*flag = value;
    updateHandles();
    updateCurves();
    repaint();
}

void EqualizerCurveEditor::writeBandHandle(int id, BandDefinition const& band)
{
    if (band.type >= disabled)
    {
        handles.erase(id);
        return;
    }
    // Read before the handle is replaced by a fresh one, since the selection lives only in the old
    // handle. The count test keeps operator[] from creating an entry.
    const bool wasSelected = handles.count(id) != 0 && handles[id].selected;
    Handle h;
    h.x = frequencyToX(band.frequency);
    h.colour = band.bypass ? juce::Colours::white.withAlpha(juce::uint8(0x80)) : band.colour;
    static const char* labels[] = {"", "M", "S", "L", "R"};
    if (band.channelMode >= 1 && band.channelMode <= 4)
        h.label = labels[band.channelMode];
    h.orientation = 0;
    h.selectable = true;
    h.selected = multipleSelectionEnabled && (wasSelected || id == activeBand);
    // These types have no gain to show, so the handle sits at a fixed height and a vertical guide
    // marks the frequency; the other types place it by gain.
    if (band.type == lowCut || band.type == notch || band.type == bandPass || band.type == highCut)
    {
        h.guideLines = verticalGuide;
        h.shape = topFilterMarkers ? triangle : square;
        h.size = topFilterMarkers ? 24.0f : 12.0f;
        h.y = topFilterMarkers ? 1.0f : 0.5f;
    }
    else
    {
        h.shape = circle;
        h.size = 12.0f;
        h.y = gainToY(band.gain);
    }
    handles[id] = h;
}

// Gives the active band the extra handles for width, slope and resonance. updateHandles has
// already removed the old ones, so a handle the band's type does not use simply stays absent.
void EqualizerCurveEditor::writeAuxiliaryHandles()
{
    const auto found = bands.find(activeBand);
    if (found == bands.end() || found->second.type >= disabled)
        return;
    const auto& band = found->second;
    const float f = band.frequency;
    const float y = gainToY(band.gain);
    const auto colour = band.bypass ? juce::Colours::white.withAlpha(juce::uint8(0x80)) : band.colour;
    auto write = [&](int id, float x, float handleY, int shape, int orientation)
    {
        Handle h;
        h.x = x;
        h.y = handleY;
        h.size = 12.0f;
        h.shape = shape;
        h.orientation = orientation;
        h.colour = colour;
        handles[id] = h;
    };
    const bool widthType = band.type == peak || band.type == notch || band.type == bandPass;
    // Half the bandwidth on either side as a frequency ratio: 2 octaves give 2, so a band at 1000
    // Hz has its edges at 500 and 2000 Hz. The handles are moved outwards by handleSpread, which
    // handlePositionChanged takes off again.
    const float b = std::pow(2.0f, band.bandwidth / 2.0f);
    if (widthType)
    {
        write(lowerBandwidthHandle, frequencyToX(f / b) - handleSpread, y, triangle, 1);
        write(upperBandwidthHandle, frequencyToX(f * b) + handleSpread, y, triangle, 3);
    }
    if (!band.fixedSlope)
    {
        // A steeper slope puts its handle closer to the edge: 12 dB per octave gives a ratio of 2,
        // 24 gives 1.5 and an infinite slope gives 1. handlePositionChanged applies the inverse,
        // 12 / (ratio - 1).
        const float s = 1.0f + 12.0f / band.slope;
        const int shape = topFilterMarkers ? triangle : tBar;
        // Types with a width start the slope at both band edges, and the others start it at the
        // band's frequency on one side only.
        if (widthType)
        {
            write(lowerSlopeHandle, frequencyToX(f / b / s) - handleSpread, y, shape, 1);
            write(upperSlopeHandle, frequencyToX(f * b * s) + handleSpread, y, shape, 3);
        }
        else if (band.type == lowShelf || band.type == lowCut || band.type == tilt)
            write(upperSlopeHandle, frequencyToX(f * s) + handleSpread, y, shape, 3);
        else
            write(lowerSlopeHandle, frequencyToX(f / s) - handleSpread, y, shape, 1);
    }
    if (showResonanceHandle &&
        (band.type == lowShelf || band.type == highShelf || band.type == lowCut || band.type == highCut))
    {
        if (band.gain >= 0.0f)
            write(resonanceHandle, frequencyToX(f), gainToY(band.gain + band.resonance) + 4.0f * handleSpread, tBar, 2);
        else
            write(resonanceHandle, frequencyToX(f), gainToY(band.gain - band.resonance) - 4.0f * handleSpread, tBar, 0);
    }
}

void EqualizerCurveEditor::updateHandles()
{
    for (auto it = handles.begin(); it != handles.end();)
    {
        // Auxiliary ids form one run from lowerBandwidthHandle to resonanceHandle, so new ones
        // belong inside it. Ids from firstOwnerHandle upwards outside that run are kept, as they
        // belong to the component's owner.
        const bool auxiliary = it->first >= lowerBandwidthHandle && it->first <= resonanceHandle;
        if (auxiliary || (it->first < firstOwnerHandle && bands.count(it->first) == 0))
            it = handles.erase(it);
        else
            ++it;
    }
    for (const auto& [id, band] : bands)
        writeBandHandle(id, band);
    writeAuxiliaryHandles();
}

std::vector<IirCoefficients> EqualizerCurveEditor::getBandSections(BandDefinition const& band, double rate)
{
    // Written as a negation so that NaN is caught along with zero and negative rates.
    if (!(rate > 0.0))
        rate = designSampleRate;
    const double f = designFrequency(band.frequency);
    const double q = bandQ(band.bandwidth);
    const double g = linearGain(band.gain);
    const double shelfQ = std::sqrt(0.5);
    // A soloed band is replaced by a filter that passes the region it works on: a low shelf
    // becomes a low-pass, a peak or notch a band-pass. The cuts swap direction, so a soloed low
    // cut passes what it normally removes. Band-pass and tilt have no solo form, and a disabled
    // band gives no sections.
    switch (band.type)
    {
    case lowShelf:
        return {band.solo ? IirCoefficients::createLowPass(f, rate, shelfQ)
                          : IirCoefficients::createLowShelf(f, g, rate)};
    case peak:
        return {band.solo ? IirCoefficients::createBandPass(f, q, rate) : IirCoefficients::createPeak(f, g, q, rate)};
    case highShelf:
        return {band.solo ? IirCoefficients::createHighPass(f, rate, shelfQ)
                          : IirCoefficients::createHighShelf(f, g, rate)};
    case lowCut:
        return cutSections(!band.solo, f, band.slope, band.resonance, rate);
    case notch:
        return {band.solo ? IirCoefficients::createBandPass(f, q, rate) : IirCoefficients::createNotch(f, q, rate)};
    case bandPass:
        return {IirCoefficients::createBandPass(f, q, rate)};
    case highCut:
        return cutSections(band.solo, f, band.slope, band.resonance, rate);
    case tilt:
        return {IirCoefficients::createTilt(f, g, rate)};
    default:
        return {};
    }
}

std::vector<double> EqualizerCurveEditor::getColumnFrequencies() const
{
    // One frequency per pixel column. Column i stands for i / n of the axis, so the end frequency
    // itself is never reached: over 20 to 20000 Hz and 1000 columns, column 500 is about 632 Hz.
    // Without a width the list is empty.
    const int n = std::max(0, getWidth());
    std::vector<double> result(static_cast<size_t>(n));
    const double span = std::log10(static_cast<double>(frequencyRange.end) / frequencyRange.start);
    for (int i = 0; i < n; ++i)
        result[static_cast<size_t>(i)] = frequencyRange.start * std::pow(10.0, (double(i) / n) * span);
    return result;
}

Signal32 EqualizerCurveEditor::evaluateResponse(BandDefinition const& band,
                                                std::vector<double> const& frequencies) const
{
    const int n = static_cast<int>(frequencies.size());
    if (n == 0)
        return {};
    Signal32 response(1, n, 1.0f);
    const auto sections = getBandSections(band, sampleRate);
    // The same fallback as in getBandSections. Both must agree, because a section's coefficients
    // only describe the wanted filter at the rate they were designed for.
    const double rate = sampleRate > 0.0 ? sampleRate : designSampleRate;
    auto* out = response.getWritePointer(0);
    for (int i = 0; i < n; ++i)
    {
        // Sections in series multiply their magnitudes. A band without sections keeps the 1 and
        // draws as a flat line at 0 dB.
        double m = 1.0;
        for (const auto& s : sections)
            m *= s.getMagnitude(frequencies[static_cast<size_t>(i)], rate);
        out[i] = static_cast<float>(m);
    }
    return response;
}

void EqualizerCurveEditor::updateCurves()
{
    const auto frequencies = getColumnFrequencies();
    std::map<int, Signal32> responses;
    // The last curve is always wanted. The left and right ones appear together once any band works
    // on just one of those channels, the side one once a band is in mode 2.
    bool needed[4] = {false, false, false, true};
    bool anySolo = false;
    for (const auto& [id, band] : bands)
    {
        responses[id] = evaluateResponse(band, frequencies);
        anySolo = anySolo || band.solo;
        if (band.channelMode == 3 || band.channelMode == 4)
            needed[leftSum] = needed[rightSum] = true;
        if (band.channelMode == 2)
            needed[sideSum] = true;
    }
    // All summed curves disappear while any band is soloed, since the responses then describe the
    // solo filters. The curve ids must follow leftSumCurveId in the order of the sources.
    for (int source = 0; source < 4; ++source)
    {
        if (needed[source] && !anySolo)
            updateSumCurve(static_cast<ResponseCurveSource>(source), responses);
        else
            removeCurve(leftSumCurveId + source);
    }

    const auto active = bands.find(activeBand);
    const auto response = responses.find(activeBand);
    if (active == bands.end() || response == responses.end())
    {
        removeCurve(activeBandCurveId);
        return;
    }
    const auto& band = active->second;
    Curve curve;
    const auto& r = response->second;
    const int n = r.getNumSamples();
    for (int i = 0; i < n; ++i)
        curve.points.add({float(i) / float(n), decibelY(r.getReadPointer(0)[i], gainRange.start, gainRange.end)});
    curve.thickness = 0.5f;
    // A solo response is filled from the bottom edge, other responses from the middle, which is
    // the 0 dB line only while gainRange is symmetric.
    curve.fillBase = band.solo ? 0.0f : 0.5f;
    const auto base = band.bypass ? juce::Colours::white.withAlpha(juce::uint8(0x80)) : band.colour;
    curve.lineColour = band.colour;
    curve.fillColour = juce::Colours::transparentBlack;
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->getActiveBandCurveColours(base, curve.lineColour, curve.fillColour);
    setCurve(activeBandCurveId, curve);
}

// Combines the responses in ascending band id, and the order matters where multiplying and
// averaging mix. Starting from 1, averaging with 4 and then multiplying by 2 gives 5, while
// multiplying first gives 3.
void EqualizerCurveEditor::updateSumCurve(ResponseCurveSource source, std::map<int, Signal32> const& responses)
{
    Signal32 sum;
    for (const auto& [id, response] : responses)
    {
        const auto band = bands.find(id);
        if (band == bands.end())
            continue;
        // Done before the bypass test, so that with every band bypassed the curve is still drawn,
        // flat at 0 dB. With no bands at all the sum stays empty and the curve is removed.
        if (!sum.hasStorage())
            sum = Signal32(1, response.getNumSamples(), 1.0f);
        if (band->second.bypass || response.getNumSamples() != sum.getNumSamples() || sum.isEmpty())
            continue;
        if (multiplies(source, band->second.channelMode))
            sum = sum * response;
        else if (averages(source, band->second.channelMode))
            sum = (sum + response) * 0.5f;
    }
    const int id = leftSumCurveId + source;
    if (sum.isEmpty())
    {
        removeCurve(id);
        return;
    }
    Curve curve;
    const int n = sum.getNumSamples();
    for (int i = 0; i < n; ++i)
        curve.points.add({float(i) / float(n), decibelY(sum.getReadPointer(0)[i], gainRange.start, gainRange.end)});
    // One colour for each source except midSum, which must therefore never be used as an index
    // here.
    static const juce::uint32 colours[] = {0x80ff0000, 0x80008000, 0xcc4682b4};
    curve.lineColour = source == midSum ? findColour(sumCurveColourId) : juce::Colour(colours[source]);
    curve.fillColour = findColour(sumCurveFillColourId);
    curve.fillBase = 0.0f;
    auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel());
    curve.thickness = theme != nullptr ? theme->getDefaultCurveThickness() : 1.0f;
    setCurve(id, curve);
}

void EqualizerCurveEditor::setMagnitudesCurve(int id, Signal32 const& magnitudes,
                                              velmor::types::Range<float> const& decibelRange, double rate,
                                              juce::Colour const& lineColour, juce::Colour const& fillColour,
                                              float thickness)
{
    if (magnitudes.isEmpty() || magnitudes.getNumChannels() == 0)
    {
        removeCurve(id);
        return;
    }
    const int bins = magnitudes.getNumSamples();
    const int channels = magnitudes.getNumChannels();
    // Mean over the channels of one bin. Bins past the end count as 0, which happens when the
    // frequency axis reaches beyond half the sample rate.
    auto average = [&](int bin)
    {
        if (bin >= bins)
            return 0.0f;
        float s = 0.0f;
        for (int c = 0; c < channels; ++c)
            s += magnitudes.getReadPointer(c)[bin];
        return s / float(channels);
    };
    Curve curve;
    const int n = std::max(0, getWidth());
    const double ratio = double(frequencyRange.end) / frequencyRange.start;
    int previousBin = -1;
    float largest = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const double f = frequencyRange.start * std::pow(ratio, double(i) / n);
        // Spreads the bins evenly up to just above half the rate: with 48000 Hz and 1024 bins,
        // 1000 Hz falls at 42.66 and uses bin 43. Bins never decrease from column to column, which
        // the peak search below depends on.
        const int bin = std::max(0, int(std::lround(f / (0.5 * rate + 1.0) * bins)));
        // Columns that share a bin make one point; bins skipped between points keep their peak.
        for (int b = std::max(previousBin + 1, 0); b < bin; ++b)
            largest = std::max(largest, average(b));
        // Common at low frequencies, where many columns fall on one bin. Nothing is lost, as the
        // loop above had no bins to visit.
        if (i > 0 && bin == previousBin)
            continue;
        // If column 200 used bin 50 and column 201 uses bin 53, the point shows the largest of
        // bins 51, 52 and 53, so a narrow peak between columns stays visible. The first point also
        // covers the bins below it.
        largest = std::max(largest, average(bin));
        curve.points.add({float(std::log10(f / frequencyRange.start) / std::log10(ratio)),
                          decibelY(largest, decibelRange.start, decibelRange.end)});
        largest = 0.0f;
        previousBin = bin;
    }
    curve.lineColour = lineColour;
    curve.fillColour = fillColour;
    curve.thickness = thickness;
    curve.fillBase = 0.0f;
    setCurve(id, curve);
    repaint();
}

void EqualizerCurveEditor::updateNyquistIndicator()
{
    // Without a known rate, or with the whole axis below half of it, there is nothing to mark and
    // the old curve is removed.
    if (sampleRate > 0.0 && frequencyRange.end > sampleRate / 2.0)
    {
        // The curve runs along the bottom up to half the sample rate and then steps to the top, so
        // filling from the bottom shades only what lies above it. At 32000 Hz on a 20 to 20000 Hz
        // axis the step is at about 0.97.
        const float xN = frequencyToX(float(sampleRate / 2.0));
        Curve curve;
        for (const auto p : {juce::Point<float>(0.0f, 0.0f), {xN, 0.0f}, {xN, 1.0f}, {1.0f, 1.0f}})
            curve.points.add(p);
        curve.lineColour = juce::Colours::transparentBlack;
        curve.fillColour = juce::Colour(0x33ff0000);
        curve.thickness = 1.5f;
        curve.fillBase = 0.0f;
        setCurve(nyquistCurveId, curve);
    }
    else
        removeCurve(nyquistCurveId);
    repaint();
}

void EqualizerCurveEditor::updateGrid()
{
    xGridPositions.clear();
    if (showFrequencyGrid && frequencyRange.start > 0.0f && frequencyRange.end > frequencyRange.start)
    {
        // Lines at 1 to 9 times each power of ten from 10 Hz up. An axis from 20 to 20000 Hz gets
        // 20 to 90, 100 to 900, 1000 to 9000 and 10000; the end frequency is left out.
        for (double decade = 10.0; decade < frequencyRange.end; decade *= 10.0)
            for (int k = 1; k <= 9; ++k)
            {
                const double f = decade * k;
                if (f >= frequencyRange.start && f < frequencyRange.end)
                    xGridPositions.push_back(frequencyToX(float(f)));
            }
    }
    yGridPositions.clear();
    // The step is a fraction of the height, and the lines at the very bottom and top are left out.
    // The marker count also bounds the loop when the step is tiny.
    if (gainGridStep > 0.0f && gainGridStep < 1.0f)
        for (int k = 1; k * gainGridStep < 1.0f && k < Axis::maximumMarkerCount; ++k)
            yGridPositions.push_back(k * gainGridStep);

    auto label = [](Axis* axis, velmor::types::Range<float> range, float step)
    {
        std::list<Axis::Marker> markers;
        // The bound reaches a full step beyond 1, so that rounding in k * step cannot drop the
        // label at the top.
        for (int k = 0; k * step < 1.0f + step && k < Axis::maximumMarkerCount; ++k)
        {
            const float position = k * step;
            markers.push_back({juce::String(std::lround(range.start + range.getLength() * position)), position});
        }
        axis->setCustomMarkers(markers);
    };
    // Labels are rounded to whole decibels, so a small range needs fewer of them: -3 to 3 dB in
    // sixths gives 1 dB steps, where twelfths would give 0.5 dB steps and repeat numbers.
    if (gainAxis != nullptr)
        label(gainAxis, gainRange, gainRange.end < 6.0f ? 1.0f / 6.0f : 1.0f / 12.0f);
    if (magnitudeAxis != nullptr)
        label(magnitudeAxis, magnitudeRange, magnitudeRange.start <= -90.0f ? 1.0f / 6.0f : 1.0f / 12.0f);
}

juce::String EqualizerCurveEditor::getFrequencyInfo(float frequency) const
{
    auto text = juce::String::formatted("%.1f Hz", double(frequency));
    // Nearest semitone relative to referenceFrequency, which counts as the A of octave 4. The
    // result means nothing for a frequency that is zero, negative or not finite, so the test below
    // checks the frequency as well.
    const auto n = std::lround(12.0 * std::log2(double(frequency) / referenceFrequency));
    if (std::isfinite(frequency) && frequency > 0.0f && n >= -48)
    {
        static const char* names[] = {"A", "Bb", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "Ab"};
        // Adding 48 keeps the remainder from going negative, hence the limit of -48 above. Adding
        // 57 makes the octave number change at C instead of A: nine semitones below the reference
        // gives name 39 % 12 = 3 and octave 48 / 12 = 4, so C4.
        text << " (" << names[(n + 48) % 12] << juce::String((n + 57) / 12) << ")";
    }
    return text;
}

void EqualizerCurveEditor::updateCursorText()
{
    const auto active = bands.find(activeBand);
    if (active == bands.end())
    {
        setCursorText({});
        return;
    }
    const auto& band = active->second;
    // The text follows whichever handle is active. For a handle that is neither the active band's
    // nor one of its auxiliary ones, the previous text stays.
    const int handle = getActiveHandleId();
    if (handle == activeBand)
    {
        if (band.type >= disabled)
            setCursorText({});
        else if (band.type == lowCut || band.type == highCut)
            setCursorText(getFrequencyInfo(band.frequency));
        else
            setCursorText(getFrequencyInfo(band.frequency) + juce::String::formatted(", %.1f dB", double(band.gain)));
    }
    else if (handle == lowerBandwidthHandle || handle == upperBandwidthHandle)
        setCursorText(formatTranslated("%.2f oct.", band.bandwidth));
    else if (handle == lowerSlopeHandle || handle == upperSlopeHandle)
        setCursorText(formatTranslated("%.1f dB / oct.", band.slope));
    else if (handle == resonanceHandle)
        setCursorText(formatTranslated("%.1f dB", band.resonance));
}

void EqualizerCurveEditor::resized()
{
    // Nine pixels as a fraction of the width, since handle positions are fractions too.
    handleSpread = getWidth() > 0 ? 9.0f / float(getWidth()) : 0.0f;
}

void EqualizerCurveEditor::colourChanged()
{
    CurveEditor::colourChanged();
    // The colours are stored inside the curves, so a repaint alone would keep the old ones.
    updateCurves();
}

void EqualizerCurveEditor::handlePositionChanged(int id, Handle& handle)
{
    if (bands.count(id) != 0)
    {
        // Works on a copy, so the listeners hear of the new values while the stored band is still
        // the old one. setBand then tells them again, unless one of them has already stored the
        // same band.
        auto copy = bands[id];
        copy.frequency = xToFrequency(handle.x);
        if (copy.type == notch || copy.type == bandPass || copy.type == lowCut || copy.type == highCut)
        {
            copy.gain = 0.0f;
            handle.y = (copy.type == lowCut || copy.type == highCut) ? 1.0f : 0.5f;
        }
        else
            copy.gain = yToGain(handle.y);
        tellListeners([&](Listener& l) { l.bandDefinitionChanged(this, id, copy); });
        setBand(id, copy);
        // Hands the rebuilt handle back to the caller, so that it sits where the band places it
        // and not where the mouse left it.
        if (handles.count(id) != 0)
            handle = handles[id];
        repaint();
        updateCursorText();
        return;
    }
    const auto active = bands.find(activeBand);
    // Handles of the owner carry no band values, and auxiliary ones mean nothing without an active
    // band.
    if (id >= firstOwnerHandle || active == bands.end())
        return;
    auto copy = active->second;
    const float F = copy.frequency;
    const bool upper = id == upperBandwidthHandle || id == upperSlopeHandle;
    // Takes off the spread that writeAuxiliaryHandles added, which leaves the frequency the handle
    // stands for.
    const float L = xToFrequency(handle.x + (upper ? -handleSpread : handleSpread));
    const float b = std::pow(2.0f, copy.bandwidth / 2.0f);
    const bool widthType = copy.type == peak || copy.type == notch || copy.type == bandPass;
    float E = F;
    // On types with a width the slope is measured from the band's edge on the handle's side, not
    // from its centre.
    if ((id == lowerSlopeHandle || id == upperSlopeHandle) && widthType)
        E = L > F ? F * b : F / b;
    // The distance as a ratio of at least 1. A handle pulled across the centre, or a slope handle
    // pulled inside the edge, stays at 1.
    float r = upper ? (L > F ? L / E : 1.0f) : (L < F ? E / L : 1.0f);
    r = std::max(1.0f, r);
    // With the band at 1000 Hz and the upper handle at 2000 Hz the ratio is 2, which gives 2
    // octaves.
    if (id == lowerBandwidthHandle || id == upperBandwidthHandle)
        copy.bandwidth = 2.0f * std::log2(r);
    else if (id == lowerSlopeHandle || id == upperSlopeHandle)
        copy.slope = 12.0f / std::max(0.0f, r - 1.0f);
    else if (id == resonanceHandle)
        copy.resonance = copy.gain >= 0.0f ? (yToGain(handle.y) - 4.0f * handleSpread) - copy.gain
                                           : copy.gain - (yToGain(handle.y) + 4.0f * handleSpread);
    // Copied because a listener may change activeBand or the map during the call; the iterator is
    // not used after it either.
    const int band = activeBand;
    tellListeners([&](Listener& l) { l.bandDefinitionChanged(this, band, copy); });
    setBand(band, copy);
    // Needed even after setBand, which returns early when the band has not changed, for instance
    // because a limit held the value. The dragged handle still has to go back to its place.
    updateHandles();
    if (handles.count(id) != 0)
        handle = handles[id];
    updateCursorText();
}

void EqualizerCurveEditor::handleFocusChanged(int id)
{
    // Such ids leave activeBand as it is, so losing the focus does not drop the active band.
    if (id < 0 || id > 8190)
    {
        updateCursorText();
        return;
    }
    if (id != activeBand && bands.count(id) != 0)
    {
        activeBand = id;
        tellListeners([&](Listener& l) { l.activeBandChanged(this, id); });
    }
    updateHandles();
    updateCurves();
    repaint();
    updateCursorText();
}

void EqualizerCurveEditor::handleDoubleClick(int id, Handle&)
{
    if (bands.count(id) != 0)
        tellListeners([&](Listener& l) { l.resetBand(this, id); });
}

void EqualizerCurveEditor::backGroundDoubleClick(juce::Point<float> const& point)
{
    const float f = xToFrequency(point.x), g = yToGain(point.y);
    // Only a request: no band is added unless a listener calls setBand.
    tellListeners([&](Listener& l) { l.newBandRequest(this, f, g); });
}

void EqualizerCurveEditor::getCursorInfoFromPoint(juce::Point<float> const& point, juce::String& text)
{
    text = getFrequencyInfo(xToFrequency(point.x)) + juce::String::formatted(", %.1f dB", double(yToGain(point.y)));
}

void EqualizerCurveEditor::mouseDown(juce::MouseEvent const& event)
{
    if (showKeyboard && event.position.y > float(getHeight() - keyboardHeight))
    {
        const auto active = bands.find(activeBand);
        if (active == bands.end() || getWidth() <= 0)
            return;
        const double f = xToFrequency(event.position.x / float(getWidth()));
        // Rounds to the nearest semitone, so with a reference of 440 Hz a click at 470 Hz selects
        // 466.16 Hz. This path skips the base class and stores nothing itself.
        const auto n = std::round(12.0 * std::log2(f / referenceFrequency));
        auto copy = active->second;
        copy.frequency = float(referenceFrequency * std::pow(2.0, (n + 48.0) / 12.0 - 4.0));
        const int band = activeBand;
        tellListeners([&](Listener& l) { l.bandDefinitionChanged(this, band, copy); });
        return;
    }
    // Runs first, so that if the click moves the focus, the snapshot below is taken from the newly
    // active band.
    CurveEditor::mouseDown(event);
    const auto active = bands.find(activeBand);
    bandSnapshot = active != bands.end() ? active->second : BandDefinition();
    const auto& mods = event.mods;
    // The right button, or Ctrl without Shift, asks for solo; Shift alone asks for bypass. A state
    // the band already has is not requested again.
    const bool solo = mods.isRightButtonDown() || (mods.isCtrlDown() && !mods.isShiftDown());
    const bool bypass = mods.isShiftDown() && !mods.isCtrlDown() && !mods.isRightButtonDown();
    if ((solo && !bandSnapshot.solo) || (bypass && !bandSnapshot.bypass))
        tellListeners([&](Listener& l) { l.bandModeChanged(this, solo, bypass); });
}

void EqualizerCurveEditor::mouseUp(juce::MouseEvent const& event)
{
    CurveEditor::mouseUp(event);
    const auto active = bands.find(activeBand);
    if (active == bands.end())
        return;
    // Asks the listeners to put back the flags from before the press, so solo and bypass last only
    // as long as the button is held.
    if (active->second.solo != bandSnapshot.solo || active->second.bypass != bandSnapshot.bypass)
    {
        const bool solo = bandSnapshot.solo, bypass = bandSnapshot.bypass;
        tellListeners([&](Listener& l) { l.bandModeChanged(this, solo, bypass); });
    }
}

void EqualizerCurveEditor::modifierKeysChanged(juce::ModifierKeys const& mods)
{
    // The curve editor's crosshair on Alt is left out here on purpose.
    const auto active = bands.find(activeBand);
    if (getDragState() != dragging || active == bands.end())
        return;
    // During a drag, Ctrl alone forces solo and Shift alone forces bypass. With both keys or
    // neither, both flags go back to the snapshot.
    const bool solo = mods.isCtrlDown() ? (mods.isShiftDown() ? bandSnapshot.solo : true) : bandSnapshot.solo;
    const bool bypass = mods.isCtrlDown() ? bandSnapshot.bypass : (mods.isShiftDown() ? true : bandSnapshot.bypass);
    if (solo != active->second.solo || bypass != active->second.bypass)
        tellListeners([&](Listener& l) { l.bandModeChanged(this, solo, bypass); });
}

void EqualizerCurveEditor::mouseWheelMove(juce::MouseEvent const& event, juce::MouseWheelDetails const& wheel)
{
    const auto active = bands.find(activeBand);
    if (active == bands.end())
        return;
    auto copy = active->second;
    const float dx = wheel.deltaX, dy = wheel.deltaY;
    switch (copy.type)
    {
    case lowShelf:
    case highShelf:
    case lowCut:
    case highCut:
    case tilt:
        if (!copy.fixedSlope)
            copy.slope += 6.0f * dy;
        break;
    case peak:
    case notch:
    case bandPass:
        if (event.mods.isCtrlDown())
            copy.slope += 6.0f * dy;
        else if (event.mods.isShiftDown())
            copy.gain += dy;
        else
        {
            copy.bandwidth += 0.5f * dy;
            copy.slope += 6.0f * dx;
        }
        break;
    default:
        break;
    }
    const int band = activeBand;
    // The two gesture calls enclose the change, so a listener can treat each wheel step as one
    // complete edit.
    tellListeners([&](Listener& l) { l.bandGestureChange(true, this, band); });
    tellListeners([&](Listener& l) { l.bandDefinitionChanged(this, band, copy); });
    tellListeners([&](Listener& l) { l.bandGestureChange(false, this, band); });
    setBand(band, copy);
    repaint();
}

void EqualizerCurveEditor::paint(juce::Graphics& g)
{
    CurveEditor::paint(g);
    if (showKeyboard)
        paintKeyboard(g);
}

void EqualizerCurveEditor::paintKeyboard(juce::Graphics& g)
{
    const float w = float(getWidth()), h = float(getHeight());
    const juce::Rectangle<float> strip(2.0f, h - 23.0f, w - 4.0f, 22.0f);
    g.setColour(findColour(backgroundColourId));
    g.fillRect(strip);
    const double fmin = frequencyRange.start, fmax = frequencyRange.end, a = referenceFrequency;
    if (!(fmin > 0.0) || !(fmax > fmin) || !(a > 0.0) || w <= 0.0f)
        return;
    const double span = std::log10(fmax / fmin);
    auto pixel = [&](double f) { return float(w * std::log10(f / fmin) / span); };
    // Octaves run from A to the next A, with octave 4 starting at the reference. For 20 to 20000
    // Hz and a reference of 440 Hz the loop runs from -1 to 9; keys beyond the strip are clipped
    // away.
    const int first = int(std::lround(12.0 * std::log2(fmin / a)) + 37) / 12;
    const int last = int(std::lround(12.0 * std::log2(fmax / a)) + 59) / 12;
    // Semitones of the white keys A B C D E F G above the octave's A; black keys follow all but B and E.
    static const int whiteSemitones[] = {0, 2, 3, 5, 7, 8, 10};
    const auto active = bands.find(activeBand);
    // Numbered like the keys below, 12 per octave with the reference at 48. Without a usable
    // frequency the smallest int is used, which matches no key.
    const int dotKey = active != bands.end() && active->second.frequency > 0.0f
                           ? int(std::lround(12.0 * std::log2(active->second.frequency / a))) + 48
                           : std::numeric_limits<int>::min();
    juce::Rectangle<float> dotKeyBounds;
    juce::Array<juce::Rectangle<float>> blackKeys;
    for (int o = first; o < last && o - first < 64; ++o)
    {
        const double octaveA = a * std::pow(2.0, o - 4);
        for (int k = 0; k < 7; ++k)
        {
            // White keys all take a seventh of an octave, shifted back by half a key so that the A
            // key is centred on its note: for 440 Hz it spans about 419 to 462 Hz.
            const double lo = octaveA / std::pow(2.0, 1.0 / 14.0) * std::pow(2.0, k / 7.0);
            const double hi = lo * std::pow(2.0, 1.0 / 7.0);
            const float x0 = pixel(lo), x1 = pixel(hi);
            const auto white = juce::Rectangle<float>(x0, strip.getY(), x1 - x0, strip.getHeight())
                                   .reduced(0.5f)
                                   .getIntersection(strip);
            g.setColour(juce::Colours::white);
            g.fillRect(white);
            if (12 * o + whiteSemitones[k] == dotKey)
                dotKeyBounds = white;
            if (k != 1 && k != 4) // none after B and E
            {
                // Starts at three quarters of the white key and is half as wide, so it straddles
                // the border to the next one.
                const float bx = x0 + 0.75f * (x1 - x0);
                const auto black = juce::Rectangle<float>(bx, strip.getY(), 0.5f * (x1 - x0), strip.getHeight() / 2.0f)
                                       .getIntersection(strip);
                if (12 * o + whiteSemitones[k] + 1 == dotKey)
                    dotKeyBounds = black;
                // Collected and drawn after the loop, because the next white key would otherwise
                // cover the right half.
                blackKeys.add(black);
            }
        }
    }
    g.setColour(juce::Colours::black);
    for (const auto& r : blackKeys)
        g.fillRect(r);
    const auto dotColour = active != bands.end() ? active->second.colour : juce::Colours::transparentBlack;
    // Stays empty without an active band or when its note lies outside the strip, and then no dot
    // is drawn.
    if (!dotKeyBounds.isEmpty())
    {
        g.setColour(dotColour);
        g.fillEllipse(dotKeyBounds.getCentreX() - 2.0f, dotKeyBounds.getBottom() - 4.0f - 2.0f, 4.0f, 4.0f);
    }
}

} // namespace velmor::audio

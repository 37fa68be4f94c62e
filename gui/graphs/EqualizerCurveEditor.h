#pragma once

#include "core/types/Range.h"
#include "dsp/blocks/IirCoefficients.h"
#include "dsp/signal/Signal32.h"
#include "gui/graphs/CurveEditor.h"

#include <map>
#include <vector>

namespace velmor::audio
{

/** A curve editor for parametric equalizer bands on a logarithmic frequency axis and a decibel
    gain axis. It turns bands into handles and draws each band's response and their sums; it
    never changes a parameter itself but tells its listeners what the user asked for, and the
    owner hands the resulting band back with setBand. */
class EqualizerCurveEditor : public CurveEditor
{
public:
    enum ColourIds
    {
        sumCurveColourId = 0x2001400,
        sumCurveFillColourId = 0x2001401
    };
    enum BandType
    {
        lowShelf = 0,
        peak = 1,
        highShelf = 2,
        lowCut = 3,
        notch = 4,
        bandPass = 5,
        highCut = 6,
        tilt = 7,
        disabled = 8
    };
    enum ResponseCurveSource
    {
        leftSum = 0,
        rightSum = 1,
        sideSum = 2,
        midSum = 3
    };
    enum CurveIds
    {
        activeBandCurveId = 0x1000,
        leftSumCurveId = 0x1001,
        rightSumCurveId = 0x1002,
        sideSumCurveId = 0x1003,
        midSumCurveId = 0x1004
    };
    enum AuxiliaryHandleIds
    {
        lowerBandwidthHandle = 0x2000,
        upperBandwidthHandle = 0x2001,
        lowerSlopeHandle = 0x2002,
        upperSlopeHandle = 0x2003,
        resonanceHandle = 0x2004,
        firstOwnerHandle = 0x2fff
    };

    struct BandDefinition
    {
        int type = peak;
        float frequency = 0.0f;
        float gain = 0.0f;
        float bandwidth = 1.0f;
        float slope = 12.0f;
        float resonance = 0.0f;
        int channelMode = 0;
        bool fixedSlope = false;
        juce::Colour colour{0xff000000};
        bool solo = false;
        bool bypass = false;

        bool operator==(BandDefinition const& o) const
        {
            return type == o.type && frequency == o.frequency && gain == o.gain && bandwidth == o.bandwidth &&
                   slope == o.slope && resonance == o.resonance && channelMode == o.channelMode &&
                   fixedSlope == o.fixedSlope && colour == o.colour && solo == o.solo && bypass == o.bypass;
        }
        bool operator!=(BandDefinition const& o) const { return !(*this == o); }
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void bandDefinitionChanged(EqualizerCurveEditor*, int, BandDefinition&) {}
        virtual void resetBand(EqualizerCurveEditor*, int) {}
        virtual void activeBandChanged(EqualizerCurveEditor*, int) {}
        virtual void newBandRequest(EqualizerCurveEditor*, float, float) {}
        virtual void bandModeChanged(EqualizerCurveEditor*, bool, bool) {}
        virtual void bandGestureChange(bool, EqualizerCurveEditor*, int) {}
    };

    EqualizerCurveEditor();

    /** Also registers the object with the curve editor when it listens to that too. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** An unchanged definition does nothing; the last argument has no effect. */
    void setBand(int id, BandDefinition const& band, bool = false);
    void removeBand(int id);
    void setSoloBandState(int id, bool solo);
    void setBypassBandState(int id, bool bypass);

    void updateHandles();
    void updateCurves();
    void updateSumCurve(ResponseCurveSource source, std::map<int, velmor::audio::Signal32> const& responses);
    /** Linear magnitudes, channels x bins from 0 Hz to half the sample rate; empty removes. */
    void setMagnitudesCurve(int id, velmor::audio::Signal32 const& magnitudes,
                            velmor::types::Range<float> const& decibelRange, double sampleRate,
                            juce::Colour const& lineColour, juce::Colour const& fillColour, float thickness);
    void updateGrid();
    void updateNyquistIndicator();

    juce::String getFrequencyInfo(float frequency) const;
    /** Rebuilds the text shown beside the dragged handle from the active band; editors of other
        panels replace it to show their own text. */
    virtual void updateCursorText();

    /** The second-order sections whose product is the band's drawn response. Without a known
        sample rate the designs use designSampleRate. */
    static std::vector<velmor::audio::IirCoefficients> getBandSections(BandDefinition const& band, double sampleRate);
    static constexpr double designSampleRate = 48000.0;
    /** The frequency of each pixel column, as the responses are evaluated. */
    std::vector<double> getColumnFrequencies() const;

    float frequencyToX(float frequency) const;
    float xToFrequency(float x) const;
    float gainToY(float gain) const;
    float yToGain(float y) const;

    std::map<int, BandDefinition> bands;
    int activeBand = -1;
    BandDefinition bandSnapshot;
    velmor::types::Range<float> frequencyRange{20.0f, 20000.0f};
    velmor::types::Range<float> gainRange{-10.0f, 10.0f};
    velmor::types::Range<float> magnitudeRange{-90.0f, 0.0f};
    double sampleRate = 0.0;
    Axis* frequencyAxis = nullptr;
    Axis* gainAxis = nullptr;
    Axis* magnitudeAxis = nullptr;
    bool topFilterMarkers = true;
    bool showResonanceHandle = false;
    bool showKeyboard = false;
    bool showFrequencyGrid = true;
    float referenceFrequency = 440.0f;
    float gainGridStep = 1.0f / 12.0f;
    int nyquistCurveId = 0xfff0;
    float handleSpread = 0.0f;

    void resized() override;
    void colourChanged() override;
    void mouseDown(juce::MouseEvent const&) override;
    void mouseUp(juce::MouseEvent const&) override;
    void mouseWheelMove(juce::MouseEvent const&, juce::MouseWheelDetails const&) override;
    void modifierKeysChanged(juce::ModifierKeys const&) override;
    void paint(juce::Graphics&) override;

    /** Height of the keyboard strip's clickable band along the bottom edge. */
    static constexpr int keyboardHeight = 24;

protected:
    void handlePositionChanged(int id, Handle& handle) override;
    void handleFocusChanged(int id) override;
    void handleDoubleClick(int id, Handle& handle) override;
    void backGroundDoubleClick(juce::Point<float> const& point) override;
    void getCursorInfoFromPoint(juce::Point<float> const& point, juce::String& text) override;
    /** The band's linear magnitude at each frequency, one channel; editors of processors that
        shape their bands otherwise replace it, so that the curves show what is heard. */
    virtual velmor::audio::Signal32 evaluateResponse(BandDefinition const& band,
                                                     std::vector<double> const& frequencies) const;

private:
    template <typename Call> void tellListeners(Call&& call);
    void writeBandHandle(int id, BandDefinition const& band);
    void writeAuxiliaryHandles();
    void setBandFlag(int id, bool BandDefinition::*flag, bool value);
    void paintKeyboard(juce::Graphics&);

    std::vector<Listener*> m_listeners;
};

} // namespace velmor::audio

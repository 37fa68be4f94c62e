// A gain plug-in for the hosting tests: one parameter ("gain", 0 to 1, default 1), three named
// programs and a state that holds the gain and a text, so that a restored state can be told apart
// from the default.

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
constexpr const char* stateTag = "ZELVANETESTGAIN";

struct Program
{
    const char* name;
    float gain;
};
// The program methods read their count, names and gains from this table, so a new row needs no
// other change. Each gain must lie within the parameter's range of 0 to 1.
constexpr Program programs[] = {{"Unity", 1.0f}, {"Half", 0.5f}, {"Quiet", 0.1f}};

class TestGainProcessor : public juce::AudioProcessor
{
public:
    TestGainProcessor()
        : AudioProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
        // The processor takes ownership of the parameter in addParameter; m_gain is only a pointer
        // to it and must not be deleted.
        addParameter(m_gain = new juce::AudioParameterFloat(juce::ParameterID("gain", 1), "Gain",
                                                            juce::NormalisableRange<float>(0.0f, 1.0f), 1.0f));
    }

    const juce::String getName() const override { return "Zelvane Test Gain"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override
    {
        // Input and output must match, but need not be stereo: mono to mono passes, mono to stereo
        // does not.
        return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet();
    }
    // The gain is read once for each block and applied without a ramp, so a change takes effect at
    // a block boundary.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.applyGain(m_gain->get()); }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

    int getNumPrograms() override { return int(std::size(programs)); }
    int getCurrentProgram() override { return m_program; }
    void setCurrentProgram(int index) override
    {
        // An index outside the table leaves both the program and the gain as they are.
        if (index < 0 || index >= getNumPrograms())
            return;
        m_program = index;
        // This call expects a normalised value. The range is linear from 0 to 1, so 0.5 is 0.5 in
        // both scales; with another range the gain would have to be converted first.
        m_gain->setValueNotifyingHost(programs[index].gain);
    }
    const juce::String getProgramName(int index) override
    {
        return index >= 0 && index < getNumPrograms() ? programs[index].name : "";
    }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& data) override
    {
        juce::XmlElement xml(stateTag);
        xml.setAttribute("gain", double(m_gain->get()));
        xml.setAttribute("note", m_note);
        copyXmlToBinary(xml, data);
    }

    // A state that is not ours changes nothing.
    void setStateInformation(const void* data, int size) override
    {
        // Data that does not hold JUCE's binary XML gives a null pointer. Both checks come before
        // the first assignment, so a foreign state cannot be taken over in part.
        const auto xml = getXmlFromBinary(data, size);
        if (xml == nullptr || !xml->hasTagName(stateTag))
            return;
        *m_gain = float(xml->getDoubleAttribute("gain", 1.0));
        m_note = xml->getStringAttribute("note");
    }

private:
    juce::AudioParameterFloat* m_gain = nullptr;
    // Only setStateInformation changes this text, so any other value shows that a state was
    // restored.
    juce::String m_note = "default";
    int m_program = 0;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller owns the new processor and deletes it.
    return new TestGainProcessor();
}

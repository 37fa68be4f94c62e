#pragma once

#include "core/properties/PropertyContainer.h"
#include "core/streams/InputStream.h"
#include "core/streams/OutputStream.h"
#include "core/types/ListenerList.h"
#include "core/ubf/UUID.h"
#include "dsp/processor/ProcessingInfo.h"
#include "dsp/processor/ProcessorParameter.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
class ProcessorUI;

/** The base of every audio processor.

    Call order: setFormat, setEstimatedBlockSize, optionally loadState, then process block by
    block (for processing kind 1 an analysis pass through analyze first); reset between
    streams, flush or reset and setProcessingPosition after a seek.

    Parameters are a flat list addressed by index and read and written as float; the concrete
    processor owns the parameter objects and appends them in its constructor, which fixes
    their indices. Parameter operations may come from another thread than process: values are
    atomic and picked up at the next block. Formats, loadState, reset and process must not
    overlap; a chain serialises them with its own lock.
*/
class BaseAudioProcessor : public PropertyContainer
{
public:
    /** Told about parameter changes, gestures, restored states and format changes, on the
        thread that made the change. Not owned; remove it before it is destroyed. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** value is the requested value (before limiting); sender is what the setter passed. */
        virtual void parameterChanged(int index, float value, void* sender) = 0;
        virtual void parameterStartGesture(int index) {}
        virtual void parameterEndGesture(int index) {}
        /** A state was restored with loadState. */
        virtual void settingsChanged() = 0;
        virtual void formatChanged(const AudioFormat& input, const AudioFormat& output) = 0;
    };

    /** Marks the custom-data section of a saved state. */
    static constexpr uint64_t customDataTag = 0x96A005EB045DD0AFull;

    BaseAudioProcessor() = default;
    ~BaseAudioProcessor() override;

    BaseAudioProcessor(const BaseAudioProcessor&) = delete;
    BaseAudioProcessor& operator=(const BaseAudioProcessor&) = delete;

    /** Stores the formats and tells the listeners when they differ from the stored ones.
        A derived processor returns false for formats it cannot handle. */
    virtual bool setFormat(const AudioFormat& input, const AudioFormat& output);
    virtual void setEstimatedBlockSize(int samples);
    virtual ProcessingInfo getProcessingInfo() const;
    virtual int getNumOfInputs() const;
    virtual int getNumOfOutputs() const;
    /** False: the processor returns as many channels as it receives. */
    virtual bool allowChannelCountChange() const;

    /** The parameter's float range; 0..0 for an empty entry. Throws std::out_of_range
        "Parameter index" for an index outside the list. */
    virtual void getParameterRange(int index, float& minimum, float& maximum) const;
    /** True for an index inside the list whose entry is not empty. */
    virtual bool hasParameter(int index) const;
    /** 0 for an empty entry; throws "Parameter index" outside the list. */
    virtual float getParameterValue(int index) const;
    /** Throws "Parameter index" outside the list. A change of at most half a unit of the last
        decimal place, or a value that is not finite, changes nothing and tells nobody. With
        notify, every listener gets parameterChanged with the requested value. */
    virtual void setParameterValue(int index, float value, void* sender, bool notify);
    /** Start gesture, setParameterValue(index, value, nullptr, true), end gesture. */
    virtual void setParameterValueAndNotifyAsGesture(int index, float value);
    /** Opens (true) or closes (false) a gesture on the parameter, as a control held for a while
        does; listeners are told only when the parameter's gesture state changes. False for an
        absent or unknown parameter and when nothing changed. */
    bool setParameterGesture(int index, bool active);
    /** Back to the default, as a gesture. */
    virtual void resetParameterValue(int index);
    /** The empty description for an index without a parameter; never throws. */
    virtual ParameterDescription getParameterDescription(int index) const;
    /** An empty text for an index without a parameter; never throws. */
    virtual std::string formatParameterValue(int index, float value) const;
    /** Entries in the list, empty ones included. */
    virtual int getNumOfParameters() const;

    /** Forgets all history, as for a new stream. */
    virtual void reset();
    /** Completes what the processor still holds. */
    virtual void flush();
    /** The source position of the next block, after a seek. */
    virtual void setProcessingPosition(int64_t position);

    /** One block. With bypass the caller wants the input passed through; the processor is
        still called so that its internal state follows the stream. May return fewer samples
        than it received, none included. The base hands the block to the many-input form. */
    virtual Signal32 process(const Signal32& input, bool bypass);
    /** The base copies the inputs to the outputs. */
    virtual void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass);
    /** One block of the analysis pass; last marks the final block. */
    virtual bool analyze(const Signal32& input, bool last);

    /** Writes the parameter values by index and, for processors with custom data, the data
        elements, at the stream's position. */
    virtual bool saveState(std::shared_ptr<files::OutputStream> stream);
    /** Reads a whole state first and applies it only when it is complete: a truncated or
        inconsistent state throws std::length_error and changes nothing. Returns false when
        applying a parameter raised std::out_of_range (the records before it stay applied). */
    virtual bool loadState(std::shared_ptr<files::InputStream> stream);

    virtual std::string getName() const;
    /** The class's m_uuid; the all-zero identifier for the base. */
    virtual UUID getUniqueIdentifier() const;
    virtual bool hasUserInterface() const;
    /** A new editor panel for this processor, or none. Shared, so that code without the
        panel class can hold and release it. */
    virtual std::shared_ptr<ProcessorUI> createUserInterface();
    virtual void setPaused(bool paused);
    virtual bool getPaused() const;

    /** Appends; a listener added twice is told twice. A listener may add or remove listeners
        while being told. */
    void addListener(Listener* listener);
    /** Removes every registration of the listener. */
    void removeListener(Listener* listener);

    const AudioFormat& getInputFormat() const { return m_inputFormat; }
    const AudioFormat& getOutputFormat() const { return m_outputFormat; }
    /** -1 until given. */
    int getEstimatedBlockSize() const { return m_estimatedBlockSize; }
    /** True for the whole of a loadState call; overrides of setParameterValue use it to skip
        coupled reactions while a state is restored. */
    bool isLoading() const { return m_loading; }
    /** For whoever applies a whole set of settings other than through loadState (a preset). */
    void setLoading(bool loading) { m_loading = loading; }
    /** Tells every listener that a whole set of settings was replaced. A processor whose
        parameters hold each other in bounds settles them once here, before telling. */
    virtual void notifySettingsChanged();

    /** The parameter list (entries may be null) and the listeners, for the editor framework. */
    const std::vector<ProcessorParameter*>& getParameters() const { return m_parameters; }
    std::vector<Listener*> getListeners() const { return m_listeners.getListeners(); }

protected:
    /** Appends a parameter (or an empty entry for nullptr); its index is the position. The
        processor owns the object and keeps it alive as long as itself. */
    void addParameter(ProcessorParameter* parameter);
    /** Empties an entry: the index stays counted, the object stays with its owner, and the
        processor contract treats it as absent. Throws "Parameter index" outside the list. */
    void makeParameterAbsent(int index);

    /** The parameter at index, null for an empty entry; throws "Parameter index" outside the
        list. */
    ProcessorParameter* parameterAt(int index) const;

    AudioFormat m_inputFormat;
    AudioFormat m_outputFormat;
    int m_estimatedBlockSize = -1;
    bool m_loading = false;
    bool m_paused = false;

private:
    std::vector<ProcessorParameter*> m_parameters;
    // Panels come and go on the message thread while the processing thread may be telling them.
    ListenerList<Listener, std::mutex> m_listeners;
};
} // namespace velmor::audio

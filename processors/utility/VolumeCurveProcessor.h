#pragma once

#include "core/properties/PropertyContainer.h"
#include "core/types/Range.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseCustomData.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "model/automation/AutomationCurve.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Multiplies the audio by a gain that follows a drawn curve over time. The points lie in the
    host's time line, in seconds, inside the processing range that the host gives as processor
    property 3; they are stored relative to that range ("AutomationCurve") and follow it when it
    changes. No parameters: the curve is the whole setting.

    The curve is edited on the message thread under a lock, and each edit hands processing a
    complete copy of the points through an atomic pointer; processing takes it over between
    blocks and passes its old copy back to be freed by the next edit, so it takes no lock and
    never allocates or frees. */
class VolumeCurveProcessor : public BaseAudioProcessor,
                             public BaseCustomData,
                             public PropertyContainer::Listener,
                             public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("VolumeCurveProcessor").type;
    static constexpr int processingRangeProperty = 3;
    static constexpr const char* elementName = "AutomationCurve";
    /** More points than this make a stored curve damaged. */
    static constexpr int maximumPoints = 100000;

    VolumeCurveProcessor();
    ~VolumeCurveProcessor() override;

    /** Refuses formats whose input and output differ in rate or speakers. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Back to the start of the processing range. */
    void reset() override;
    void setProcessingPosition(int64_t samples) override;
    Signal32 process(const Signal32& input, bool bypass) override;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override { return "Volume Curve"; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;

    void propertyChanged(int id, const Variant& value) override;
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    /** A damaged "AutomationCurve" element (a count that is negative, too large or more than
        its bytes hold, or a value that is not finite) changes nothing. */
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;

    /** The curve's points, times in seconds of the host's time line. */
    std::vector<AutomationPoint> getPoints() const;
    /** Replaces the points (sorted by time); processing takes them up at its next block. */
    void setPoints(std::vector<AutomationPoint> points);
    /** The processing range in seconds. */
    types::Range<double> getRange() const;
    double getPosition() const { return m_position.load(); }

private:
    /** The rate positions are counted in, or 0 without a usable format. */
    double sampleRate() const;
    /** Hands processing a copy of the current points (not from the processing thread). */
    void publishCurve();

    mutable std::mutex m_curveLock;
    AutomationCurve m_curve;
    types::Range<double> m_range{0.0, 0.0};
    // Copies on their way to processing and back; processing stores only into m_retired, and
    // only while it is empty.
    std::atomic<AutomationCurve::PointList*> m_incoming{nullptr};
    std::atomic<AutomationCurve::PointList*> m_retired{nullptr};
    // Processing's own copy of the points, and its working blocks.
    std::unique_ptr<AutomationCurve::PointList> m_renderPoints = std::make_unique<AutomationCurve::PointList>();
    std::vector<float> m_gains;
    Signal32 m_output;
    std::atomic<double> m_position{0.0};
};
} // namespace velmor::audio

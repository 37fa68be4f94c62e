/*
 * Multiplies audio by a gain curve whose points lie in seconds on the source's time line. Editing
 * works on m_curve and m_range under m_curveLock, and publishCurve passes a copy of the points on
 * through the atomic pointers m_incoming and m_retired, so the block-wise process neither locks
 * nor frees a list. That method renders one gain per sample from m_position and moves it on, while
 * reset and setProcessingPosition place it. A new processing range stretches the points with it,
 * and presets store positions relative to the range.
 */
#include "processors/utility/VolumeCurveProcessor.h"

#include "dsp/processor/SingleInputProcessing.h"
#include "processors/utility/VolumeCurveUI.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmor::audio
{
namespace
{
// Size of one stored point: a double for the position, then floats for the value, entry shape and
// exit shape.
constexpr int pointBytes = 8 + 4 + 4 + 4;

template <typename T> void putLittleEndian(std::vector<uint8_t>& bytes, T value)
{
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    uint64_t bits = 0;
    for (size_t k = 0; k < sizeof(T); ++k)
        bits |= static_cast<uint64_t>(raw[k]) << (8 * k); // host order to a number
    for (size_t k = 0; k < sizeof(T); ++k)
        bytes.push_back(static_cast<uint8_t>(bits >> (8 * k)));
}

template <typename T> T getLittleEndian(const uint8_t* bytes)
{
    uint64_t bits = 0;
    for (size_t k = 0; k < sizeof(T); ++k)
        bits |= static_cast<uint64_t>(bytes[k]) << (8 * k);
    uint8_t raw[sizeof(T)];
    for (size_t k = 0; k < sizeof(T); ++k)
        raw[k] = static_cast<uint8_t>(bits >> (8 * k));
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
}

// An empty or reversed range counts as one second, so callers can divide by the result.
double duration(const types::Range<double>& range)
{
    const double d = range.end - range.start;
    return d > 0.0 ? d : 1.0;
}
} // namespace

VolumeCurveProcessor::VolumeCurveProcessor()
{
    // A gain of 1.0 leaves the audio unchanged where the default applies.
    m_curve.setDefaultValue(1.0f);
    PropertyContainer::addListener(this);
    initializePresetHandling(this);
}

VolumeCurveProcessor::~VolumeCurveProcessor()
{
    // Unregistered first, so that no property change arrives during destruction. Lists still
    // waiting in either pointer have no other owner and are freed here.
    PropertyContainer::removeListener(this);
    delete m_incoming.exchange(nullptr);
    delete m_retired.exchange(nullptr);
}

void VolumeCurveProcessor::publishCurve()
{
    std::unique_ptr<AutomationCurve::PointList> copy;
    {
        // The lock covers the copying alone; the exchanges below work without it.
        const std::lock_guard<std::mutex> lock(m_curveLock);
        copy = std::make_unique<AutomationCurve::PointList>(*m_curve.getPoints());
    }
    // A copy processing has not taken yet is replaced; then the one it gave back is freed (in
    // this order, so that processing never waits with a new copy behind an uncollected old one).
    delete m_incoming.exchange(copy.release());
    delete m_retired.exchange(nullptr);
}

// Returns 0 when there is no usable format, which callers take to mean that samples cannot be
// turned into seconds.
double VolumeCurveProcessor::sampleRate() const
{
    const double rate = m_inputFormat.getSampleRate();
    return m_inputFormat.getNumChannels() > 0 && rate > 0.0 && std::isfinite(rate) ? rate : 0.0;
}

bool VolumeCurveProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    BaseAudioProcessor::setFormat(input, output);
    // The curve changes gain only, so a different output rate or speaker layout is refused.
    if (input.getSampleRate() != output.getSampleRate() || input.getSpeakers() != output.getSpeakers())
        return false;
    reset();
    return true;
}

void VolumeCurveProcessor::reset()
{
    m_position = getRange().start;
}

void VolumeCurveProcessor::setProcessingPosition(int64_t samples)
{
    const double rate = sampleRate();
    // Kept in seconds like the curve's points: sample 96000 at 48 kHz becomes 2.0.
    m_position = rate > 0.0 ? static_cast<double>(samples) / rate : 0.0;
}

types::Range<double> VolumeCurveProcessor::getRange() const
{
    const std::lock_guard<std::mutex> lock(m_curveLock);
    return m_range;
}

std::vector<AutomationPoint> VolumeCurveProcessor::getPoints() const
{
    const std::lock_guard<std::mutex> lock(m_curveLock);
    return *m_curve.getPoints();
}

void VolumeCurveProcessor::setPoints(std::vector<AutomationPoint> points)
{
    {
        const std::lock_guard<std::mutex> lock(m_curveLock);
        m_curve.setPoints(std::move(points));
    }
    // Outside the block above, because publishCurve takes the same mutex, and a std::mutex must
    // not be locked twice by one thread.
    publishCurve();
}

Signal32 VolumeCurveProcessor::process(const Signal32& input, bool bypass)
{
    const double rate = sampleRate();
    // Without a rate there is no time to follow the curve in: the audio passes.
    if (bypass || rate <= 0.0 || input.getNumSamples() == 0)
        return input;
    // A new list is taken when the previous one has been collected; storing over an uncollected
    // pointer would lose that list. Until then the block plays with the points it has, and the new
    // list waits in m_incoming.
    if (m_retired.load() == nullptr)
        if (auto* incoming = m_incoming.exchange(nullptr))
        {
            m_retired.store(m_renderPoints.release());
            m_renderPoints.reset(incoming);
        }
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    const double start = m_position.load();
    // The block's length in seconds: 480 samples at 48 kHz are 0.01 s. The next block starts where
    // this one ends.
    const double d = n / rate;
    // The buffer grows and never shrinks, so it stops allocating once the largest block has been
    // seen.
    if (m_gains.size() < static_cast<size_t>(n))
        m_gains.resize(static_cast<size_t>(n));
    AutomationCurve::render(*m_renderPoints, 1.0f, n, {start, start + d}, m_gains.data());
    m_output.ensureDimensions(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer(c);
        float* y = m_output.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            y[i] = x[i] * m_gains[static_cast<size_t>(i)];
    }
    m_position = start + d;
    return m_output;
}

void VolumeCurveProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

void VolumeCurveProcessor::propertyChanged(int id, const Variant&)
{
    if (id != processingRangeProperty)
        return;
    const auto samples = getProperty<types::Range<long long>>(processingRangeProperty, types::Range<long long>(0, 0));
    const double rate = sampleRate();
    // An empty range, or one that cannot be converted to seconds, leaves the curve as it is.
    if (samples.end <= samples.start || rate <= 0.0)
        return;
    const types::Range<double> range(static_cast<double>(samples.start) / rate,
                                     static_cast<double>(samples.end) / rate);
    {
        const std::lock_guard<std::mutex> lock(m_curveLock);
        // Each point keeps its relative place. Going from 0 to 2 s to 1 to 5 s gives a scale of 2,
        // and a point at 0.5 s moves to 0.5 * 2 + 1 = 2 s. This needs the old m_range, so that is
        // replaced last.
        const double scale = duration(range) / duration(m_range);
        auto points = *m_curve.getPoints();
        for (auto& p : points)
            p.position = (p.position - m_range.start) * scale + range.start;
        m_curve.setPoints(std::move(points));
        m_range = range;
    }
    publishCurve();
    // Called after the lock is released, so a listener may call getPoints or getRange, which lock
    // it again.
    for (auto* listener : getListeners())
        listener->settingsChanged();
}

void VolumeCurveProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    std::vector<uint8_t> bytes;
    {
        const std::lock_guard<std::mutex> lock(m_curveLock);
        const auto list = m_curve.getPoints();
        const auto& points = *list;
        const double d = duration(m_range);
        // The count leads, and the points follow at 20 bytes each, so three points take 64 bytes.
        putLittleEndian<int32_t>(bytes, static_cast<int32_t>(points.size()));
        for (const auto& p : points)
        {
            // Stored as a fraction of the range: a point at 15 s in 10 to 20 s is written as 0.5,
            // and loading it into 0 to 4 s puts it at 2 s.
            putLittleEndian<double>(bytes, (p.position - m_range.start) / d);
            putLittleEndian<float>(bytes, p.value);
            putLittleEndian<float>(bytes, p.entryShape);
            putLittleEndian<float>(bytes, p.exitShape);
        }
    }
    elements.emplace_back(elementName, bytes.data(), static_cast<int>(bytes.size()));
}

void VolumeCurveProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    // Checked whole before anything changes.
    std::vector<AutomationPoint> points;
    const types::Range<double> range = getRange();
    const double d = duration(range);
    for (const auto& element : elements)
    {
        if (element.getName() != elementName || !element.getData())
            continue;
        auto& stream = *element.getData();
        const long long available = stream.getLength() - stream.getPosition();
        if (available < 4)
            return;
        // The buffer is capped at what maximumPoints can fill, however long the stream claims to
        // be.
        std::vector<uint8_t> bytes(
            static_cast<size_t>(std::min<long long>(available, 4 + 1LL * maximumPoints * pointBytes)));
        const int got = stream.read(bytes.data(), static_cast<int>(bytes.size()));
        if (got < 4)
            return;
        const int32_t count = getLittleEndian<int32_t>(bytes.data());
        // The count must fit the bytes actually read. The sum is done in 64 bits, so a large count
        // cannot overflow it.
        if (count < 0 || count > maximumPoints || 4LL + 1LL * count * pointBytes > got)
            return;
        for (int32_t k = 0; k < count; ++k)
        {
            const uint8_t* at = bytes.data() + 4 + static_cast<size_t>(k) * pointBytes;
            AutomationPoint p;
            const double position = getLittleEndian<double>(at);
            p.value = getLittleEndian<float>(at + 8);
            p.entryShape = getLittleEndian<float>(at + 12);
            p.exitShape = getLittleEndian<float>(at + 16);
            // One value that is not finite rejects the whole load, and the current curve stays.
            if (!std::isfinite(position) || !std::isfinite(p.value) || !std::isfinite(p.entryShape) ||
                !std::isfinite(p.exitShape))
                return;
            p.position = position * d + range.start;
            points.push_back(p);
        }
    }
    // If no element carried the expected name, the list is empty here and the curve loses its
    // points.
    setPoints(std::move(points));
}

std::shared_ptr<ProcessorUI> VolumeCurveProcessor::createUserInterface()
{
    return std::make_shared<VolumeCurveUI>(this);
}
} // namespace velmor::audio

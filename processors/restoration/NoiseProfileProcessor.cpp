/*
 * Moves a noise histogram between the de-noiser, stored data elements and profile files, and hands
 * a panel the two signals it draws. The savers reach the histogram through withEstimator, and the
 * loaders check a candidate before setNoiseHistogram or loadHistogramFromStream replaces the
 * current one. An element takes one of two forms, the histogram's own stream or its rate with mean
 * magnitudes, and the add and apply method of each form must agree on the byte layout. A file is
 * parsed once as a check, then rewound and parsed again to install it.
 */
#include "processors/restoration/NoiseProfileProcessor.h"

#include "core/files/File.h"
#include "core/localization/Translator.h"
#include "core/streams/AtomicFileWriter.h"
#include "core/streams/FileStream.h"
#include "core/streams/MemoryStream.h"
#include "dsp/effects/EffectTools.h"
#include "dsp/processor/SingleInputProcessing.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace velmor::audio
{
using localization::translate;

namespace
{
// An installed histogram whose counts are all zero is treated like a missing one, so callers need
// no separate null test.
bool hasCounts(const NoiseHistogram* histogram)
{
    if (histogram == nullptr)
        return false;
    for (const int32_t count : histogram->counts)
        if (count != 0)
            return true;
    return false;
}

/** A float64 rate, then channels, bins and each channel's float32 magnitudes; the magnitudes are
    checked against the profile limits and must end the element. Throws NoiseProfileError. */
Signal32 readMagnitudes(const ProcessorDataElement& element, double& rate)
{
    auto& data = *element.getData();
    data.setPosition(0);
    // The rate is tested before the signal is touched, and a short read is caught first, so the
    // plausibility test sees only a rate that was read in full.
    if (data.read(&rate, sizeof(rate)) != static_cast<int>(sizeof(rate)) ||
        !NoiseProfileProcessor::isPlausibleProfileRate(rate))
        throw NoiseProfileError(translate("The noise profile is damaged"));
    // The signal is read through a copy of the element, while the end test below asks data for its
    // position. That test works only as long as the copy reads from the same stream, starting
    // right after the rate.
    ProcessorDataElement copy(element);
    Signal32 magnitudes;
    try
    {
        magnitudes = copy.readSignal();
    }
    catch (const std::length_error&)
    {
        // Turned into NoiseProfileError so that applyMagnitudesElement has a single exception type
        // to treat as a damaged element.
        throw NoiseProfileError(translate("The noise profile is damaged"));
    }
    if (magnitudes.getNumChannels() < 1 || magnitudes.getNumChannels() > NoiseHistogram::maxChannels ||
        magnitudes.getNumSamples() < 1 || magnitudes.getNumSamples() > NoiseHistogram::maxBins ||
        data.getPosition() != data.getLength())
        throw NoiseProfileError(translate("The noise profile is damaged"));
    for (int c = 0; c < magnitudes.getNumChannels(); ++c)
        for (int b = 0; b < magnitudes.getNumSamples(); ++b)
        {
            const float m = magnitudes.getReadPointer(c)[b];
            // The finite test is needed beside the sign test: NaN compares false with everything,
            // so m < 0.0f alone would let it through.
            if (!std::isfinite(m) || m < 0.0f)
                throw NoiseProfileError(translate("The noise profile is damaged"));
        }
    return magnitudes;
}
} // namespace

bool NoiseProfileProcessor::isPlausibleProfileRate(double rate)
{
    // Both limits apply: 49.9 fails the lower one even if the effects could use it, and NaN fails
    // because its comparison with lowestProfileRate is false.
    return effects::isUsableSampleRate(rate) && rate >= lowestProfileRate;
}

NoiseProfileProcessor::NoiseProfileProcessor() = default;
NoiseProfileProcessor::~NoiseProfileProcessor() = default;

void NoiseProfileProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

Zuvazero::NoiseProfileMode NoiseProfileProcessor::currentProfileMode() const
{
    // Rounds before the cast, because a cast alone cuts the fraction off: a parameter that arrives
    // as 1.9999 has to give mode 2, not 1.
    return static_cast<NoiseProfileMode>(static_cast<int>(std::nearbyint(getParameterValue(noiseProfileMode))));
}

bool NoiseProfileProcessor::hasNoiseProfile() const
{
    return withEstimator([](const NoiseEstimator& estimator) { return hasCounts(estimator.histogram.get()); });
}

std::unique_ptr<NoiseHistogram> NoiseProfileProcessor::copyNoiseProfile() const
{
    // The caller gets a histogram of its own, built while the estimator is held. Unlike
    // hasNoiseProfile, this doesn't look at the counts, so a histogram with nothing counted is
    // still copied.
    return withEstimator(
        [](const NoiseEstimator& estimator) -> std::unique_ptr<NoiseHistogram>
        {
            if (!estimator.histogram)
                return nullptr;
            return std::make_unique<NoiseHistogram>(*estimator.histogram);
        });
}

void NoiseProfileProcessor::addHistogramElement(std::vector<ProcessorDataElement>& elements) const
{
    withEstimator(
        [&](const NoiseEstimator& estimator)
        {
            // Without counts no element is added, so the list stays as the caller passed it.
            if (!hasCounts(estimator.histogram.get()))
                return;
            ProcessorDataElement element(histogramElement);
            estimator.histogram->writeStateToStream(element.getData().get());
            // Writing leaves the position at the end; rewinding lets the next reader start at the
            // first byte.
            element.getData()->setPosition(0);
            elements.push_back(element);
        });
}

void NoiseProfileProcessor::addMagnitudesElement(std::vector<ProcessorDataElement>& elements) const
{
    withEstimator(
        [&](const NoiseEstimator& estimator)
        {
            if (!hasCounts(estimator.histogram.get()))
                return;
            // The rate the histogram was made at, so that it is mapped right at any other rate.
            const Signal32 magnitudes = estimator.histogram->getMeanMagnitudes();
            ProcessorDataElement element(magnitudesElement);
            auto& data = *element.getData();
            const double rate = estimator.histogram->sampleRate;
            // The order here is the one readMagnitudes expects: the 8-byte rate, two 4-byte
            // counts, then each channel's floats in turn. With 2 channels of 1025 bins that is 8 +
            // 8 + 2 * 1025 * 4 = 8216 bytes, and a single byte more would make the reader refuse
            // the element.
            data.write(&rate, sizeof(rate));
            const int32_t channels = magnitudes.getNumChannels();
            const int32_t bins = magnitudes.getNumSamples();
            data.write(&channels, sizeof(channels));
            data.write(&bins, sizeof(bins));
            for (int c = 0; c < channels; ++c)
                data.write(magnitudes.getReadPointer(c), bins * static_cast<int>(sizeof(float)));
            data.setPosition(0);
            elements.push_back(element);
        });
}

void NoiseProfileProcessor::applyHistogramElement(const ProcessorDataElement& element)
{
    auto& data = *element.getData();
    data.setPosition(0);
    try
    {
        // The candidate is built apart from the installed histogram. Leftover bytes, an
        // implausible rate or a NoiseProfileError drop it before setNoiseHistogram is reached, so
        // the current profile stays.
        auto histogram = std::make_unique<NoiseHistogram>(&data);
        if (data.getPosition() != data.getLength() || !isPlausibleProfileRate(histogram->sampleRate))
            return;
        setNoiseHistogram(std::move(histogram));
    }
    catch (const NoiseProfileError&)
    {
    }
}

void NoiseProfileProcessor::applyMagnitudesElement(const ProcessorDataElement& element)
{
    try
    {
        // Set by readMagnitudes along with the result; the histogram needs it because the bins
        // mean nothing without the rate they were made at.
        double rate = 0.0;
        const Signal32 magnitudes = readMagnitudes(element, rate);
        setNoiseHistogram(std::make_unique<NoiseHistogram>(magnitudes, rate));
    }
    catch (const NoiseProfileError&)
    {
    }
}

bool NoiseProfileProcessor::loadProfileFile(const files::File& file, std::string& error)
{
    error.clear();
    // Builds the full message around a reason and returns false, so that each refusal below can be
    // a single return statement.
    const auto refused = [&](const std::string& reason)
    {
        // The name without its folder, as the user picked it.
        const auto slash = file.getPath().find_last_of('/');
        const std::string name = slash == std::string::npos ? file.getPath() : file.getPath().substr(slash + 1);
        error = translate("The file ") + name + translate(" does not seem to be a valid noise profile file.") + " " +
                reason;
        return false;
    };
    files::FileStream stream;
    if (!stream.open(file, files::FileStream::FileAccess::Read, files::FileStream::FileOpenMode::OpenExisting))
        return refused(translate("It cannot be opened."));
    // The whole profile is checked first, its end included, so that nothing is installed from a
    // file with anything after it.
    try
    {
        const auto profile = NoiseProfile::read(stream);
        // A profile can come without a histogram, and then there is no rate to check.
        if (profile.histogram && !isPlausibleProfileRate(profile.histogram->sampleRate))
            return refused(translate("The noise profile is damaged") + ": " +
                           translate("its sample rate is impossible"));
        if (stream.getPosition() != stream.getLength())
            return refused(translate("The noise profile is damaged") + ": " +
                           translate("it is longer than its sizes say"));
    }
    catch (const NoiseProfileError& failure)
    {
        return refused(failure.what());
    }
    // The check above has moved the stream to its end, so it must go back to 0 before the second
    // pass. This pass is the one that installs, and if it fails the reason comes from
    // getProfileError, not from an exception.
    if (!stream.setPosition(0) || !loadHistogramFromStream(&stream))
        return refused(getProfileError());
    return true;
}

bool NoiseProfileProcessor::saveProfileFile(const files::File& file, std::string& error) const
{
    error.clear();
    // The profile is gathered in memory first, so the estimator is held only while the histogram
    // is serialised and not during the slower disk work.
    files::MemoryStream content;
    {
        const uint64_t tag = NoiseProfile::histogramTag;
        content.write(&tag, sizeof(tag));
        withEstimator(
            [&](const NoiseEstimator& estimator)
            {
                // With no histogram the content is the 8-byte tag alone, and the save still goes
                // ahead.
                if (estimator.histogram)
                    estimator.histogram->writeStateToStream(&content);
            });
    }
    try
    {
        files::AtomicFileWriter writer(file);
        const auto bytes = content.getLength();
        content.setPosition(0);
        std::vector<char> buffer(static_cast<size_t>(bytes));
        // This exception is caught at the end of the method, where its text becomes the last part
        // of the translated error.
        if (bytes > 0 && content.read(buffer.data(), static_cast<int>(bytes)) != static_cast<int>(bytes))
            throw std::runtime_error("memory");
        if (bytes > 0 && writer.getStream()->write(buffer.data(), static_cast<int>(bytes)) != static_cast<int>(bytes))
        {
            error = translate("Unable to write noise profile to ") + file.getPath();
            return false;
        }
        // Reached only after every byte has been written. The earlier return on a short write
        // leaves the writer uncommitted, so the old file isn't replaced by a partial one.
        if (!writer.commit())
        {
            error = translate("Unable to write noise profile to ") + file.getPath() + ": " + writer.getError();
            return false;
        }
    }
    catch (const std::exception& failure)
    {
        error = translate("Unable to write noise profile to ") + file.getPath() + ": " + failure.what();
        return false;
    }
    return true;
}

bool NoiseProfileProcessor::tryGetDisplay(Signal32& spectrum, Signal32& thresholds) const
{
    // Trying the lock instead of waiting keeps a display from stalling behind processing. Both
    // signals are then taken under one hold, so they belong together, and as the mutex is
    // recursive a getter may lock it again on this thread.
    std::unique_lock<std::recursive_mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    spectrum = getInputEnvelope();
    thresholds = getCurrentNoiseThresholds();
    return true;
}
} // namespace velmor::audio

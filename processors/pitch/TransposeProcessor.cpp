#include "processors/pitch/TransposeProcessor.h"

#include "core/localization/Translator.h"
#include "dsp/processor/SingleInputProcessing.h"
#include "dsp/signal/WriteZeros.h"
#include "processors/pitch/TransposeUI.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::audio
{
TransposeProcessor::TransposeProcessor()
    : m_stretcher(std::make_shared<TimeScaleModification>()), m_resampler(std::make_shared<SampleRateConversion>()),
      m_formants(std::make_shared<FormantScaling>())
{
    m_interval.initialize("Interval", "", -12, 12, 0, 0);
    m_direction.initialize("Direction", "", {localization::translate("Up"), localization::translate("Down")}, up);
    m_fineTuning.initialize("FineTuning", "cents", -100.0f, 100.0f, 0.0f, 1);
    m_maintainDuration.initialize("MaintainDuration", "", true);
    m_maintainTimbre.initialize("MaintainTimbre", "", true);
    m_timbreSmoothing.initialize("TimbreSmoothing", "Hz", 50.0f, 2000.0f, 500.0f, 1);
    addParameter(&m_interval);
    addParameter(&m_direction);
    addParameter(&m_fineTuning);
    addParameter(&m_maintainDuration);
    addParameter(&m_maintainTimbre);
    addParameter(&m_timbreSmoothing);
    // Switching the order restarts the stretcher, whose first frame upward makes several hops at
    // once: they come over the next calls instead.
    m_stretcher->setPaced(true);
    initializePresetHandling(this);
}

TransposeProcessor::~TransposeProcessor() = default;

float TransposeProcessor::getSemitones() const
{
    const int interval = m_interval.getValue();
    const float sign = m_direction.getValue() != up ? -1.0f : 1.0f;
    return sign * static_cast<float>(interval) + m_fineTuning.getValue() / 100.0f;
}

float TransposeProcessor::getPitchPercent() const
{
    return 100.0f * std::exp2(getSemitones() / 12.0f);
}

void TransposeProcessor::forwardParameters()
{
    const float p = getPitchPercent();
    m_stretcher->setParameterValue(TimeScaleModification::timeScaleFactor, m_maintainDuration.getValue() ? p : 100.0f,
                                   nullptr, true);
    m_formants->setParameterValue(FormantScaling::formantScaling, m_maintainTimbre.getValue() ? p : 100.0f, nullptr,
                                  true);
    m_resampler->setParameterValue(SampleRateConversion::pitchScaleIndex, p, nullptr, true);
    m_formants->setParameterValue(FormantScaling::smoothingWidth, m_timbreSmoothing.getValue(), nullptr, true);
}

void TransposeProcessor::setParameterValue(int index, float value, void* sender, bool notify)
{
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
    forwardParameters();
}

void TransposeProcessor::resetParameterValue(int index)
{
    BaseAudioProcessor::resetParameterValue(index);
    forwardParameters();
}

bool TransposeProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const bool result = BaseAudioProcessor::setFormat(input, output);
    m_stretcher->setFormat(input, output);
    m_resampler->setFormat(input, output);
    m_formants->setFormat(input, output);
    // Room for what is held back and a long block behind it.
    const int room = 2 * m_formants->getHopSize() + 16384;
    m_evenQueue.reserve(input.getNumChannels(), room);
    m_evened.ensureDimensions(input.getNumChannels(), room);
    writeZeros(m_evened);
    m_evened.ensureDimensions(input.getNumChannels(), 0);
    m_resampler->setParameterValue(SampleRateConversion::linearInterpolationIndex, 1.0f, nullptr, true);
    m_resampler->setParameterValue(SampleRateConversion::cutOffScalingIndex, 95.0f, nullptr, true);
    forwardParameters();
    return result;
}

ProcessingInfo TransposeProcessor::getProcessingInfo() const
{
    const auto stretcher = m_stretcher->getProcessingInfo();
    const auto resampler = m_resampler->getProcessingInfo();
    const auto formants = m_formants->getProcessingInfo();
    ProcessingInfo info;
    // The formant scaler delays the signal too whenever it runs.
    const int formantDelay = m_maintainTimbre.getValue() ? formants.processingDelay : 0;
    if (m_maintainDuration.getValue())
    {
        info.processingDelay = formantDelay + 2 * resampler.processingDelay + stretcher.processingDelay;
        info.latency = resampler.latency + stretcher.latency + formants.latency;
        info.lengthRatio = 1.0;
    }
    else
    {
        info.processingDelay = formantDelay + 2 * resampler.processingDelay;
        info.latency = resampler.latency + formants.latency;
        info.lengthRatio = static_cast<double>(1.0f / std::exp2(getSemitones() / 12.0f));
    }
    return info;
}

void TransposeProcessor::reset()
{
    m_stretcher->reset();
    m_resampler->reset();
    m_formants->reset();
    m_evenQueue.clear();
}

const Signal32& TransposeProcessor::evenOut(const Signal32& shaped, int n)
{
    // The formant scaler returns whole hops: with calls shorter than a hop, one call in several
    // would carry a hop's worth of stretching and resampling. Up to half a hop is held back
    // instead, so that each call hands on about as much as came in; the samples are the same.
    const int held = static_cast<int>(m_evenQueue.getNumSamples());
    const int available = held + shaped.getNumSamples();
    const int release = std::min(available, std::max(n, available - m_formants->getHopSize() / 2));
    if (held == 0 && release == shaped.getNumSamples())
        return shaped;
    m_evenQueue.add(shaped);
    m_evened.ensureDimensions(shaped.getNumChannels(), release);
    if (release > 0)
        m_evenQueue.get(m_evened);
    return m_evened;
}

Signal32 TransposeProcessor::process(const Signal32& input, bool bypass)
{
    if (bypass)
        return input;
    Signal32 block = input;
    if (m_maintainTimbre.getValue())
        block = evenOut(m_formants->process(block, false), input.getNumSamples());
    else if (m_evenQueue.getNumSamples() > 0)
        block = evenOut(block, std::numeric_limits<int>::max());
    // Upward the stretcher takes the input before it is resampled: stretching the resampled,
    // faster material loses level to the frames whose phases do not fit.
    const bool stretchFirst = m_maintainDuration.getValue() && getSemitones() > 0.0f;
    if (stretchFirst != m_stretchedFirst)
    {
        // The stretcher's frames belong to the other order. The resampler holds only a few
        // samples at the same rate either way, so it goes on without a gap.
        m_stretcher->reset();
        m_stretchedFirst = stretchFirst;
    }
    if (stretchFirst)
        block = m_stretcher->process(block, false);
    block = m_resampler->process(block, false);
    if (m_maintainDuration.getValue() && !stretchFirst)
        block = m_stretcher->process(block, false);
    return block;
}

void TransposeProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

std::string TransposeProcessor::getName() const
{
    return "Transpose";
}

std::shared_ptr<ProcessorUI> TransposeProcessor::createUserInterface()
{
    return std::make_shared<TransposeUI>(this);
}
} // namespace velmor::audio

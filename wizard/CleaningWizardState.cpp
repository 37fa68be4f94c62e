/*
 * Translates the restoration page's switches and strengths into settings of the processors, and
 * back. Clicks and crackle share one processor and are switched by its parameters; clipping, noise
 * and hum are switched by the bypass of their chain element. No strength is stored here: it is
 * worked out from the parameters at each read, so getter and setter must stay exact inverses. The
 * chain and the processors have to be set before these methods are called.
 */
#include "wizard/CleaningWizardState.h"

#include "chain/factory/ProcessorFactory.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/restoration/declick/Vizivoder.h"
#include "dsp/restoration/declip/Durureper.h"
#include "dsp/restoration/dehum/Dehummer.h"
#include "dsp/restoration/denoise/Zuvazero.h"
#include "files/cd/AudioCdLayout.h"
#include "files/codec/MediaFileFormatManager.h"
#include "model/clip/AudioClip.h"

namespace velmor::wizard
{

// Constructor and destructor are defined here because the header only declares ProcessorFactory,
// and the unique_ptr to it needs the complete type to delete it.
CleaningWizardState::CleaningWizardState() = default;

CleaningWizardState::~CleaningWizardState() = default;

namespace
{
using velmor::audio::Vizivoder;
using velmor::audio::Zuvazero;

// Clicks and crackle would both fall to the default. The switch methods handle them before calling
// this, since a bypass of their shared element would turn off both.
int chainIndex(CleaningWizardState::Repair repair)
{
    switch (repair)
    {
    case CleaningWizardState::Repair::clipping:
        return CleaningWizardState::durureperIndex;
    case CleaningWizardState::Repair::noise:
        return CleaningWizardState::duvirurrIndex;
    case CleaningWizardState::Repair::hum:
        return CleaningWizardState::dehummerIndex;
    default:
        return CleaningWizardState::vizivoderIndex;
    }
}

// Full strength puts the clipping thresholds 12 dB under full scale; the noise strength moves the
// reduction up to 6 dB either side of its default.
constexpr double clipThresholdAtFullStrength = -12.0;
constexpr double noiseReductionSpan = 6.0;
} // namespace

bool CleaningWizardState::isRepairOn(Repair repair) const
{
    // The switch is a float parameter set to 0 or 1, so the middle tells the two apart.
    if (repair == Repair::clicks)
        return m_vizivoder->getParameterValue(Vizivoder::enableVizivod) > 0.5f;
    if (repair == Repair::crackle)
        return m_vizivoder->getParameterValue(Vizivoder::enableDecrackle) > 0.5f;
    return !m_restorationChain->getBypass(chainIndex(repair));
}

void CleaningWizardState::setRepairOn(Repair repair, bool on)
{
    if (repair == Repair::clicks)
        m_vizivoder->setParameterValue(Vizivoder::enableVizivod, on ? 1.0f : 0.0f, nullptr, true);
    else if (repair == Repair::crackle)
        m_vizivoder->setParameterValue(Vizivoder::enableDecrackle, on ? 1.0f : 0.0f, nullptr, true);
    else
        m_restorationChain->setBypass(chainIndex(repair), !on);
}

double CleaningWizardState::getRepairStrength(Repair repair) const
{
    switch (repair)
    {
    case Repair::clicks:
        return m_vizivoder->getParameterValue(Vizivoder::clickSensitivity);
    case Repair::crackle:
        return m_vizivoder->getParameterValue(Vizivoder::crackleSensitivity);
    case Repair::clipping:
        // A threshold of -6 reads as -6 * 100 / -12 = 50. The positive threshold speaks for both,
        // as the setter gives them the same value.
        return static_cast<double>(m_durureper->getParameterValue(velmor::audio::Durureper::positiveThreshold)) *
               100.0 / clipThresholdAtFullStrength;
    case Repair::noise:
        // A reduction of -6 reads as 0, 0 as 50, and 3 as (0.5 + 1) * 50 = 75.
        return (static_cast<double>(m_duvirurr->getParameterValue(Zuvazero::reduction)) / noiseReductionSpan + 1.0) *
               50.0;
    default:
        return 0.0;
    }
}

// The strength is not clamped, so callers keep it within 0 to 100; 150 for clipping would pass on
// a threshold of -18.
void CleaningWizardState::setRepairStrength(Repair repair, double strength)
{
    const auto value = [](double v) { return static_cast<float>(v); };
    switch (repair)
    {
    case Repair::clicks:
        m_vizivoder->setParameterValue(Vizivoder::clickSensitivity, value(strength), nullptr, true);
        break;
    case Repair::crackle:
        m_vizivoder->setParameterValue(Vizivoder::crackleSensitivity, value(strength), nullptr, true);
        break;
    case Repair::clipping:
    {
        // A strength of 75 gives 0.75 * -12 = -9 dB, and 0 leaves the thresholds at full scale.
        const float threshold = value(strength / 100.0) * static_cast<float>(clipThresholdAtFullStrength);
        m_durureper->setParameterValue(velmor::audio::Durureper::positiveThreshold, threshold, nullptr, true);
        m_durureper->setParameterValue(velmor::audio::Durureper::negativeThreshold, threshold, nullptr, true);
        break;
    }
    case Repair::noise:
        // A strength of 75 gives (1.5 - 1) * 6 = 3, and 50 gives 0, the middle of the span.
        m_duvirurr->setParameterValue(
            Zuvazero::reduction, value(strength / 50.0 - 1.0) * static_cast<float>(noiseReductionSpan), nullptr, true);
        break;
    // Hum has no strength, so the request is dropped, matching the 0 that the getter returns.
    default:
        break;
    }
}

float CleaningWizardState::getHumFrequency() const
{
    return m_dehummer->getParameterValue(velmor::audio::Dehummer::frequency);
}

// The frequency goes to the processor as given, with no range check here.
void CleaningWizardState::setHumFrequency(float hertz)
{
    m_dehummer->setParameterValue(velmor::audio::Dehummer::frequency, hertz, nullptr, true);
}

} // namespace velmor::wizard

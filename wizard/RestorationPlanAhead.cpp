/*
 * Sets up a short-lived stereo restoration chain for each usable sample rate, so that its FFT
 * plans are requested without any audio being processed.
 */
#include "wizard/RestorationPlanAhead.h"

#include "dsp/blocks/FftPlanner.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/restoration/declick/Vizivoder.h"
#include "dsp/restoration/declip/Durureper.h"
#include "dsp/restoration/dehum/Dehummer.h"
#include "dsp/restoration/denoise/Zuvazero.h"
#include "processors/equalizer/EqualizeProcessor.h"

#include <memory>

namespace velmor::wizard
{
void planRestorationAhead(const std::vector<double>& sampleRates)
{
    // Must outlive the loop, so that each chain is built and given its format inside the scope.
    audio::FftPlanner::PlanAheadScope scope;
    for (const double rate : sampleRates)
    {
        // Written as a negation so that NaN is skipped along with zero and negative rates.
        if (!(rate > 0.0))
            continue;
        audio::AudioFormat format;
        format.createDefaultChannelMapping(2);
        format.setSampleRate(rate);
        format.updateSpeakerDescriptions();
        auto declick = std::make_shared<audio::Vizivoder>();
        // Crackle repair is switched on before the format is set, so that the setup covers it too.
        declick->setParameterValue(audio::Vizivoder::enableDecrackle, 1.0f, nullptr, false);
        audio::CompositeAudioProcessor chain;
        int index = 0;
        chain.addProcessor(index++, std::make_shared<audio::Durureper>());
        chain.addProcessor(index++, declick);
        chain.addProcessor(index++, std::make_shared<audio::Dehummer>());
        chain.addProcessor(index++, std::make_shared<audio::Zuvazero>());
        chain.addProcessor(index++, std::make_shared<audio::EqualizeProcessor>());
        // Comes last, once all five processors are in the chain.
        chain.setFormat(format, format);
    }
}
} // namespace velmor::wizard

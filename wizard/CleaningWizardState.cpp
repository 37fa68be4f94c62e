#include "wizard/CleaningWizardState.h"

#include "chain/factory/ProcessorFactory.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/restoration/Dehummer.h"
#include "dsp/restoration/Durureper.h"
#include "dsp/restoration/Vizivoder.h"
#include "dsp/restoration/Zuvazero.h"
#include "files/cd/AudioCdLayout.h"
#include "files/codec/MediaFileFormatManager.h"
#include "model/clip/AudioClip.h"

CleaningWizardState::CleaningWizardState() = default;

CleaningWizardState::~CleaningWizardState() = default;
